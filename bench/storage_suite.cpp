// The storage suite: a 256 MiB file sealed into and opened from a password
// container, against the openssl command's AES-128-ECB over the same data.
// Peak memory of the container for 16 MiB and 256 MiB goes to stderr: it
// must not grow with the file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "crypt_file.h"
#include "digest.h"
#include "text_bytes.h"

namespace {

constexpr size_t k_mib = 1024 * 1024;
// The password has non-ASCII characters, so its GB18030 conversion takes part in key derivation.
const std::string k_password = "bench 口令";

// Writes mib copies of one pseudo-random mebibyte, truncating any earlier file at path.
void make_file(const std::string& path, size_t mib) {
    const std::vector<char> block = pseudo_random_bytes(k_mib);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out.flush()) throw bench_failure("cannot write " + path);
}

void expect_ok(int result, const char* what) {
    if (result != CRYPT_OK) throw bench_failure(std::string(what) + " failed: " + std::to_string(result));
}

// -nopad keeps the output the size of the input. The plain file, a whole number of MiB, is always
// a multiple of the 16-byte AES block.
void run_openssl(const std::string& hex_key, bool decrypt, const std::string& in, const std::string& out) {
    const std::string command = "openssl enc -aes-128-ecb -nopad " + std::string(decrypt ? "-d " : "") + "-K " +
                                hex_key + " -in '" + in + "' -out '" + out + "'";
    if (std::system(command.c_str()) != 0) throw bench_failure("failed: " + command);
}

// Peak resident memory, in KiB, of a child that seals and opens the file.
long peak_rss_kib(const std::string& plain, const std::string& sealed, const std::string& opened) {
    // The container runs in a child, so the peak reported by wait4 is its own, free of the
    // parent's memory.
    const pid_t pid = fork();
    if (pid == -1) throw bench_failure("fork failed");
    if (pid == 0) {
        const bool ok = CCryptFile(plain, sealed, k_password).Encrypt() == CRYPT_OK &&
                        CCryptFile(sealed, opened, k_password).Decrypt() == CRYPT_OK;
        // _exit skips the parent's exit handlers and stdio flushing in the copy.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw bench_failure("the container failed in the memory run");
    // ru_maxrss is in KiB on Linux.
    return usage.ru_maxrss;
}

}  // namespace

std::vector<bench_case> storage_suite() {
    const std::string dir = app_folder();
    const std::string plain = dir + "plain", sealed = dir + "sealed", opened = dir + "opened",
                      raw_out = dir + "raw-out";

    make_file(plain, 16);
    const long small = peak_rss_kib(plain, sealed, opened);
    // The 256 MiB file overwrites the 16 MiB one. That file stays for the timed cases.
    make_file(plain, 256);
    const long large = peak_rss_kib(plain, sealed, opened);
    std::fprintf(stderr, "storage: container peak RSS 16 MiB: %ld KiB, 256 MiB: %ld KiB\n", small, large);

    // The anchor's key is the MD5 of the password's GB18030 bytes: 16 bytes, printed as 32 hex
    // digits for -K.
    const Md5Digest key = Md5(ToGb18030(k_password));
    std::string hex_key;
    for (unsigned char b : key) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex_key += two;
    }
    // Seals once before the cases, so decrypt256m has a container to open from its first run.
    expect_ok(CCryptFile(plain, sealed, k_password).Encrypt(), "sealing");

    return {
        {"encrypt256m", 5, [=] { expect_ok(CCryptFile(plain, dir + "resealed", k_password).Encrypt(), "sealing"); },
         [=] { run_openssl(hex_key, false, plain, raw_out); }},
        {"decrypt256m", 5, [=] { expect_ok(CCryptFile(sealed, opened, k_password).Decrypt(), "opening"); },
         [=] { run_openssl(hex_key, true, sealed, raw_out); }},
    };
}
