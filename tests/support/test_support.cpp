/*
 * Implements the shared test fixtures: self-removing temporary folders, small file helpers,
 * gpg1-made keyrings, a temporary application folder, and readers of what the fake engine
 * recorded. key_home builds the keyrings once per process under an exclusive file lock, so
 * concurrent test processes generate them only once, and TestAppDir copies them in. FakeEngine
 * exports the paths of its scratch files as FAKE_GPG_* environment variables in its constructor
 * and removes them in its destructor, so it must outlive the runs it observes.
 */
#include "test_support.h"

#include "data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app_paths.h"

namespace fs = std::filesystem;

namespace testsupport {

const TestKey alice{"Alice Test <alice@example.org>", "alice@example.org", "alice-pass"};
const TestKey bob{"Bob Test <bob@example.org>", "bob@example.org", ""};

TempDir::TempDir(const std::string& base) {
    const char* tmpdir = std::getenv("TMPDIR");
    // A non-empty base wins; otherwise a non-empty TMPDIR is used, else /tmp.
    const std::string folder = !base.empty() ? base : tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern = folder + "/pellucor-test-XXXXXX";
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700. Failure throws,
    // so a constructed TempDir always has a folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails or the folder
    // is already gone.
    fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    // Checked after writing, so a path that cannot be opened or a failed write throws instead of
    // passing silently.
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a missing folder yields an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Sorted because directory order is unspecified, so tests can compare against fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    // Single-quotes the text for the shell; each embedded quote becomes '\'' (close, escaped
    // quote, reopen), so it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Keyrings with the test keys, generated once per build (test processes
// share them under a lock) and copied into every application folder that
// asks for keys.
const std::string& key_home() {
    // A function-local static, so the lambda runs once per process and its initialisation is
    // thread-safe; if it throws, the next call tries again.
    static const std::string home = [] {
        const std::string dir = PELLUCOR_TEST_KEYS_DIR;
        fs::create_directories(dir);
        chmod(dir.c_str(), 0700);
        const int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The exclusive flock serialises processes sharing this folder: a second one waits here
        // until the first has finished generating.
        if (lock == -1 || flock(lock, LOCK_EX) == -1) throw std::runtime_error("cannot lock " + dir);
        // The done marker is written only after gpg succeeds, so an interrupted generation is
        // detected and redone from scratch.
        if (!file_exists(dir + "/secring.gpg") || !file_exists(dir + "/done")) {
            // Leftovers of a broken run are removed first, so the new keys are not added beside
            // half-made ones.
            for (const char* f : {"pubring.gpg", "secring.gpg", "trustdb.gpg", "pubring.gpg~"})
                unlink((dir + "/" + f).c_str());
            std::string params;
            for (const TestKey* k : {&alice, &bob}) {
                params += "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n";
                std::string uid(k->uid);
                params += "Name-Real: " + uid.substr(0, uid.find(" <")) + "\n";
                params += std::string("Name-Email: ") + k->email + "\n";
                // An empty passphrase, as for bob, adds no Passphrase line, so that key stays
                // unprotected.
                if (*k->passphrase) params += std::string("Passphrase: ") + k->passphrase + "\n";
                // %commit ends each key's block, so one batch file produces both keys.
                params += "Expire-Date: 0\n%commit\n";
            }
            write_file(dir + "/params", params);
            run_or_throw("/usr/bin/gpg1 --homedir " + quoted(dir) +
                         " --batch --quick-random --no-tty --gen-key " + quoted(dir + "/params") +
                         " 2>/dev/null");
            write_file(dir + "/done", "");
        }
        // Closing the descriptor is what releases the flock for waiting processes.
        close(lock);  // releases the lock
        return dir;
    }();
    return home;
}

std::string fake_engine_path() { return PELLUCOR_FAKE_GPG; }

}  // namespace

std::string foreign_public_key(const std::string& name, const std::string& email) {
    // The throwaway home is removed on return, so the key exists only in the returned armored
    // text.
    TempDir home;
    chmod(home.path().c_str(), 0700);
    write_file(home.file("params"), "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n"
                                    "Name-Real: " + name + "\nName-Email: " + email + "\nExpire-Date: 0\n%commit\n");
    const std::string gpg = "/usr/bin/gpg1 --homedir " + quoted(home.path()) + " --batch --no-tty ";
    run_or_throw(gpg + "--quick-random --gen-key " + quoted(home.file("params")) + " 2>/dev/null");
    run_or_throw(gpg + "--armor --export > " + quoted(home.file("key.asc")) + " 2>/dev/null");
    return read_file(home.file("key.asc"));
}

TestAppDir::TestAppDir(Engine engine, bool with_keys) {
    const std::string enc = encrypt_dir();
    fs::create_directory(enc);
    chmod(enc.c_str(), 0700);
    const std::string program = engine == Engine::Real ? "/usr/bin/gpg1" : fake_engine_path();
    fs::create_symlink(program, enc + "/gpg");
    fs::copy_file(PELLUCOR_RES_DIR "/gpg.conf", enc + "/gpg.conf");
    // Keyrings are copied only when with_keys is set and the engine is Real.
    if (with_keys && engine == Engine::Real) {
        for (const char* f : {"pubring.gpg", "secring.gpg", "trustdb.gpg"})
            fs::copy_file(key_home() + "/" + f, enc + "/" + f);
    }
    // Set last, so the program is pointed at the folder only once it is complete.
    set_app_folder(path());
}

// Runs before dir_ is removed, leaving the program pointed at a path that does not exist.
TestAppDir::~TestAppDir() { set_app_folder("/nonexistent-app-folder"); }

FakeEngine::FakeEngine(const std::string& script) {
    write_file(dir_.file("script"), script);
    // Overwrite is on, replacing values left by an earlier FakeEngine.
    setenv("FAKE_GPG_SCRIPT", dir_.file("script").c_str(), 1);
    setenv("FAKE_GPG_ARGV", dir_.file("argv").c_str(), 1);
    setenv("FAKE_GPG_ANSWERS", dir_.file("answers").c_str(), 1);
    setenv("FAKE_GPG_HOLD_PID", dir_.file("hold").c_str(), 1);
}

FakeEngine::~FakeEngine() {
    for (const char* v : {"FAKE_GPG_SCRIPT", "FAKE_GPG_ARGV", "FAKE_GPG_ANSWERS", "FAKE_GPG_HOLD_PID"})
        unsetenv(v);
}

// In the argv file each word ends with NUL and each run ends with \x1e; "a\0b\0\x1e" gives
// {{"a","b"}}. A run without its closing \x1e is dropped, and a missing file gives no runs.
std::vector<std::vector<std::string>> FakeEngine::runs() const {
    std::vector<std::vector<std::string>> out;
    const std::string raw = read_file(dir_.file("argv"));
    std::vector<std::string> words;
    std::string word;
    for (char c : raw) {
        if (c == '\x1e') {
            out.push_back(words);
            words.clear();
        } else if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

std::vector<std::string> FakeEngine::last_argv() const {
    auto all = runs();
    return all.empty() ? std::vector<std::string>{} : all.back();
}

std::vector<std::string> FakeEngine::answers() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(dir_.file("answers")));
    std::string line;
    while (std::getline(lines, line)) out.push_back(line);
    return out;
}

int FakeEngine::hold_pid() const {
    const std::string s = read_file(dir_.file("hold"));
    // An empty or missing file gives -1; otherwise the text is read as a decimal pid.
    return s.empty() ? -1 : std::atoi(s.c_str());
}

engine_data* data_of(const std::string& s) {
    engine_data* d = nullptr;
    data_new_from_mem(&d, s.data(), s.size(), true);
    return d;
}

engine_data* empty_data() {
    engine_data* d = nullptr;
    data_new(&d);
    return d;
}

// A null or zero-length buffer gives ""; len bounds the copy, so embedded NUL bytes survive.
std::string text_of(const engine_data* d) { return d && d->len ? std::string(d->data, d->len) : ""; }

// Returns 1 once all text is handed out, else 0. Each call resumes at at; 10 bytes with piece 4
// and length 8 come out as 4, 4 and 2, then 1.
int TextSource::read(void* source, char* buffer, size_t length, size_t* nread) {
    auto* s = static_cast<TextSource*>(source);
    if (s->at == s->text.size()) return 1;
    *nread = std::min({length, s->piece, s->text.size() - s->at});
    std::memcpy(buffer, s->text.data() + s->at, *nread);
    s->at += *nread;
    return 0;
}

}  // namespace testsupport
