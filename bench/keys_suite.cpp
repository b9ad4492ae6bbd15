// The keys suite: listing a large public keyring into key objects, against
// the engine writing the same listing to a pipe that is read to the end.
#include <cstring>
#include <memory>
#include <string>

#include "bench.h"
#include "context.h"
#include "keylist.h"
#include "keyring_cache.h"
#include "rungpg.h"

namespace {

// The same count sizes the cached ring and is what both ways must report.
constexpr int k_keys = 2000;

void list_through_bridge(engine_work& w) {
    engine_ctx* ctx = nullptr;
    if (ctx_new(&ctx)) throw bench_failure("out of memory");
    // An empty pattern, checked below to yield every key in the ring.
    engine_error err = keylist_start(ctx, "", 0);
    size_t keys = 0;
    engine_key* key = nullptr;
    // The loop stops at the first non-success. The normal end is GPGME_EOF, checked after the
    // context is gone. Each key is released at once.
    while (!err && (err = keylist_next(ctx, &key)) == GPGME_No_Error) {
        ++keys;
        key_release(key);
    }
    // The words and exit code are read before the context is released.
    if (w.argv.empty()) w.argv = runner_argv(ctx->runner);
    const int exit_code = ctx_exit_code(ctx);
    ctx_release(ctx);
    if (err != GPGME_EOF) throw bench_failure(std::string(w.name) + " (bridge): " + error_text(err));
    if (exit_code != 0 || keys != static_cast<size_t>(k_keys))
        throw bench_failure(std::string(w.name) + " (bridge): " + std::to_string(keys) + " keys, exit code " +
                            std::to_string(exit_code));
}

}  // namespace

std::vector<bench_case> keys_suite() {
    // The ring must be in the engine home before either way lists it.
    install_public_ring(cached_keyring(k_keys));

    auto list = std::make_shared<engine_work>();
    list->name = "list2000";
    list->output_ok = [](const char* out, size_t len) {
        return count_public_records(out, len) == static_cast<size_t>(k_keys);
    };
    // list has no words of its own. raw_run uses those recorded by the bridge warm-up.
    return {bench_case{list->name, 5, [list] { list_through_bridge(*list); }, [list] { raw_run(*list); }}};
}
