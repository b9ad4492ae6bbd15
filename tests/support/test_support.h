// Shared fixtures of the test suites: temporary folders, a temporary
// application folder with an engine home, small engine keys made once per
// test run, and the scripted fake engine.
#pragma once

#include <string>
#include <vector>

struct engine_data;

namespace testsupport {

// A private temporary directory, removed with everything in it.
class TempDir {
public:
    // Under base, or under $TMPDIR (else /tmp) when base is empty.
    explicit TempDir(const std::string& base = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The names in a folder, sorted (hidden ones included).
std::vector<std::string> files_in(const std::string& folder);

// Which program stands in the application folder as Encrypt/gpg.
enum class Engine { Real, Fake };

// A temporary application folder with Encrypt/ (0700), Encrypt/gpg and the
// shipped gpg.conf, made the program's application folder while it lives.
class TestAppDir {
public:
    explicit TestAppDir(Engine engine = Engine::Real, bool with_keys = true);
    ~TestAppDir();
    const std::string& path() const { return dir_.path(); }
    std::string encrypt_dir() const { return dir_.path() + "/Encrypt"; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

// The keys every engine test finds in a TestAppDir made with keys.
struct TestKey {
    const char* uid;
    const char* email;
    const char* passphrase;  // "" for an unprotected key
};
extern const TestKey alice;  // protected with a passphrase
extern const TestKey bob;    // unprotected

// An armored public key made by gpg1 in a home of its own: a key this
// home has never trusted.
std::string foreign_public_key(const std::string& name, const std::string& email);

// Scripts the fake engine (see fake_gpg.cpp) and reads what it recorded.
class FakeEngine {
public:
    explicit FakeEngine(const std::string& script);
    ~FakeEngine();
    // The words of each run, in order.
    std::vector<std::vector<std::string>> runs() const;
    std::vector<std::string> last_argv() const;
    std::vector<std::string> answers() const;
    // Pid of a child started by "fork-hold" (or of the run that said
    // "tell-pid"), or -1.
    int hold_pid() const;

private:
    TempDir dir_;
};

// Engine data buffers: one holding a copy of s, an empty one, and the
// bytes a buffer holds.
engine_data* data_of(const std::string& s);
engine_data* empty_data();
std::string text_of(const engine_data* d);

// A read-callback source handing out text in pieces of at most piece bytes.
struct TextSource {
    std::string text;
    size_t piece = static_cast<size_t>(-1);
    size_t at = 0;
    static int read(void* source, char* buffer, size_t length, size_t* nread);
};

}  // namespace testsupport
