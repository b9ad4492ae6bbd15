/*
 * Runs the engine as a child process and moves its data through pipes driven by the context's wait
 * loop. Callers queue words and data objects on an engine_process after runner_new, then
 * runner_spawn turns them into argv and one pipe per data object through build_argv, spawns the
 * child and registers a handler per pipe. Status lines go to the status handler; GET_BOOL,
 * GET_LINE and GET_HIDDEN prompts instead wake the command pipe, whose read callback command_cb
 * answers through the command handler. Colon lines, the logger pipe and data pipes are read or
 * written chunk by chunk. runner_release closes every descriptor, releases owned data, and hands a
 * still-running child to the reaper list that reaper_pass sweeps.
 */
#include "rungpg.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <mutex>
#include <new>

#include "app_paths.h"
#include "context.h"
#include "debug.h"
#include "io.h"
#include "status.h"
#include "wait.h"

namespace {

// Transfer sizes: large enough that a bulk transfer costs no more than the
// engine's own work.
constexpr size_t k_read_chunk = 65536;
// Caps one write to a memory-backed pipe at 1 MiB, so one handler pass cannot write without bound.
constexpr size_t k_write_chunk = 1 << 20;
// Line buffers grow by k_line_step whenever less than k_line_min_free is left. Example: a
// 1024-byte buffer holding 800 bytes has 224 free, so it grows to 2048 before the read.
constexpr size_t k_line_step = 1024;
constexpr size_t k_line_min_free = 256;
// An engine that asks the same prompt again after as many identical
// answers with nothing else in between is looping: it is not answered
// again.
constexpr int k_prompt_repeat_max = 3;

// One queued word or one data object. dup_to is the child's descriptor for the data, or -1 when
// the pipe is named by a word, in which case print_fd chooses a bare number over "-&N".
struct arg_item {
    std::string text;
    engine_data* data = nullptr;
    int dup_to = 0;
    bool print_fd = false;
};

// inbound means the engine writes and this side reads into data. pending and pending_off are used
// only for callback data.
struct fd_data_entry {
    engine_process* runner = nullptr;
    engine_data* data = nullptr;
    bool inbound = false;
    int dup_to = 0;
    int fd = -1;       // our end
    int peer_fd = -1;  // the child's end
    std::vector<char> pending;  // callback bytes not yet written
    size_t pending_off = 0;
};

// held counts the bytes of an incomplete line kept at the start of buffer between reads.
struct line_channel {
    int fd[2] = {-1, -1};
    bool eof = false;
    std::vector<char> buffer;
    size_t held = 0;
};

}  // namespace

// args holds the words and data as queued. argv and fd_data_map are built from them at spawn, and
// running stays set until the child is handed on.
struct engine_process {
    std::vector<arg_item> args;
    bool arg_error = false;

    line_channel status;
    status_handler_t status_fnc = nullptr;
    void* status_value = nullptr;

    // When used is clear the logger pipe is still drained, but its text is dropped.
    struct {
        int fd[2] = {-1, -1};
        bool eof = false;
        bool used = false;
        engine_ctx* ctx = nullptr;
    } logger;

    line_channel colon;
    bool colon_used = false;
    colon_handler_t colon_fnc = nullptr;
    void* colon_value = nullptr;

    std::vector<std::string> argv;
    std::vector<fd_data_entry> fd_data_map;

    pid_t pid = -1;
    bool running = false;
    engine_ctx* ctx = nullptr;  // whose wait loop drives it

    // code is nonzero only while a prompt awaits an answer. fd is this side's end of the command
    // pipe, set in build_argv, and it is frozen in the wait loop whenever no prompt is pending.
    struct {
        bool used = false;
        int fd = -1;
        engine_data* cb_data = nullptr;
        int code = 0;
        std::string keyword;
        command_handler_t fnc = nullptr;
        void* value = nullptr;
        // The last prompt answered and its answer, and how often in a row.
        int last_code = 0;
        std::string last_keyword;
        std::string last_answer;
        int repeats = 0;
        double answered_at = -1;  // wait clock when the handler last returned
    } cmd;

    // Bumped once per handler pass, not per byte, so it shows activity rather than volume.
    unsigned long progress = 0;  // data moved through data and colon pipes

    // Released with the runner and never by the caller.
    std::vector<engine_data*> owned;
    // Only the first error is kept, through set_data_error.
    engine_error data_error = GPGME_No_Error;
};

namespace {

// entered is the time the child joined the list, reset at each kill. killed marks that at least
// one kill was sent.
struct reaper_entry {
    child_ticket child;
    double entered;
    bool killed;
};
// The list is shared by every runner and guarded by this lock in each function that touches it.
std::mutex reaper_lock;
std::list<reaper_entry> reaper_list;

void forget_fd(int& slot, int fd) {
    if (slot == fd) slot = -1;
}

// Marks a closed descriptor as gone wherever the runner holds it, so that
// releasing the runner never closes it twice.
void close_notify_handler(int fd, void* value) {
    auto* r = static_cast<engine_process*>(value);
    for (int& s : r->status.fd) forget_fd(s, fd);
    for (int& s : r->logger.fd) forget_fd(s, fd);
    for (int& s : r->colon.fd) forget_fd(s, fd);
    for (auto& e : r->fd_data_map) {
        forget_fd(e.fd, fd);
        forget_fd(e.peer_fd, fd);
    }
    forget_fd(r->cmd.fd, fd);
}

// inherit_index names the end the child gets. When close notification cannot be set, both ends are
// closed and the slots reset, so the caller holds no half-made pipe.
engine_error make_pipe(engine_process* r, int fds[2], int inherit_index) {
    if (pipe_create(fds, inherit_index) == -1) return GPGME_Pipe_Error;
    if (close_notify_set(fds[0], close_notify_handler, r) == -1 ||
        close_notify_set(fds[1], close_notify_handler, r) == -1) {
        handle_close(fds[0]);
        handle_close(fds[1]);
        fds[0] = fds[1] = -1;
        return GPGME_General_Error;
    }
    return GPGME_No_Error;
}

// Empty words are dropped. A failed allocation only flags arg_error, which runner_spawn reports as
// GPGME_Out_Of_Core.
void push_word(engine_process* r, std::string word) {
    if (word.empty()) return;
    try {
        arg_item item;
        item.text = std::move(word);
        r->args.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        r->arg_error = true;
    }
}

void set_data_error(engine_process* r, engine_error err) {
    if (!r->data_error) r->data_error = err;
}

// Shared buffering of the status and colon streams. Reads one chunk and
// hands each complete line (newline replaced by NUL) to on_line; returns
// the read's result.
template <typename OnLine>
ssize_t read_lines(line_channel& ch, int fd, OnLine on_line) {
    // Growth happens before the read, so at least k_line_min_free bytes are always offered to
    // pipe_read.
    if (ch.buffer.size() - ch.held < k_line_min_free) ch.buffer.resize(ch.buffer.size() + k_line_step);
    const ssize_t n = pipe_read(fd, ch.buffer.data() + ch.held, ch.buffer.size() - ch.held);
    if (n <= 0) return n;
    ch.held += static_cast<size_t>(n);
    char* buf = ch.buffer.data();
    size_t start = 0;
    for (size_t i = 0; i < ch.held; ++i) {
        if (buf[i] != '\n') continue;
        buf[i] = '\0';
        // The second argument counts the bytes after this line. Example: held "A\nBC" gives
        // on_line("A", 2), and "BC" stays with held 2.
        on_line(buf + start, ch.held - (i + 1));
        start = i + 1;
    }
    // Moves the incomplete tail to the front, so held is again just that tail.
    if (start) {
        memmove(buf, buf + start, ch.held - start);
        ch.held -= start;
    }
    return n;
}

void status_line(engine_process* r, char* line, size_t bytes_after) {
    static constexpr char prefix[] = "[GNUPG:] ";
    constexpr size_t plen = sizeof prefix - 1;
    // Lines without the "[GNUPG:] " prefix and an uppercase keyword are ignored, as are keywords
    // status_lookup does not know.
    if (strncmp(line, prefix, plen) != 0 || line[plen] < 'A' || line[plen] > 'Z') return;
    char* keyword = line + plen;
    char* args = strchr(keyword, ' ');
    if (args)
        *args++ = '\0';
    else
        args = keyword + strlen(keyword);
    const int code = status_lookup(keyword);
    if (code < 0) return;
    // With a command handler, prompts never reach the status handler. They are stored for
    // command_cb, and thawing the command pipe lets the wait loop call it.
    if (r->cmd.used &&
        (code == STATUS_GET_BOOL || code == STATUS_GET_LINE || code == STATUS_GET_HIDDEN)) {
        r->cmd.code = code;
        r->cmd.keyword = args;
        if (bytes_after) DEBUG_LOG(1, "ERROR, unexpected data in read_status");
        wait_thaw_fd(r->cmd.fd);
        return;
    }
    // Anything but the receipt of an answer shows the engine moved on.
    if (code != STATUS_GOT_IT) r->cmd.repeats = 0;
    if (r->status_fnc) r->status_fnc(r->status_value, code, args);
    // After END_STREAM no prompt can be pending, so the command pipe is frozen again.
    if (code == STATUS_END_STREAM && r->cmd.used) wait_freeze_fd(r->cmd.fd);
}

// Returns 1 to stop watching the descriptor, on a read error or at end of file. The end of file is
// passed on as STATUS_EOF with empty, writable args.
int status_handler(void* value, pid_t, int fd) {
    auto* r = static_cast<engine_process*>(value);
    const ssize_t n =
        read_lines(r->status, fd, [r](char* line, size_t after) { status_line(r, line, after); });
    if (n < 0) {
        DEBUG_LOG(1, "gpg_handler: read_status problem %d\n - stop", GPGME_Read_Error);
        return 1;
    }
    if (n == 0) {
        r->status.eof = true;
        char empty[] = "";
        if (r->status_fnc) r->status_fnc(r->status_value, STATUS_EOF, empty);
        return 1;
    }
    return 0;
}

// Empty lines and lines without a colon are skipped. A call with nullptr tells the colon handler
// that the listing ended.
int colon_handler(void* value, pid_t, int fd) {
    auto* r = static_cast<engine_process*>(value);
    ++r->progress;
    const ssize_t n = read_lines(r->colon, fd, [r](char* line, size_t) {
        if (*line && strchr(line, ':') && r->colon_fnc) r->colon_fnc(r->colon_value, line);
    });
    if (n < 0) {
        DEBUG_LOG(1, "gpg_colon_line_handler: read problem %d\n - stop", GPGME_Read_Error);
        return 1;
    }
    if (n == 0) {
        r->colon.eof = true;
        if (r->colon_fnc) r->colon_fnc(r->colon_value, nullptr);
        return 1;
    }
    return 0;
}

// The logger pipe is always drained, even when nobody collects the log, so
// a talkative engine never blocks on it.
int logger_handler(void* value, pid_t, int fd) {
    auto* r = static_cast<engine_process*>(value);
    char buffer[4096];
    const ssize_t n = pipe_read(fd, buffer, sizeof buffer);
    if (n < 0) {
        DEBUG_LOG(1, "gpg_handler: read_logging problem %d\n - stop", GPGME_Read_Error);
        return 1;
    }
    if (n == 0) {
        r->logger.eof = true;
        return 1;
    }
    DEBUG_LOG(2, "read_logging: got %zd bytes", n);
    // Text is collected only when logging was enabled. An allocation failure sets out_of_core but
    // keeps the pipe drained.
    engine_ctx* ctx = r->logger.used ? r->logger.ctx : nullptr;
    if (ctx) {
        if (!ctx->log && data_new(&ctx->log) != GPGME_No_Error) {
            ctx->out_of_core = true;
            return 0;
        }
        if (_gpgme_append_data(ctx->log, buffer, static_cast<size_t>(n)) != GPGME_No_Error)
            ctx->out_of_core = true;
    }
    return 0;
}

// Ends a data pipe that failed: closing our end makes the engine see a
// broken pipe instead of waiting for data that will never come.
int data_pipe_failed(fd_data_entry* e, int fd, engine_error err) {
    set_data_error(e->runner, err);
    handle_close(fd);
    return 1;
}

// The engine closed its end before taking everything: it has what it needs
// (or it failed, which its exit code tells). Not a transport failure.
int engine_stopped_reading(int fd) {
    DEBUG_LOG(1, "fd %d: the engine stopped reading", fd);
    handle_close(fd);
    return 1;
}

// The first read may block, since the wait loop calls this only when the pipe is readable. Later
// rounds use non-blocking reads, so EAGAIN just ends the pass. At most 16 rounds of 64 KiB, 1 MiB,
// are taken per pass, and end of file returns 1.
int read_mem_data(void* value, pid_t, int fd) {
    auto* e = static_cast<fd_data_entry*>(value);
    ++e->runner->progress;
    char buffer[k_read_chunk];
    // The engine writes its output in small pieces: take what the pipe
    // holds now in one go rather than one piece per pass of the wait loop.
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = round == 0 ? pipe_read(fd, buffer, sizeof buffer)
                                     : pipe_try_read(fd, buffer, sizeof buffer);
        if (n < 0 && round > 0 && errno == EAGAIN) return 0;
        if (n < 0) {
            DEBUG_LOG(1, "read_mem_data: read failed on fd %d (n=%zd): %s", fd, n, strerror(errno));
            return data_pipe_failed(e, fd, GPGME_Read_Error);
        }
        if (n == 0) return 1;
        const engine_error err = _gpgme_append_data(e->data, buffer, static_cast<size_t>(n));
        if (err) {
            DEBUG_LOG(1, "_gpgme_append_data failed: %s\n", error_text(err));
            return data_pipe_failed(e, fd, err);
        }
    }
    return 0;
}

int write_mem_data(fd_data_entry* e, int fd) {
    engine_data* d = e->data;
    // readpos marks how much of the memory data the engine has taken, so each pass resumes where
    // the last stopped.
    if (d->readpos >= d->len) {
        handle_close(fd);  // gives the engine its end of file
        return 1;
    }
    size_t count = d->len - d->readpos;
    if (count > k_write_chunk) count = k_write_chunk;
    const ssize_t n = pipe_write(fd, d->data + d->readpos, count);
    if (n < 0 && errno == EAGAIN) return 0;
    // EPIPE is not recorded as a data error; the engine's exit code decides the outcome.
    if (n < 0 && errno == EPIPE) return engine_stopped_reading(fd);
    if (n <= 0) {
        DEBUG_LOG(1, "write_mem_data(%d): write failed (n=%zd): %s", fd, n, strerror(errno));
        return data_pipe_failed(e, fd, GPGME_Write_Error);
    }
    d->readpos += static_cast<size_t>(n);
    return 0;
}

int write_cb_data(fd_data_entry* e, int fd) {
    // New data is read only once the previous chunk has been written in full. Zero bytes without
    // an error leaves the pipe open for a later pass.
    if (e->pending_off >= e->pending.size()) {
        e->pending.resize(k_read_chunk);
        size_t n = 0;
        const engine_error err = data_read(e->data, e->pending.data(), e->pending.size(), &n);
        e->pending.resize(err ? 0 : n);
        e->pending_off = 0;
        if (err == GPGME_EOF) {
            handle_close(fd);
            return 1;
        }
        if (err) return data_pipe_failed(e, fd, err);
        if (n == 0) return 0;
    }
    const ssize_t n =
        pipe_write(fd, e->pending.data() + e->pending_off, e->pending.size() - e->pending_off);
    if (n < 0 && errno == EAGAIN) return 0;
    if (n <= 0) {
        const bool stopped = errno == EPIPE;
        if (!stopped) DEBUG_LOG(1, "write_cb_data(%d): write failed (n=%zd): %s", fd, n, strerror(errno));
        // Secret data is wiped from the buffer before it is dropped, on failure as well as after a
        // complete write.
        if (e->data->secret) explicit_bzero(e->pending.data(), e->pending.size());
        e->pending.clear();
        return stopped ? engine_stopped_reading(fd) : data_pipe_failed(e, fd, GPGME_Write_Error);
    }
    // A short write keeps the rest for the next time the pipe is writable.
    e->pending_off += static_cast<size_t>(n);
    if (e->pending_off >= e->pending.size()) {
        if (e->data->secret) explicit_bzero(e->pending.data(), e->pending.size());
        e->pending.clear();
        e->pending_off = 0;
    }
    return 0;
}

int write_data_handler(void* value, pid_t, int fd) {
    auto* e = static_cast<fd_data_entry*>(value);
    // The command pipe carries answers, not data.
    if (e->data != e->runner->cmd.cb_data) ++e->runner->progress;
    // Callback data goes through the pending buffer, and memory data is written straight from its
    // own bytes.
    return e->data->kind == DATA_KIND_CB ? write_cb_data(e, fd) : write_mem_data(e, fd);
}

// Read callback of the command data: produces one answer line whenever the
// engine has asked a question.
int command_cb(void* value, char* buffer, size_t length, size_t* nread) {
    auto* r = static_cast<engine_process*>(value);
    *nread = 0;
    DEBUG_LOG(1, "command_cb: enter\n");
    if (!r->cmd.code) {
        DEBUG_LOG(1, "command_cb: no code\n");
        return -1;
    }
    if (!r->cmd.fnc) {
        DEBUG_LOG(1, "command_cb: no user cb\n");
        return -1;
    }
    const int code = r->cmd.code;
    const bool same_prompt = code == r->cmd.last_code && r->cmd.keyword == r->cmd.last_keyword;
    // repeats is reset by any status other than GOT_IT. Example: three identical answers to the
    // same prompt with nothing between leave repeats 3, and the fourth ask kills the engine.
    if (same_prompt && r->cmd.repeats >= k_prompt_repeat_max) {
        DEBUG_LOG(1, "command_cb: %s asked again after %d identical answers: giving up",
                  r->cmd.keyword.c_str(), r->cmd.repeats);
        set_data_error(r, GPGME_General_Error);
        process_kill(r->pid, r);
        return -1;
    }
    const char* answer = r->cmd.fnc(r->cmd.value, code, r->cmd.keyword.c_str());
    // The user's time at a prompt never counts towards the time-out.
    r->cmd.answered_at = wait_now();
    if (!answer) {
        DEBUG_LOG(1, "command_cb: no data from user cb\n");
        // Code 0 tells the handler the exchange is over, here with no answer.
        r->cmd.fnc(r->cmd.value, 0, nullptr);
        return -1;
    }
    const size_t n = strlen(answer);
    // A line break inside would answer the engine's next question too.
    const bool line_break = n > 1 && memchr(answer, '\n', n - 1);
    // n + 1 must fit because a line break may be appended below.
    if (line_break || n > k_command_answer_max || n + 1 > length) {
        DEBUG_LOG(1, line_break ? "command_cb: line break in the data from user cb\n"
                                : "command_cb: too much data from user cb\n");
        r->cmd.fnc(r->cmd.value, 0, answer);
        // The engine would read the closed pipe as an empty answer and carry
        // on (an empty passphrase, "no" to save): the run fails instead.
        set_data_error(r, GPGME_General_Error);
        process_kill(r->pid, r);
        return -1;
    }
    // Hidden answers are not kept: a passphrase asked again with nothing in
    // between counts as the same answer.
    const bool hidden = code == STATUS_GET_HIDDEN;
    const bool same_answer = same_prompt && (hidden || r->cmd.last_answer == answer);
    r->cmd.repeats = same_answer ? r->cmd.repeats + 1 : 1;
    r->cmd.last_code = code;
    r->cmd.last_keyword = r->cmd.keyword;
    r->cmd.last_answer = hidden ? std::string() : std::string(answer);
    memcpy(buffer, answer, n);
    size_t total = n;
    // A line break is appended unless the answer already ends with one, so an empty answer is sent
    // as a single line break.
    if (n == 0 || answer[n - 1] != '\n') buffer[total++] = '\n';
    DEBUG_LOG(1, "command_cb: answer to %s: %s", r->cmd.keyword.c_str(),
              code == STATUS_GET_HIDDEN ? log_secret_placeholder : answer);
    // Code 0 after the copy tells the handler its answer has been taken.
    r->cmd.fnc(r->cmd.value, 0, answer);
    r->cmd.code = 0;
    // Frozen until status_line sees the next prompt, so data_read is not called again without a
    // question.
    wait_freeze_fd(r->cmd.fd);
    *nread = total;
    return 0;
}

// A name starting with '-' would read as an option: "-x.txt" becomes the current directory joined
// with "/-x.txt", or "./-x.txt" if getcwd fails. Other paths are unchanged.
std::string absolute_operand(const char* path) {
    std::string p(path);
    if (p == "-") return "./-";  // a file of that name, never the standard streams
    if (p.size() > 1 && p[0] == '-') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + p;
        return "./" + p;
    }
    return p;
}

engine_error build_argv(engine_process* r) {
    r->argv.clear();
    r->fd_data_map.clear();
    // special is set when some data pipe is named as "-&N", which the engine reads only with
    // "--enable-special-filenames".
    bool special = false;
    size_t data_count = 0;
    for (const auto& a : r->args) {
        if (!a.data) continue;
        ++data_count;
        if (a.dup_to == -1 && !a.print_fd) special = true;
    }
    // Handlers keep pointers into the map: it must not grow after this.
    r->fd_data_map.reserve(data_count);

    r->argv.emplace_back("gpg");
    if (special) r->argv.emplace_back("--enable-special-filenames");
    if (std::getenv("GPG_AGENT_INFO")) r->argv.emplace_back("--use-agent");
    if (std::string options = engine_options_file(); !options.empty()) {
        r->argv.emplace_back("--options");
        r->argv.push_back(std::move(options));
    }
    // Without a command handler nothing can answer a prompt, so the engine runs in batch mode.
    if (!r->cmd.used) r->argv.emplace_back("--batch");

    for (auto& a : r->args) {
        if (!a.data) {
            r->argv.push_back(a.text);
            continue;
        }
        engine_data* d = a.data;
        bool inbound;
        // DATA_MODE_IN data is engine output collected here, memory or not yet typed.
        // DATA_MODE_OUT data is sent to the engine and must be memory or callback data with
        // content.
        if (d->mode == DATA_MODE_IN) {
            inbound = true;
            if (d->kind != DATA_KIND_NONE && d->kind != DATA_KIND_MEM) return GPGME_Not_Implemented;
        } else if (d->mode == DATA_MODE_OUT) {
            inbound = false;
            if (data_kind(d) == DATA_KIND_NONE) return GPGME_Invalid_Type;
            if (d->kind != DATA_KIND_MEM && d->kind != DATA_KIND_CB) return GPGME_Not_Implemented;
        } else {
            return GPGME_Invalid_Mode;
        }
        int fds[2];
        // The child inherits the write end of an inbound pipe and the read end of an outbound one.
        engine_error err = make_pipe(r, fds, inbound ? 1 : 0);
        if (err) return err;
        fd_data_entry e;
        e.runner = r;
        e.data = d;
        e.inbound = inbound;
        e.dup_to = a.dup_to;
        e.fd = inbound ? fds[0] : fds[1];
        e.peer_fd = inbound ? fds[1] : fds[0];
        if (d == r->cmd.cb_data) r->cmd.fd = e.fd;
        if (a.dup_to == -1) {
            char word[32];
            // Example: peer_fd 7 gives "7" when print_fd is set (as after "--passphrase-fd") and
            // "-&7" otherwise.
            snprintf(word, sizeof word, a.print_fd ? "%d" : "-&%d", e.peer_fd);
            r->argv.emplace_back(word);
        }
        r->fd_data_map.push_back(std::move(e));
    }
    return GPGME_No_Error;
}

}  // namespace

// Only the status and logger pipes are made here. Their write ends are queued as words first, so
// they lead every command line's own words.
engine_error runner_new(engine_process** runner) {
    if (!runner) return GPGME_Invalid_Value;
    *runner = nullptr;
    auto* r = new (std::nothrow) engine_process;
    if (!r) return GPGME_Out_Of_Core;
    engine_error err = make_pipe(r, r->status.fd, 1);
    if (!err) err = make_pipe(r, r->logger.fd, 1);
    if (err) {
        runner_release(r);
        return err;
    }
    try {
        r->status.buffer.resize(k_line_step);
    } catch (const std::bad_alloc&) {
        runner_release(r);
        return GPGME_Out_Of_Core;
    }
    push_word(r, "--status-fd");
    push_word(r, std::to_string(r->status.fd[1]));
    push_word(r, "--logger-fd");
    push_word(r, std::to_string(r->logger.fd[1]));
    push_word(r, "--no-tty");
    *runner = r;
    return GPGME_No_Error;
}

void runner_release(engine_process* r) {
    if (!r) return;
    // Removed from the wait loop first, so no handler runs while descriptors close.
    if (r->pid != -1) wait_remove_process(r->ctx, r->pid);
    // Copy first: each close clears the runner's own slot.
    std::vector<int> fds;
    for (int fd : r->status.fd) fds.push_back(fd);
    for (int fd : r->logger.fd) fds.push_back(fd);
    for (int fd : r->colon.fd) fds.push_back(fd);
    for (const auto& e : r->fd_data_map) {
        fds.push_back(e.fd);
        fds.push_back(e.peer_fd);
    }
    for (int fd : fds)
        if (fd != -1) handle_close(fd);
    // Wipes secret bytes still waiting in a callback buffer before the entries go.
    for (auto& e : r->fd_data_map)
        if (!e.pending.empty() && e.data->secret) explicit_bzero(e.pending.data(), e.pending.size());
    for (engine_data* d : r->owned) data_release(d);
    // A child still running is nobody's any longer: the reaper ends it and
    // a sweep may.
    child_ticket child;
    // If process_abandon refuses, the child is not added to the list.
    if (r->running && process_abandon(r->pid, r, &child)) {
        std::lock_guard<std::mutex> lock(reaper_lock);
        reaper_list.push_back(reaper_entry{child, wait_now(), false});
    }
    delete r;
}

void runner_add_arg(engine_process* r, const char* word) {
    if (!r) return;
    if (!word) {
        r->arg_error = true;
        return;
    }
    push_word(r, word);
}

void runner_add_arg_concat(engine_process* r, const char* text1, const char* text2) {
    if (!r) return;
    if (!text1 || !text2) {
        r->arg_error = true;
        return;
    }
    push_word(r, std::string(text1) + text2);
}

// Splits at each space. push_word drops the empty words, so "a  b" gives "a" and "b".
void runner_add_option(engine_process* r, const char* text) {
    if (!r || !text) return;
    std::string word;
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            push_word(r, word);
            word.clear();
            if (!*p) break;
        } else {
            word += *p;
        }
    }
}

void runner_add_file(engine_process* r, const char* path) {
    if (!r) return;
    if (!path) {
        r->arg_error = true;
        return;
    }
    push_word(r, absolute_operand(path));
}

// -2 is stored as -1 with print_fd, giving a bare number word. -1 gives "-&N". Zero or more puts
// the pipe on that descriptor in the child with no word.
void runner_add_data(engine_process* r, engine_data* data, int dup_to) {
    if (!r) return;
    if (!data) {
        r->arg_error = true;
        return;
    }
    arg_item item;
    item.data = data;
    item.dup_to = dup_to == -2 ? -1 : dup_to;
    item.print_fd = dup_to == -2;
    try {
        r->args.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        r->arg_error = true;
    }
}

// On failure the data is released at once, so after this call the caller must not release it in
// either case.
void runner_own_data(engine_process* r, engine_data* data) {
    if (!r || !data) return;
    try {
        r->owned.push_back(data);
    } catch (const std::bad_alloc&) {
        data_release(data);
        r->arg_error = true;
    }
}

// The passphrase goes through its own pipe, named by number after "--passphrase-fd", and marked
// secret so buffered copies are wiped.
engine_error runner_add_fixed_passphrase(engine_process* r, engine_ctx* ctx) {
    if (!r || !ctx) return GPGME_Invalid_Value;
    if (!ctx->passphrase) return GPGME_General_Error;
    // The engine reads one line: a line break would cut the passphrase short.
    if (strchr(ctx->passphrase, '\n')) return GPGME_Invalid_Value;
    engine_data* d = nullptr;
    engine_error err = data_new_from_mem(&d, ctx->passphrase, strlen(ctx->passphrase), true);
    if (err) return err;
    data_set_secret(d);
    data_set_mode(d, DATA_MODE_OUT);
    runner_own_data(r, d);
    runner_add_arg(r, "--passphrase-fd");
    runner_add_data(r, d, -2);
    return GPGME_No_Error;
}

void runner_set_status_handler(engine_process* r, status_handler_t handler, void* value) {
    if (!r) return;
    r->status_fnc = handler;
    r->status_value = value;
}

// The pipe and buffer are made on the first call only. Later calls just replace the handler and
// value.
engine_error runner_set_colon_handler(engine_process* r, colon_handler_t handler, void* value) {
    if (!r) return GPGME_Invalid_Value;
    if (!r->colon_used) {
        engine_error err = make_pipe(r, r->colon.fd, 1);
        if (err) return err;
        try {
            r->colon.buffer.resize(k_line_step);
        } catch (const std::bad_alloc&) {
            return GPGME_Out_Of_Core;
        }
        r->colon_used = true;
    }
    r->colon_fnc = handler;
    r->colon_value = value;
    return GPGME_No_Error;
}

// Setting cmd.used drops "--batch" from the command line and makes status_line hold prompts for
// command_cb.
engine_error runner_set_command_handler(engine_process* r, command_handler_t handler, void* value) {
    if (!r) return GPGME_Invalid_Value;
    engine_data* d = nullptr;
    engine_error err = data_new_with_read_cb(&d, command_cb, r);
    if (err) return err;
    data_set_secret(d);
    runner_own_data(r, d);
    runner_add_arg(r, "--command-fd");
    runner_add_data(r, d, -2);
    r->cmd.used = true;
    r->cmd.cb_data = d;
    r->cmd.fnc = handler;
    r->cmd.value = value;
    return GPGME_No_Error;
}

void runner_enable_logging(engine_process* r, engine_ctx* ctx) {
    if (!r) return;
    r->logger.used = true;
    r->logger.ctx = ctx;
}

void runner_add_list_options(engine_process* r, int options) {
    if (!r || !options) return;
    runner_add_arg(r, "--list-options");
    // Only bit 1 of options maps to a word here.
    if (options & 1) runner_add_arg(r, "show-sig-subpackets");
}

// Queue errors surface only here, as GPGME_Out_Of_Core, so the queueing functions need no error
// checks.
engine_error runner_spawn(engine_process* r, engine_ctx* ctx) {
    if (!r) return GPGME_Invalid_Value;
    if (r->arg_error) return GPGME_Out_Of_Core;
    engine_error err;
    try {
        err = build_argv(r);
    } catch (const std::bad_alloc&) {
        err = GPGME_Out_Of_Core;
    }
    if (err) return err;

    // Each entry is a descriptor and the child's target for it, with -1 keeping its number. Both
    // lists end with {-1, -1}. parent lists the child's ends of every pipe.
    std::vector<spawn_fd> child, parent;
    child.push_back({r->status.fd[1], -1});
    child.push_back({r->logger.fd[1], -1});
    // The engine's error output goes to the logger pipe as well: it reports
    // a broken options file there before it has read "--logger-fd".
    child.push_back({r->logger.fd[1], 2});
    if (r->colon_used) child.push_back({r->colon.fd[1], 1});
    for (const auto& e : r->fd_data_map) child.push_back({e.peer_fd, e.dup_to});
    child.push_back({-1, -1});
    parent.push_back({r->status.fd[1], -1});
    parent.push_back({r->logger.fd[1], -1});
    if (r->colon_used) parent.push_back({r->colon.fd[1], -1});
    for (const auto& e : r->fd_data_map) parent.push_back({e.peer_fd, -1});
    parent.push_back({-1, -1});

    std::vector<char*> argv;
    // The pointers refer into r->argv, which lives as long as the runner.
    for (auto& w : r->argv) argv.push_back(w.data());
    argv.push_back(nullptr);

    const std::string program = engine_program_path();
    const pid_t pid = process_spawn(program.c_str(), argv.data(), child.data(), parent.data(), r);
    if (pid == -1) return GPGME_Exec_Error;
    r->pid = pid;
    r->running = true;
    r->ctx = ctx;

    // The last argument is 1 for the pipes read here and 0 for the ones written.
    engine_error refused = wait_add_handler(ctx, status_handler, r, pid, r->status.fd[0], 1);
    if (!refused) refused = wait_add_handler(ctx, logger_handler, r, pid, r->logger.fd[0], 1);
    if (!refused && r->colon_used)
        refused = wait_add_handler(ctx, colon_handler, r, pid, r->colon.fd[0], 1);
    for (auto& e : r->fd_data_map) {
        if (refused) break;
        refused = wait_add_handler(ctx, e.inbound ? read_mem_data : write_data_handler, &e, pid, e.fd,
                                  e.inbound ? 1 : 0);
    }
    if (refused) {
        // Nobody will drive this engine: end and reap it now rather than
        // leave it to a later wait loop.
        wait_remove_process(ctx, pid);
        process_end(pid, 0, r);
        return refused;
    }
    // The command pipe stays frozen until the first prompt thaws it.
    if (r->cmd.used) wait_freeze_fd(r->cmd.fd);
    return GPGME_No_Error;
}

pid_t runner_process(const engine_process* r) { return r ? r->pid : -1; }

// Does nothing for a child already handed to the reaper or never started.
void runner_kill(const engine_process* r) {
    if (r && r->running) process_kill(r->pid, r);
}

void runner_end(const engine_process* r, int grace_ms) {
    if (r && r->running) process_end(r->pid, grace_ms, r);
}

unsigned long runner_progress(const engine_process* r) { return r ? r->progress : 0; }

// -1 until the command handler has answered once.
double runner_answered_at(const engine_process* r) { return r ? r->cmd.answered_at : -1; }

// A copy of the words built at spawn, empty before runner_spawn.
std::vector<std::string> runner_argv(const engine_process* r) {
    return r ? r->argv : std::vector<std::string>{};
}

engine_error runner_data_error(const engine_process* r) {
    return r ? r->data_error : GPGME_No_Error;
}

void reaper_pass() {
    std::lock_guard<std::mutex> lock(reaper_lock);
    if (reaper_list.empty()) return;
    const double now = wait_now();
    for (auto it = reaper_list.begin(); it != reaper_list.end();) {
        if (process_reap_abandoned(it->child)) {
            it = reaper_list.erase(it);
            continue;
        }
        // A child is first killed one unit of the wait clock after entering, then again every five
        // units while it lives. Example: entered at t, killed at t+1, and killed again at t+6 if
        // it has still not been reaped.
        if ((!it->killed && now >= it->entered + 1) || (it->killed && now >= it->entered + 5)) {
            process_kill_abandoned(it->child);
            it->killed = true;
            it->entered = now;
        }
        ++it;
    }
}

// Ends every abandoned child with a grace of 1000 and empties the list under the lock, whether or
// not each child has exited.
void reaper_shutdown() {
    std::lock_guard<std::mutex> lock(reaper_lock);
    for (auto& e : reaper_list) process_end_abandoned(e.child, 1000);
    reaper_list.clear();
}

size_t reaper_count() {
    std::lock_guard<std::mutex> lock(reaper_lock);
    return reaper_list.size();
}
