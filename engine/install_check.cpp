/*
 * Checks that the engine is installed and usable. In order, it looks for the engine program and
 * its files, tests iconv with a round trip between UTF-8 and GB18030, compares the support
 * module's version, and then runs the engine to parse its version text and note IDEA. It also
 * finds keyring files, joins paths, and ends unowned engine processes through the io layer's child
 * table. Two atomics are shared across threads: the IDEA flag, set here and cleared by
 * ResetIdeaCipherAvailable, and the sweep wait.
 */
#include "install_check.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "app_paths.h"
#include "debug.h"
#include "io.h"
#include "query.h"
#include "support.h"

namespace {

// Once set true by a check, it stays true until ResetIdeaCipherAvailable clears it.
std::atomic<bool> idea_available{false};
std::atomic<int> sweep_wait_ms{1000};

// Converts text with iconv from one character set to another; false when
// the conversion is not available or fails.
bool convert(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    // Any pair of character sets that iconv does not know ends here with false.
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string src = in;
    char buffer[64];
    char* inp = src.data();
    size_t inleft = src.size();
    char* outp = buffer;
    // The output buffer is fixed at 64 bytes. A conversion longer than that stops with input left
    // over and returns false.
    size_t outleft = sizeof buffer;
    const size_t rc = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inleft != 0) return false;
    out->assign(buffer, sizeof buffer - outleft);
    return true;
}

// The character-set check that replaces the Windows build's iconv.dll: a
// Chinese text goes from UTF-8 to GB18030 and back unchanged.
bool charset_conversion_available() {
    const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87";  // 中文
    const std::string gb = "\xd6\xd0\xce\xc4";
    std::string there, back;
    return convert("GB18030", "UTF-8", utf8, &there) && there == gb &&
           convert("UTF-8", "GB18030", there, &back) && back == utf8;
}

bool is_executable_file(const std::string& path) {
    return FileExists(path) && access(path.c_str(), X_OK) == 0;
}

// Copies the characters up to the next '.' (or the end) from *p, keeps at
// most 8 of them and converts their leading digits; leaves *p after the '.'.
int version_field(const char** p) {
    char kept[9];
    size_t n = 0;
    while (**p && **p != '.') {
        if (n < 8) kept[n++] = **p;
        ++*p;
    }
    // The '.' is skipped only when one was found, so a field at the end of the text leaves *p on
    // the terminating NUL.
    if (**p == '.') ++*p;
    int value = 0;
    for (size_t i = 0; i < n && kept[i] >= '0' && kept[i] <= '9'; ++i)
        value = value * 10 + (kept[i] - '0');
    return value;
}

void reap(const std::vector<pid_t>& pids) {
    // Does not block: each child that has already ended is recorded, and the rest are left to the
    // later look.
    for (pid_t pid : pids) process_wait(pid, false, nullptr, nullptr);
}

}  // namespace

std::string EngineFolder() { return app_folder() + "Encrypt"; }

bool IdeaCipherAvailable() { return idea_available; }

void ResetIdeaCipherAvailable() { idea_available = false; }

// The first missing file returns at once, so later files and the engine run are not checked. The
// three values are written back only once the version was parsed: with min 1.2 and engine text
// "gpg (GnuPG) 1.4.23", the result is INSTALL_OK and the values become 1, 4 and 23.
int CheckEngineInstallation(int& min_major, int& min_minor, int& min_patch) {
    const std::string folder = EngineFolder();
    if (!is_executable_file(JoinPath(folder, "gpg"))) return INSTALL_NO_ENGINE;
    if (!FileExists(JoinPath(folder, "gpg.conf"))) return INSTALL_NO_CONF;
    if (!charset_conversion_available()) return INSTALL_NO_CHARSET;
    if (!FileExists(JoinPath(folder, "secring.gpg"))) return INSTALL_NO_SECRING;
    if (!FileExists(JoinPath(folder, "pubring.gpg"))) return INSTALL_NO_PUBRING;
    if (!FileExists(JoinPath(folder, "trustdb.gpg"))) return INSTALL_NO_TRUSTDB;

    if (std::strcmp(engine_support_version(), engine_support_expected_version) != 0)
        return INSTALL_BAD_SUPPORT;

    char* text = nullptr;
    const engine_error err = engine_version_text(&text);
    if (err || !text) {
        DEBUG_LOG(1, "engine version run failed: %s", error_text(err));
        // Freed here as well, because a failed run may still have handed back text.
        std::free(text);
        return INSTALL_ENGINE_FAILED;
    }
    if (std::strstr(text, "IDEA")) idea_available = true;
    int major = 0, minor = 0, patch = 0;
    const int parsed = ParseEngineVersion(text, major, minor, patch);
    std::free(text);
    if (parsed != 0) return INSTALL_ENGINE_FAILED;

    const bool too_old = major < min_major || minor < min_minor;
    min_major = major;
    min_minor = minor;
    min_patch = patch;
    return too_old ? INSTALL_NO_ENGINE : INSTALL_OK;
}

int ParseEngineVersion(const char* text, int& major, int& minor, int& patch) {
    static const char head[] = "gpg (GnuPG) ";
    if (!text || std::strncmp(text, head, sizeof head - 1) != 0) return -1;
    const char* p = text + (sizeof head - 1);
    major = version_field(&p);
    minor = version_field(&p);
    patch = 0;
    // The patch level is the run of digits right after the minor's '.': "1.4.23\n" gives 23,
    // stopping at the newline, and "1.4" gives 0.
    for (int n = 0; n < 8 && *p >= '0' && *p <= '9'; ++n, ++p) patch = patch * 10 + (*p - '0');
    return 0;
}

std::optional<std::string> KeyringPath(bool public_ring, bool require_content) {
    std::string path = JoinPath(EngineFolder(), public_ring ? "pubring.gpg" : "secring.gpg");
    if (!FileExists(path)) return std::nullopt;
    if (!require_content) return path;
    // O_NONBLOCK keeps open from waiting when the path is a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) return std::nullopt;
    struct stat st;
    const bool has_content = fstat(fd, &st) == 0 && st.st_size > 0;
    close(fd);
    if (!has_content) return std::nullopt;
    return path;
}

std::string JoinPath(const std::string& folder, const std::string& name,
                     const std::string& extension) {
    std::string path = folder;
    // JoinPath("/a", "pubring", "gpg") gives "/a/pubring.gpg"; an empty folder gives
    // "pubring.gpg".
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (!extension.empty()) {
        path += '.';
        path += extension;
    }
    return path;
}

bool SweepEngineProcesses() {
    // Engines of live runs (a batch, the key-generation worker) are not strays.
    std::vector<pid_t> found = process_list_running(true);
    for (int attempts = 0; !found.empty() && attempts < 5; ++attempts) {
        for (pid_t pid : found) {
            DEBUG_LOG(1, "sweep: ending engine process %d", static_cast<int>(pid));
            // process_kill sends SIGTERM on the first call for a child and SIGKILL on later ones,
            // so each further attempt escalates.
            process_kill(pid);
        }
        reap(found);
        found = process_list_running(true);
        if (found.empty()) break;
        // Give them up to the sweep wait, all together, to end.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(sweep_wait_ms.load());
        for (pid_t pid : found) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            process_wait_timeout(pid, left > 0 ? static_cast<int>(left) : 0, nullptr, nullptr);
        }
        found = process_list_running(true);
    }
    return found.empty();
}

// Negative values are clamped to 0, which means no wait at all.
void SetSweepWaitMs(int ms) { sweep_wait_ms = ms < 0 ? 0 : ms; }

int SweepWaitMs() { return sweep_wait_ms; }
