#include "wait.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "context.h"
#include "debug.h"
#include "io.h"
#include "rungpg.h"

namespace {

// The table holds the descriptors of every running context and grows as
// they need; one context's share is what one readiness wait can watch,
// its wake descriptor included.
constexpr size_t k_fd_table_step = 10;
constexpr size_t k_ctx_fds_max = 50;
static_assert(k_ctx_fds_max < k_wait_objects_max);

struct proc_entry;

struct handler_item {
    wait_handler_t handler;
    void* value;
    int direction;
    proc_entry* proc;
    bool finished = false;
    bool frozen = false;
};

struct proc_entry {
    pid_t pid;
    engine_ctx* ctx;
    std::vector<handler_item*> items;
    bool done = false;
};

std::mutex fd_table_lock;
std::vector<select_entry> fd_table;

std::mutex proc_queue_lock;
std::list<proc_entry*> proc_queue;

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
std::atomic<wait_clock_t> clock_fn{monotonic_seconds};

// Caller holds proc_queue_lock. Takes fd_table_lock.
void set_process_ready(proc_entry* q) {
    DEBUG_LOG(1, "set_process_ready(%p) pid=%d", static_cast<void*>(q), static_cast<int>(q->pid));
    {
        std::lock_guard<std::mutex> lock(fd_table_lock);
        for (auto& e : fd_table) {
            if (e.fd == -1) continue;
            auto* item = static_cast<handler_item*>(e.opaque);
            if (item && item->proc == q) e = select_entry{};
        }
    }
    for (handler_item* item : q->items) delete item;
    q->items.clear();
    q->done = true;
}

// Caller holds proc_queue_lock. A context's loop drives only its own
// entries; a loop without context (tests) drives all.
bool owns(const proc_entry* q, const engine_ctx* ctx) { return !ctx || q->ctx == ctx; }

// Drops the context's entries from the queue: those that are done, or all
// of them for a cancelled run, whose unread output nobody wants. Entries
// whose pipes may still hold output stay until the runner is released.
void remove_entries(engine_ctx* ctx, bool all) {
    std::lock_guard<std::mutex> qlock(proc_queue_lock);
    for (auto it = proc_queue.begin(); it != proc_queue.end();) {
        proc_entry* q = *it;
        if (q->ctx != ctx || !(all || q->done)) {
            ++it;
            continue;
        }
        if (!q->done) set_process_ready(q);
        it = proc_queue.erase(it);
        delete q;
    }
}

void set_frozen(int fd, bool frozen) {
    std::lock_guard<std::mutex> lock(fd_table_lock);
    for (auto& e : fd_table) {
        if (e.fd != fd) continue;
        e.frozen = frozen;
        auto* item = static_cast<handler_item*>(e.opaque);
        if (item) item->frozen = frozen;
        DEBUG_LOG(1, "fd %d %s (q=%p)", fd, frozen ? "frozen" : "thawed", e.opaque);
        return;
    }
}

// Reads the exit code of the context's engine into the context; true when
// it has ended.
bool read_exit_code(engine_ctx* ctx, int wait_ms) {
    const pid_t pid = ctx->runner ? runner_process(ctx->runner) : -1;
    if (pid == -1) return true;
    int status = 0;
    const int ended = wait_ms > 0 ? process_wait_timeout(pid, wait_ms, &status, nullptr)
                                  : process_wait(pid, false, &status, nullptr);
    ctx->exit_code = ended ? status : process_still_active;
    return ended;
}

// One pass over ready descriptors; true when any handler ran. A context
// drives only its own engine's descriptors, so operations running on other
// threads never see their handlers called from here. Its wake descriptor
// is waited for too, so a cancel ends the wait at once.
bool run_ready_handlers(engine_ctx* ctx) {
    std::vector<select_entry> snapshot;
    {
        std::lock_guard<std::mutex> lock(fd_table_lock);
        snapshot = fd_table;
        for (auto& e : snapshot) {
            if (e.fd != -1 && ctx && static_cast<handler_item*>(e.opaque)->proc->ctx != ctx) e.fd = -1;
        }
    }
    // Only a pass that would wait needs waking.
    const bool waits = std::any_of(snapshot.begin(), snapshot.end(),
                                   [](const select_entry& e) { return e.fd != -1 && !e.frozen; });
    const int wake = ctx ? ctx_wake_fd(ctx) : -1;
    if (waits && wake != -1) {
        select_entry w;
        w.fd = wake;
        w.for_read = true;
        snapshot.push_back(w);
    }
    int n = handles_select(snapshot.data(), snapshot.size());
    bool ran = false;
    for (size_t i = 0; n > 0 && i < snapshot.size(); ++i) {
        const select_entry& e = snapshot[i];
        if (e.fd == -1 || !e.signaled) continue;
        --n;
        auto* item = static_cast<handler_item*>(e.opaque);
        if (!item) {
            ctx_drain_wake(ctx);
            continue;
        }
        {
            // The item may have been frozen or finished by an earlier handler
            // of this pass.
            std::lock_guard<std::mutex> lock(fd_table_lock);
            if (i >= fd_table.size() || fd_table[i].opaque != item || fd_table[i].frozen) continue;
        }
        if (item->finished || item->frozen) continue;
        ran = true;
        if (item->handler(item->value, item->proc->pid, e.fd)) {
            DEBUG_LOG(1, "setting fd %d (q=%p) ready", e.fd, static_cast<void*>(item));
            item->finished = true;
            std::lock_guard<std::mutex> lock(fd_table_lock);
            if (i < fd_table.size() && fd_table[i].opaque == item) fd_table[i] = select_entry{};
        }
        if (ctx && ctx->io_notify) ctx->io_notify(ctx->io_notify_value, item->finished ? 0 : 1);
    }
    return ran;
}

// The time-out clock of one wait. It starts at the first pass that moves
// no data (an idle pass, or one with only status lines and prompts), is
// not restarted by later activity, and starts afresh when a passphrase or
// interaction handler returns: the user's typing never counts. An idle
// time-out (restarts) starts afresh at every pass that ran a pipe handler.
struct timeout_clock {
    double since = -1;

    void pass(double pass_start, double now, bool moved_data, double answered_at, bool restarts) {
        if (answered_at >= pass_start)
            since = answered_at;
        else if (restarts)
            since = now;
        else if (!moved_data && since < 0)
            since = now;
    }
    bool expired(const engine_ctx* ctx, double now) const {
        return ctx->timeout_enabled && since >= 0 && now - since > ctx->timeout_seconds;
    }
};

}  // namespace

engine_error wait_add_handler(engine_ctx* ctx, wait_handler_t handler, void* value, pid_t pid,
                              int fd, int direction) {
    if (!handler || fd == -1) return GPGME_Invalid_Value;
    auto* item = new (std::nothrow) handler_item{handler, value, direction, nullptr};
    if (!item) return GPGME_Out_Of_Core;

    std::lock_guard<std::mutex> qlock(proc_queue_lock);
    proc_entry* q = nullptr;
    for (proc_entry* p : proc_queue)
        if (p->pid == pid && p->ctx == ctx && !p->done) q = p;
    bool new_entry = false;
    if (!q) {
        q = new (std::nothrow) proc_entry{pid, ctx, {}, false};
        if (!q) {
            delete item;
            return GPGME_Out_Of_Core;
        }
        new_entry = true;
    }

    std::lock_guard<std::mutex> lock(fd_table_lock);
    const auto ctx_fds = std::count_if(fd_table.begin(), fd_table.end(), [ctx](const select_entry& e) {
        return e.fd != -1 && static_cast<handler_item*>(e.opaque)->proc->ctx == ctx;
    });
    auto slot = std::find_if(fd_table.begin(), fd_table.end(),
                             [](const select_entry& e) { return e.fd == -1; });
    engine_error err = static_cast<size_t>(ctx_fds) >= k_ctx_fds_max ? GPGME_Too_Many_Procs : GPGME_No_Error;
    if (!err && slot == fd_table.end()) {
        try {
            const size_t old = fd_table.size();
            fd_table.resize(old + k_fd_table_step);
            slot = fd_table.begin() + static_cast<long>(old);
        } catch (const std::bad_alloc&) {
            err = GPGME_Out_Of_Core;
        }
    }
    if (err) {
        delete item;
        if (new_entry) delete q;
        return err;
    }
    if (new_entry) proc_queue.push_front(q);
    item->proc = q;
    q->items.insert(q->items.begin(), item);
    slot->fd = fd;
    slot->for_read = direction != 0;
    slot->for_write = direction == 0;
    slot->signaled = false;
    slot->frozen = false;
    slot->opaque = item;
    return GPGME_No_Error;
}

void wait_freeze_fd(int fd) { set_frozen(fd, true); }
void wait_thaw_fd(int fd) { set_frozen(fd, false); }

void wait_remove_process(const engine_ctx* ctx, pid_t pid) {
    DEBUG_LOG(1, "removing process %d", static_cast<int>(pid));
    std::lock_guard<std::mutex> qlock(proc_queue_lock);
    for (auto it = proc_queue.begin(); it != proc_queue.end(); ++it) {
        if ((*it)->pid != pid || (*it)->ctx != ctx) continue;
        proc_entry* q = *it;
        set_process_ready(q);
        proc_queue.erase(it);
        delete q;
        return;
    }
}

void wait_on_condition(engine_ctx* ctx, bool hang, const bool* condition) {
    timeout_clock timeout;
    bool stop = false;
    bool canceled = false;
    do {
        if (ctx && ctx->cancel) {
            canceled = true;
            break;
        }
        const double pass_start = clock_fn.load()();
        const unsigned long moved = ctx && ctx->runner ? runner_progress(ctx->runner) : 0;
        const bool ran = run_ready_handlers(ctx);

        if (condition && *condition) {
            stop = true;
        } else {
            std::lock_guard<std::mutex> qlock(proc_queue_lock);
            bool any_running = false;
            for (proc_entry* q : proc_queue) {
                if (!owns(q, ctx)) continue;
                if (!q->done) {
                    const bool busy = std::any_of(q->items.begin(), q->items.end(),
                                                  [](handler_item* i) { return !i->finished && !i->frozen; });
                    if (!busy) set_process_ready(q);
                }
                if (q->done && q->ctx == ctx) stop = true;
                if (!q->done) any_running = true;
            }
            if (!any_running) stop = true;
        }

        if (ctx) {
            const double now = clock_fn.load()();
            const bool moved_data = ctx->runner && runner_progress(ctx->runner) != moved;
            timeout.pass(pass_start, now, moved_data, ctx->runner ? runner_answered_at(ctx->runner) : -1,
                         ctx->timeout_restarts && ran);
            if (timeout.expired(ctx, now) && ctx->runner) {
                DEBUG_LOG(1, "time-out after %d seconds: ending the engine", ctx->timeout_seconds);
                ctx->timed_out = true;
                runner_kill(ctx->runner);
            }
            if (!ran && read_exit_code(ctx, 0)) break;
        }
        if (!stop) reaper_pass();
    } while (hang && !stop);

    if (!ctx) return;
    if (ctx->cancel.exchange(false)) canceled = true;
    if (canceled) {
        DEBUG_LOG(1, "operation cancelled: ending the engine");
        ctx->canceled = true;
        runner_end(ctx->runner, k_engine_end_grace_ms);
    }
    // Once the engine has closed its pipes it is about to exit: give it a
    // moment so its exit code is read rather than "still running".
    bool done = false;
    {
        std::lock_guard<std::mutex> qlock(proc_queue_lock);
        for (proc_entry* q : proc_queue)
            if (q->ctx == ctx && q->done) done = true;
    }
    read_exit_code(ctx, done ? io_select_timeout() : 0);
    remove_entries(ctx, canceled);
}

void wait_on_ctx(engine_ctx* ctx, bool hang) { wait_on_condition(ctx, hang, nullptr); }

void wait_set_clock(wait_clock_t clock) { clock_fn = clock ? clock : monotonic_seconds; }
double wait_now() { return clock_fn.load()(); }

size_t wait_fd_count() {
    std::lock_guard<std::mutex> lock(fd_table_lock);
    return static_cast<size_t>(
        std::count_if(fd_table.begin(), fd_table.end(), [](const select_entry& e) { return e.fd != -1; }));
}

size_t wait_process_count() {
    std::lock_guard<std::mutex> lock(proc_queue_lock);
    return proc_queue.size();
}
