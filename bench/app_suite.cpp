// The app suite: from the start of the program to its key page listing
// 2,000 keys (login, keyrings out of the vault, engine check, key cache,
// key list), against the engine listing the same keyring with colons plus
// half a second.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "keyring_cache.h"

extern char** environ;

namespace {

constexpr int k_keys = 2000;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts the program on the application folder; the seconds until it said
// its key page lists every key. Waits for its shut-down, untimed.
double start_to_key_page() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw bench_failure(std::string("pipe: ") + strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = PELLUCOR_BENCH_APP, folder = app_folder();
    char* argv[] = {program.data(), folder.data(), nullptr};
    const double start = now();
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw bench_failure(std::string("posix_spawn: ") + strerror(rc));
    }
    std::string said;
    double ready = 0;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(buffer, static_cast<size_t>(n));
        if (!ready && said.find('\n') != std::string::npos) ready = now() - start;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    const std::string expected = "ready " + std::to_string(k_keys) + "\n";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said != expected)
        throw bench_failure("startup2000: the program said '" + said + "' and ended with " + std::to_string(status));
    return ready;
}

}  // namespace

std::vector<bench_case> app_suite() {
    const std::string keyring = cached_keyring(k_keys);
    install_public_ring(keyring);
    // The first run makes the database and stores the keyring in its vault;
    // the timed runs log in and take it out again, as every later start.
    start_to_key_page();

    // Between runs the keyring lives in the vault: the raw way lists a plain
    // copy of it in a home of its own.
    const std::string raw_home = app_folder() + "raw";
    std::filesystem::create_directory(raw_home);
    std::filesystem::permissions(raw_home, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(keyring + "/pubring.gpg", raw_home + "/pubring.gpg");
    auto list = std::make_shared<engine_work>();
    list->name = "startup2000";
    list->argv = {"gpg", "--homedir", raw_home, "--batch", "--no-tty", "--with-colons", "--list-keys"};
    list->output_ok = [](const char* out, size_t len) {
        return count_public_records(out, len) == static_cast<size_t>(k_keys);
    };
    bench_case c{list->name, 5, {}, [list] { raw_run(*list); }};
    c.raw_allowance = 0.5;
    c.bridge_seconds = start_to_key_page;
    return {c};
}
