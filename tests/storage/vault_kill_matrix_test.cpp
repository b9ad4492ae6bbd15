// The kill matrix: a child runs one vault step with a preloaded library
// that kills it right before its Nth file-changing call, for every N; then
// the next start-up and shut-down run normally, the engine counts the keys,
// and nothing plaintext may be left. Plus a seal on a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "child_run.h"
#include "crypt_file.h"
#include "keyring_vault.h"
#include "test_support.h"
#include "vault_runs.h"

namespace fs = std::filesystem;
using testsupport::copy_folder;
using testsupport::ending;
using testsupport::read_file;
using testsupport::Scratch;
using testsupport::spawn_and_wait;
using testsupport::write_file;
using vaultrun::Step;

namespace {

const char* const k_working[] = {"pubring.gpg", "secring.gpg", "trustdb.gpg"};

std::string engine_folder(const std::string& app) { return app + "/Encrypt"; }

// Runs the real engine on the application folder's home; its output.
std::string run_engine(const std::string& app, std::vector<std::string> args) {
    std::vector<std::string> words = {engine_folder(app) + "/gpg", "--homedir", engine_folder(app), "--batch",
                                      "--no-tty"};
    words.insert(words.end(), args.begin(), args.end());
    std::string output;
    const ending end = spawn_and_wait(words, {}, &output);
    if (end.exit_code != 0) throw std::runtime_error("engine failed: " + args.back());
    return output;
}

struct key_count {
    int pub = 0;
    int sec = 0;
    bool operator==(const key_count&) const = default;
};

std::ostream& operator<<(std::ostream& os, const key_count& c) {
    return os << c.pub << " public, " << c.sec << " secret";
}

int count_lines(const std::string& listing, const std::string& start) {
    std::istringstream lines(listing);
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.starts_with(start) ? 1 : 0;
    return n;
}

key_count count_keys(const std::string& app) {
    return {count_lines(run_engine(app, {"--with-colons", "--list-keys"}), "pub:"),
            count_lines(run_engine(app, {"--with-colons", "--list-secret-keys"}), "sec:")};
}

void make_key_pair(const std::string& app, const std::string& name) {
    const std::string params = engine_folder(app) + "/params";
    write_file(params, "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\nName-Real: " +
                           name + "\nExpire-Date: 0\n%commit\n");
    run_engine(app, {"--quick-random", "--gen-key", params});
    fs::remove(params);
}

void import_key(const std::string& app, const std::string& armored) {
    const std::string file = engine_folder(app) + "/import.asc";
    write_file(file, armored);
    run_engine(app, {"--import", file});
    fs::remove(file);
}

// A refused file kept sealed with the vault password.
bool sealed_aside(const fs::path& file) {
    return file.filename().string().find(".emp.bad") != std::string::npos &&
           CheckContainer(file.string(), VaultPassword()) == CRYPT_OK;
}

// What a run leaves beside the engine and its options once shut down:
// names of everything else, a working keyring, a vault file, a temporary or
// a moved-aside file in clear; refused files kept sealed are listed only
// when asked for.
std::string leftovers(const std::string& app, bool with_sealed_aside = false) {
    static const std::set<std::string> kept_app = {"Encrypt", "Tessfold.ini", "Tessfold.ini.lock", "Tessfold.dat"};
    static const std::set<std::string> kept_engine = {"gpg", "gpg.conf", "random_seed", "vault.lock"};
    std::string left;
    for (const auto& e : fs::directory_iterator(app))
        if (!kept_app.count(e.path().filename())) left += e.path().filename().string() + " ";
    for (const auto& e : fs::directory_iterator(engine_folder(app)))
        if (!kept_engine.count(e.path().filename()) && (with_sealed_aside || !sealed_aside(e.path())))
            left += "Encrypt/" + e.path().filename().string() + " ";
    return left;
}

std::vector<std::string> working_files(const std::string& app) {
    std::vector<std::string> files;
    for (const char* w : k_working) files.push_back(read_file(engine_folder(app) + "/" + w));
    return files;
}

// The next run after a kill: start-up, the keys the engine lists, shut-down
// without leftovers, and a run after that which finds the same keyrings.
void expect_next_runs_keep(const std::string& app, const key_count& expected) {
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(count_keys(app), expected);
    const auto working = working_files(app);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    EXPECT_EQ(leftovers(app), "");
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(working_files(app), working);
}

// The states the steps start from, made once: "stored" as a clean shut-down
// leaves the test keys; "changed" in a run after a key was imported and a
// key pair made, not sealed yet; "broken" the stored keys with a run's
// working keyrings left behind overwritten or cut off, which the start-up
// sets aside; "failed" the stored keys with what a run whose start-up
// failed left behind (never to be taken for the stored keyrings).
struct matrix_step {
    const char* name;   // the child's step word
    const char* state;  // the state it starts from
};

void PrintTo(const matrix_step& s, std::ostream* os) { *os << s.name << " from " << s.state; }

class VaultKillMatrix : public ::testing::TestWithParam<matrix_step> {
protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        const std::string stored = *scratch_ / "stored", changed = *scratch_ / "changed";
        {
            const testsupport::TestAppDir keys;
            copy_folder(keys.path(), stored);
        }
        ASSERT_TRUE(vaultrun::Run(stored, Step::ShutDown));
        ASSERT_EQ(leftovers(stored, true), "");
        const std::string broken = *scratch_ / "broken";
        copy_folder(stored, broken);
        ASSERT_TRUE(vaultrun::Run(broken, Step::StartUp));
        const std::string pubring = engine_folder(broken) + "/pubring.gpg";
        const std::string secring = engine_folder(broken) + "/secring.gpg";
        write_file(pubring, std::string(read_file(pubring).size(), '\0'));
        write_file(secring, read_file(secring).substr(1));
        copy_folder(stored, changed);
        ASSERT_TRUE(vaultrun::Run(changed, Step::StartUp));
        counts_["stored"] = count_keys(changed);
        counts_["broken"] = counts_["stored"];
        // A start-up that could not write the public keyring out; the engine
        // makes a new one, a key pair lands in it and the run crashes.
        const std::string failed = *scratch_ / "failed";
        copy_folder(stored, failed);
        const std::string blocked = engine_folder(failed) + "/pubring.gpg";
        fs::create_directory(blocked);
        ASSERT_FALSE(vaultrun::Run(failed, Step::StartUp));
        fs::remove(blocked);
        make_key_pair(failed, "Frank");
        counts_["failed"] = counts_["stored"];
        import_key(changed, testsupport::foreign_public_key("Carol", "carol@example.org"));
        make_key_pair(changed, "Dave");
        counts_["changed"] = count_keys(changed);
        ASSERT_EQ(counts_["changed"].pub, counts_["stored"].pub + 2);
        ASSERT_EQ(counts_["changed"].sec, counts_["stored"].sec + 1);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    // Runs the step in a child on a copy of the state, killed before call
    // kill_at (0: never); the number of calls it made when not killed.
    static ending run_child(const std::string& app, const char* step, long kill_at, long* calls = nullptr) {
        const std::string count_file = *scratch_ / "calls";
        const ending end = spawn_and_wait({PELLUCOR_VAULT_STEP, app, step},
                                          {std::string("LD_PRELOAD=") + PELLUCOR_KILL_SHIM,
                                           "PELLUCOR_KILL_AT=" + std::to_string(kill_at),
                                           "PELLUCOR_CALL_COUNT=" + count_file},
                                          nullptr);
        if (calls) *calls = std::stol(read_file(count_file));
        return end;
    }

    static Scratch* scratch_;
    static std::map<std::string, key_count> counts_;
};

Scratch* VaultKillMatrix::scratch_ = nullptr;
std::map<std::string, key_count> VaultKillMatrix::counts_;

}  // namespace

TEST_P(VaultKillMatrix, NoKillPointLosesAKeyOrLeavesPlaintext) {
    const auto [step_name, state] = GetParam();
    const std::string app = *scratch_ / "run";
    const key_count expected = counts_.at(state);

    copy_folder(*scratch_ / state, app);
    long calls = 0;
    const ending whole = run_child(app, step_name, 0, &calls);
    ASSERT_EQ(whole.exit_code, 0);
    ASSERT_GT(calls, 0);
    RecordProperty("kill_points", static_cast<int>(calls));
    expect_next_runs_keep(app, expected);

    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed before file-changing call " + std::to_string(n) + " of " + std::to_string(calls));
        copy_folder(*scratch_ / state, app);
        EXPECT_TRUE(run_child(app, step_name, n).killed);
        expect_next_runs_keep(app, expected);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, VaultKillMatrix,
                         ::testing::Values(matrix_step{"start", "stored"}, matrix_step{"start", "broken"},
                                           matrix_step{"start", "failed"},
                                           matrix_step{"seal", "changed"},
                                           matrix_step{"shutdown", "changed"}),
                         [](const auto& info) { return std::string(info.param.name) + "_" + info.param.state; });

// A second program on the folder while a run holds the keyrings: its
// start-up, seal and shut-down fail and change nothing, and the run's keys,
// one imported during it included, survive its own shut-down.
TEST(VaultSecondProgram, ChangesNothingWhileARunHoldsTheKeyrings) {
    Scratch scratch;
    const std::string app = scratch / "app";
    {
        const testsupport::TestAppDir keys;
        copy_folder(keys.path(), app);
    }
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    import_key(app, testsupport::foreign_public_key("Carol", "carol@example.org"));
    const key_count expected = count_keys(app);
    const auto before = working_files(app);
    const std::string before_left = leftovers(app, true);
    for (const char* step : {"start", "seal", "shutdown"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(spawn_and_wait({PELLUCOR_VAULT_STEP, app, step}, {}, nullptr).exit_code, 1);
        EXPECT_EQ(working_files(app), before);
        EXPECT_EQ(leftovers(app, true), before_left);
    }
    EXPECT_EQ(count_keys(app), expected);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    expect_next_runs_keep(app, expected);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
}

namespace {

// A small disk of its own, mounted on a folder of the scratch; the test is
// skipped where none can be mounted.
class SmallDisk {
public:
    explicit SmallDisk(const Scratch& scratch) : at_(scratch / "disk") {
        fs::create_directory(at_);
        mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_; }
    std::string operator/(const std::string& name) const { return at_ + "/" + name; }

    // Fills the disk to the last byte.
    void fill() const {
        const int fd = open((*this / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_NE(fd, -1);
        const std::string block(4096, 'f');
        for (size_t size = block.size(); size > 0; size /= 2)
            while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        close(fd);
    }
    void make_room() const { fs::remove(*this / "filler"); }

private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

// The test keys stored by a clean shut-down on the small disk.
std::string stored_app_on(const SmallDisk& disk) {
    const std::string app = disk / "app";
    const testsupport::TestAppDir keys;
    copy_folder(keys.path(), app);
    return app;
}

// A stored application folder on a small tmpfs of its own.
class VaultFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why_not();
        app = stored_app_on(disk);
    }

    Scratch scratch;
    const SmallDisk disk{scratch};
    std::string app;
};

}  // namespace

// A key pair made in a run whose seal meets a full disk survives the next
// start, and is sealed and stored once there is room again.
TEST_F(VaultFullDisk, KeyPairMadeBeforeASealOnAFullDiskSurvives) {
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    const key_count before = count_keys(app);
    make_key_pair(app, "Erin");
    const key_count expected = count_keys(app);
    ASSERT_EQ(expected.sec, before.sec + 1);

    disk.fill();
    EXPECT_FALSE(vaultrun::Run(app, Step::Seal));
    EXPECT_FALSE(vaultrun::Run(app, Step::ShutDown));
    for (const char* w : k_working) EXPECT_TRUE(fs::exists(engine_folder(app) + "/" + w)) << w;

    disk.make_room();
    expect_next_runs_keep(app, expected);
    EXPECT_EQ(count_keys(app), expected);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
}

// A start-up on a full disk cannot write the keyrings out, and the engine
// then makes empty ones. That run stores nothing over the rows; what it made
// is kept only sealed aside, and the next start finds every stored key.
TEST_F(VaultFullDisk, StartUpOnAFullDiskNeverStoresOverTheRows) {
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    const key_count stored = count_keys(app);
    ASSERT_GT(stored.sec, 0);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));

    disk.fill();
    EXPECT_FALSE(vaultrun::Run(app, Step::StartUp));
    disk.make_room();
    EXPECT_EQ(count_keys(app), key_count{});  // the engine's new, empty rings
    make_key_pair(app, "Erin");
    EXPECT_FALSE(vaultrun::Run(app, Step::ShutDown));
    EXPECT_EQ(leftovers(app).find("Encrypt/pubring.gpg "), std::string::npos);

    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(count_keys(app), stored);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    // Only the sealed keyrings of the failed run are left, and they hold its
    // key pair.
    EXPECT_EQ(leftovers(app), "");
    EXPECT_NE(leftovers(app, true), "");
    const std::string plain = engine_folder(app) + "/recovered.gpg";
    for (const char* sealed : {"cep.dat.emp.bad", "ces.dat.emp.bad"}) {
        ASSERT_EQ(CCryptFile(engine_folder(app) + "/" + sealed, plain, VaultPassword()).Decrypt(), CRYPT_OK);
        EXPECT_NE(run_engine(app, {"--no-default-keyring", "--keyring", plain, "--secret-keyring", plain,
                                   sealed[2] == 'p' ? "--list-keys" : "--list-secret-keys"})
                      .find("Erin"),
                  std::string::npos)
            << sealed;
        fs::remove(plain);
    }
}

// A refused keyring that cannot be set aside for want of room stays as it
// is, the start-up reports the failure, and nothing is stored over the rows.
TEST_F(VaultFullDisk, RefusedKeyringThatCannotBeSetAsideStaysAndIsReported) {
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    const key_count stored = count_keys(app);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    const std::string pubring = engine_folder(app) + "/pubring.gpg";
    const std::string zeroed(read_file(pubring).size(), '\0');
    write_file(pubring, zeroed);  // the run ends abruptly

    disk.fill();
    EXPECT_FALSE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(read_file(pubring), zeroed);
    disk.fill();  // to the last byte again: the failed start-up freed some
    EXPECT_FALSE(vaultrun::Run(app, Step::ShutDown));
    EXPECT_EQ(read_file(pubring), zeroed);

    disk.make_room();
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(count_keys(app), stored);
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    EXPECT_EQ(leftovers(app), "");
}

// A refused keyring that cannot be set aside on a full disk costs none of
// the containers set aside before; once there is room it becomes the newest
// and only the oldest goes.
TEST_F(VaultFullDisk, SetAsideThatFailsOnAFullDiskDestroysNoEarlierContainer) {
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    const key_count stored = count_keys(app);
    const auto set_aside = [&](int n) {
        return engine_folder(app) + "/cep.dat.emp.bad" + (n > 1 ? "." + std::to_string(n) : "");
    };
    const std::string plain = engine_folder(app) + "/plain";
    std::vector<std::string> earlier;
    for (int n = 1; n <= 5; ++n) {
        write_file(plain, "set aside earlier " + std::to_string(n));
        ASSERT_EQ(CCryptFile(plain, set_aside(n), VaultPassword()).Encrypt(), CRYPT_OK);
        earlier.push_back(read_file(set_aside(n)));
    }
    fs::remove(plain);
    const std::string pubring = engine_folder(app) + "/pubring.gpg";
    const std::string zeroed(read_file(pubring).size(), '\0');
    write_file(pubring, zeroed);  // the run ends abruptly

    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("start-up " + std::to_string(attempt) + " on the full disk");
        disk.fill();  // to the last byte again: a failed run may have freed some
        EXPECT_FALSE(vaultrun::Run(app, Step::StartUp));
        for (int n = 1; n <= 5; ++n) EXPECT_EQ(read_file(set_aside(n)), earlier[n - 1]) << n;
        EXPECT_EQ(read_file(pubring), zeroed);
    }

    disk.make_room();
    ASSERT_TRUE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(count_keys(app), stored);
    ASSERT_EQ(CCryptFile(set_aside(1), plain, VaultPassword()).Decrypt(), CRYPT_OK);
    EXPECT_EQ(read_file(plain), zeroed);
    fs::remove(plain);
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(set_aside(n)), earlier[n - 2]) << n;
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    EXPECT_EQ(leftovers(app), "");
}

// A damaged vault file that cannot be set aside (too little room to seal
// it) stays as it is: the stored copy is never written over it.
TEST_F(VaultFullDisk, DamagedVaultFileThatCannotBeSetAsideIsNotOverwritten) {
    ASSERT_TRUE(vaultrun::Run(app, Step::ShutDown));
    const std::string vault = engine_folder(app) + "/cep.dat.emp";
    const std::string damaged(64 * 1024, 'x');
    write_file(vault, damaged);
    disk.fill();
    // Room for the stored copy, none for sealing the damaged file aside.
    const fs::path filler = disk / "filler";
    fs::resize_file(filler, fs::file_size(filler) - 16 * 1024);
    EXPECT_FALSE(vaultrun::Run(app, Step::StartUp));
    EXPECT_EQ(read_file(vault), damaged);
}
