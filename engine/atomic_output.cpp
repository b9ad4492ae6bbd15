#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support.h"

namespace {

// Nothing there, or a regular file its owner may write.
bool replaceable(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR);
}

}  // namespace

AtomicOutput::AtomicOutput(std::string destination, int destroy_mode)
    : destination_(std::move(destination)), destroy_mode_(destroy_mode) {}

AtomicOutput::~AtomicOutput() {
    if (!committed_) discard();
}

void AtomicOutput::discard() {
    if (fd_ != -1) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) engine_support_destroy_file(temp_.c_str(), destroy_mode_);
    temp_.clear();
}

bool AtomicOutput::Create() {
    if (!replaceable(destination_)) return false;
    std::string name = destination_ + ".XXXXXX.tmp";
    fd_ = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd_ == -1) return false;
    temp_ = name;
    return true;
}

bool AtomicOutput::Write(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicOutput::Commit() {
    if (fd_ == -1) return false;
    const bool synced = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed || rename(temp_.c_str(), destination_.c_str()) != 0) return false;
    committed_ = true;
    SyncParentFolder(destination_);
    return true;
}

void SyncParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return;
    fsync(fd);
    close(fd);
}
