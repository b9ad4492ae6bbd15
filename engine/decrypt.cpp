#include "decrypt.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "debug.h"
#include "fileout.h"
#include "opcommon.h"
#include "status.h"
#include "support.h"

namespace {

struct decrypt_result : op_result {
    signature_lines sigs;  // in line order
    int missing_seckeys = 0;
    std::string missing_keyid;
    bool idea_refused = false;
    bool encrypted = false;  // BEGIN_DECRYPTION: not just a signed message
    bool okay = false;
    bool good_sig = false;
    bool failed = false;
    bool bad_mdc = false;
    bool bad_armor = false;
    bool has_mdc = false;   // DECRYPTION_INFO names an integrity check
    bool good_mdc = false;  // GOODMDC seen
    int files_started = 0, files_done = 0;
    passphrase_state pass;
};

void decrypt_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (ctx->out_of_core) return;
    decrypt_result* r = result_record<decrypt_result>(ctx, RESULT_DECRYPT);
    if (!r) return;
    try {
        passphrase_status(&r->pass, code, args);
        signature_lines_take(&r->sigs, code, args);
        switch (code) {
        case STATUS_TRUST_UNDEFINED:
        case STATUS_TRUST_NEVER:
        case STATUS_TRUST_MARGINAL:
        case STATUS_TRUST_FULLY:
        case STATUS_TRUST_ULTIMATE:
            if (r->sigs.current) DEBUG_LOG(1, "sig_trust: %d", r->sigs.current->trust);
            break;
        case STATUS_VALIDSIG: r->good_sig = true; break;
        case STATUS_NO_SECKEY:
            r->missing_seckeys++;
            r->missing_keyid = std::string(args).substr(0, 16);
            break;
        case STATUS_CARDCTRL:
            if (args[0] == '4') r->missing_seckeys = -1;
            break;
        case STATUS_RSA_OR_IDEA: r->idea_refused = true; break;
        case STATUS_BEGIN_DECRYPTION: r->encrypted = true; break;
        case STATUS_DECRYPTION_OKAY: r->okay = true; break;
        case STATUS_DECRYPTION_FAILED: r->failed = true; break;
        case STATUS_DECRYPTION_INFO: r->has_mdc = std::atoi(args) != 0; break;
        case STATUS_GOODMDC: r->good_mdc = true; break;
        case STATUS_BADMDC: r->bad_mdc = true; break;
        case STATUS_BADARMOR: r->bad_armor = true; break;
        case STATUS_FILE_START:
            r->files_started++;
            if (args[0] == '3') r->sigs.file_name = after_type(args);
            report_file_event(ctx, code, args);
            break;
        case STATUS_FILE_DONE:
            r->files_done++;
            report_file_event(ctx, code, args);
            break;
        case STATUS_SIG_ID: DEBUG_LOG(1, "Plaintext was signed!\n"); break;
        case STATUS_PROGRESS: progress_status(ctx, args); break;
        default: break;
        }
    } catch (const std::bad_alloc&) {
        ctx->out_of_core = true;
    }
}

const char* decrypt_command(void* value, int code, const char* keyword) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (const char* answer = ask_output_file(ctx, code, keyword)) return answer;
    decrypt_result* r = result_record<decrypt_result>(ctx, RESULT_DECRYPT);
    return r ? passphrase_command(ctx, &r->pass, code, keyword) : nullptr;
}

engine_error decrypt_outcome(engine_ctx* ctx, engine_error transport) {
    if (ctx->result && ctx->result->type != RESULT_DECRYPT) return GPGME_General_Error;
    if (ctx->out_of_core) return GPGME_Out_Of_Core;
    auto* r = static_cast<decrypt_result*>(ctx->result);
    if (!r) return ctx->exit_code ? GPGME_Internal_GPG_Problem : GPGME_No_Data;
    if (signature_lines_complete(&r->sigs)) return GPGME_Out_Of_Core;
    // Failure lines first: an integrity failure outweighs any success line.
    const bool integrity_failed = r->bad_mdc || (r->has_mdc && !r->good_mdc);
    if (r->failed || integrity_failed) {
        if (r->pass.bad_passphrase && !r->okay) return GPGME_Bad_Passphrase;
        if (r->missing_seckeys && !r->okay) return GPGME_No_Seckey;
        return GPGME_Decryption_Failed;
    }
    if (r->okay) {
        // Without an integrity check nobody can tell a changed message.
        if (!r->good_mdc) return GPGME_No_Integrity;
        // The plaintext is whole and checked. The exit code may speak of a
        // signature (an unknown, expired or bad signer): its records say so.
        // With several recipient keys the engine also reports keys it could
        // not use before or after the one that worked.
        if (ctx->exit_code == 0 || r->sigs.first) return transport;
    } else if (!r->encrypted && r->good_sig && ctx->exit_code == 0) {
        return transport;  // a signed message that was not encrypted
    }
    if (r->pass.bad_passphrase) return GPGME_Bad_Passphrase;
    if (r->missing_seckeys) return GPGME_No_Seckey;
    if (r->idea_refused) return GPGME_Cipher_IDEA;
    if (r->files_done < r->files_started) return GPGME_Decryption_Failed;
    if (r->okay || ctx->exit_code != 0) return GPGME_Internal_GPG_Problem;
    return GPGME_No_Data;
}

}  // namespace

engine_error op_decrypt(engine_ctx* ctx, engine_data* in, engine_data* out) {
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, decrypt_status, &runner);
    if (err) return err;
    err = add_passphrase_source(runner, ctx, decrypt_command, ctx, false);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    runner_add_arg(runner, "--decrypt");
    if (!in || data_kind(in) == DATA_KIND_NONE) return fail_start(ctx, GPGME_No_Data);
    if (!out || out->len) return fail_start(ctx, GPGME_Invalid_Value);
    runner_add_arg(runner, "--output");
    runner_add_arg(runner, "-");
    data_set_mode(out, DATA_MODE_IN);
    data_set_mode(in, DATA_MODE_OUT);
    runner_add_data(runner, out, 1);
    runner_add_data(runner, in, 0);
    err = op_run(ctx, nullptr, [&](engine_error transport) { return decrypt_outcome(ctx, transport); });
    if (err) data_clear(out);  // unverified or partial plaintext is handed to nobody
    return err;
}

namespace {

// One message to target: written beside it and moved into place only when
// the decryption succeeded. The signature records name the message.
engine_error decrypt_file(engine_ctx* ctx, const char* name, const std::string& target, bool named) {
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, decrypt_status, &runner);
    if (err) return err;
    err = add_passphrase_source(runner, ctx, decrypt_command, ctx, true);
    if (err) return fail_start(ctx, err);
    file_output written;
    err = file_output_reserve(&written, target, true);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    // Our own temporary output is replaced without a question.
    runner_add_arg(runner, "--yes");
    if (!named) runner_add_arg(runner, "--no-mangle-dos-filenames");
    runner_add_arg(runner, "--decrypt");
    runner_add_arg(runner, "--output");
    runner_add_file(runner, written.file.temp.c_str());
    if (ctx->progress_cb) runner_add_arg(runner, "--enable-progress-filter");
    runner_add_file(runner, name);
    err = file_output_settle(
        &written, op_run(ctx, nullptr, [&](engine_error transport) { return decrypt_outcome(ctx, transport); }));
    if (ctx->result && ctx->result->type == RESULT_DECRYPT)
        for (engine_signature* s = static_cast<decrypt_result*>(ctx->result)->sigs.first; s; s = s->next)
            if (s->file_name.empty()) s->file_name = name;
    return err;
}

// The signature records of the runs so far, kept while the next run
// replaces the result record.
struct earlier_signatures {
    engine_signature* first = nullptr;
    engine_signature** tail = &first;
    ~earlier_signatures() { signature_release(first); }
    void take(engine_ctx* ctx) {
        if (!ctx->result || ctx->result->type != RESULT_DECRYPT) return;
        signature_lines& sigs = static_cast<decrypt_result*>(ctx->result)->sigs;
        *tail = sigs.first;
        sigs.first = sigs.current = nullptr;
        while (*tail) tail = &(*tail)->next;
    }
    // Puts every record, in file order, on the last run's result.
    void give_back(engine_ctx* ctx) {
        if (!first) return;
        decrypt_result* r = result_record<decrypt_result>(ctx, RESULT_DECRYPT);
        if (!r) return;
        r->sigs.first = first;
        first = nullptr;
        tail = &first;
    }
};

}  // namespace

engine_error op_decrypt_files(engine_ctx* ctx, const char* const* names, int count, const char* output) {
    if (!ctx || !names || count <= 0) return GPGME_Invalid_Value;
    const ctx_call call(ctx);
    for (int i = 0; i < count; ++i)
        if (!names[i] || !*names[i]) return GPGME_Invalid_Value;
    // Each output is named by the engine's rule for its message; a message
    // without a known suffix has its name asked for.
    file_plan plan;
    for (int i = 0; i < count; ++i) {
        plan.inputs.emplace_back(names[i]);
        plan.outputs.push_back(plaintext_name(names[i]));
    }
    if ((ctx->flags & CTX_FLAG_MULTI_FILES) || count > 1) {
        earlier_signatures kept;
        const engine_error err = for_each_file(ctx, &plan, '3', [&](const char* name, const std::string& target) {
            const engine_error one = decrypt_file(ctx, name, target, false);
            kept.take(ctx);
            return one;
        });
        kept.give_back(ctx);
        return err;
    }
    // One file: we name its output, never the engine's standard output.
    const bool named = output && *output;
    if (named) plan.outputs[0] = output;
    return run_one_file(ctx, &plan, [&](const char* name, const std::string& target) {
        return decrypt_file(ctx, name, target, named);
    });
}

engine_error op_decrypt_result_signatures(engine_ctx* ctx, engine_signature** first) {
    if (!ctx || !first) return GPGME_Invalid_Value;
    *first = nullptr;
    if (!ctx->result || ctx->result->type != RESULT_DECRYPT) return GPGME_General_Error;
    *first = static_cast<decrypt_result*>(ctx->result)->sigs.first;
    // A signer that cannot be looked up only leaves its record without a key.
    signature_keys_attach(*first, ctx);
    signature_ref(*first);
    return GPGME_No_Error;
}

engine_error op_decrypt_info(engine_ctx* ctx, char keyid[17], int* flags) {
    if (!ctx || !keyid || !flags) return GPGME_Invalid_Value;
    keyid[0] = '\0';
    *flags = 0;
    if (!ctx->result || ctx->result->type != RESULT_DECRYPT) return GPGME_General_Error;
    const auto* r = static_cast<const decrypt_result*>(ctx->result);
    if (!r->okay && r->missing_seckeys) {
        *flags |= DECRYPT_INFO_NO_SECKEY;
        std::snprintf(keyid, 17, "%s", r->missing_keyid.c_str());
    }
    if (r->bad_mdc) *flags |= DECRYPT_INFO_BAD_MDC;
    if (r->bad_armor) *flags |= DECRYPT_INFO_BAD_ARMOR;
    return GPGME_No_Error;
}

namespace {

void list_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (code == STATUS_PROGRESS) progress_status(ctx, args);
    if (code != STATUS_ENC_TO || std::strlen(args) < 18) return;
    // "<16-digit key id> <algorithm> <length>"
    const char name[] = {static_cast<char>(std::atoi(args + 17)), '\0'};
    const std::string entry = std::string(name, 1) + std::string(args, 16);
    if (recipients_add(ctx->list_only_recipients, entry.c_str())) ctx->out_of_core = true;
}

}  // namespace

engine_error op_list_recipients(engine_data* data, const char* file, recipient_list** list, engine_ctx* run_on) {
    if (!list) return GPGME_Invalid_Value;
    *list = nullptr;
    const bool have_file = file && *file;
    if (!!data == have_file) return GPGME_Invalid_Mode;
    engine_ctx* ctx = run_on;
    engine_error err = ctx ? GPGME_No_Error : ctx_new(&ctx);
    const bool timeout_enabled = ctx ? ctx->timeout_enabled : false;
    const int timeout_seconds = ctx ? ctx->timeout_seconds : 0;
    if (!err) {
        recipients_release(ctx->list_only_recipients);
        err = recipients_new(&ctx->list_only_recipients);
    }
    engine_process* runner = nullptr;
    if (!err) err = ctx_op_begin(ctx, &runner);
    if (!err) {
        ctx_set_timeout(ctx, true, 30);
        runner_set_status_handler(runner, list_status, ctx);
        add_home(runner);
        runner_add_arg(runner, "--list-only");
        // Data goes through the engine's stdin, never to a file: the text
        // around a message may be plaintext.
        if (data) {
            err = data_rewind(data);
            data_set_mode(data, DATA_MODE_OUT);
            runner_add_data(runner, data, 0);
        } else {
            runner_add_file(runner, file);
        }
        if (!err) err = ctx_op_spawn(ctx);
    }
    if (!err) err = ctx_op_wait(ctx);
    if (!err && ctx->out_of_core) err = GPGME_Out_Of_Core;
    // An engine that could not read the message lists nobody: that is no
    // empty list.
    if (!err && ctx_exit_code(ctx) != 0) err = GPGME_Internal_GPG_Problem;
    if (!err) {
        *list = ctx->list_only_recipients;
        ctx->list_only_recipients = nullptr;
    }
    if (run_on) {
        recipients_release(ctx->list_only_recipients);
        ctx->list_only_recipients = nullptr;
        ctx_set_timeout(ctx, timeout_enabled, timeout_seconds);
    } else {
        ctx_release(ctx);
    }
    return err;
}
