// Data shared by the benchmark suites.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app_paths.h"
#include "bench.h"

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b' and the shell reads every character literally.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Writes a batch key-generation parameter file into the engine home and runs the engine on it
// there. Stderr is discarded, so the only sign of failure is a nonzero status, which throws.
void make_bench_recipient_key() {
    const std::string home = engine_home_dir();
    const std::string params = home + "/params";
    std::ofstream(params) << "Key-Type: RSA\nKey-Length: 2048\nSubkey-Type: RSA\nSubkey-Length: 2048\n"
                             "Name-Real: Bench Recipient\nName-Email: "
                          << bench_recipient << "\nExpire-Date: 0\n%commit\n";
    const std::string cmd = std::string(bench_engine_program) + " --homedir " + quoted(home) +
                            " --batch --no-tty --quick-random --gen-key " + quoted(params) + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw bench_failure("cannot make the recipient key");
}

// Deterministic bytes that no compressor or cache can shortcut.
std::vector<char> pseudo_random_bytes(size_t count) {
    // The seed is fixed, so equal counts always give equal bytes.
    std::vector<char> bytes(count);
    uint64_t state = 0x9e3779b97f4a7c15u;
    // Each step yields eight bytes.
    for (size_t i = 0; i < count; i += 8) {
        uint64_t z = (state += 0x9e3779b97f4a7c15u);  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        // The last step copies only what is left, so a count of 10 takes 8 bytes and then 2.
        std::memcpy(bytes.data() + i, &z, std::min<size_t>(8, count - i));
    }
    return bytes;
}


// Counts lines that start with "pub:". The first byte counts as a line start, and i + 4 <= len
// keeps memcmp inside the buffer. "pub:a\nsub:\npub:" gives 2.
size_t count_public_records(const char* out, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i + 4 <= len; ++i)
        if ((i == 0 || out[i - 1] == '\n') && std::memcmp(out + i, "pub:", 4) == 0) ++n;
    return n;
}
