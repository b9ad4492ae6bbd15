// The engine context: options, callbacks, signers and the state of one
// engine operation at a time, plus the start/run helpers every operation
// shares.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "data.h"
#include "error.h"
#include "util.h"

struct engine_process;
struct engine_key;
struct passphrase_state;
struct recipient_list;

// Returns the passphrase without a line end, or nullptr to give up. Called
// with description nullptr once the answer has been used, so the handler
// can wipe it.
using passphrase_cb_t = const char* (*)(void* value, const char* description,
                                        passphrase_state* state);
using progress_cb_t = void (*)(void* value, const char* what, int type, long long current, long long total);
// Answers "openfile.overwrite.okay" and "openfile.askoutname"; nullptr for
// no answer.
using interact_cb_t = const char* (*)(void* value, int code, const char* keyword, void* reserved);
using io_notify_cb_t = void (*)(void* value, int still_open);
using temp_remover_t = int (*)(const char* path);

// Result records of the operations derive from this.
struct op_result {
    int type = 0;
    virtual ~op_result() = default;
};

enum result_type {
    RESULT_NONE = 0,
    RESULT_VERIFY = 1,
    RESULT_DECRYPT = 2,
    RESULT_SIGN = 3,
    RESULT_SIGN_ENCRYPT = 4,
    RESULT_ENCRYPT = 6,
    RESULT_SYMMETRIC = 7,
    RESULT_EDIT = 8,
};

enum ctx_flag_bits {
    CTX_FLAG_THROW_KEYIDS = 1 << 0,
    CTX_FLAG_ARMOR = 1 << 1,
    CTX_FLAG_TEXTMODE = 1 << 2,
    CTX_FLAG_TEMPFILES = 1 << 4,
    CTX_FLAG_FIXED_PASSPHRASE = 1 << 5,
    CTX_FLAG_COLLECT_LOG = 1 << 6,
    CTX_FLAG_MULTI_FILES = 1 << 8,
};

enum keylist_mode_bits {
    KEYLIST_NO_EXPENSIVE_TRUST_CHECKS = 1,
    KEYLIST_WITH_KEY_DATA = 2,
    KEYLIST_FAST = 4,
    // The key signatures too ("sig" records). The engine then checks every
    // signature of every key, which costs time that grows faster than the
    // keyring, so only a caller that shows signatures asks for them.
    KEYLIST_SIGNATURES = 8,
};

enum ctx_option_code {
    CTX_OPT_ARMOR = 1,
    CTX_OPT_TEXTMODE = 2,
    CTX_OPT_THROW_KEYIDS = 4,
    CTX_OPT_KEYLIST_MODE = 8,
    CTX_OPT_ALWAYS_TRUST = 16,
    CTX_OPT_CIPHER = 64,
    CTX_OPT_TEMPFILES = 256,
    CTX_OPT_EXPORT_SECRET = 512,
    CTX_OPT_CREATED_FPR = 4096,
    CTX_OPT_S2K = 0x2000,
    CTX_OPT_S2K_MODE = 0x4000,
    CTX_OPT_S2K_DIGEST = 32678,
    CTX_OPT_MULTI_FILES = 0x20000,
    CTX_OPT_COLLECT_LOG = 0x40000,
    CTX_OPT_NO_COMPRESS = 0x80000,
    CTX_OPT_KEYLIST_PROGRESS = 0x100000,
};

// One context serves one thread at a time; only ctx_cancel may be called
// on it from another thread.
struct engine_ctx {
    bool pending = false;
    bool out_of_core = false;
    std::atomic<bool> cancel{false};  // asked for by ctx_cancel, taken by the wait loop
    int calls = 0;                    // nesting of ctx_call scopes (owning thread only)
    bool canceled = false;            // the current operation was cancelled
    int wake_fd = -1;                 // wakes the wait loop (an eventfd)
    std::mutex run_lock;              // guards the engine fields against ctx_cancel
    pid_t engine_pid = -1;            // the running engine, -1 between runs
    const void* engine_owner = nullptr;  // its runner
    engine_process* runner = nullptr;
    unsigned flags = 0;
    unsigned keylist_mode = 0;  // a combination of keylist_mode_bits
    int list_options = 0;
    unsigned trust_flags = 0;  // bit 0 always trust, bit 2 force MDC
    temp_remover_t temp_remover = nullptr;
    temp_names temp;  // the temporary files of the operation in progress
    unsigned export_secret = 0;
    std::vector<engine_key*> signers;
    op_result* result = nullptr;
    engine_data* notation = nullptr;
    engine_data* log = nullptr;
    engine_key* current_key = nullptr;  // being built by the key listing
    std::deque<engine_key*> key_queue;  // listed keys not yet handed out
    bool key_ready = false;
    bool keylist_active = false;
    const char* passphrase = nullptr;  // fixed passphrase, not owned
    passphrase_cb_t passphrase_cb = nullptr;
    void* passphrase_cb_value = nullptr;
    progress_cb_t progress_cb = nullptr;
    void* progress_cb_value = nullptr;
    int keylist_progress_value = 0;
    int keys_listed = 0;
    interact_cb_t interact_cb = nullptr;
    void* interact_cb_value = nullptr;
    io_notify_cb_t io_notify = nullptr;
    void* io_notify_value = nullptr;
    bool timeout_enabled = false;
    int timeout_seconds = 0;
    bool timeout_restarts = false;  // any pipe activity starts the time-out afresh
    void* edit_params = nullptr;
    int edit_command = 0;
    void* keycache = nullptr;
    engine_data* genkey_params = nullptr;
    int cipher_algo = 2;
    int s2k_digest = 2;
    int s2k_mode = 3;
    unsigned s2k_enabled = 0;
    recipient_list* list_only_recipients = nullptr;
    std::string local_user;
    std::string created_fpr;
    std::string comment;
    int compress_off = 0;
    int exit_code = 0;
    bool timed_out = false;  // the last wait ended the engine for its time-out
    int delete_problem = 0;  // number of the last DELETE_PROBLEM line
};

engine_error ctx_new(engine_ctx** ctx);
// Ends an abandoned listing's engine first; any other engine still running
// is left to the reaper.
void ctx_release(engine_ctx* ctx);
// Callable from any thread while the context lives: ends the engine of the
// operation in progress (SIGTERM, SIGKILL after a short grace), wakes its
// wait loop and makes the operation return GPGME_Canceled. A cancel while
// no operation runs is forgotten when the next one starts.
engine_error ctx_cancel(engine_ctx* ctx);
// The wait loop's side of the cancel: the descriptor to wait for (-1 when
// there is none) and its draining.
int ctx_wake_fd(const engine_ctx* ctx);
void ctx_drain_wake(engine_ctx* ctx);
// Ends the current run at once: its engine is ended and reaped, its runner
// released, the context idle again.
void ctx_end_run(engine_ctx* ctx);
// Sets an option; value -1 queries codes 1 (armor) and 4096 (created key
// fingerprint, returned as a pointer cast to long) and returns 0 otherwise.
long ctx_set_option(engine_ctx* ctx, int code, long value);
void ctx_set_passphrase_handler(engine_ctx* ctx, passphrase_cb_t cb, void* value);
void ctx_set_progress_handler(engine_ctx* ctx, progress_cb_t cb, void* value);
void ctx_set_interact_handler(engine_ctx* ctx, interact_cb_t cb, void* value);
void ctx_set_io_notify(engine_ctx* ctx, io_notify_cb_t cb, void* value);
void ctx_set_timeout(engine_ctx* ctx, bool enabled, int seconds);
// Ends the engine once none of its pipes has moved for seconds: unlike
// ctx_set_timeout, every status or log line starts the clock afresh.
void ctx_set_idle_timeout(engine_ctx* ctx, int seconds);
void ctx_set_edit(engine_ctx* ctx, void* params, int command);
void ctx_set_keycache(engine_ctx* ctx, void* cache);
// Keeps the pointer (the caller owns the text) and marks a fixed passphrase.
void ctx_set_passphrase(engine_ctx* ctx, const char* text);
void ctx_set_comment(engine_ctx* ctx, const char* text);
int ctx_exit_code(const engine_ctx* ctx);
// A new NUL-terminated copy of the collected engine log (free() it).
char* ctx_get_log(const engine_ctx* ctx);
engine_error ctx_check_config_error(const engine_ctx* ctx);
void ctx_release_result(engine_ctx* ctx);

// Marks a call of several steps (listings, questions, one run per file) in
// progress for its lifetime. Its start forgets an earlier cancel; a cancel
// arriving later is kept until the call ends, so no step after it runs.
class ctx_call {
public:
    explicit ctx_call(engine_ctx* ctx);
    ~ctx_call();
    ctx_call(const ctx_call&) = delete;
    ctx_call& operator=(const ctx_call&) = delete;

private:
    engine_ctx* ctx_;
};
// True when a cancel arrived during the marked call in progress.
bool ctx_cancel_pending(const engine_ctx* ctx);

// Start half of every operation: checks the context is idle, marks it
// pending, drops the previous result and runner and makes a new runner.
// Inside a marked call a cancel that arrived is GPGME_Canceled instead;
// outside one the cancel is forgotten.
engine_error ctx_op_begin(engine_ctx* ctx, engine_process** runner);
// Spawns the runner; a failure clears pending and drops the runner.
engine_error ctx_op_spawn(engine_ctx* ctx);
// Undoes a failed start.
engine_error ctx_op_fail(engine_ctx* ctx, engine_error err);
// Run half: waits for the engine, clears pending and returns GPGME_Canceled
// for a cancelled run, else the error the transport itself met (out of
// core, a failed data pipe), else 0. An
// operation whose status lines show no failure of their own reports this
// error, so truncated data is never passed on as a success.
engine_error ctx_op_wait(engine_ctx* ctx);
