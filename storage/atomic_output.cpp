/*
 * Writes to a temporary file beside the destination and renames it over the destination only after
 * syncing it. Until Commit succeeds, the destructor closes the file and destroys it with the given
 * mode. Calls go Create, then any number of Write, then Commit.
 */
#include "atomic_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support.h"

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
    std::string name = destination_ + ".XXXXXX.tmp";
    // The 4 tells mkostemps that ".tmp" follows the six X's it replaces, and the file is opened
    // close-on-exec.
    fd_ = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd_ == -1) return false;
    temp_ = name;
    return true;
}

bool AtomicOutput::Write(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = write(fd_, p, length);
        // A write interrupted by a signal is retried, and a zero-byte write counts as failure so
        // the loop cannot spin.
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
    // The descriptor is closed even when syncing fails, and the rename is tried only after a good
    // sync and close. On any failure temp_ still names the file, so the destructor removes it.
    if (!synced || !closed || rename(temp_.c_str(), destination_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}
