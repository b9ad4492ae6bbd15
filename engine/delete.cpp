#include "delete.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "app_paths.h"
#include "keylist.h"
#include "rungpg.h"
#include "status.h"

namespace {

void delete_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (code == STATUS_DELETE_PROBLEM) ctx->delete_problem = std::atoi(args);
}

const char* delete_command(void*, int code, const char* keyword) {
    if (code == STATUS_GET_BOOL && (std::strcmp(keyword, "delete_key.secret.okay") == 0 ||
                                    std::strcmp(keyword, "delete_key.okay") == 0))
        return "Y";
    return nullptr;
}

// Fingerprints (40 digits, 32 for version 3 keys) and long key ids (16):
// any other text (a prefix, a short id, a user id) may name another key.
bool exact_key_name(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n != 16 && n != 32 && n != 40) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The fingerprint of the primary key that name (see exact_key_name) is the
// key id or fingerprint of. Named by one of its subkeys, the engine would
// delete the whole key, secret part included: that is refused
// (GPGME_Invalid_Key), as is a name the listing does not know.
engine_error primary_fingerprint(const std::string& name, std::string* fpr) {
    fpr->clear();
    const engine_error err = keylist_each(name.c_str(), 0, [&](engine_key* key) {
        const engine_subkey& primary = key->keys[0];
        const std::string& id = name.size() == 16 ? primary.keyid : primary.fpr;
        if (fpr->empty() && strcasecmp(id.c_str(), name.c_str()) == 0) *fpr = primary.fpr;
        key_release(key);
    });
    if (err) return err;
    return fpr->empty() ? GPGME_Invalid_Key : GPGME_No_Error;
}

}  // namespace

engine_error op_delete(engine_ctx* ctx, const engine_key* key, int with_secret) {
    if (!ctx) return GPGME_Invalid_Value;
    if (!key || key->keys.empty()) return GPGME_Invalid_Key;
    // The fingerprint names the key exactly; a bare key may carry only its id.
    const std::string& name = key->keys[0].fpr.empty() ? key->keys[0].keyid : key->keys[0].fpr;
    if (name.empty()) return GPGME_Invalid_Key;
    engine_process* runner = nullptr;
    engine_error err = ctx_op_begin(ctx, &runner);
    if (err) return err;
    ctx->delete_problem = 0;
    runner_set_status_handler(runner, delete_status, ctx);
    err = runner_set_command_handler(runner, delete_command, ctx);
    if (err) return ctx_op_fail(ctx, err);
    runner_add_arg(runner, "--homedir");
    runner_add_arg(runner, engine_home_dir().c_str());
    runner_add_arg(runner, with_secret ? "--delete-secret-and-public-key" : "--delete-key");
    runner_add_arg(runner, "--");
    runner_add_arg(runner, name.c_str());
    err = ctx_op_spawn(ctx);
    if (err) return err;
    const engine_error transport = ctx_op_wait(ctx);
    if (transport == GPGME_Canceled) return transport;
    if (ctx->delete_problem == 1) return GPGME_Invalid_Key;
    if (ctx->delete_problem == 2) return GPGME_Conflict;
    if (ctx->exit_code != 0) return GPGME_General_Error;
    return transport;
}

engine_error delete_by_keyid(const char* keyid, int with_secret) {
    if (!exact_key_name(keyid)) return GPGME_Invalid_Key;
    std::string fpr;
    engine_error err = primary_fingerprint(keyid, &fpr);
    if (err) return err;
    engine_key* key = nullptr;
    if (key_new(&key)) return GPGME_Out_Of_Core;
    key->keys[0].fpr = fpr;
    engine_ctx* ctx = nullptr;
    err = ctx_new(&ctx);
    if (!err) {
        ctx_set_timeout(ctx, true, 30);
        err = op_delete(ctx, key, with_secret);
    }
    ctx_release(ctx);
    key_release(key);
    return err;
}

engine_error delete_list(const recipient_list* names, int with_secret) {
    for (int i = 0; i < recipients_count(names); ++i) {
        const engine_error err = delete_by_keyid(recipients_get(names, i), with_secret);
        if (err) return err;
    }
    return GPGME_No_Error;
}
