// The engine installation check, the version parser, the path helpers and
// the sweep of stray engine processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_paths.h"
#include "util.h"
#include "context.h"
#include "install_check.h"
#include "io.h"
#include "rungpg.h"
#include "support.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::Engine;
using testsupport::FakeEngine;
using testsupport::TempDir;
using testsupport::TestAppDir;
using testsupport::write_file;

// Used by posix_spawn in the stray-process test, so that child gets this process's environment.
extern char** environ;

namespace {

// Carries the required minimum into the check and the found version back out.
struct Version {
    int major, minor, patch;
};

// Runs the check with a minimum of 1.4.0; the found version comes back in v.
int check(Version& v) {
    // Sets the minimum to 1.4.0. CheckEngineInstallation takes the three ints by reference, and on
    // success or on a too-old engine it overwrites them with the version it found.
    v = {1, 4, 0};
    return CheckEngineInstallation(v.major, v.minor, v.patch);
}

// Clears the IDEA flag around each test, so a test sees only what its own check set. It also
// shortens the I/O select timeout from 1000 to 20 and restores it afterwards.
class InstallCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIdeaCipherAvailable();
        io_set_select_timeout(20);
    }
    void TearDown() override {
        ResetIdeaCipherAvailable();
        io_set_select_timeout(1000);
    }
};

// A fake engine folder with empty keyrings (the check only asks that they
// exist).
class FakeInstallTest : public InstallCheckTest {
protected:
    // Writes empty keyrings, because the check only tests that they exist.
    void SetUp() override {
        InstallCheckTest::SetUp();
        for (const char* f : {"secring.gpg", "pubring.gpg", "trustdb.gpg"})
            write_file(app.encrypt_dir() + "/" + f, "");
    }
    TestAppDir app{Engine::Fake};
};

}  // namespace

// ---- The check against the real engine.

TEST_F(InstallCheckTest, RealEngineWithKeysPassesAndReportsItsVersionAndIdea) {
    TestAppDir app;
    Version v;
    EXPECT_EQ(check(v), 0);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.patch, 23);
    EXPECT_TRUE(IdeaCipherAvailable());
}

// Copies the engine folder under a path that contains blanks; copy_symlinks keeps links as links.
// EngineFolder is the application folder plus "/Encrypt".
TEST_F(InstallCheckTest, EngineFolderWithBlanksInItsPathWorks) {
    TestAppDir app;
    TempDir outer;
    const std::string folder = outer.file("my app folder");
    fs::create_directory(folder);
    fs::copy(app.encrypt_dir(), folder + "/Encrypt", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    set_app_folder(folder);
    EXPECT_EQ(EngineFolder(), folder + "/Encrypt");
    Version v;
    EXPECT_EQ(check(v), 0);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.patch, 23);
}

// A missing program gives code 1, the same code as a too-old version, but here v keeps the minimum
// because no version was read.
TEST_F(InstallCheckTest, MissingProgram) {
    TestAppDir app;
    ASSERT_EQ(unlink((app.encrypt_dir() + "/gpg").c_str()), 0);
    Version v;
    EXPECT_EQ(check(v), 1);
    EXPECT_EQ(v.major, 1);  // untouched
    EXPECT_EQ(v.minor, 4);
    EXPECT_FALSE(IdeaCipherAvailable());
}

// A mode-0600 script is not executable and counts as missing, and so does a directory of that
// name.
TEST_F(InstallCheckTest, ProgramThatIsNotExecutableCountsAsMissing) {
    TestAppDir app;
    const std::string program = app.encrypt_dir() + "/gpg";
    ASSERT_EQ(unlink(program.c_str()), 0);
    write_file(program, "#!/bin/sh\n");
    ASSERT_EQ(chmod(program.c_str(), 0600), 0);
    Version v;
    EXPECT_EQ(check(v), 1);
    // A directory named gpg is no program either.
    ASSERT_EQ(unlink(program.c_str()), 0);
    ASSERT_EQ(mkdir(program.c_str(), 0700), 0);
    EXPECT_EQ(check(v), 1);
}

TEST_F(InstallCheckTest, MissingOptionsFile) {
    TestAppDir app;
    ASSERT_EQ(unlink((app.encrypt_dir() + "/gpg.conf").c_str()), 0);
    Version v;
    EXPECT_EQ(check(v), 2);
}

// Each keyring has its own code. The patch stays at the minimum's 0, which shows the check stops
// before the engine reports a version. Each iteration builds a fresh application folder and clears
// the flag again.
TEST_F(InstallCheckTest, EachMissingKeyringHasItsCodeAndTheVersionIsNotExamined) {
    const struct {
        const char* file;
        int code;
    } cases[] = {{"secring.gpg", 20}, {"pubring.gpg", 21}, {"trustdb.gpg", 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TestAppDir app;
        ResetIdeaCipherAvailable();
        ASSERT_EQ(unlink((app.encrypt_dir() + "/" + c.file).c_str()), 0);
        Version v;
        EXPECT_EQ(check(v), c.code);
        EXPECT_FALSE(IdeaCipherAvailable());
        EXPECT_EQ(v.major, 1);
        EXPECT_EQ(v.minor, 4);
        EXPECT_EQ(v.patch, 0);
    }
}

// The order is program, options file, secring, pubring, trustdb. Removing all five and restoring
// one at a time steps through codes 1, 2, 20, 21 and 22; the symlink restores the program.
TEST_F(InstallCheckTest, FilesAreTestedInOrder) {
    TestAppDir app;
    for (const char* f : {"trustdb.gpg", "pubring.gpg", "secring.gpg", "gpg.conf", "gpg"})
        ASSERT_EQ(unlink((app.encrypt_dir() + "/" + f).c_str()), 0);
    Version v;
    EXPECT_EQ(check(v), 1);
    ASSERT_EQ(symlink("/usr/bin/gpg1", (app.encrypt_dir() + "/gpg").c_str()), 0);
    EXPECT_EQ(check(v), 2);
    write_file(app.encrypt_dir() + "/gpg.conf", "");
    EXPECT_EQ(check(v), 20);
    write_file(app.encrypt_dir() + "/secring.gpg", "");
    EXPECT_EQ(check(v), 21);
    write_file(app.encrypt_dir() + "/pubring.gpg", "");
    EXPECT_EQ(check(v), 22);
}

// ---- The check against the fake engine.

TEST_F(FakeInstallTest, MissingKeyringRunsNoEngine) {
    FakeEngine fake("stdout gpg (GnuPG) 1.4.23\nstdout Cipher: IDEA\nexit 0\n");
    ASSERT_EQ(unlink((app.encrypt_dir() + "/pubring.gpg").c_str()), 0);
    Version v;
    EXPECT_EQ(check(v), 21);
    // No recorded run proves the keyring test comes before the engine is started.
    EXPECT_TRUE(fake.runs().empty());
    EXPECT_FALSE(IdeaCipherAvailable());
}

// Unlike a missing program, a too-old engine returns 1 with the found version, 1.1.92, written
// into v.
TEST_F(FakeInstallTest, TooOldVersionIsCodeOneWithTheVersionWrittenBack) {
    FakeEngine fake("stdout gpg (GnuPG) 1.1.92\nexit 0\n");
    Version v;
    EXPECT_EQ(check(v), 1);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.patch, 92);
    EXPECT_FALSE(IdeaCipherAvailable());
}

// Major and minor are each checked against the minimum on its own. 2.0.30 fails on minor 0 < 4,
// and 0.9.9 fails on major 0 < 1.
TEST_F(FakeInstallTest, MajorAndMinorAreComparedEachOnItsOwn) {
    {
        FakeEngine fake("stdout gpg (GnuPG) 2.0.30\nexit 0\n");
        Version v;
        EXPECT_EQ(check(v), 1);  // minor 0 < 4, although 2.0 is newer than 1.4
        EXPECT_EQ(v.major, 2);
        EXPECT_EQ(v.minor, 0);
        EXPECT_EQ(v.patch, 30);
    }
    {
        FakeEngine fake("stdout gpg (GnuPG) 0.9.9\nexit 0\n");
        Version v;
        EXPECT_EQ(check(v), 1);
    }
    {
        // The patch level is not compared.
        FakeEngine fake("stdout gpg (GnuPG) 1.4.1\nexit 0\n");
        // Minimum patch 99 against a found 1 still passes, and the patch is overwritten with 1.
        int major = 1, minor = 4, patch = 99;
        EXPECT_EQ(CheckEngineInstallation(major, minor, patch), 0);
        EXPECT_EQ(patch, 1);
    }
}

TEST_F(FakeInstallTest, IdeaAnywhereInTheVersionTextIsNoticed) {
    // IDEA is found inside a comma-separated cipher list on a later output line, not only on the
    // first line.
    FakeEngine fake("stdout gpg (GnuPG) 1.4.9\nstdout Cipher: 3DES, IDEA, CAST5\nexit 0\n");
    Version v;
    EXPECT_EQ(check(v), 0);
    EXPECT_EQ(v.patch, 9);
    EXPECT_TRUE(IdeaCipherAvailable());
}

// Without IDEA the flag stays at the false value set in SetUp.
TEST_F(FakeInstallTest, NoIdeaLeavesTheFlagAlone) {
    FakeEngine fake("stdout gpg (GnuPG) 1.4.9\nstdout Cipher: 3DES, CAST5\nexit 0\n");
    Version v;
    EXPECT_EQ(check(v), 0);
    EXPECT_FALSE(IdeaCipherAvailable());
}

// Output without the expected prefix gives -1 and leaves v at the minimum.
TEST_F(FakeInstallTest, VersionTextWithoutTheExpectedWords) {
    FakeEngine fake("stdout gpg (GnuPG2) 2.0\nexit 0\n");
    Version v;
    EXPECT_EQ(check(v), -1);
    EXPECT_EQ(v.major, 1);  // untouched
    EXPECT_EQ(v.minor, 4);
}

// A nonzero exit gives -1 even though the version text itself is valid.
TEST_F(FakeInstallTest, FailingEngine) {
    FakeEngine fake("stdout gpg (GnuPG) 1.4.23\nexit 2\n");
    Version v;
    EXPECT_EQ(check(v), -1);
    EXPECT_FALSE(IdeaCipherAvailable());
}

TEST_F(FakeInstallTest, VersionRunUsesTheEngineHome) {
    FakeEngine fake("stdout gpg (GnuPG) 1.4.23\nexit 0\n");
    Version v;
    EXPECT_EQ(check(v), 0);
    const auto argv = fake.last_argv();
    // The run ends with these five arguments: --homedir with the engine folder, then --version and
    // --output -.
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 5, argv.end()),
              (std::vector<std::string>{"--homedir", EngineFolder(), "--version", "--output", "-"}));
}

// ---- The version parser.

TEST(ParseEngineVersionTest, Table) {
    // Each row gives the input, the return value and the three outputs. The prefix "gpg (GnuPG) ",
    // trailing blank included, must match exactly and case-sensitively. Each field keeps at most 8
    // digits: 123456789 becomes 12345678, and the leftover digits do not spill into the next
    // field. After a field's digits, anything up to the next dot is skipped, so "1x.4y.5z" gives
    // 1, 4, 5. Fields missing at the end become 0.
    const struct {
        const char* text;
        int result, major, minor, patch;
    } cases[] = {
        {"gpg (GnuPG) 1.4.9", 0, 1, 4, 9},
        {"gpg (GnuPG) 1.4.23\nCopyright (C) 2015 Free Software Foundation, Inc.\n", 0, 1, 4, 23},
        {"gpg (GnuPG) 1.4.9-beta", 0, 1, 4, 9},
        {"gpg (GnuPG) 10.20.30", 0, 10, 20, 30},
        {"gpg (GnuPG) 1.1.92", 0, 1, 1, 92},
        {"gpg (GnuPG) 123456789.2.3", 0, 12345678, 2, 3},
        {"gpg (GnuPG) 1.4.1234567890", 0, 1, 4, 12345678},
        {"gpg (GnuPG) 1x.4y.5z", 0, 1, 4, 5},
        {"gpg (GnuPG) x.y.z", 0, 0, 0, 0},
        // Texts that end early.
        {"gpg (GnuPG) 1.4.", 0, 1, 4, 0},
        {"gpg (GnuPG) 1.4", 0, 1, 4, 0},
        {"gpg (GnuPG) 1.", 0, 1, 0, 0},
        {"gpg (GnuPG) 1", 0, 1, 0, 0},
        {"gpg (GnuPG) ", 0, 0, 0, 0},
        {"gpg (GnuPG) 12345678901234", 0, 12345678, 0, 0},
        // Not the engine's words.
        {"gpg (GnuPG)", -1, -7, -7, -7},
        {"gpg (GnuPG2) 2.0", -1, -7, -7, -7},
        {"gpg (GnuPG)1.4.9", -1, -7, -7, -7},
        {"gpg  (GnuPG) 1.4.9", -1, -7, -7, -7},
        {"GPG (GnuPG) 1.4.9", -1, -7, -7, -7},
        {"gpg (GNUPG) 1.4.9", -1, -7, -7, -7},
        {"gpg", -1, -7, -7, -7},
        {"", -1, -7, -7, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An exact copy, so reading past its end is caught by the sanitizer.
        const size_t n = std::strlen(c.text) + 1;
        std::vector<char> exact(c.text, c.text + n);
        // The -7 starting values show which outputs are written: on -1 none are, on success all
        // three are.
        int major = -7, minor = -7, patch = -7;
        EXPECT_EQ(ParseEngineVersion(exact.data(), major, minor, patch), c.result);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(patch, c.patch);
    }
    int major = -7, minor = -7, patch = -7;
    // A null text is rejected with -1.
    EXPECT_EQ(ParseEngineVersion(nullptr, major, minor, patch), -1);
}

// ---- Paths.

TEST(JoinPathTest, Cases) {
    // One slash goes between directory and name, even when the directory already ends in one. An
    // empty extension adds no dot, an empty directory gives the bare name, and dots already in the
    // name are kept.
    EXPECT_EQ(JoinPath("/a/b", "c", "gpg"), "/a/b/c.gpg");
    EXPECT_EQ(JoinPath("/a/b/", "c", "gpg"), "/a/b/c.gpg");
    EXPECT_EQ(JoinPath("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(JoinPath("/a/b", "c", ""), "/a/b/c");
    EXPECT_EQ(JoinPath("/", "c", "sig"), "/c.sig");
    EXPECT_EQ(JoinPath("/a b", "c d", "e f"), "/a b/c d.e f");
    EXPECT_EQ(JoinPath("/a", "c.tar", "gz"), "/a/c.tar.gz");
    EXPECT_EQ(JoinPath("", "c", "txt"), "c.txt");
    EXPECT_EQ(JoinPath("/a", "", "txt"), "/a/.txt");
}

// The engine folder is derived anew from the current application folder on every call, and a
// trailing slash there is not doubled. The last line leaves a nonexistent folder set for later
// tests.
TEST(EngineFolderTest, BuiltAfreshFromTheApplicationFolder) {
    TempDir one, two;
    set_app_folder(one.path());
    EXPECT_EQ(EngineFolder(), one.path() + "/Encrypt");
    set_app_folder(two.path() + "/");
    EXPECT_EQ(EngineFolder(), two.path() + "/Encrypt");
    set_app_folder("/nonexistent-app-folder");
}

// A worker may hold an engine location while the GUI thread shuts the
// bridge down or moves the application folder.
TEST(EngineFolderTest, EngineLocationsOutliveAReset) {
    TempDir dir;
    set_app_folder(dir.path());
    // Both locations are taken before engine_cleanup and the folder change, and are read only
    // after the cache is refilled. The test expects them to still hold the old folder's paths.
    const auto home = engine_home_dir();
    const auto program = engine_program_path();
    engine_cleanup();
    set_app_folder("/nonexistent-app-folder");
    (void)engine_home_dir();  // the cache is filled anew
    EXPECT_EQ(std::string(home), dir.path() + "/Encrypt");
    EXPECT_EQ(std::string(program), dir.path() + "/Encrypt/gpg");
}

// The first argument picks pubring (true) or secring (false), and the second requires the file to
// be non-empty. A missing file, an empty one when content is required, or a directory gives a
// result that tests false.
TEST(KeyringPathTest, Cases) {
    TestAppDir app(Engine::Fake);
    const std::string pub = app.encrypt_dir() + "/pubring.gpg";
    const std::string sec = app.encrypt_dir() + "/secring.gpg";
    EXPECT_FALSE(KeyringPath(true, false));
    EXPECT_FALSE(KeyringPath(false, false));
    EXPECT_FALSE(KeyringPath(true, true));

    write_file(pub, "");
    EXPECT_EQ(KeyringPath(true, false), pub);
    EXPECT_FALSE(KeyringPath(true, true));  // empty
    EXPECT_FALSE(KeyringPath(false, false));

    write_file(pub, "keys");
    write_file(sec, "secret keys");
    EXPECT_EQ(KeyringPath(true, true), pub);
    EXPECT_EQ(KeyringPath(false, true), sec);
    EXPECT_EQ(KeyringPath(false, false), sec);

    // A directory is no keyring.
    ASSERT_EQ(unlink(sec.c_str()), 0);
    ASSERT_EQ(mkdir(sec.c_str(), 0700), 0);
    EXPECT_FALSE(KeyringPath(false, false));
    EXPECT_FALSE(KeyringPath(false, true));
}

// ---- The sweep of stray engine processes.

namespace {

class SweepTest : public ::testing::Test {
protected:
    // Shortens the wait after a termination signal to 50 ms, then sweeps and reaps whatever an
    // earlier test left, so each test starts with an empty process list.
    void SetUp() override {
        io_set_select_timeout(20);
        SetSweepWaitMs(50);
        // Nothing of an earlier test may still run.
        ASSERT_TRUE(SweepEngineProcesses());
        reaper_pass();
    }
    void TearDown() override {
        SetSweepWaitMs(1000);
        io_set_select_timeout(1000);
        reaper_pass();
    }
    // Looks the pid up in process_list_running, the list of processes the bridge started.
    bool listed(pid_t pid) {
        const auto running = process_list_running();
        return std::find(running.begin(), running.end(), pid) != running.end();
    }
    TestAppDir app{Engine::Fake};
};

}  // namespace

// With nothing running, the list is empty and the sweep still reports success.
TEST_F(SweepTest, NoneRunning) {
    EXPECT_TRUE(process_list_running().empty());
    EXPECT_TRUE(SweepEngineProcesses());
}

TEST_F(SweepTest, AbandonedEngineIsSwept) {
    FakeEngine fake("hang\n");
    engine_ctx* ctx = nullptr;
    engine_process* runner = nullptr;
    ASSERT_EQ(ctx_new(&ctx), GPGME_No_Error);
    ASSERT_EQ(ctx_op_begin(ctx, &runner), GPGME_No_Error);
    runner_add_arg(runner, "--version");
    ASSERT_EQ(ctx_op_spawn(ctx), GPGME_No_Error);
    const pid_t pid = runner_process(runner);
    // Releasing the context without waiting leaves the engine running and still listed, which is
    // the case the sweep exists for.
    ctx_release(ctx);  // abandoned without waiting
    ASSERT_TRUE(listed(pid));

    // The sweep ends the engine with SIGTERM and drops it from the list. process_wait then reports
    // it as signalled, and after a reaper pass the reaper holds nothing.
    EXPECT_TRUE(SweepEngineProcesses());
    EXPECT_FALSE(listed(pid));
    int status = 0, sig = 0;
    EXPECT_EQ(process_wait(pid, false, &status, &sig), 1);
    EXPECT_EQ(sig, SIGTERM);
    reaper_pass();
    EXPECT_EQ(reaper_count(), 0u);
}

TEST_F(SweepTest, EngineIgnoringTerminationGetsKilledOnTheSecondAttempt) {
    // The fake ignores SIGTERM, prints "ready" and then hangs.
    FakeEngine fake("ignore-term\nstdout ready\nhang\n");
    int fds[2];
    ASSERT_EQ(pipe_create(fds, 1), 0);
    const std::string program = engine_program_path();
    char arg0[] = "gpg";
    char* argv[] = {arg0, nullptr};
    const spawn_fd child[] = {{fds[1], 1}, {-1, -1}};
    const spawn_fd parent[] = {{fds[1], -1}, {-1, -1}};
    const pid_t pid = process_spawn(program.c_str(), argv, child, parent);
    ASSERT_GT(pid, 0);
    // Once "ready" arrives, SIGTERM is ignored.
    std::string got;
    char buf[64];
    // Reading up to the newline makes sure the SIGTERM handler is in place before the sweep, so
    // the first signal is really ignored.
    while (got.find('\n') == std::string::npos) {
        const ssize_t n = pipe_read(fds[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "ready\n");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SweepEngineProcesses());
    const auto took = std::chrono::steady_clock::now() - start;
    // The bounds show one shortened 50 ms wait passed before SIGKILL, not the default 1000 ms.
    EXPECT_GE(took, std::chrono::milliseconds(40));  // one wait (50 ms) after the ignored SIGTERM
    EXPECT_LT(took, std::chrono::milliseconds(900));  // the shortened wait was used
    int status = 0, sig = 0;
    EXPECT_EQ(process_wait(pid, false, &status, &sig), 1);
    EXPECT_EQ(sig, SIGKILL);
    // The test closes its pipe end and has the bridge forget the pid itself, so SetUp's check in
    // the next test finds nothing left.
    handle_close(fds[0]);
    process_forget(pid);
}

// A process started with posix_spawn directly is not on the bridge's list, so the sweep leaves it
// running. The test then kills and reaps it itself.
TEST_F(SweepTest, ProcessesNotStartedByTheBridgeAreLeftAlone) {
    FakeEngine fake("hang\n");
    const std::string program = engine_program_path();
    char arg0[] = "gpg";
    char* argv[] = {arg0, nullptr};
    pid_t stranger = -1;
    ASSERT_EQ(posix_spawn(&stranger, program.c_str(), nullptr, nullptr, argv, environ), 0);

    EXPECT_TRUE(SweepEngineProcesses());
    usleep(50 * 1000);
    int wstatus = 0;
    EXPECT_EQ(waitpid(stranger, &wstatus, WNOHANG), 0);  // still running
    kill(stranger, SIGKILL);
    EXPECT_EQ(waitpid(stranger, &wstatus, 0), stranger);
}
