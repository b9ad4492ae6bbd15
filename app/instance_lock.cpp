/*
 * Keeps one process per folder by holding a non-blocking exclusive flock on a lock file for the
 * object's life; the destructor's close lets it go.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "ui_text.h"

InstanceLock::~InstanceLock() {
    if (fd_ != -1) close(fd_);
}

instance_lock_result InstanceLock::Acquire(const std::string& folder) {
    // A second call on a holder reports success without reopening.
    if (fd_ != -1) return INSTANCE_LOCKED;
    // Close-on-exec: an engine child must not keep the folder locked after
    // the program has ended.
    const int fd = open((folder + "Tessfold.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1) return INSTANCE_FAILED;
    int rc;
    // A signal during the call is retried; only EWOULDBLOCK means another holder.
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? INSTANCE_RUNNING : INSTANCE_FAILED;
    }
    fd_ = fd;
    return INSTANCE_LOCKED;
}

std::string InstanceRunningText() { return GetUiText("AppMsg", "Running", "Pellucor已在本目录中运行。"); }
