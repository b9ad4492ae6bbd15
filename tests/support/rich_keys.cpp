/*
 * Spawns gpg1 and other programs with standard input and output passed through temporary files,
 * and builds a gpg1 home with three keys that the tests share. rich_keys makes the home under an
 * exclusive file lock, so concurrent test processes build it just once, and marks it finished with
 * a done file. It then reads the three primary fingerprints back from a listing of that home.
 */
#include "rich_keys.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "test_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

const char* const rich_dsa_uid = "\xe6\xb5\x8b\xe8\xaf\x95\xe7\x94\xa8\xe6\x88\xb7 <cn@example.org>";
const char* const rich_gb_uid = "\xb2\xe2\xca\xd4 GB <gb@example.org>";
const char* const rich_dsa_passphrase = "dsa-pass";
const char* const rich_pref_ciphers = "\x09\x03\x02";  // AES256 CAST5 3DES

const std::string& test_jpeg() {
    // SOI, a JFIF APP0 segment, EOI.
    static const std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22);
    return jpeg;
}

int run_program(const char* path, std::vector<std::string> all, const std::string& input, std::string* out) {
    TempDir io;
    write_file(io.file("in"), input);
    std::vector<char*> argv;
    // all is taken by value, so argv can point into its strings for the length of the call.
    for (std::string& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input reads the in file, standard output truncates the out file, and standard error
    // goes to /dev/null.
    posix_spawn_file_actions_addopen(&fa, 0, io.file("in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + path);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) {
    }
    if (out) *out = read_file(io.file("out"));
    // A child ended by a signal has no exit status and reports 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int run_gpg1(const std::string& home, const std::vector<std::string>& words, const std::string& input,
             std::string* out) {
    std::vector<std::string> all{"gpg1", "--homedir", home, "--no-tty"};
    all.insert(all.end(), words.begin(), words.end());
    return run_program("/usr/bin/gpg1", all, input, out);
}

namespace {

void must(int exit_code, const char* what) {
    if (exit_code != 0) throw std::runtime_error(std::string("gpg1 failed: ") + what);
}

void make_rich_home(const std::string& home) {
    // Old rings from an unfinished build are removed, so the keys generated below are the only
    // three.
    for (const char* f : {"pubring.gpg", "secring.gpg", "trustdb.gpg", "pubring.gpg~", "secring.gpg~"})
        unlink((home + "/" + f).c_str());
    // One batch file generates three keys, each ended by %commit; only the second has a Passphrase
    // line, so the other two stay unprotected.
    std::string params =
        "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n"
        "Name-Real: Rich Photo\nName-Email: photo@example.org\nExpire-Date: 0\n%commit\n"
        "Key-Type: DSA\nKey-Length: 1024\nSubkey-Type: ELG-E\nSubkey-Length: 1024\n";
    // These name bytes are the same as those that begin rich_dsa_uid.
    params += std::string("Name-Real: ") + "\xe6\xb5\x8b\xe8\xaf\x95\xe7\x94\xa8\xe6\x88\xb7" +
              "\nName-Email: cn@example.org\nPassphrase: " + rich_dsa_passphrase + "\nExpire-Date: 0\n%commit\n";
    params += "Key-Type: RSA\nKey-Length: 1024\nName-Real: \xb2\xe2\xca\xd4 GB\nName-Email: gb@example.org\n"
              "Expire-Date: 0\n%commit\n";
    must(run_gpg1(home, {"--batch", "--quick-random", "--gen-key"}, params), "gen-key");
    write_file(home + "/photo.jpg", test_jpeg());
    // --command-fd 0 makes the edit session read its commands, and the answers to its questions,
    // from the input string.
    const std::vector<std::string> edit{"--command-fd", "0", "--status-fd", "2", "--edit-key", "photo@example.org"};
    must(run_gpg1(home, edit, "addphoto\n" + home + "/photo.jpg\nsave\n"), "addphoto");
    must(run_gpg1(home, edit, "addrevoker\ncn@example.org\ny\nsave\n"), "addrevoker");
    must(run_gpg1(home, edit, "setpref AES256 CAST5 3DES SHA1 ZIP\ny\nsave\n"), "setpref");
}

// The fingerprints of the primary keys, in keyring order.
std::vector<std::string> primary_fingerprints(const std::string& home) {
    std::string listing;
    must(run_gpg1(home, {"--with-colons", "--fixed-list-mode", "--fingerprint", "-k"}, "", &listing), "list");
    std::vector<std::string> out;
    std::istringstream lines(listing);
    std::string line;
    bool want = false;  // the first fingerprint after a key is the key's
    while (std::getline(lines, line)) {
        if (line.rfind("pub:", 0) == 0) want = true;
        if (line.rfind("fpr:", 0) == 0 && want) {
            // With empty fields before it, the fingerprint starts after "fpr" and nine colons, at
            // offset 12, and is 40 hex digits long.
            out.push_back(line.substr(12, 40));
            want = false;
        }
    }
    return out;
}

}  // namespace

const RichKeys& rich_keys() {
    // A static local, so the home is made and read once per process.
    static const RichKeys keys = [] {
        RichKeys k;
        k.home = PELLUCOR_RICH_KEYS_DIR;
        fs::create_directories(k.home);
        chmod(k.home.c_str(), 0700);
        const int lock = open((k.home + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock == -1 || flock(lock, LOCK_EX) == -1) throw std::runtime_error("cannot lock " + k.home);
        if (!file_exists(k.home + "/done")) {
            make_rich_home(k.home);
            // Written only after every step has succeeded; a build that threw leaves no marker and
            // is redone next time.
            write_file(k.home + "/done", "");
        }
        // Closing the descriptor releases the flock for the next process.
        close(lock);
        const std::vector<std::string> fprs = primary_fingerprints(k.home);
        if (fprs.size() != 3) throw std::runtime_error("unexpected keys in " + k.home);
        // Positions map to the keys in the order make_rich_home generates them.
        k.photo_fpr = fprs[0];
        k.dsa_fpr = fprs[1];
        k.gb_fpr = fprs[2];
        return k;
    }();
    return keys;
}

}  // namespace testsupport
