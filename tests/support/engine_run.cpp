/*
 * Wraps one engine operation. begin clears what an earlier operation recorded, starts a new one on
 * the context and attaches the status handler; words, input, capture_output, collect_colons and
 * use_passphrase_dialogue must follow it, because they act on the runner it sets. run then spawns
 * and waits. The callbacks get the EngineRun back through their value pointer and append to its
 * records. listed_key uses a context of its own, and fast_clock scales the monotonic clock.
 */
#include "engine_run.h"

#include "keylist.h"

#include <time.h>

#include <cstring>

namespace testsupport {

namespace {

void record_status(void* value, int code, char* args) {
    auto* run = static_cast<EngineRun*>(value);
    // EOF statuses are counted as well as recorded, and every line also updates the passphrase
    // state.
    if (code == STATUS_EOF) run->eof_count++;
    run->status.emplace_back(code, args);
    passphrase_status(&run->pass, code, args);
}

void record_colon(void* value, char* line) {
    auto* run = static_cast<EngineRun*>(value);
    // A null line marks the end of the colon output and is only counted.
    if (line)
        run->colons.emplace_back(line);
    else
        run->colon_ends++;
}

const char* dialogue(void* value, int code, const char* keyword) {
    auto* run = static_cast<EngineRun*>(value);
    return passphrase_command(run->ctx, &run->pass, code, keyword);
}

}  // namespace

EngineRun::EngineRun() { ctx_new(&ctx); }

EngineRun::~EngineRun() {
    ctx_release(ctx);
    data_release(in);
    data_release(out);
}

engine_process* EngineRun::begin() {
    status.clear();
    colons.clear();
    // Clearing everything lets one EngineRun serve several operations in turn.
    colon_ends = eof_count = 0;
    pass = passphrase_state{};
    runner = nullptr;
    // On failure the result is nullptr and runner stays null.
    if (ctx_op_begin(ctx, &runner)) return nullptr;
    runner_set_status_handler(runner, record_status, this);
    return runner;
}

void EngineRun::words(std::initializer_list<const char*> list) {
    for (const char* w : list) runner_add_arg(runner, w);
}

void EngineRun::input(const std::string& bytes) {
    // The previous buffer is released first, so input may be called again; descriptor 0 is the
    // child's standard input.
    data_release(in);
    data_new_from_mem(&in, bytes.data(), bytes.size(), true);
    data_set_mode(in, DATA_MODE_OUT);
    runner_add_data(runner, in, 0);
}

void EngineRun::capture_output() {
    data_release(out);
    data_new(&out);
    data_set_mode(out, DATA_MODE_IN);
    runner_add_data(runner, out, 1);
}

void EngineRun::collect_colons() { runner_set_colon_handler(runner, record_colon, this); }

void EngineRun::use_passphrase_dialogue() { runner_set_command_handler(runner, dialogue, this); }

engine_error EngineRun::run() {
    engine_error err = ctx_op_spawn(ctx);
    // A spawn error is returned without waiting.
    if (err) return err;
    return ctx_op_wait(ctx);
}

std::string EngineRun::output() const {
    return out && out->len ? std::string(out->data, out->len) : std::string();
}

bool EngineRun::saw(int code) const {
    for (const auto& s : status)
        if (s.first == code) return true;
    return false;
}

engine_key* listed_key(const char* pattern, int secret) {
    engine_ctx* ctx = nullptr;
    if (ctx_new(&ctx)) return nullptr;
    engine_key* first = nullptr;
    // Only the first key is kept and the rest are released at once, so the caller holds a single
    // reference.
    if (keylist_start(ctx, pattern, secret) == GPGME_No_Error) {
        engine_key* key = nullptr;
        while (keylist_next(ctx, &key) == GPGME_No_Error) {
            if (!first)
                first = key;
            else
                key_release(key);
        }
    }
    ctx_release(ctx);
    return first;
}

std::string listed_fingerprint(const char* pattern) {
    engine_key* key = listed_key(pattern);
    std::string fpr = key && !key->keys.empty() ? key->keys[0].fpr : "";
    key_release(key);
    return fpr;
}

double fast_clock() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds times 100: one real second reads as 100, so a 30-second rule passes in 0.3 real
    // seconds.
    return (static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9) * 100;
}

}  // namespace testsupport
