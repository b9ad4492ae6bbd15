/* Preloaded into a child that runs a vault sequence: counts the calls that
 * change files and kills the process with SIGKILL right before the Nth one
 * (PELLUCOR_KILL_AT=N). With PELLUCOR_CALL_COUNT=FILE the number of calls
 * made is written to FILE at a normal exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* Number of intercepted calls so far. It goes up before the real call runs, so calls that then
   fail are counted too. */
static long calls;
/* -1 means never kill. The counter starts at 1 on the first call, so a value of 0, a negative
   value, or anything atol cannot read also never fires. */
static long kill_at = -1;

/* Runs when the shim loads, before main, so the kill point is fixed before the first intercepted
   call. An unset or empty variable leaves kill_at at -1. */
__attribute__((constructor)) static void read_kill_point(void) {
    const char* at = getenv("PELLUCOR_KILL_AT");
    if (at && *at) kill_at = atol(at);
}

/* Runs only on a normal exit. A run ended by SIGKILL writes no count. */
__attribute__((destructor)) static void report_count(void) {
    const char* path = getenv("PELLUCOR_CALL_COUNT");
    if (!path || !*path) return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%ld\n", calls);
    /* Raw system calls: the report must not count itself. */
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    syscall(SYS_write, fd, text, (size_t)n);
    syscall(SYS_close, fd);
}

static void before_change(void) {
    /* The kill comes before the forwarded call, so the Nth change never reaches the file system.
       With PELLUCOR_KILL_AT=3, two writes happen and the process dies on the third. */
    if (++calls == kill_at) syscall(SYS_kill, getpid(), SIGKILL);
}

/* Finds the next definition of name in library search order, that is, the real function this shim
   hides. It is cast to the wrapper's own type and looked up again on every call. */
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Each wrapper counts first, then forwards its arguments unchanged and returns the real result. */
ssize_t write(int fd, const void* buf, size_t n) {
    before_change();
    return NEXT(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    before_change();
    return NEXT(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    before_change();
    return NEXT(pwrite64)(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    before_change();
    return NEXT(writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
    before_change();
    return NEXT(pwritev)(fd, iov, count, at);
}

int rename(const char* from, const char* to) {
    before_change();
    return NEXT(rename)(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    before_change();
    return NEXT(renameat)(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    before_change();
    return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
    before_change();
    return NEXT(unlink)(path);
}

int unlinkat(int dir, const char* path, int flags) {
    before_change();
    return NEXT(unlinkat)(dir, path, flags);
}

int fsync(int fd) {
    before_change();
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    before_change();
    return NEXT(fdatasync)(fd);
}

int ftruncate(int fd, off_t length) {
    before_change();
    return NEXT(ftruncate)(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    before_change();
    return NEXT(ftruncate64)(fd, length);
}

int truncate(const char* path, off_t length) {
    before_change();
    return NEXT(truncate)(path, length);
}
