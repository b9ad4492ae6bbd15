/*
 * Keeps the context's list of signing keys, one reference per entry. Adding a key takes a
 * reference, clearing releases every entry, and enumerating hands the caller a reference of its
 * own.
 */
#include "context.h"
#include "debug.h"
#include "key.h"

void signers_clear(engine_ctx* ctx) {
    if (!ctx) {
        debug_assert_failed(__FILE__, __LINE__, "c");
        return;
    }
    for (engine_key* k : ctx->signers) key_release(k);
    ctx->signers.clear();
}

void signers_add(engine_ctx* ctx, engine_key* key) {
    if (!ctx) {
        debug_assert_failed(__FILE__, __LINE__, "c");
        return;
    }
    if (!key) return;
    // Grows the capacity five slots at a time.
    if (ctx->signers.size() == ctx->signers.capacity()) ctx->signers.reserve(ctx->signers.size() + 5);
    key_ref(key);
    ctx->signers.push_back(key);
}

engine_key* signers_enum(const engine_ctx* ctx, int seq) {
    if (!ctx) {
        debug_assert_failed(__FILE__, __LINE__, "c");
        return nullptr;
    }
    if (seq < 0 || static_cast<size_t>(seq) >= ctx->signers.size()) return nullptr;
    engine_key* k = ctx->signers[static_cast<size_t>(seq)];
    // The caller must release this reference.
    key_ref(k);
    return k;
}
