/*
 * Runs the engine for encryption to recipients, encryption of named files and password-only
 * encryption, each through op_start, argument building and op_run. While the engine runs, status
 * handlers fill an encrypt_result record. After it ends, an outcome lambda handed to op_run turns
 * that record, the exit code and the transport error into one code. File encryption plans one
 * output per input and writes each to a temporary reserved beside its target. An allocation
 * failure in a handler sets ctx->out_of_core, which silences later handlers and is checked first
 * in both outcome paths.
 */
#include "encrypt.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "debug.h"
#include "fileout.h"
#include "opcommon.h"
#include "status.h"

namespace {

// Status handler for recipient and file encryption. It counts file starts and ends, notes the end
// of encryption and a no-recipients line, forwards progress, and collects rejected recipients for
// encrypt_outcome.
void encrypt_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (ctx->out_of_core) return;
    encrypt_result* r = result_record<encrypt_result>(ctx, RESULT_ENCRYPT);
    if (!r) return;
    try {
        switch (code) {
        case STATUS_FILE_START:
            r->files_started++;
            report_file_event(ctx, code, args);
            break;
        case STATUS_FILE_DONE:
            r->files_done++;
            report_file_event(ctx, code, args);
            break;
        case STATUS_END_ENCRYPTION: r->finished = true; break;
        case STATUS_PROGRESS: progress_status(ctx, args); break;
        case STATUS_INV_RECP: {
            const char* blank = std::strchr(args, ' ');
            // An INV_RECP argument such as "1 alice" yields {1, " alice"}. atoi reads the reason
            // up to the blank, and the stored name starts at that blank, so it keeps the leading
            // space; with no blank the name is empty.
            r->rejected.emplace_back(std::atoi(args), blank ? blank : "");
            break;
        }
        case STATUS_NO_RECP: r->no_recipients = true; break;
        default: break;
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure while recording a line is not let out of the callback; the flag
        // makes the outcome GPGME_Out_Of_Core instead of a result read from a partial record.
        ctx->out_of_core = true;
    }
}

// Command handler: a call with code 0 or no keyword gets no answer. The question keyed
// "untrusted_key.override" is always answered "N", and every other prompt goes to ask_output_file.
const char* encrypt_command(void* value, int code, const char* keyword) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (code == 0 || !keyword) return nullptr;
    if (std::strcmp(keyword, "untrusted_key.override") == 0) return "N";
    return ask_output_file(ctx, code, keyword);
}

// The checks run in a fixed order and the first that applies decides: memory failure, a reported
// end, no recipients, rejected recipients, then a non-zero exit. A reported end is clean only with
// exit code 0: END_ENCRYPTION seen with exit code 2 gives GPGME_Encryption_Failed. An engine that
// exits with 0 but never reported the end also gives GPGME_Encryption_Failed.
engine_error encrypt_outcome(engine_ctx* ctx, engine_error transport) {
    const auto* r = ctx->result && ctx->result->type == RESULT_ENCRYPT
                        ? static_cast<const encrypt_result*>(ctx->result)
                        : nullptr;
    if (ctx->out_of_core) return GPGME_Out_Of_Core;
    // A finished encryption must also end cleanly: on a full disk the engine
    // reports the end and still fails, leaving a cut-off output.
    if (r && r->finished) return ctx->exit_code == 0 ? transport : GPGME_Encryption_Failed;
    if (r && r->no_recipients) return GPGME_No_Recipients;
    if (r && !r->rejected.empty()) return GPGME_Inv_Recipients;
    if (ctx->exit_code != 0) {
        DEBUG_LOG(1, "gpg return code=%d\n", ctx->exit_code);
        return GPGME_Internal_GPG_Problem;
    }
    return GPGME_Encryption_Failed;
}

// Options shared by stream and file encryption: armor, compression off, trust_flags bit 4 for
// --force-mdc, and the context's comment as its own argument word.
void add_encrypt_options(engine_process* runner, const engine_ctx* ctx) {
    if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
    if (ctx->compress_off) runner_add_option(runner, "-z 0");
    if (ctx->trust_flags & 4) runner_add_arg(runner, "--force-mdc");
    if (!ctx->comment.empty()) {
        runner_add_arg(runner, "--comment");
        runner_add_arg(runner, ctx->comment.c_str());
    }
}

}  // namespace

engine_error op_encrypt(engine_ctx* ctx, const recipient_list* recipients, engine_data* in, engine_data* out) {
    if (!ctx) return GPGME_Invalid_Value;
    // Zero recipients are refused before any process starts; password-only stream encryption is
    // op_symmetric.
    if (recipients_count(recipients) == 0) return GPGME_No_Recipients;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, encrypt_status, &runner);
    if (err) return err;
    err = runner_set_command_handler(runner, encrypt_command, ctx);
    if (err) return fail_start(ctx, err);
    add_home(runner);
    runner_add_arg(runner, "--encrypt");
    add_encrypt_options(runner, ctx);
    if (ctx->progress_cb) runner_add_arg(runner, "--enable-progress-filter");
    // Here trust_recipients decides on --always-trust, while encrypt_file reads trust_flags bit 1
    // alone.
    if (trust_recipients(ctx, recipients)) runner_add_arg(runner, "--always-trust");
    add_recipient_args(runner, recipients);
    data_path path;
    path.dash_output = true;
    path.yes = true;
    err = add_data_path(runner, ctx, in, out, path);
    if (err) return fail_start(ctx, err);
    return op_run(ctx, out, [ctx](engine_error transport) { return encrypt_outcome(ctx, transport); });
}

namespace {

// One file to target: written beside it and moved into place on success.
engine_error encrypt_file(engine_ctx* ctx, const recipient_list* recipients, const char* name,
                          const std::string& target, bool named) {
    // With no recipients the file is encrypted with a password, relying on op_encrypt_files having
    // checked the fixed passphrase.
    const bool symmetric = recipients_count(recipients) == 0;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, encrypt_status, &runner);
    if (err) return err;
    add_home(runner);
    if (ctx->interact_cb) {
        err = runner_set_command_handler(runner, encrypt_command, ctx);
        if (err) return fail_start(ctx, err);
    }
    // Our own temporary output is replaced without a question.
    runner_add_arg(runner, "--yes");
    add_encrypt_options(runner, ctx);
    if (ctx->progress_cb) runner_add_arg(runner, "--enable-progress-filter");
    if (!named) runner_add_arg(runner, "--no-mangle-dos-filenames");
    if (symmetric) {
        runner_add_arg(runner, "--symmetric");
        add_cipher_args(runner, ctx);
        err = runner_add_fixed_passphrase(runner, ctx);
        if (err) return fail_start(ctx, err);
    } else {
        if (ctx->flags & CTX_FLAG_THROW_KEYIDS) runner_add_arg(runner, "--throw-keyid");
        if (ctx->trust_flags & 1) runner_add_arg(runner, "--always-trust");
        add_recipient_args(runner, recipients);
        runner_add_arg(runner, "--encrypt");
    }
    file_output written;
    // The engine writes to the reserved temporary. file_output_settle then receives the run's
    // result and decides whether the temporary replaces the target, so a failed run leaves the
    // target untouched.
    err = file_output_reserve(&written, target, false);
    if (err) return fail_start(ctx, err);
    runner_add_arg(runner, "--output");
    runner_add_file(runner, written.file.temp.c_str());
    runner_add_file(runner, name);
    return file_output_settle(
        &written, op_run(ctx, nullptr, [ctx](engine_error transport) { return encrypt_outcome(ctx, transport); }));
}

}  // namespace

engine_error op_encrypt_files(engine_ctx* ctx, const recipient_list* recipients, const char* const* names,
                              int count, const char* output) {
    // Every name must be non-empty. Without recipients, the context must carry both the
    // fixed-passphrase flag and a passphrase, otherwise GPGME_General_Error is returned before any
    // process starts.
    if (!ctx || !names || count <= 0) return GPGME_Invalid_Value;
    const ctx_call call(ctx);
    for (int i = 0; i < count; ++i)
        if (!names[i] || !*names[i]) return GPGME_Invalid_Value;
    if (recipients_count(recipients) == 0 && !(ctx->flags & CTX_FLAG_FIXED_PASSPHRASE && ctx->passphrase))
        return GPGME_General_Error;
    const bool armor = ctx->flags & CTX_FLAG_ARMOR;
    file_plan plan;
    for (int i = 0; i < count; ++i) {
        plan.inputs.emplace_back(names[i]);
        plan.outputs.push_back(engine_output_name(names[i], armor, false));
    }
    // With several files, or when the context asks for multi-file mode, the caller's output name
    // is ignored and each file gets its own engine run through for_each_file.
    if ((ctx->flags & CTX_FLAG_MULTI_FILES) || count > 1) {
        // Each output is named by the engine's rule for its input.
        return for_each_file(ctx, &plan, '2', [&](const char* name, const std::string& target) {
            return encrypt_file(ctx, recipients, name, target, false);
        });
    }
    // An empty output string counts as no name, so the default from engine_output_name stays.
    const bool named = output && *output;
    if (named) plan.outputs[0] = output;
    return run_one_file(ctx, &plan, [&](const char* name, const std::string& target) {
        return encrypt_file(ctx, recipients, name, target, named);
    });
}

namespace {

// MISSING_PASSPHRASE sets the mark and a later END_DECRYPTION clears it, so only a passphrase
// still missing at the end counts.
void symmetric_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    if (ctx->out_of_core) return;
    encrypt_result* r = result_record<encrypt_result>(ctx, RESULT_SYMMETRIC);
    if (!r) return;
    if (code == STATUS_MISSING_PASSPHRASE) r->missing_passphrase = true;
    if (code == STATUS_END_DECRYPTION) r->missing_passphrase = false;
    if (code == STATUS_PROGRESS) progress_status(ctx, args);
}

}  // namespace

engine_error op_symmetric(engine_ctx* ctx, engine_data* in, engine_data* out) {
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, symmetric_status, &runner);
    if (err) return err;
    if (ctx->flags & CTX_FLAG_FIXED_PASSPHRASE) {
        err = runner_add_fixed_passphrase(runner, ctx);
        if (err) return fail_start(ctx, err);
    }
    add_home(runner);
    runner_add_arg(runner, "--symmetric");
    add_cipher_args(runner, ctx);
    if (ctx->compress_off) runner_add_option(runner, "-z 0");
    if (ctx->trust_flags & 4) runner_add_arg(runner, "--force-mdc");
    if (ctx->flags & CTX_FLAG_ARMOR) runner_add_arg(runner, "--armor");
    data_path path;
    path.dash_output = true;
    err = add_data_path(runner, ctx, in, out, path);
    if (err) return fail_start(ctx, err);
    // Outcome order: memory failure, then a passphrase still missing, then any non-zero exit,
    // otherwise the transport result.
    return op_run(ctx, out, [ctx](engine_error transport) {
        const auto* r = ctx->result && ctx->result->type == RESULT_SYMMETRIC
                            ? static_cast<const encrypt_result*>(ctx->result)
                            : nullptr;
        if (ctx->out_of_core) return GPGME_Out_Of_Core;
        if (r && r->missing_passphrase) return GPGME_No_Passphrase;
        if (ctx->exit_code != 0) return GPGME_Internal_GPG_Problem;
        return transport;
    });
}
