/*
 * Holds the engine context's life: ctx_new makes it with an eventfd that wakes the wait loop, and
 * ctx_release frees everything it owns. Each operation runs ctx_op_begin, then ctx_op_spawn, then
 * ctx_op_wait; ctx_op_fail or ctx_end_run undo a start or end a run. engine_pid and engine_owner
 * are shared with ctx_cancel, which may run on another thread, so set_engine changes them only
 * under run_lock. ctx_call scopes decide whether a cancel is kept or forgotten when the next
 * operation begins.
 */
#include "context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io.h"
#include "key.h"
#include "keylist.h"
#include "rungpg.h"
#include "util.h"
#include "wait.h"

namespace {

// The lock makes ctx_cancel see the pid and its runner change together, never one without the
// other.
void set_engine(engine_ctx* ctx, const engine_process* runner) {
    std::lock_guard<std::mutex> lock(ctx->run_lock);
    ctx->engine_pid = runner_process(runner);
    ctx->engine_owner = runner;
}

// Releases the runner, whose engine has ended or is left to the reaper.
void drop_runner(engine_ctx* ctx) {
    // The engine is cleared under the lock before the runner is released, so a concurrent
    // ctx_cancel cannot signal through a runner that is being freed.
    set_engine(ctx, nullptr);
    runner_release(ctx->runner);
    ctx->runner = nullptr;
}

}  // namespace

engine_error ctx_new(engine_ctx** ctx) {
    if (!ctx) return GPGME_Invalid_Value;
    *ctx = new (std::nothrow) engine_ctx;
    if (!*ctx) return GPGME_Out_Of_Core;
    (*ctx)->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if ((*ctx)->wake_fd == -1) {
        delete *ctx;
        *ctx = nullptr;
        return GPGME_Pipe_Error;
    }
    return GPGME_No_Error;
}

engine_error ctx_cancel(engine_ctx* ctx) {
    if (!ctx) return GPGME_Invalid_Value;
    std::lock_guard<std::mutex> lock(ctx->run_lock);
    ctx->cancel = true;
    // Only the first cancel signals; SIGKILL is left to the grace timer.
    if (ctx->engine_pid != -1) process_terminate(ctx->engine_pid, ctx->engine_owner);
    // EAGAIN means the eventfd counter is full, so a wake is already pending and nothing is lost.
    const uint64_t one = 1;
    if (write(ctx->wake_fd, &one, sizeof one) == -1 && errno != EAGAIN)
        return GPGME_Write_Error;
    return GPGME_No_Error;
}

int ctx_wake_fd(const engine_ctx* ctx) { return ctx ? ctx->wake_fd : -1; }

void ctx_drain_wake(engine_ctx* ctx) {
    uint64_t count;
    // Nothing to read (EAGAIN) only means an earlier pass took it.
    if (ctx) (void)!read(ctx->wake_fd, &count, sizeof count);
}

void ctx_end_run(engine_ctx* ctx) {
    if (!ctx) return;
    // Only a run still marked pending has its engine ended with the grace period; the runner is
    // dropped either way.
    if (ctx->pending) runner_end(ctx->runner, k_engine_end_grace_ms);
    drop_runner(ctx);
    ctx->pending = false;
}

void ctx_release_result(engine_ctx* ctx) {
    if (!ctx) return;
    delete ctx->result;
    ctx->result = nullptr;
}

void ctx_release(engine_ctx* ctx) {
    if (!ctx) return;
    if (ctx->keylist_active) keylist_end(ctx);
    drop_runner(ctx);
    ctx_release_result(ctx);
    data_release(ctx->genkey_params);
    data_release(ctx->notation);
    data_release(ctx->log);
    signers_clear(ctx);
    key_release(ctx->current_key);
    for (engine_key* k : ctx->key_queue) key_release(k);
    recipients_release(ctx->list_only_recipients);
    close(ctx->wake_fd);
    delete ctx;
}

long ctx_set_option(engine_ctx* ctx, int code, long value) {
    if (!ctx) return 0;
    // Because -1 always means a query, no option can be set to -1.
    if (value == -1) {
        if (code == CTX_OPT_ARMOR) return (ctx->flags & CTX_FLAG_ARMOR) ? 1 : 0;
        if (code == CTX_OPT_CREATED_FPR)
            return ctx->created_fpr.empty() ? 0 : reinterpret_cast<long>(ctx->created_fpr.c_str());
        return 0;
    }
    // Any nonzero value sets the bit, and zero clears it.
    auto set_bit = [&](unsigned& field, unsigned bit) {
        if (value)
            field |= bit;
        else
            field &= ~bit;
    };
    switch (code) {
    case CTX_OPT_ARMOR: set_bit(ctx->flags, CTX_FLAG_ARMOR); break;
    case CTX_OPT_TEXTMODE: set_bit(ctx->flags, CTX_FLAG_TEXTMODE); break;
    case CTX_OPT_THROW_KEYIDS: set_bit(ctx->flags, CTX_FLAG_THROW_KEYIDS); break;
    // This only ever adds bits: 4 and then 8 gives 12, and 0 changes nothing.
    case CTX_OPT_KEYLIST_MODE: ctx->keylist_mode |= static_cast<unsigned>(value); break;
    case CTX_OPT_ALWAYS_TRUST: set_bit(ctx->trust_flags, 1); break;
    // Values outside 1..7 fall back to 2, so 0 and 9 both give 2.
    case CTX_OPT_CIPHER: ctx->cipher_algo = (value >= 1 && value <= 7) ? static_cast<int>(value) : 2; break;
    case CTX_OPT_TEMPFILES: set_bit(ctx->flags, CTX_FLAG_TEMPFILES); break;
    case CTX_OPT_EXPORT_SECRET: set_bit(ctx->export_secret, 1); break;
    case CTX_OPT_S2K: set_bit(ctx->s2k_enabled, 1); break;
    case CTX_OPT_S2K_MODE: ctx->s2k_mode = static_cast<int>(value); break;
    case CTX_OPT_S2K_DIGEST: ctx->s2k_digest = static_cast<int>(value); break;
    case CTX_OPT_MULTI_FILES: set_bit(ctx->flags, CTX_FLAG_MULTI_FILES); break;
    case CTX_OPT_COLLECT_LOG: set_bit(ctx->flags, CTX_FLAG_COLLECT_LOG); break;
    case CTX_OPT_NO_COMPRESS:
        ctx->compress_off = static_cast<int>(value);
        // Only exactly 1 sets trust bit 2; a value of 2 still clears it, although compress_off
        // keeps the raw 2.
        if (value == 1)
            ctx->trust_flags |= 4;
        else
            ctx->trust_flags &= ~4u;
        break;
    case CTX_OPT_KEYLIST_PROGRESS: ctx->keylist_progress_value = static_cast<int>(value); break;
    default: break;
    }
    return 0;
}

void ctx_set_passphrase_handler(engine_ctx* ctx, passphrase_cb_t cb, void* value) {
    if (!ctx) return;
    ctx->passphrase_cb = cb;
    ctx->passphrase_cb_value = value;
}

void ctx_set_progress_handler(engine_ctx* ctx, progress_cb_t cb, void* value) {
    if (!ctx) return;
    ctx->progress_cb = cb;
    ctx->progress_cb_value = value;
}

void ctx_set_interact_handler(engine_ctx* ctx, interact_cb_t cb, void* value) {
    if (!ctx) return;
    ctx->interact_cb = cb;
    ctx->interact_cb_value = value;
}

void ctx_set_io_notify(engine_ctx* ctx, io_notify_cb_t cb, void* value) {
    if (!ctx) return;
    ctx->io_notify = cb;
    ctx->io_notify_value = value;
}

void ctx_set_timeout(engine_ctx* ctx, bool enabled, int seconds) {
    if (!ctx) return;
    ctx->timeout_enabled = enabled;
    ctx->timeout_seconds = seconds;
    // Every plain time-out clears timeout_restarts, so ctx_set_idle_timeout has to set it
    // afterwards.
    ctx->timeout_restarts = false;
}

void ctx_set_idle_timeout(engine_ctx* ctx, int seconds) {
    ctx_set_timeout(ctx, true, seconds);
    if (ctx) ctx->timeout_restarts = true;
}

void ctx_set_edit(engine_ctx* ctx, void* params, int command) {
    if (!ctx) return;
    ctx->edit_params = params;
    ctx->edit_command = command;
}

void ctx_set_keycache(engine_ctx* ctx, void* cache) {
    if (ctx) ctx->keycache = cache;
}

void ctx_set_passphrase(engine_ctx* ctx, const char* text) {
    if (!ctx) return;
    ctx->passphrase = text;
    ctx->flags |= CTX_FLAG_FIXED_PASSPHRASE;
}

void ctx_set_comment(engine_ctx* ctx, const char* text) {
    if (!ctx) return;
    try {
        // A failed copy leaves the old comment in place and records the failure in out_of_core.
        ctx->comment = text ? text : "";
    } catch (const std::bad_alloc&) {
        ctx->out_of_core = true;
    }
}

int ctx_exit_code(const engine_ctx* ctx) { return ctx ? ctx->exit_code : -1; }

char* ctx_get_log(const engine_ctx* ctx) {
    if (!ctx || !ctx->log) return nullptr;
    return data_get_string(ctx->log);
}

engine_error ctx_check_config_error(const engine_ctx* ctx) {
    char* log = ctx_get_log(ctx);
    if (!log) return GPGME_No_Error;
    // The two texts may appear anywhere in the log; they need not be on the same line.
    const bool bad = std::strstr(log, "gpg.conf:") && std::strstr(log, "invalid option");
    std::free(log);
    return bad ? GPGME_Conf_InvOption : GPGME_No_Error;
}

ctx_call::ctx_call(engine_ctx* ctx) : ctx_(ctx) {
    if (!ctx_) return;
    // Only the outermost scope clears an earlier cancel; nested scopes keep one that arrived
    // during the outer call.
    if (ctx_->calls++ == 0) ctx_->cancel = false;
}

ctx_call::~ctx_call() {
    if (ctx_) --ctx_->calls;
}

bool ctx_cancel_pending(const engine_ctx* ctx) { return ctx && ctx->calls > 0 && ctx->cancel; }

engine_error ctx_op_begin(engine_ctx* ctx, engine_process** runner) {
    if (!ctx) return GPGME_Invalid_Value;
    // A listing nobody reads any more is over once another operation starts.
    if (ctx->pending && ctx->keylist_active) keylist_end(ctx);
    if (ctx->pending) return GPGME_Busy;
    // A cancel that arrived inside a marked call stops every later step, before the context is
    // touched.
    if (ctx_cancel_pending(ctx)) return GPGME_Canceled;
    ctx->pending = true;
    ctx->out_of_core = false;
    ctx->timed_out = false;
    ctx->canceled = false;
    // Outside any marked call, a cancel left over from an idle moment is forgotten.
    if (ctx->calls == 0) ctx->cancel = false;
    ctx_release_result(ctx);
    // The previous run's runner and log are discarded here, so they can be read only until the
    // next operation starts.
    drop_runner(ctx);
    data_release(ctx->log);  // the log describes the last run only
    ctx->log = nullptr;
    engine_process* r = nullptr;
    const engine_error err = runner_new(&r);
    // Nothing else has been set up yet, so clearing pending is the whole undo.
    if (err) {
        ctx->pending = false;
        return err;
    }
    ctx->runner = r;
    // Logging is attached before the spawn, so the engine's first lines are collected too.
    if (ctx->flags & CTX_FLAG_COLLECT_LOG) runner_enable_logging(r, ctx);
    if (runner) *runner = r;
    return GPGME_No_Error;
}

engine_error ctx_op_fail(engine_ctx* ctx, engine_error err) {
    if (!ctx) return err;
    ctx->pending = false;
    drop_runner(ctx);
    return err;
}

engine_error ctx_op_spawn(engine_ctx* ctx) {
    if (!ctx || !ctx->runner) return GPGME_Invalid_Value;
    const engine_error err = runner_spawn(ctx->runner, ctx);
    if (err) return ctx_op_fail(ctx, err);
    // The pid becomes visible to ctx_cancel only after a successful spawn; a cancel before that
    // only sets the flag.
    set_engine(ctx, ctx->runner);
    return GPGME_No_Error;
}

engine_error ctx_op_wait(engine_ctx* ctx) {
    if (!ctx) return GPGME_Invalid_Value;
    wait_on_ctx(ctx, true);
    ctx->pending = false;
    // A cancel is reported ahead of running out of memory, and both are reported ahead of the
    // runner's data error; the runner itself stays until the next begin, ctx_end_run or release.
    if (ctx->canceled) return GPGME_Canceled;
    if (ctx->out_of_core) return GPGME_Out_Of_Core;
    return runner_data_error(ctx->runner);
}
