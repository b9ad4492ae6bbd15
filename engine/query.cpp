#include "query.h"

#include "app_paths.h"
#include "context.h"
#include "data.h"
#include "rungpg.h"

namespace {

// Runs the engine with "--homedir HOME" and the given words on a new
// context, standard output going to out when given, and waits for it. A
// failed run or a non-zero exit code is an error. An engine that stays
// silent (e.g. waiting for a keyring lock) is ended by the time-out.
engine_error run_engine(std::initializer_list<const char*> words, engine_data* out) {
    engine_ctx* ctx = nullptr;
    engine_process* runner = nullptr;
    engine_error err = ctx_new(&ctx);
    if (!err) {
        ctx_set_timeout(ctx, true, 30);
        err = ctx_op_begin(ctx, &runner);
    }
    if (!err) {
        runner_add_arg(runner, "--homedir");
        runner_add_arg(runner, engine_home_dir().c_str());
        for (const char* w : words) runner_add_arg(runner, w);
        if (out) runner_add_data(runner, out, 1);
        err = ctx_op_spawn(ctx);
    }
    if (!err) err = ctx_op_wait(ctx);
    if (!err && ctx_exit_code(ctx) != 0) err = GPGME_Internal_GPG_Problem;
    ctx_release(ctx);
    return err;
}

}  // namespace

engine_error engine_version_text(char** text) {
    if (!text) return GPGME_Invalid_Value;
    *text = nullptr;
    engine_data* out = nullptr;
    engine_error err = data_new(&out);
    if (err) return err;
    data_set_mode(out, DATA_MODE_IN);
    err = run_engine({"--version", "--output", "-"}, out);
    if (err) {
        data_release(out);
        return err;
    }
    *text = data_release_and_get_mem(out, nullptr);
    return *text ? GPGME_No_Error : GPGME_Out_Of_Core;
}

engine_error keydb_rebuild_cache() { return run_engine({"--rebuild-keydb-cache"}, nullptr); }
