// The packets suite: the packet reader against the engine's own packet
// listing of the same keyring, and the growth of a key cache build (fill,
// pairing, keyring scan) from 1,000 to 4,000 keys.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_paths.h"
#include "bench.h"
#include "iobuf.h"
#include "keyblock.h"
#include "keycache.h"
#include "keyring_cache.h"

namespace {

// Counts every occurrence anywhere in the text, not only at line starts.
size_t count_text(const char* out, size_t len, const char* what) {
    const size_t n = std::strlen(what);
    size_t count = 0;
    for (size_t i = 0; i + n <= len; ++i)
        if (std::memcmp(out + i, what, n) == 0) ++count;
    return count;
}

// Reads whole blocks until read_block stops. Only an end of -1 with one public-key block per key
// passes.
void parse_keyring(const std::string& path, size_t keys) {
    iobuf* ring = iobuf_open_path(path.c_str());
    if (!ring) throw bench_failure("cannot open " + path);
    iobuf_set_no_cache(ring);
    pgp_packet pending;
    std::vector<pgp_packet> block;
    size_t blocks = 0;
    int rc;
    while ((rc = read_block(ring, &pending, &block)) == 0)
        if (!block.empty() && block[0].tag == PGP_PUBLIC_KEY) ++blocks;
    iobuf_close(ring);
    if (rc != -1 || blocks != keys)
        throw bench_failure("parse2000: " + std::to_string(blocks) + " keys, end " + std::to_string(rc));
}

// Fill, pairing (with the secret cache, empty here) and keyring scan.
void build_cache(const std::string& ring_dir, size_t keys) {
    // The ring is copied before the clock starts, so the copy is outside both printed figures.
    install_public_ring(ring_dir);
    key_cache *pub = nullptr, *sec = nullptr;
    if (key_cache_new(&pub) || key_cache_new(&sec)) throw bench_failure("out of memory");
    const std::string pubring = std::string(engine_home_dir()) + "/pubring.gpg";
    const auto start = std::chrono::steady_clock::now();
    engine_error err = key_cache_fill(pub, "", 0);
    // Splits the fill time from the pairing and scan time for the stderr line.
    const auto filled = std::chrono::steady_clock::now();
    if (!err) err = key_cache_pair_secret(pub, sec);
    if (!err) err = key_cache_scan_keyrings(pub, pubring.c_str(), nullptr);
    // The engine's listing dominates; the split shows how each part grows.
    std::fprintf(stderr, "cache of %zu keys: fill %.0f ms, pair and scan %.1f ms\n", keys,
                 std::chrono::duration<double, std::milli>(filled - start).count(),
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - filled).count());
    // Read before release; must match the key count.
    const int count = key_cache_count(pub);
    key_cache_release(pub);
    key_cache_release(sec);
    if (err || count != static_cast<int>(keys))
        throw bench_failure("cache build: " + std::to_string(count) + " keys, " + error_text(err));
}

}  // namespace

std::vector<bench_case> packets_suite() {
    // All three rings are made, or found cached, before any case runs.
    const std::string ring2000 = cached_keyring(2000);
    const std::string ring1000 = cached_keyring(1000);
    const std::string ring4000 = cached_keyring(4000);
    const std::string pubring2000 = ring2000 + "/pubring.gpg";

    auto list = std::make_shared<engine_work>();
    list->name = "parse2000";
    // The bridge way reads the file directly without starting the engine, so there are no recorded
    // words to borrow and the anchor's words are set here. raw_run starts bench_engine_program
    // whatever argv[0] says.
    list->argv = {"gpg", "--homedir", engine_home_dir(), "--list-packets", "--", pubring2000};
    list->output_ok = [](const char* out, size_t len) {
        return count_text(out, len, ":public key packet:") == 2000;
    };

    return {
        bench_case{"parse2000", 5, [pubring2000] { parse_keyring(pubring2000, 2000); }, [list] { raw_run(*list); }},
        // Its "ratio" is time(4000) / time(1000).
        bench_case{"cache4000over1000", 3, [ring4000] { build_cache(ring4000, 4000); },
                   [ring1000] { build_cache(ring1000, 1000); }},
    };
}
