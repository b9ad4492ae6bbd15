/*
 * Runs gpg 2 against a temporary home directory to make keys, optionally at a faked clock, and to
 * export them. gen and add each run one gpg command, then read the new fingerprint back from a
 * colon listing of the same home. The exports return gpg's standard output as it is. The
 * destructor stops the home's agent before the directory itself goes.
 */
#include "gpg2_keys.h"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>

#include "rich_keys.h"

namespace testsupport {

// gpg warns about a home directory that others can read, so the home is narrowed to its owner
// first.
Gpg2Keys::Gpg2Keys() { chmod(home_.path().c_str(), 0700); }

// The destructor body runs before home_ is destroyed, so the agent is stopped before its directory
// is removed.
Gpg2Keys::~Gpg2Keys() { run_program("/usr/bin/gpgconf", {"gpgconf", "--homedir", home_.path(), "--kill", "all"}); }

std::string Gpg2Keys::gpg(const std::vector<std::string>& words, const std::string& time) {
    // Batch mode with loopback pinentry and the passphrase given on the command line keeps gpg
    // from prompting.
    std::vector<std::string> all{"gpg", "--homedir", home_.path(), "--batch", "--no-tty", "--pinentry-mode",
                                 "loopback", "--passphrase", ""};
    if (!time.empty()) all.insert(all.end(), {"--faked-system-time", time});
    all.insert(all.end(), words.begin(), words.end());
    std::string out;
    if (run_program("/usr/bin/gpg", all, "", &out) != 0) throw std::runtime_error("gpg failed: " + words[0]);
    return out;
}

std::vector<std::string> Gpg2Keys::fingerprints(const std::string& fpr) {
    std::istringstream lines(gpg({"--with-colons", "--with-subkey-fingerprints", "-k", fpr}));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("fpr:", 0) != 0) continue;
        size_t at = 0;
        // Skips nine colons to reach the tenth field, which is where an fpr record holds the
        // fingerprint.
        for (int i = 0; i < 9; ++i) at = line.find(':', at) + 1;
        out.push_back(line.substr(at, line.find(':', at) - at));
    }
    return out;
}

std::string Gpg2Keys::gen(const std::string& uid, const char* algo, const char* usage, const char* expire,
                          const std::string& time) {
    // The "=" prefix asks for an exact user id match; at(0) throws when nothing is listed.
    gpg({"--quick-gen-key", uid, algo, usage, expire}, time);
    return fingerprints("=" + uid).at(0);
}

std::string Gpg2Keys::add(const std::string& fpr, const char* algo, const char* usage, const char* expire,
                          const std::string& time) {
    gpg({"--quick-add-key", fpr, algo, usage, expire}, time);
    return fingerprints(fpr).back();
}

std::string Gpg2Keys::export_public() { return gpg({"--export"}); }

std::string Gpg2Keys::export_secret(const std::vector<std::string>& names) {
    std::vector<std::string> words{"--export-secret-keys"};
    words.insert(words.end(), names.begin(), names.end());
    return gpg(words);
}

std::string Gpg2Keys::export_secret_subkeys(const std::vector<std::string>& names) {
    std::vector<std::string> words{"--export-secret-subkeys"};
    words.insert(words.end(), names.begin(), names.end());
    return gpg(words);
}

}  // namespace testsupport
