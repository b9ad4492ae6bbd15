/*
 * Makes a keyring folder of a given number of generated keys under the user's cache directory,
 * once. Later calls find the "done" marker and return at once. install_public_ring then copies
 * that folder's public ring into the engine home, so suites list it there.
 */
#include "keyring_cache.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_paths.h"
#include "bench.h"

namespace fs = std::filesystem;

std::string cached_keyring(int keys) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // Uses XDG_CACHE_HOME when set and non-empty, else $HOME/.cache, else /tmp/.cache.
    const std::string base = xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.cache";
    const std::string dir = base + "/pellucor-bench/keys" + std::to_string(keys) + "-v1";
    // The marker is written only after generation succeeds. A folder left by a failed run has no
    // marker, so it is wiped and rebuilt.
    if (fs::exists(dir + "/done")) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Owner-only permissions on the folder used as the engine's home.
    chmod(dir.c_str(), 0700);
    std::fprintf(stderr, "making %d keys in %s (once)...\n", keys, dir.c_str());
    std::ofstream params(dir + "/params");
    for (int i = 0; i < keys; ++i) {
        params << "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n"
               << "Name-Real: Bench Key " << i << "\nName-Email: key" << i << "@bench.example\n"
               << "Expire-Date: 0\n%commit\n";
    }
    params.close();
    const std::string cmd = std::string(bench_engine_program) + " --homedir " + quoted(dir) +
                            " --batch --no-tty --quick-random --gen-key " + quoted(dir + "/params") +
                            " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw bench_failure("cannot make the bench keyring in " + dir);
    // An empty file is enough; only its existence is checked.
    std::ofstream(dir + "/done").close();
    return dir;
}

void install_public_ring(const std::string& keyring_dir) {
    // Replaces whatever ring the engine home held before.
    fs::copy_file(keyring_dir + "/pubring.gpg", std::string(engine_home_dir()) + "/pubring.gpg",
                  fs::copy_options::overwrite_existing);
}
