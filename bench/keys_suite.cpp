// The keys suite: listing a large public keyring into key objects, against
// the engine writing the same listing to a pipe that is read to the end.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "context.h"
#include "keylist.h"
#include "rungpg.h"

namespace fs = std::filesystem;

namespace {

constexpr int k_keys = 2000;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A keyring of k_keys small keys, made once (quick, weak randomness: fine
// for timing) and kept in the user's cache folder between runs.
std::string cached_keyring() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.cache";
    const std::string dir = base + "/pellucor-bench/keys" + std::to_string(k_keys) + "-v1";
    if (fs::exists(dir + "/done")) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    std::fprintf(stderr, "making %d keys in %s (once)...\n", k_keys, dir.c_str());
    std::ofstream params(dir + "/params");
    for (int i = 0; i < k_keys; ++i) {
        params << "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n"
               << "Name-Real: Bench Key " << i << "\nName-Email: key" << i << "@bench.example\n"
               << "Expire-Date: 0\n%commit\n";
    }
    params.close();
    const std::string cmd = std::string(bench_engine_program) + " --homedir " + quoted(dir) +
                            " --batch --no-tty --quick-random --gen-key " + quoted(dir + "/params") +
                            " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw bench_failure("cannot make the bench keyring in " + dir);
    std::ofstream(dir + "/done").close();
    return dir;
}

size_t count_public_records(const char* out, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i + 4 <= len; ++i)
        if ((i == 0 || out[i - 1] == '\n') && std::memcmp(out + i, "pub:", 4) == 0) ++n;
    return n;
}

void list_through_bridge(engine_work& w) {
    engine_ctx* ctx = nullptr;
    if (ctx_new(&ctx)) throw bench_failure("out of memory");
    engine_error err = keylist_start(ctx, "", 0);
    size_t keys = 0;
    engine_key* key = nullptr;
    while (!err && (err = keylist_next(ctx, &key)) == GPGME_No_Error) {
        ++keys;
        key_release(key);
    }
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
    const std::string ring = cached_keyring();
    const std::string home = engine_home_dir();
    // Only the public ring: keys made here would all be ultimately trusted,
    // and a trust database with thousands of those makes every listing a
    // trust computation rather than a listing.
    fs::copy_file(ring + "/pubring.gpg", home + "/pubring.gpg", fs::copy_options::overwrite_existing);

    auto list = std::make_shared<engine_work>();
    list->name = "list2000";
    list->output_ok = [](const char* out, size_t len) {
        return count_public_records(out, len) == static_cast<size_t>(k_keys);
    };
    return {bench_case{list->name, 5, [list] { list_through_bridge(*list); }, [list] { raw_run(*list); }}};
}
