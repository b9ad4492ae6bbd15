// Pieces shared by the operations that sign, encrypt, decrypt and verify:
// the passphrase source, signer and recipient words, the data path and the
// cipher words.
#pragma once

#include <functional>
#include <new>
#include <string>

#include "context.h"
#include "data.h"
#include "error.h"
#include "fileout.h"
#include "rungpg.h"
#include "util.h"

// The handler's command handler when the context has a passphrase handler,
// else the fixed passphrase ("--passphrase-fd"). by_flag: the file forms
// choose by the fixed-passphrase flag instead.
engine_error add_passphrase_source(engine_process* runner, engine_ctx* ctx, command_handler_t handler,
                                   void* value, bool by_flag);
// "--homedir" and the engine's home.
void add_home(engine_process* runner);
// "-u" and the key that signs for each signer: "<keyid>!" when the primary
// key may sign and its secret is here, else the primary's fingerprint
// without "!" so that the engine picks a signing key it holds. With
// encrypt_to also
// "--encrypt-to" and the key id, so the sender can read the result.
void add_signer_args(engine_process* runner, const engine_ctx* ctx, bool encrypt_to);
// "-r" and the name for each recipient, in list order.
void add_recipient_args(engine_process* runner, const recipient_list* recipients);
// The always-trust flag, or every recipient full or ultimate.
bool trust_recipients(const engine_ctx* ctx, const recipient_list* recipients);
// "--cipher-algo" and the S2K words of the context.
void add_cipher_args(engine_process* runner, const engine_ctx* ctx);

// How an operation's data objects reach the engine.
struct data_path {
    bool dash_output = false;  // "--output" "-" before the output, "--" before the input
    bool yes = false;          // "--yes" before "--output" (temporary files)
    engine_error bad_output = GPGME_Invalid_Value;  // for a missing or used output
};
// Checks the objects and adds the words; the last words of the command line.
engine_error add_data_path(engine_process* runner, engine_ctx* ctx, engine_data* in, engine_data* out,
                           const data_path& path);
// After the wait: fetches the output from the temporary file and destroys
// both temporary files (on success and failure alike).
engine_error finish_data_path(engine_ctx* ctx, engine_data* out);

// The operation's result record, made on its first use; nullptr when the
// context holds a record of another kind or memory ran out (which the
// context remembers).
template <typename Record>
Record* result_record(engine_ctx* ctx, int type) {
    if (ctx->result) return ctx->result->type == type ? static_cast<Record*>(ctx->result) : nullptr;
    auto* r = new (std::nothrow) Record;
    if (!r) {
        ctx->out_of_core = true;
        return nullptr;
    }
    r->type = type;
    ctx->result = r;
    return r;
}

// The error the run itself met unless the operation found its own.
inline engine_error operation_result(engine_error own, engine_error transport) {
    return own ? own : transport;
}

// Starts an operation: the context idle and pending, a new runner whose
// status lines go to status with the context.
engine_error op_start(engine_ctx* ctx, status_handler_t status, engine_process** runner);
// Spawns, waits and fetches the output into out (when given); outcome judges
// the run from the error the transport met. A failure to fetch the output
// counts only when the run itself succeeded.
engine_error op_run(engine_ctx* ctx, engine_data* out, const std::function<engine_error(engine_error)>& outcome);

// The text of a status line after its type character and blank ("3 name").
const char* after_type(const char* args);
// Tells the interaction handler, when there is one, that a file started
// (FILE_START, with its name) or is done (FILE_DONE).
void report_file_event(engine_ctx* ctx, int code, const char* args);
// The interaction handler's answer to the output-file prompts; nullptr for
// other prompts or without a handler.
const char* ask_output_file(engine_ctx* ctx, int code, const char* keyword);

// Settles output i of the plan before its run. A folder is
// GPGME_File_Error. With an interaction handler, an existing file is
// replaced only after yes to GET_BOOL "openfile.overwrite.okay"; after no,
// or when no name is known, the handler names the file (GET_LINE
// "openfile.askoutname", checked like any output), as the engine's own
// prompts go. No, an empty name or a cancel during the question is
// GPGME_Canceled, as is a file still refused after a few names. Without a
// handler an existing file is replaced and a missing name is
// GPGME_Invalid_Value.
engine_error choose_output(engine_ctx* ctx, file_plan* plan, size_t i);
// The one-file form: checks the output against the input, settles it and
// runs one with the input and the output.
engine_error run_one_file(engine_ctx* ctx, file_plan* plan,
                          const std::function<engine_error(const char*, const std::string&)>& one);
// The several-files form: every output is checked against every input and
// every other output before anything runs; then one run per file through
// the one-file form, so every file is written beside its target and moved
// into place only when it succeeded. The interaction handler hears
// FILE_START (type, then the name) and FILE_DONE as from the engine. Stops
// at the first failure, whose result record stays on the context, and
// returns it; a cancel between files is GPGME_Canceled.
engine_error for_each_file(engine_ctx* ctx, file_plan* plan, char type,
                           const std::function<engine_error(const char*, const std::string&)>& one);

// Undoes a failed start: destroys temporary files it may have written.
engine_error fail_start(engine_ctx* ctx, engine_error err);
