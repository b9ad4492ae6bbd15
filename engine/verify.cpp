/*
 * Verifies signatures by running the engine with --verify on data objects or on files.
 * verify_status feeds each status line into a verify_result record on the context. When the engine
 * is done, op_run calls finish_verify, which turns the gathered lines into an engine_signature
 * list for the caller. When every signature is bad, bad_signature_time runs the engine a second
 * time with --list-packets to recover the first signature's creation time.
 */
#include "verify.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "opcommon.h"
#include "status.h"

namespace {

struct verify_result : op_result {
    signature_lines sigs;
    verify_result() { sigs.newest_first = true; }
};

void verify_status(void* value, int code, char* args) {
    auto* ctx = static_cast<engine_ctx*>(value);
    // After an allocation failure further lines are ignored; finish_verify reports the failure.
    if (ctx->out_of_core) return;
    verify_result* r = result_record<verify_result>(ctx, RESULT_VERIFY);
    if (!r) return;
    try {
        // Lines the signature parser consumes stop here; otherwise a file-start line of type '1'
        // records the file name.
        if (signature_lines_take(&r->sigs, code, args)) return;
        if (code == STATUS_FILE_START && args[0] == '1') r->sigs.file_name = after_type(args);
    } catch (const std::bad_alloc&) {
        ctx->out_of_core = true;
    }
}

// The creation time of a signature the engine calls bad, from its packet
// listing: the line "\tversion 4, created 1797120262, md5len 0, ..." of the
// first signature packet (a clear-signed text lists its text first).
long bad_signature_time(engine_data* sig) {
    engine_ctx* ctx = nullptr;
    engine_data* out = nullptr;
    long created = 0;
    // Any failure in this lookup yields 0. A context of its own leaves the verifying context's
    // result untouched.
    if (ctx_new(&ctx) || data_new(&out)) {
        ctx_release(ctx);
        return 0;
    }
    engine_process* runner = nullptr;
    // The verify run has already read sig, so it is rewound first.
    data_rewind(sig);
    if (!ctx_op_begin(ctx, &runner)) {
        add_home(runner);
        runner_add_arg(runner, "--list-packets");
        data_path path;
        path.dash_output = true;
        if (add_data_path(runner, ctx, sig, out, path) == GPGME_No_Error && ctx_op_spawn(ctx) == GPGME_No_Error) {
            ctx_op_wait(ctx);
            std::istringstream lines(out->len ? std::string(out->data, out->len) : std::string());
            std::string line;
            bool in_signature = false;
            while (std::getline(lines, line)) {
                if (line.rfind(":signature packet:", 0) == 0) {
                    in_signature = true;
                    continue;
                }
                const size_t at = line.find(", created ");
                if (in_signature && line.find("version") != std::string::npos && at != std::string::npos) {
                    // The offset 10 skips ", created ", and atol stops at the next comma:
                    // "\tversion 4, created 123, md5len 0" gives 123.
                    created = std::atol(line.c_str() + at + 10);
                    break;
                }
            }
        } else {
            ctx_op_fail(ctx, GPGME_General_Error);
        }
    }
    data_release(out);
    ctx_release(ctx);
    return created;
}

engine_error finish_verify(engine_ctx* ctx, engine_data* sig_data, const char* sig_file,
                           engine_signature** signatures, engine_error transport) {
    // A result left by another kind of operation on this context is not mixed in.
    if (ctx->result && ctx->result->type != RESULT_VERIFY) return GPGME_General_Error;
    if (ctx->out_of_core) return GPGME_Out_Of_Core;
    auto* r = static_cast<verify_result*>(ctx->result);
    // Input with no signature in it (not OpenPGP, cut short) is no success.
    if (!r || !r->sigs.first) return transport ? transport : GPGME_No_Data;
    // The previous verification's notation is dropped, so ctx->notation holds only this one's.
    data_release(ctx->notation);
    ctx->notation = nullptr;
    const std::string& notation = r->sigs.notation;
    if (!notation.empty() && data_new_from_mem(&ctx->notation, notation.data(), notation.size(), true))
        return GPGME_Out_Of_Core;
    bool all_bad = true;
    for (const engine_signature* s = r->sigs.first; s; s = s->next) all_bad = all_bad && s->status == SIG_STATUS_BAD;
    if (all_bad) {
        engine_data* from_file = nullptr;
        if (!sig_data && sig_file) data_new_from_file(&from_file, sig_file);
        engine_data* source = sig_data ? sig_data : from_file;
        // Only the first signature's time is replaced, and only when every signature is bad; a
        // signature given as a file is reopened for the listing.
        if (source) r->sigs.first->created = bad_signature_time(source);
        data_release(from_file);
    }
    engine_error err = signature_lines_complete(&r->sigs);
    if (!err) err = signature_keys_attach(r->sigs.first, ctx);
    *signatures = r->sigs.first;
    // The list now belongs to the caller; clearing the result's pointers keeps it out of the
    // context's release.
    r->sigs.first = r->sigs.current = nullptr;
    // An error of this function takes precedence over the transport error.
    return err ? err : transport;
}

}  // namespace

engine_error op_verify(engine_ctx* ctx, engine_data* sig, engine_data* signed_text,
                       engine_signature** signatures) {
    if (!ctx || !signatures) return GPGME_Invalid_Value;
    *signatures = nullptr;
    if (!sig || data_kind(sig) == DATA_KIND_NONE) return GPGME_No_Data;
    if (signed_text && data_kind(signed_text) == DATA_KIND_NONE) return GPGME_No_Data;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, verify_status, &runner);
    if (err) return err;
    add_home(runner);
    runner_add_arg(runner, "--verify");
    // "--" keeps the data from being read as an option; for a detached check the signed text
    // follows as the operand "-", fed on descriptor 0.
    runner_add_arg(runner, "--");
    data_set_mode(sig, DATA_MODE_OUT);
    runner_add_data(runner, sig, -1);
    if (signed_text) {
        runner_add_arg(runner, "-");
        data_set_mode(signed_text, DATA_MODE_OUT);
        runner_add_data(runner, signed_text, 0);
    }
    return op_run(ctx, nullptr, [&](engine_error transport) {
        return finish_verify(ctx, sig, nullptr, signatures, transport);
    });
}

engine_error op_verify_file(engine_ctx* ctx, int mode, const char* file, const char* data_name,
                            engine_signature** signatures) {
    if (!ctx || !signatures || !file || !*file) return GPGME_Invalid_Value;
    *signatures = nullptr;
    const bool detached = mode == VERIFY_DETACHED;
    if (detached && !(data_name && *data_name)) return GPGME_Invalid_Value;
    // The engine would otherwise look for data of its own choosing; a
    // folder would read as data that matches no signature.
    struct stat st;
    if (detached && (stat(data_name, &st) != 0 || !S_ISREG(st.st_mode) || access(data_name, R_OK) != 0))
        return GPGME_File_Error;
    engine_process* runner = nullptr;
    engine_error err = op_start(ctx, verify_status, &runner);
    if (err) return err;
    add_home(runner);
    // --yes answers the engine's questions with yes, so it never waits for input.
    runner_add_arg(runner, "--yes");
    // A detached signature names its data as the second operand, so the
    // engine checks exactly that file.
    runner_add_arg(runner, (ctx->flags & CTX_FLAG_MULTI_FILES) && !detached ? "--verify-files" : "--verify");
    runner_add_file(runner, file);
    if (detached) runner_add_file(runner, data_name);
    return op_run(ctx, nullptr, [&](engine_error transport) {
        // Passing the file name lets finish_verify reopen the signature for the packet listing.
        return finish_verify(ctx, nullptr, file, signatures, transport);
    });
}
