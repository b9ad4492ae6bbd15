/*
 * Builds a key-generation parameter block and runs the engine on it. genkey_parameters writes the
 * block, and genkey_run makes a context and calls op_genkey. op_genkey copies the text between the
 * GnupgKeyParms tags into secret data on the context, gives it to an engine run with --gen-key and
 * waits. During the run, genkey_status turns PROGRESS lines into progress callbacks and keeps the
 * KEY_CREATED fingerprint on the context. op_genkey then judges the outcome from the cancel state,
 * the exit code, the transport result and that fingerprint.
 */
#include "genkey.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include "app_paths.h"
#include "debug.h"
#include "rungpg.h"
#include "status.h"

namespace {

// Splits on white space; a null text gives no words.
std::vector<std::string> words_of(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

void genkey_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    // A PROGRESS line with empty arguments, or with no callback set, is only logged.
    if (code == STATUS_PROGRESS && *args && ctx->progress_cb) {
        genkey_progress_status(ctx, args);
        return;
    }
    if (code == STATUS_KEY_CREATED) genkey_keep_fingerprint(ctx, args);
    DEBUG_LOG(1, "genkey_status: code=%d args=`%s'\n", code, args);
}

// A value that would start a parameter line of its own, or that the engine
// would trim, cannot go into the block.
bool unsafe_value(const char* value) { return value && std::strpbrk(value, "\r\n"); }

// The engine trims every white space character of the C locale.
bool trimmed_by_engine(const char* value) {
    if (!value || !*value) return false;
    const size_t n = std::strlen(value);
    return std::strchr(" \t\n\v\f\r", value[0]) || std::strchr(" \t\n\v\f\r", value[n - 1]);
}

}  // namespace

void genkey_progress_status(engine_ctx* ctx, const char* args) {
    if (!ctx || !ctx->progress_cb) return;
    const std::vector<std::string> w = words_of(args);
    // At least four words are needed: "w1 + 3 100" calls the callback with "w1", '+', 3 and 100.
    // The unsigned char cast keeps type letters above 127 positive.
    if (w.size() < 4 || w[1].empty()) return;
    const int type = static_cast<unsigned char>(w[1][0]);
    if (type == 'X') return;
    ctx->progress_cb(ctx->progress_cb_value, w[0].c_str(), type, std::atoi(w[2].c_str()),
                     std::atoi(w[3].c_str()));
}

void genkey_keep_fingerprint(engine_ctx* ctx, const char* args) {
    if (!ctx || !args) return;
    // "B <fingerprint>": the text after the type letter and its blank.
    try {
        // Arguments of two characters or fewer leave an empty fingerprint, which op_genkey reports
        // as GPGME_General_Error.
        ctx->created_fpr = std::strlen(args) > 2 ? std::string(args + 2) : std::string();
    } catch (const std::bad_alloc&) {
        // The failure is recorded on the context instead of leaving the status handler as an
        // exception, and created_fpr keeps its earlier value.
        ctx->out_of_core = true;
    }
}

engine_error op_genkey(engine_ctx* ctx, const char* parameters, engine_data* pubkey,
                       engine_data* seckey) {
    if (!ctx || !parameters) return GPGME_Invalid_Value;
    if (pubkey || seckey) return GPGME_Not_Implemented;
    const char* open = std::strstr(parameters, "<GnupgKeyParms ");
    const char* close_angle = open ? std::strchr(open, '>') : nullptr;
    const char* format = open ? std::strstr(open, "format=\"internal\"") : nullptr;
    // format="internal" must sit inside the opening tag: a match found after its '>' belongs to
    // later text and is refused.
    if (!close_angle || !format || format > close_angle) return GPGME_Invalid_Value;
    const char* body = close_angle + 1;
    // The body runs from just after the opening tag to the closing tag, so neither tag reaches the
    // engine.
    const char* end = std::strstr(body, "</GnupgKeyParms>");
    if (!end) return GPGME_Invalid_Value;

    engine_process* runner = nullptr;
    engine_error err = ctx_op_begin(ctx, &runner);
    if (err) return err;
    // Cleared so that a fingerprint from an earlier run on this context cannot count as this run's
    // success.
    ctx->created_fpr.clear();
    // A block left from an earlier run is released before the new copy replaces it.
    data_release(ctx->genkey_params);
    ctx->genkey_params = nullptr;
    err = data_new_from_mem(&ctx->genkey_params, body, static_cast<size_t>(end - body), true);
    if (err) return ctx_op_fail(ctx, err);
    data_set_secret(ctx->genkey_params);  // it holds the passphrase
    data_set_mode(ctx->genkey_params, DATA_MODE_OUT);
    runner_set_status_handler(runner, genkey_status, ctx);
    runner_add_arg(runner, "--homedir");
    runner_add_arg(runner, engine_home_dir().c_str());
    runner_add_arg(runner, "--gen-key");
    if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
    runner_add_data(runner, ctx->genkey_params, 0);
    err = ctx_op_spawn(ctx);
    if (err) return err;

    const engine_error transport = ctx_op_wait(ctx);
    // Released right after the wait, whatever the outcome, so the passphrase-bearing data does not
    // outlive the run.
    data_release(ctx->genkey_params);
    ctx->genkey_params = nullptr;
    // The checks run in a fixed order: a cancel first, then a non-zero exit (exit 2 with a clean
    // transport gives GPGME_Internal_GPG_Problem), then a transport error, then a missing
    // fingerprint.
    if (transport == GPGME_Canceled) return transport;
    // A refused generation sends KEY_NOT_CREATED and exits non-zero: only a
    // created key and a clean exit are a success.
    if (ctx->exit_code != 0) return GPGME_Internal_GPG_Problem;
    if (transport) return transport;
    if (ctx->created_fpr.empty()) return GPGME_General_Error;
    return GPGME_No_Error;
}

engine_error genkey_run(const char* parameters, progress_cb_t progress, char** fpr,
                        void* progress_value) {
    // Cleared first, so the caller finds null on every failure.
    if (fpr) *fpr = nullptr;
    engine_ctx* ctx = nullptr;
    engine_error err = ctx_new(&ctx);
    if (err) return err;
    ctx_set_timeout(ctx, false, 60);  // generation may take long
    ctx_set_progress_handler(ctx, progress, progress_value);
    err = op_genkey(ctx, parameters, nullptr, nullptr);
    if (!err && fpr) {
        *fpr = strdup(ctx->created_fpr.c_str());
        if (!*fpr) err = GPGME_Out_Of_Core;
    }
    ctx_release(ctx);
    return err;
}

engine_error genkey_parameters(int kind, int length, const char* name, const char* comment,
                               const char* email, const char* expire, const char* passphrase,
                               std::string* block) {
    if (!block) return GPGME_Invalid_Value;
    block->clear();
    struct kind_row {
        const char* key_type;
        bool key_length_given;  // else 1024
        const char* subkey_type;
        const char* usage;
    };
    // Indexed by kind - 1. For example, kind 2 with length 2048 gives Key-Type DSA, Key-Length
    // 1024, Subkey-Type RSA and Subkey-Length 2048, while kind 4 gives RSA of length with
    // Key-Usage sign and no subkey.
    static const kind_row kinds[] = {
        {"DSA", false, "ELG-E", nullptr}, {"DSA", false, "RSA", nullptr}, {"DSA", false, nullptr, "sign"},
        {"RSA", true, nullptr, "sign"},   {"RSA", true, nullptr, "sign encrypt"}, {"RSA", true, "RSA", nullptr},
    };
    if (kind < 1 || kind > 6) return GPGME_Invalid_Value;
    // A CR or LF in any value would start a new parameter line, so the whole call is refused.
    for (const char* v : {name, comment, email, expire, passphrase})
        if (unsafe_value(v)) return GPGME_Invalid_Value;
    if (trimmed_by_engine(passphrase)) return GPGME_Invalid_Value;

    const kind_row& k = kinds[kind - 1];
    // A null or empty comment writes no Name-Comment line at all.
    const bool with_comment = comment && *comment;
    auto text = [](const char* v) { return std::string_view(v ? v : ""); };
    // Built in place in a buffer reserved for all of it: the block holds the
    // passphrase, and no buffer but the one the caller wipes may see it.
    std::string& b = *block;
    b.reserve(512 + text(name).size() + text(comment).size() + text(email).size() + text(expire).size() +
              text(passphrase).size());
    auto line = [&b](std::string_view key, std::string_view value) {
        b.append(key).append(": ").append(value).append("\n");
    };
    const std::string key_length = std::to_string(k.key_length_given ? length : 1024);
    b.append("<GnupgKeyParms format=\"internal\">\n");
    line("Key-Type", k.key_type);
    line("Key-Length", key_length);
    // The two branches write Name-Comment in different places: before Name-Email when there is a
    // subkey, after it otherwise.
    if (k.subkey_type) {
        line("Subkey-Type", k.subkey_type);
        line("Subkey-Length", std::to_string(length));
        line("Name-Real", text(name));
        if (with_comment) line("Name-Comment", comment);
        line("Name-Email", text(email));
    } else {
        line("Key-Usage", k.usage);
        line("Name-Real", text(name));
        line("Name-Email", text(email));
        if (with_comment) line("Name-Comment", comment);
    }
    // A null or empty expire is written as "0".
    line("Expire-Date", expire && *expire ? expire : "0");
    line("Passphrase", text(passphrase));
    b.append("</GnupgKeyParms>\n");
    return GPGME_No_Error;
}
