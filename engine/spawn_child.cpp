#include "spawn_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void become_child(const char* path, char* const argv[], char* const envp[],
                               const std::vector<child_fd>& fds, bool null_stdin, pid_t parent, int report) {
    // The death signal follows the forking thread: the engine dies when the
    // thread that started it exits. That thread waits for the end of every
    // operation but a listing, which must therefore be read to its end or
    // ended on it. A parent already gone before the signal was set is
    // checked by hand.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    bool ready = true;
    for (const child_fd& c : fds) ready = ready && (c.fd == c.to ? fcntl(c.fd, F_SETFD, 0) : dup2(c.fd, c.to)) != -1;
    if (ready && null_stdin) {
        const int null = open("/dev/null", O_RDWR);
        ready = null != -1 && (null == 0 || (dup2(null, 0) != -1 && close(null) == 0));
    }
    if (ready) execve(path, argv, envp);
    const int error = errno;
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

pid_t spawn_child(const char* path, char* const argv[], char* const envp[], const std::vector<child_fd>& fds,
                  bool null_stdin) {
    // The child reports a failed start on this pipe; a successful exec
    // closes it empty.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) become_child(path, argv, envp, fds, null_stdin, parent, report[1]);
    const int fork_error = errno;
    close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = pid > 0 ? read(report[0], &error, sizeof error) : 0;
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (pid < 0) {
        errno = fork_error;
        return -1;
    }
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    return pid;
}
