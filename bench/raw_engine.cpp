// The anchor of every case: the engine driven over plain pipes by code of
// the benchmark itself.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench.h"

// The child gets the benchmark's own environment.
extern char** environ;

namespace {

// Bytes per read or write.
constexpr size_t k_chunk = 65536;

// Every end is close-on-exec. Only ends the spawn actions re-map survive into the engine.
void open_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw bench_failure(std::string("pipe: ") + strerror(errno));
}

// Setting fd to -1 marks the pipe finished, so a second close does nothing. The poll loop skips
// any -1 descriptor.
void close_fd(int& fd) {
    if (fd != -1) close(fd);
    fd = -1;
}

}  // namespace

void raw_run(engine_work& w) {
    int in[2], out[2], status[2], logger[2], command[2];
    open_pipe(in);
    open_pipe(out);
    open_pipe(status);
    open_pipe(logger);
    open_pipe(command);  // nothing is ever asked: it only needs to be there
    fcntl(in[1], F_SETFL, O_NONBLOCK);  // a full pipe must never stall the drain

    // Whatever numbers the recorded words give after --status-fd, --logger-fd or --command-fd are
    // replaced with this run's descriptors. "--status-fd 7" becomes status[1]'s number. A flag in
    // the last word is left alone.
    std::vector<std::string> words = w.argv;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--status-fd") words[i + 1] = std::to_string(status[1]);
        if (words[i] == "--logger-fd") words[i + 1] = std::to_string(logger[1]);
        if (words[i] == "--command-fd") words[i + 1] = std::to_string(command[0]);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin is the read end of in and its stdout the write end of out.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Onto itself: the child keeps the descriptor across exec.
    posix_spawn_file_actions_adddup2(&actions, status[1], status[1]);
    posix_spawn_file_actions_adddup2(&actions, logger[1], logger[1]);
    posix_spawn_file_actions_adddup2(&actions, command[0], command[0]);
    pid_t pid;
    // The program started is always bench_engine_program; argv[0] is only a word.
    const int rc = posix_spawn(&pid, bench_engine_program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw bench_failure(std::string("posix_spawn: ") + strerror(rc));
    // The parent drops the child's ends, so each read end sees end of file once the engine closes
    // or exits. Both ends of command go, leaving the child the only holder.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(status[1]);
    close_fd(logger[1]);
    close_fd(command[0]);
    close_fd(command[1]);

    std::vector<char> collected;
    std::vector<char> buffer(k_chunk);
    size_t fed = 0;
    // With no input, stdin is closed at once, so the engine sees end of file.
    if (w.input.empty()) close_fd(in[1]);
    int* const readers[] = {&out[0], &status[0], &logger[0]};
    for (;;) {
        pollfd p[4];
        nfds_t n = 0;
        if (in[1] != -1) p[n++] = {in[1], POLLOUT, 0};
        for (int* fd : readers)
            if (*fd != -1) p[n++] = {*fd, POLLIN, 0};
        // Ends once input is closed and all three readers are done.
        if (n == 0) break;
        // No timeout: it waits until some descriptor is ready.
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            throw bench_failure(std::string("poll: ") + strerror(errno));
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (!p[k].revents) continue;
            if (p[k].fd == in[1]) {
                const ssize_t put =
                    write(in[1], w.input.data() + fed, std::min(k_chunk, w.input.size() - fed));
                if (put > 0) fed += static_cast<size_t>(put);
                // Input closes after the last byte is fed or on a hard write error. A retryable
                // error keeps it open.
                if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == w.input.size())
                    close_fd(in[1]);
                continue;
            }
            const ssize_t got = read(p[k].fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // End of file or a hard error finishes that reader.
            if (got <= 0) {
                for (int* fd : readers)
                    if (*fd == p[k].fd) close_fd(*fd);
            } else if (p[k].fd == out[0]) {
                collected.insert(collected.end(), buffer.data(), buffer.data() + got);
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) == -1 && errno == EINTR) {
    }
    // A signal death is reported as 128 plus the signal, e.g. SIGKILL gives 137, which check_run
    // treats as failure.
    check_run(w, "raw", WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
              collected.data(), collected.size());
}


// Checks the exit code first, then the output. Both messages name the way that failed.
void check_run(const engine_work& w, const char* way, int exit_code, const char* out,
               size_t len) {
    if (exit_code != 0)
        throw bench_failure(std::string(w.name) + " (" + way + "): engine exit code " +
                            std::to_string(exit_code));
    if (!w.output_ok(out, len))
        throw bench_failure(std::string(w.name) + " (" + way + "): unexpected output of " +
                            std::to_string(len) + " bytes");
}

