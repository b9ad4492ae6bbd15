#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "atomic_output.h"
#include "debug.h"

namespace {

std::atomic<bool> started{false};

// True when nothing is at path any longer; a path that cannot be examined
// counts as occupied.
bool path_is_free(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

bool write_zeros(int fd, off_t length) {
    static const char zeros[65536] = {};
    off_t done = 0;
    while (done < length) {
        const off_t left = length - done;
        const size_t chunk = left < static_cast<off_t>(sizeof zeros) ? static_cast<size_t>(left)
                                                                      : sizeof zeros;
        const ssize_t n = pwrite(fd, zeros, chunk, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Opens the regular file that lstat described as st for overwriting, when
// it is still the same file once opened (never through a link swapped in
// meanwhile); -1 when it cannot.
int open_same_file(const char* path, const struct stat& st) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(path, flags);
    if (fd == -1 && errno == EACCES) {
        // A read-only file of ours: allow writing, then try again.
        fchmodat(AT_FDCWD, path, (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
        fd = open(path, flags);
    }
    if (fd == -1) {
        DEBUG_LOG(1, "destroy: cannot open `%s' for overwriting: %d", path, errno);
        return -1;
    }
    struct stat now;
    if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        return fd;
    close(fd);
    return -1;
}

// Overwrites the whole file behind fd and syncs it.
void overwrite(int fd, const char* path) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !write_zeros(fd, st.st_size) || fsync(fd) != 0)
        DEBUG_LOG(1, "destroy: overwriting `%s' failed: %d", path, errno);
}

}  // namespace

void engine_support_start() { started = true; }

void engine_support_stop() { started = false; }

bool engine_support_started() { return started; }

const char* engine_support_version() { return engine_support_expected_version; }

bool engine_support_destroy_file(const char* path, int mode) {
    if (!path || !*path) return false;
    struct stat st;
    if (lstat(path, &st) != 0) return !(errno == ENOENT || errno == ENOTDIR);
    if (S_ISDIR(st.st_mode)) return true;
    // The name goes first and the content is overwritten through the held
    // descriptor: an interrupted destruction never leaves a zeroed file
    // under a name that a later run would trust.
    const int fd = S_ISREG(st.st_mode) && mode != DESTROY_UNLINK ? open_same_file(path, st) : -1;
    if (unlink(path) != 0 && errno != ENOENT)
        DEBUG_LOG(1, "destroy: cannot unlink `%s': %d", path, errno);
    const bool free = path_is_free(path);
    if (fd != -1) {
        // A name that could not be removed keeps its content: zeros under
        // it would be worse than the key material. So does a file that has
        // another name: the content is still in use there.
        struct stat after;
        if (free && fstat(fd, &after) == 0 && after.st_nlink == 0) {
            SyncParentFolder(path);
            overwrite(fd, path);
        }
        close(fd);
    }
    return !free;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
