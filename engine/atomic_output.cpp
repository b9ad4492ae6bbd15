#include "atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support.h"

namespace {

// Nothing there, or a regular file its owner may write and so may we.
bool replaceable(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && access(path.c_str(), W_OK) == 0;
}

bool random_text(char* out, size_t length, const char* alphabet, size_t letters) {
    unsigned char bytes[16];
    if (length > sizeof bytes || getrandom(bytes, length, 0) != static_cast<ssize_t>(length)) return false;
    for (size_t i = 0; i < length; ++i) out[i] = alphabet[bytes[i] % letters];
    return true;
}

std::string temp_name(const std::string& target, staged_naming naming) {
    static const char hex[] = "0123456789abcdef";
    static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char tail[12];
    if (naming == STAGED_HIDDEN) {
        if (!random_text(tail, 12, hex, 16)) return std::string();
        const std::string folder = parent_folder(target);
        return (folder == "/" ? "" : folder) + "/.pellucor-" + std::string(tail, 12);
    }
    if (!random_text(tail, 6, alnum, 62)) return std::string();
    return target + "." + std::string(tail, 6) + ".tmp";
}

// The replaced file's owner (as root) and mode, so replacing it changes
// neither.
bool keep_attributes(int fd, const struct stat& old) {
    if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

std::string parent_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ResolveOutputTarget(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char link[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), link, sizeof link);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) return at;
        const std::string to(link, static_cast<size_t>(n));
        at = to[0] == '/' ? to : parent_folder(at) + "/" + to;
    }
    return at;  // a loop stays a link, which is never replaced
}

bool staged_reserve(staged_file* f, const std::string& destination, staged_naming naming, mode_t mode) {
    f->target = ResolveOutputTarget(destination);
    f->temp.clear();
    f->fd = -1;
    if (!replaceable(f->target)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temp_name(f->target, naming);
        if (name.empty()) return false;
        f->fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (f->fd != -1) {
            f->temp = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool staged_commit(staged_file* f) {
    if (f->temp.empty()) return false;
    // The engine writes by name: its file is opened again here.
    const int fd = f->fd != -1 ? f->fd : open(f->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    f->fd = -1;
    if (fd == -1) return false;
    struct stat old;
    const bool replacing = stat(f->target.c_str(), &old) == 0;
    // A file that replaces another is synced first, so a crash leaves the
    // old one or the new one whole; a new file may spare the wait.
    const bool sync = f->durable || replacing;
    bool ready = (!replacing || keep_attributes(fd, old)) && (!sync || fsync(fd) == 0);
    ready = close(fd) == 0 && ready;
    if (!ready || rename(f->temp.c_str(), f->target.c_str()) != 0) return false;
    f->temp.clear();
    if (sync) SyncParentFolder(f->target);
    return true;
}

void staged_discard(staged_file* f, int destroy_mode) {
    if (f->fd != -1) close(f->fd);
    f->fd = -1;
    if (!f->temp.empty()) engine_support_destroy_file(f->temp.c_str(), destroy_mode);
    f->temp.clear();
}

AtomicOutput::AtomicOutput(std::string destination, int destroy_mode)
    : destination_(std::move(destination)), destroy_mode_(destroy_mode) {}

AtomicOutput::~AtomicOutput() { staged_discard(&file_, destroy_mode_); }

bool AtomicOutput::Create() { return staged_reserve(&file_, destination_, STAGED_BESIDE, 0600); }

bool AtomicOutput::Write(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = write(file_.fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicOutput::Commit() { return staged_commit(&file_); }

void SyncParentFolder(const std::string& path) {
    const int fd = open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) return;
    fsync(fd);
    close(fd);
}
