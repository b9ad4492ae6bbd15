/*
 * Spawns a program with posix_spawn and waits for it. The caller's extra environment is placed
 * ahead of the inherited one, the child's standard output comes back through a pipe, and its
 * errors go to /dev/null. The result says whether SIGKILL ended the child, or else gives its exit
 * code. Scratch puts its temporary folder in /dev/shm when that exists, and copy_folder swaps a
 * target tree for a fresh copy.
 */
#include "child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

Scratch::Scratch() : TempDir(fs::is_directory("/dev/shm") ? "/dev/shm" : "") {}

ending spawn_and_wait(const std::vector<std::string>& words, const std::vector<std::string>& extra_env,
                      std::string* output) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // The extra entries come first, so where a name is also inherited the extra one appears
    // earlier in the list.
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives it a standard output
    // without that flag.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close here, or the read loop would never see end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + words[0]);
    }
    std::string text;
    char buf[4096];
    // Reads until end of file, which comes once every holder of the write end has exited; EINTR is
    // retried.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = text;
    ending end;
    // A child ended by a signal keeps exit_code at -1.
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    return end;
}

void copy_folder(const std::string& from, const std::string& to) {
    // Removing first keeps files from an earlier copy from surviving the recursive copy.
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace testsupport
