// Key records built from the engine's key listing. Reference counted: the
// last key_unref frees the record.
#pragma once

#include <atomic>

struct engine_key {
    std::atomic<int> refs{1};
};

engine_key* key_new();
void key_ref(engine_key* key);
void key_unref(engine_key* key);

struct engine_ctx;

// The context's signer keys.
void signers_clear(engine_ctx* ctx);
void signers_add(engine_ctx* ctx, engine_key* key);
// A new reference to the seq-th signer (release it), or nullptr.
engine_key* signers_enum(const engine_ctx* ctx, int seq);
