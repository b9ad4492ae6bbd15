// The engine suite: what the bridge adds on top of the engine's own work.
// Each case runs one engine command through the bridge and, as the anchor,
// the same command with the same words through plain pipes driven here.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "context.h"
#include "data.h"
#include "rungpg.h"

extern char** environ;

namespace {

constexpr size_t k_chunk = 65536;

struct engine_work {
    const char* name;
    std::vector<std::string> words;  // the operation, after --homedir
    std::vector<char> input;         // the engine's stdin; none when empty
    std::function<bool(const char* out, size_t len)> output_ok;
    std::vector<std::string> argv;   // the bridge's words, from its first run
};

void check_run(const engine_work& w, const char* way, int exit_code, const char* out,
               size_t len) {
    if (exit_code != 0)
        throw bench_failure(std::string(w.name) + " (" + way + "): engine exit code " +
                            std::to_string(exit_code));
    if (!w.output_ok(out, len))
        throw bench_failure(std::string(w.name) + " (" + way + "): unexpected output of " +
                            std::to_string(len) + " bytes");
}

void bridge_run(engine_work& w) {
    engine_ctx* ctx = nullptr;
    engine_data* in = nullptr;
    engine_data* out = nullptr;
    engine_process* runner = nullptr;
    engine_error err = ctx_new(&ctx);
    if (!err) err = data_new(&out);
    if (!err && !w.input.empty())
        err = data_new_from_mem(&in, w.input.data(), w.input.size(), false);
    if (!err) err = ctx_op_begin(ctx, &runner);
    if (!err) {
        runner_add_arg(runner, "--homedir");
        runner_add_arg(runner, engine_home_dir());
        for (const auto& word : w.words) runner_add_arg(runner, word.c_str());
        if (in) {
            data_set_mode(in, DATA_MODE_OUT);
            runner_add_data(runner, in, 0);
        }
        data_set_mode(out, DATA_MODE_IN);
        runner_add_data(runner, out, 1);
        err = ctx_op_spawn(ctx);
    }
    if (!err) err = ctx_op_wait(ctx);
    if (err) throw bench_failure(std::string(w.name) + " (bridge): " + error_text(err));
    if (w.argv.empty()) w.argv = runner_argv(ctx->runner);
    check_run(w, "bridge", ctx_exit_code(ctx), out->data, out->len);
    data_release(in);
    data_release(out);
    ctx_release(ctx);
}

void open_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw bench_failure(std::string("pipe: ") + strerror(errno));
}

void close_fd(int& fd) {
    if (fd != -1) close(fd);
    fd = -1;
}

// The engine with the bridge's words, its status and logger descriptors
// replaced by ours; stdin is fed and every output drained until all close.
void raw_run(engine_work& w) {
    int in[2], out[2], status[2], logger[2];
    open_pipe(in);
    open_pipe(out);
    open_pipe(status);
    open_pipe(logger);
    fcntl(in[1], F_SETFL, O_NONBLOCK);  // a full pipe must never stall the drain

    std::vector<std::string> words = w.argv;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--status-fd") words[i + 1] = std::to_string(status[1]);
        if (words[i] == "--logger-fd") words[i + 1] = std::to_string(logger[1]);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Onto itself: the child keeps the descriptor across exec.
    posix_spawn_file_actions_adddup2(&actions, status[1], status[1]);
    posix_spawn_file_actions_adddup2(&actions, logger[1], logger[1]);
    pid_t pid;
    const int rc = posix_spawn(&pid, bench_engine_program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw bench_failure(std::string("posix_spawn: ") + strerror(rc));
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(status[1]);
    close_fd(logger[1]);

    std::vector<char> collected;
    std::vector<char> buffer(k_chunk);
    size_t fed = 0;
    if (w.input.empty()) close_fd(in[1]);
    int* const readers[] = {&out[0], &status[0], &logger[0]};
    for (;;) {
        pollfd p[4];
        nfds_t n = 0;
        if (in[1] != -1) p[n++] = {in[1], POLLOUT, 0};
        for (int* fd : readers)
            if (*fd != -1) p[n++] = {*fd, POLLIN, 0};
        if (n == 0) break;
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
                if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == w.input.size())
                    close_fd(in[1]);
                continue;
            }
            const ssize_t got = read(p[k].fd, buffer.data(), buffer.size());
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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
    check_run(w, "raw", WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
              collected.data(), collected.size());
}

bench_case engine_case(int runs, std::shared_ptr<engine_work> w) {
    return bench_case{w->name, runs, [w] { bridge_run(*w); }, [w] { raw_run(*w); }};
}

// Deterministic bytes that no compressor or cache can shortcut.
std::vector<char> pseudo_random_bytes(size_t count) {
    std::vector<char> bytes(count);
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (size_t i = 0; i < count; i += 8) {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<size_t>(8, count - i));
    }
    return bytes;
}

}  // namespace

std::vector<bench_case> engine_suite() {
    auto tiny = std::make_shared<engine_work>();
    tiny->name = "tiny";
    tiny->words = {"--version"};
    tiny->output_ok = [](const char* out, size_t len) {
        static constexpr char banner[] = "gpg (GnuPG) ";
        return len > sizeof banner && std::memcmp(out, banner, sizeof banner - 1) == 0;
    };

    auto store = std::make_shared<engine_work>();
    store->name = "store64m";
    store->words = {"--store"};
    store->input = pseudo_random_bytes(64u << 20);
    // A literal-data packet: the input plus its header.
    store->output_ok = [size = store->input.size()](const char*, size_t len) { return len > size; };

    return {engine_case(15, tiny), engine_case(7, store)};
}
