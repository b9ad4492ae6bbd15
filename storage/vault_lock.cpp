/*
 * Holds at most one flock at a time in two globals, the descriptor and its path, which are set
 * together only after the lock succeeds and cleared together on release.
 */
#include "vault_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int g_fd = -1;
std::string g_path;

}  // namespace

bool TakeVaultLock(const std::string& path) {
    if (HoldsVaultLock(path)) return true;
    ReleaseVaultLock();
    // O_CLOEXEC: an engine run that outlives this one must not keep the lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1) return false;
    // LOCK_NB makes a lock held by another run fail at once instead of waiting for it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    g_fd = fd;
    g_path = path;
    return true;
}

bool HoldsVaultLock(const std::string& path) { return g_fd != -1 && g_path == path; }

void ReleaseVaultLock() {
    if (g_fd == -1) return;
    close(g_fd);
    g_fd = -1;
    g_path.clear();
}
