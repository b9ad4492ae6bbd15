/*
 * Builds the engine command-line pieces shared by the sign, encrypt, decrypt and verify
 * operations, and runs them. An operation calls op_start for a runner, adds its words with these
 * helpers (add_data_path last), then calls op_run, which spawns, waits and, on the temporary-file
 * path, fetches the output through finish_data_path. The context's temporary names are the shared
 * state: add_data_path fills them, and finish_data_path, fail_start and op_run remove the files.
 * The file forms settle each output name through choose_output, which may ask the interaction
 * handler, and then run one file at a time.
 */
#include "opcommon.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "app_paths.h"
#include "key.h"
#include "status.h"

engine_error add_passphrase_source(engine_process* runner, engine_ctx* ctx, command_handler_t handler,
                                   void* value, bool by_flag) {
    // With by_flag the flag alone decides. Otherwise the fixed passphrase is used only when no
    // passphrase handler is set, so a set handler wins even with the flag. Example: by_flag false,
    // handler set, flag set gives fixed false, and the command handler is installed.
    const bool fixed = by_flag ? (ctx->flags & CTX_FLAG_FIXED_PASSPHRASE) != 0
                               : !ctx->passphrase_cb && (ctx->flags & CTX_FLAG_FIXED_PASSPHRASE);
    if (fixed) return runner_add_fixed_passphrase(runner, ctx);
    // Reached with by_flag and the flag clear as well, so the file forms always get a command
    // handler unless the passphrase is fixed.
    if (by_flag || ctx->passphrase_cb) return runner_set_command_handler(runner, handler, value);
    return GPGME_No_Error;  // nothing can answer: the engine runs in batch mode
}

void add_home(engine_process* runner) {
    runner_add_arg(runner, "--homedir");
    runner_add_arg(runner, engine_home_dir().c_str());
}

namespace {

// The primary key signs, forced with "!", when the listing shows it may and
// its secret is here (a secret listing marks a stub "#"). Otherwise the key
// is named without "!" and the engine signs with a usable signing key whose
// secret it holds: the newest signing subkey of a key whose primary key only
// certifies or is a stub, never an expired, revoked or absent one.
void add_signing_key(engine_process* runner, const engine_subkey& primary) {
    // A secret listing marks a stub primary with card_serial "#". Any one of these states makes
    // the engine choose the signing key.
    const bool primary_signs = primary.can_sign && !primary.revoked && !primary.expired && !primary.disabled &&
                               !primary.invalid && primary.card_serial != "#";
    if (primary_signs) return runner_add_arg_concat(runner, primary.keyid.c_str(), "!");
    // The fingerprint is preferred, and the key id is the fallback when the listing gave no
    // fingerprint.
    runner_add_arg(runner, (primary.fpr.empty() ? primary.keyid : primary.fpr).c_str());
}

}  // namespace

void add_signer_args(engine_process* runner, const engine_ctx* ctx, bool encrypt_to) {
    for (const engine_key* key : ctx->signers) {
        // Null signers, keys without subkeys and primaries without a key id add no words at all,
        // not even "-u".
        if (!key || key->keys.empty() || key->keys[0].keyid.empty()) continue;
        runner_add_arg(runner, "-u");
        add_signing_key(runner, key->keys[0]);
        if (encrypt_to) {
            runner_add_arg(runner, "--encrypt-to");
            runner_add_arg(runner, key->keys[0].keyid.c_str());
        }
    }
}

void add_recipient_args(engine_process* runner, const recipient_list* recipients) {
    recipients_append_args(recipients, runner);
}

bool trust_recipients(const engine_ctx* ctx, const recipient_list* recipients) {
    // Only bit 1 of trust_flags is tested, so other set bits do not bypass the recipients'
    // validity.
    return (ctx->trust_flags & 1) || recipients_all_valid(recipients);
}

void add_cipher_args(engine_process* runner, const engine_ctx* ctx) {
    static const char* const names[] = {"AES", "3DES", "CAST5", "BLOWFISH", "AES", "AES192", "AES256", "TWOFISH"};
    runner_add_arg(runner, "--cipher-algo");
    // Values 1 to 7 index the table directly, for example 3 gives "CAST5". Anything outside that
    // range, including 0, gives "AES".
    runner_add_arg(runner, ctx->cipher_algo >= 1 && ctx->cipher_algo <= 7 ? names[ctx->cipher_algo] : "AES");
    if (ctx->s2k_enabled & 1) {
        // An out-of-range mode falls back to 3. The digest is "RIPEMD160" only for s2k_digest 3
        // and "SHA1" for every other value.
        const int mode = ctx->s2k_mode >= 0 && ctx->s2k_mode <= 3 ? ctx->s2k_mode : 3;
        runner_add_arg(runner, "--s2k-mode");
        runner_add_arg(runner, std::to_string(mode).c_str());
        runner_add_arg(runner, "--s2k-digest-algo");
        runner_add_arg(runner, ctx->s2k_digest == 3 ? "RIPEMD160" : "SHA1");
    }
}

engine_error add_data_path(engine_process* runner, engine_ctx* ctx, engine_data* in, engine_data* out,
                           const data_path& path) {
    // The output must exist and be empty (len 0): an output that already holds data is refused
    // with the caller's bad_output code.
    if (!in || data_kind(in) == DATA_KIND_NONE) return GPGME_No_Data;
    if (!out || out->len) return path.bad_output;
    // Modes are named from the engine's side: the input flows out to the engine and the output
    // flows in from it.
    data_set_mode(in, DATA_MODE_OUT);
    data_set_mode(out, DATA_MODE_IN);
    // The temporary-file path names both files on the command line, and finish_data_path later
    // copies temp.out into out.
    if (ctx->flags & CTX_FLAG_TEMPFILES) {
        engine_error err = temp_names_new(&ctx->temp);
        // The input is copied to disk before the run. A failure here leaves temp names set, which
        // fail_start removes.
        if (!err) err = data_to_temp_in(in, ctx->temp.in);
        if (err) return err;
        if (path.yes) runner_add_arg(runner, "--yes");
        runner_add_arg(runner, "--output");
        runner_add_arg(runner, ctx->temp.out.c_str());
        runner_add_arg(runner, ctx->temp.in.c_str());
        return GPGME_No_Error;
    }
    if (path.dash_output) {
        runner_add_arg(runner, "--output");
        runner_add_arg(runner, "-");
    }
    // Data with dup_to 0 or 1 becomes the engine's standard input or output and adds no word. With
    // dash_output the command line therefore ends "--output" "-" "--".
    runner_add_data(runner, out, 1);
    if (path.dash_output) runner_add_arg(runner, "--");
    runner_add_data(runner, in, 0);
    return GPGME_No_Error;
}

engine_error finish_data_path(engine_ctx* ctx, engine_data* out) {
    // An empty temp.out means the pipe path was taken and the output is already in out.
    if (ctx->temp.out.empty()) return GPGME_No_Error;
    const engine_error err = data_from_temp_out(out, ctx->temp.out);
    temp_files_remove(&ctx->temp, ctx->temp_remover);
    return err;
}

engine_error fail_start(engine_ctx* ctx, engine_error err) {
    temp_files_remove(&ctx->temp, ctx->temp_remover);
    return ctx_op_fail(ctx, err);
}

engine_error op_start(engine_ctx* ctx, status_handler_t status, engine_process** runner) {
    if (!ctx) return GPGME_Invalid_Value;
    const engine_error err = ctx_op_begin(ctx, runner);
    if (!err) runner_set_status_handler(*runner, status, ctx);
    return err;
}

engine_error op_run(engine_ctx* ctx, engine_data* out, const std::function<engine_error(engine_error)>& outcome) {
    const engine_error err = ctx_op_spawn(ctx);
    if (err) {
        // The engine never started: its input file may hold plaintext.
        temp_files_remove(&ctx->temp, ctx->temp_remover);
        return err;
    }
    const engine_error transport = ctx_op_wait(ctx);
    // Fetched before the cancel test, so the temporary files are removed on cancel too.
    const engine_error fetched = out ? finish_data_path(ctx, out) : GPGME_No_Error;
    // A cancelled run skips outcome entirely and its fetch error is dropped.
    if (transport == GPGME_Canceled) return transport;
    const engine_error result = outcome(transport);
    return result ? result : fetched;
}

// Example: "3 name" gives "name". Any text of two characters or fewer gives "".
const char* after_type(const char* args) { return std::strlen(args) > 2 ? args + 2 : ""; }

void report_file_event(engine_ctx* ctx, int code, const char* args) {
    if (!ctx->interact_cb) return;
    // Only FILE_START carries a name. The cast is needed because the handler takes a non-const
    // char pointer.
    char* name = code == STATUS_FILE_START ? const_cast<char*>(after_type(args)) : nullptr;
    ctx->interact_cb(ctx->interact_cb_value, code, nullptr, name);
}

const char* ask_output_file(engine_ctx* ctx, int code, const char* keyword) {
    if (!ctx->interact_cb || !keyword) return nullptr;
    // Only these two prompts are forwarded. Every other code or keyword gets nullptr, as if no
    // handler were set.
    if ((code == STATUS_GET_BOOL && !std::strcmp(keyword, "openfile.overwrite.okay")) ||
        (code == STATUS_GET_LINE && !std::strcmp(keyword, "openfile.askoutname")))
        return ctx->interact_cb(ctx->interact_cb_value, code, keyword, nullptr);
    return nullptr;
}

namespace {

// A handler's answer without the blanks and line ends around it.
std::string handler_answer(engine_ctx* ctx, int code, const char* keyword) {
    const char* answer = ask_output_file(ctx, code, keyword);
    std::string text = answer ? answer : "";
    // Example: " yes\r\n" becomes "yes". An answer of blanks only becomes empty, which callers
    // treat as no answer.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool is_folder(const std::string& path) {
    struct stat st;
    // A failed stat of any kind counts as not a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    // Any kind of entry counts, and a stat failure such as missing permission counts as absent.
    return stat(path.c_str(), &st) == 0;
}

// How many names the handler may give for one file before we give up.
constexpr int k_names_asked = 3;

}  // namespace

engine_error choose_output(engine_ctx* ctx, file_plan* plan, size_t i) {
    // A reference: a name given by the handler is written back into the plan for the run.
    std::string& target = plan->outputs[i];
    for (int names = 0;;) {
        if (target.empty()) {
            if (!ctx->interact_cb) return GPGME_Invalid_Value;
            // names is bumped on each question, so a fourth question is refused. Example: three
            // names each refused at the overwrite prompt, then the next pass finds names == 3 and
            // returns GPGME_Canceled.
            if (names++ == k_names_asked) return GPGME_Canceled;
            target = handler_answer(ctx, STATUS_GET_LINE, "openfile.askoutname");
            if (target.empty() || ctx_cancel_pending(ctx)) return GPGME_Canceled;
            // A name from the handler must pass the same checks against the plan as a name the
            // caller gave.
            if (check_output(*plan, i)) return GPGME_Invalid_Value;
        }
        // Also applies to a name the handler just gave: a folder ends the call rather than asking
        // again.
        if (is_folder(target)) return GPGME_File_Error;
        if (!ctx->interact_cb || !exists(target)) return GPGME_No_Error;
        const std::string answer = handler_answer(ctx, STATUS_GET_BOOL, "openfile.overwrite.okay");
        // Cancelled while the user was asked: the answer no longer counts.
        if (ctx_cancel_pending(ctx)) return GPGME_Canceled;
        // Only "y" or "yes" in any case accepts. Anything else, including an empty answer, clears
        // the name and asks for another.
        if (!strcasecmp(answer.c_str(), "y") || !strcasecmp(answer.c_str(), "yes")) return GPGME_No_Error;
        target.clear();
    }
}

engine_error run_one_file(engine_ctx* ctx, file_plan* plan,
                          const std::function<engine_error(const char*, const std::string&)>& one) {
    engine_error err = check_outputs(*plan);
    if (!err) err = choose_output(ctx, plan, 0);
    // Assumes the plan holds at least one input and one output, since index 0 is used unchecked.
    return err ? err : one(plan->inputs[0].c_str(), plan->outputs[0]);
}

engine_error for_each_file(engine_ctx* ctx, file_plan* plan, char type,
                           const std::function<engine_error(const char*, const std::string&)>& one) {
    if (const engine_error err = check_outputs(*plan)) return err;
    // Each file is its own operation: a failure leaves the files before it
    // done and ends the call, which reports that failure.
    for (size_t i = 0; i < plan->inputs.size(); ++i) {
        if (ctx_cancel_pending(ctx)) return GPGME_Canceled;
        const char* name = plan->inputs[i].c_str();
        // Example: type 'e' and input "a.txt" give "e a.txt", and report_file_event passes "a.txt"
        // on through after_type.
        const std::string started = std::string(1, type) + " " + name;
        report_file_event(ctx, STATUS_FILE_START, started.c_str());
        engine_error err = choose_output(ctx, plan, i);
        if (!err) err = one(name, plan->outputs[i]);
        if (err) return err;
        // FILE_DONE is sent only after a successful run, so a failed file gets FILE_START alone.
        report_file_event(ctx, STATUS_FILE_DONE, "");
    }
    return GPGME_No_Error;
}
