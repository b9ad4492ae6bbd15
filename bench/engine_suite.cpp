// The engine suite: what the bridge adds on top of the engine's own work.
// Each case runs one engine command through the bridge and, as the anchor,
// the same command with the same words through plain pipes driven here.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "context.h"
#include "data.h"
#include "rungpg.h"

namespace {

void bridge_run(engine_work& w) {
    engine_ctx* ctx = nullptr;
    engine_data* in = nullptr;
    engine_data* out = nullptr;
    engine_process* runner = nullptr;
    engine_error err = ctx_new(&ctx);
    if (!err) err = data_new(&out);
    if (!err && !w.input.empty())
        err = data_new_from_mem(&in, w.input.data(), w.input.size(), false);
    if (!err) err = ctx_op_begin(ctx, &runner);
    if (!err) {
        runner_add_arg(runner, "--homedir");
        runner_add_arg(runner, engine_home_dir().c_str());
        for (const auto& word : w.words) runner_add_arg(runner, word.c_str());
        if (in) {
            data_set_mode(in, DATA_MODE_OUT);
            runner_add_data(runner, in, 0);
        }
        data_set_mode(out, DATA_MODE_IN);
        runner_add_data(runner, out, 1);
        err = ctx_op_spawn(ctx);
    }
    if (!err) err = ctx_op_wait(ctx);
    if (err) throw bench_failure(std::string(w.name) + " (bridge): " + error_text(err));
    if (w.argv.empty()) w.argv = runner_argv(ctx->runner);
    check_run(w, "bridge", ctx_exit_code(ctx), out->data, out->len);
    data_release(in);
    data_release(out);
    ctx_release(ctx);
}

bench_case engine_case(int runs, std::shared_ptr<engine_work> w) {
    return bench_case{w->name, runs, [w] { bridge_run(*w); }, [w] { raw_run(*w); }};
}

}  // namespace

std::vector<bench_case> engine_suite() {
    auto tiny = std::make_shared<engine_work>();
    tiny->name = "tiny";
    tiny->words = {"--version"};
    tiny->output_ok = [](const char* out, size_t len) {
        static constexpr char banner[] = "gpg (GnuPG) ";
        return len > sizeof banner && std::memcmp(out, banner, sizeof banner - 1) == 0;
    };

    auto store = std::make_shared<engine_work>();
    store->name = "store64m";
    store->words = {"--store"};
    store->input = pseudo_random_bytes(64u << 20);
    // A literal-data packet: the input plus its header.
    store->output_ok = [size = store->input.size()](const char*, size_t len) { return len > size; };

    return {engine_case(15, tiny), engine_case(7, store)};
}
