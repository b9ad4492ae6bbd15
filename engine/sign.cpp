/*
 * Signing runs: plain signing of data, signing with encryption, and both of these for named files.
 * Each entry point starts an operation with a status handler, adds a passphrase source whose
 * command handler answers prompts, appends arguments to the runner, then runs the engine. The
 * status handler sets flags in a result record of the run's type, and sign_outcome turns those
 * flags, the exit code and the transport error into one error. The file variants write to a
 * reserved temporary output and settle it with that error.
 */
#include "sign.h"

#include <new>
#include <string>

#include "fileout.h"
#include "opcommon.h"

namespace {

template <int Type>
void sign_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    // Nothing more is recorded once memory ran out; sign_outcome reports that case before reading
    // any flag.
    if (ctx->out_of_core) return;
    sign_result* r = result_record<sign_result>(ctx, Type);
    if (!r) return;
    passphrase_status(&r->pass, code, args);
    if (code == STATUS_SIG_CREATED) r->sig_created = true;
    if (code == STATUS_KEYEXPIRED) r->unusable_key = sign_result::KEY_EXPIRED;
    if (code == STATUS_KEYREVOKED) r->unusable_key = sign_result::KEY_REVOKED;
    // These lines show the engine went on to use the key, so a later KEYEXPIRED or KEYREVOKED
    // alone no longer explains a failure.
    if (code == STATUS_USERID_HINT || code == STATUS_NEED_PASSPHRASE || code == STATUS_SIG_CREATED)
        r->key_taken = true;
    if (code == STATUS_PROGRESS) progress_status(ctx, args);
}

template <int Type>
const char* sign_command(void* value, int code, const char* keyword) {
    auto* ctx = static_cast<engine_ctx*>(value);
    sign_result* r = result_record<sign_result>(ctx, Type);
    return r ? passphrase_command(ctx, &r->pass, code, keyword) : nullptr;
}

// The checks run in a fixed order, so the first match wins. For example, exit code 2 with
// unusable_key KEY_EXPIRED and no hint or prompt gives Invalid_Key. The same run after a
// USERID_HINT gives Internal_GPG_Problem. A zero exit with no SIG_CREATED gives Signing_Failed.
// Only a clean run with a signature reports the transport error, which may be 0.
engine_error sign_outcome(engine_ctx* ctx, int type, engine_error transport) {
    if (ctx->result && ctx->result->type != type) return GPGME_General_Error;
    if (ctx->out_of_core) return GPGME_Out_Of_Core;
    const auto* r = static_cast<const sign_result*>(ctx->result);
    if (r && r->pass.missing_passphrase) return GPGME_No_Passphrase;
    if (r && r->pass.bad_passphrase) return GPGME_Bad_Passphrase;
    if (r && r->pass.idea_refused) return GPGME_Cipher_IDEA;
    // Refused as "unusable secret key": the reason shows only in these lines.
    if (ctx->exit_code != 0 && r && r->unusable_key != sign_result::USABLE && !r->key_taken) return GPGME_Invalid_Key;
    if (ctx->exit_code != 0) return GPGME_Internal_GPG_Problem;
    if (!r || !r->sig_created) return GPGME_Signing_Failed;
    return transport;
}

// One start for signing a file, with or without encryption.
engine_error sign_file(engine_ctx* ctx, int mode, const recipient_list* recipients, const char* input,
                       const char* output, bool encrypt) {
    if (!ctx || !input || !*input) return GPGME_Invalid_Value;
    // Encryption is combined only with normal signing, so a detached or clear-signed encrypt is
    // refused before the mode range check.
    if (encrypt && mode != SIGN_NORMAL) return GPGME_Invalid_Value;
    if (encrypt && recipients_count(recipients) == 0) return GPGME_No_Recipients;
    if (mode < SIGN_NORMAL || mode > SIGN_CLEAR) return GPGME_Invalid_Value;
    const bool named = output && *output;
    // Clear signing counts as armored even without the armor flag, which affects the derived
    // output name.
    const bool armor = (ctx->flags & CTX_FLAG_ARMOR) || mode == SIGN_CLEAR;
    // With no output given, the name is derived from the input, for example with a detached or
    // armored form chosen by these two flags.
    const std::string target = named ? std::string(output) : engine_output_name(input, armor, mode == SIGN_DETACH);
    // This refuses a run whose target is the input file itself, before any engine starts.
    if (output_is_an_input(target, &input, 1)) return GPGME_Invalid_Value;
    const int type = encrypt ? RESULT_SIGN_ENCRYPT : RESULT_SIGN;
    engine_process* runner = nullptr;
    engine_error err =
        op_start(ctx, encrypt ? sign_status<RESULT_SIGN_ENCRYPT> : sign_status<RESULT_SIGN>, &runner);
    if (err) return err;
    err = add_passphrase_source(runner, ctx, encrypt ? sign_command<RESULT_SIGN_ENCRYPT> : sign_command<RESULT_SIGN>,
                                ctx, true);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    runner_add_arg(runner, "--yes");
    add_signer_args(runner, ctx, encrypt);
    if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
    if (ctx->progress_cb) runner_add_arg(runner, "--enable-progress-filter");
    // Written beside its target and moved into place on success.
    file_output written;
    // A failed reservation abandons the started operation through fail_start, like every failure
    // after op_start.
    err = file_output_reserve(&written, target, false);
    if (err) return fail_start(ctx, err);
    // This option is added only when the output name was derived here, not for a name the caller
    // gave.
    if (!named) runner_add_arg(runner, "--no-mangle-dos-filenames");
    runner_add_arg(runner, "--output");
    // The engine writes to the temporary file, never to the target directly.
    runner_add_file(runner, written.file.temp.c_str());
    if (encrypt) {
        if (trust_recipients(ctx, recipients)) runner_add_arg(runner, "--always-trust");
        runner_add_arg(runner, "--encrypt");
        add_recipient_args(runner, recipients);
    }
    if (ctx->progress_cb) runner_add_arg(runner, "--enable-progress-filter");
    if (mode == SIGN_DETACH) {
        runner_add_arg(runner, "--detach-sign");
    } else if (mode == SIGN_CLEAR) {
        runner_add_arg(runner, "--clearsign");
        if (ctx->flags & CTX_FLAG_TEXTMODE) runner_add_arg(runner, "--textmode");
    } else {
        runner_add_arg(runner, "--sign");
    }
    runner_add_file(runner, input);
    // No data object receives output, so op_run gets nullptr. The outcome decides whether the
    // temporary file is settled into place.
    return file_output_settle(
        &written, op_run(ctx, nullptr, [&](engine_error transport) { return sign_outcome(ctx, type, transport); }));
}

}  // namespace

engine_error op_sign(engine_ctx* ctx, engine_data* in, engine_data* out, int mode) {
    if (!ctx) return GPGME_Invalid_Value;
    if (mode < SIGN_NORMAL || mode > SIGN_CLEAR) return GPGME_Invalid_Value;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, sign_status<RESULT_SIGN>, &runner);
    if (err) return err;
    err = add_passphrase_source(runner, ctx, sign_command<RESULT_SIGN>, ctx, false);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    // In clear-sign mode the armor and textmode flags are not passed; detached signing is "--sign"
    // plus "--detach".
    if (mode == SIGN_CLEAR) {
        runner_add_arg(runner, "--clearsign");
    } else {
        runner_add_arg(runner, "--sign");
        if (mode == SIGN_DETACH) runner_add_arg(runner, "--detach");
        if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
        if (ctx->flags & CTX_FLAG_TEXTMODE) runner_add_arg(runner, "--textmode");
    }
    add_signer_args(runner, ctx, false);
    err = add_data_path(runner, ctx, in, out, data_path{});
    if (err) return fail_start(ctx, err);
    // The lambda takes ctx by value, so the outcome is computed from the context's result after
    // the run.
    return op_run(ctx, out, [ctx](engine_error transport) { return sign_outcome(ctx, RESULT_SIGN, transport); });
}

engine_error op_sign_file(engine_ctx* ctx, int mode, const char* input, const char* output) {
    return sign_file(ctx, mode, nullptr, input, output, false);
}

engine_error op_sign_encrypt_file(engine_ctx* ctx, const recipient_list* recipients, const char* input,
                                  const char* output) {
    return sign_file(ctx, SIGN_NORMAL, recipients, input, output, true);
}

engine_error op_sign_encrypt(engine_ctx* ctx, const recipient_list* recipients, engine_data* in,
                             engine_data* out) {
    if (!ctx) return GPGME_Invalid_Value;
    // Recipients are checked before an operation is started, so nothing needs undoing.
    if (recipients_count(recipients) == 0) return GPGME_No_Recipients;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, sign_status<RESULT_SIGN_ENCRYPT>, &runner);
    if (err) return err;
    err = add_passphrase_source(runner, ctx, sign_command<RESULT_SIGN_ENCRYPT>, ctx, false);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    runner_add_arg(runner, "--encrypt");
    runner_add_arg(runner, "--sign");
    if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
    if (ctx->progress_cb) runner_add_arg(runner, "--enable-progress-filter");
    if (trust_recipients(ctx, recipients)) runner_add_arg(runner, "--always-trust");
    add_signer_args(runner, ctx, true);
    add_recipient_args(runner, recipients);
    // Only bad_output differs from the default data_path that op_sign uses.
    data_path path;
    path.bad_output = GPGME_No_Data;
    err = add_data_path(runner, ctx, in, out, path);
    if (err) return fail_start(ctx, err);
    return op_run(ctx, out, [ctx](engine_error transport) {
        return sign_outcome(ctx, RESULT_SIGN_ENCRYPT, transport);
    });
}
