// The start-up sequence and the shut-down on temporary application folders
// with the real engine: first run, later runs, refused and cancelled
// logins, a database under another key, an interrupted run, and what the
// shut-down stores.
#include "startup_sequence.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app_runs.h"
#include "config.h"
#include "engine_run.h"
#include "rich_keys.h"
#include "key.h"
#include "key_gen_form.h"
#include "keycache.h"
#include "key_store_db.h"
#include "login.h"
#include "test_support.h"

namespace fs = std::filesystem;
using apprun::ProgramRun;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const char* const k_working[] = {"pubring.gpg", "secring.gpg", "trustdb.gpg"};
const char* const k_vaults[] = {"cep.dat.emp", "ces.dat.emp", "cet.dat.emp"};

// Every file of the application folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_symlink()) files[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) files[e.path().string()] = read_file(e.path().string());
    }
    return files;
}

bool has_key(const char* pattern) {
    engine_key* key = testsupport::listed_key(pattern);
    if (key) key_release(key);
    return key != nullptr;
}

class StartupSequenceTest : public ::testing::Test {
protected:
    explicit StartupSequenceTest(bool with_keys = true) : app_(testsupport::Engine::Real, with_keys) {}
    std::string enc(const std::string& name) const { return app_.encrypt_dir() + "/" + name; }
    bool any_in_engine_folder(const char* const (&names)[3]) const {
        return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return file_exists(enc(n)); });
    }
    // A first run on the test keys, shut down: the keys stored in the
    // database under the password "pw".
    void store_test_keys() {
        ProgramRun first({"pw"}, {"因子"});
        ASSERT_TRUE(first.Start());
        first.ShutDown();
        ASSERT_TRUE(first.told.empty());
        ASSERT_FALSE(any_in_engine_folder(k_working));
    }

    testsupport::TestAppDir app_;
};

class StartupFirstRunTest : public StartupSequenceTest {
protected:
    StartupFirstRunTest() : StartupSequenceTest(false) {}
};

}  // namespace

TEST_F(StartupFirstRunTest, AsksFactorAndInitialPasswordAndGoesOnWithoutKeys) {
    ProgramRun run({"", "首个密码"}, {"我的因子"});
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.ui.login.factor_asked, 1);
    EXPECT_EQ(ReadSetting("Database Settings", "DBKey"), DbKeyFromFactor("我的因子"));
    EXPECT_EQ(run.ui.login.login_messages, (std::vector<std::string>{"请设置系统初始密码...", "密码不能为空..."}));
    // The missing keyrings are no failure: no box, the cache is built.
    EXPECT_TRUE(run.ui.boxes.Texts().empty());
    EXPECT_EQ(run.ui.statuses, (std::vector<std::string>{"检查GPG引擎...", "初始化密钥Cache..."}));
    EXPECT_EQ(run.ui.pumps, (std::vector<int>{500, 500, 100}));
    EXPECT_FALSE(run.ui.window_visible);
    EXPECT_TRUE(run.sequence.DatabaseOpened());
    EXPECT_TRUE(run.sequence.KeyringsRestored());
    run.ShutDown();
    EXPECT_TRUE(run.told.empty());
    EXPECT_FALSE(any_in_engine_folder(k_working));
    EXPECT_FALSE(any_in_engine_folder(k_vaults));

    // The next start logs in with the password: no factor asked again.
    ProgramRun second({"首个密码"});
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.ui.login.factor_asked, 0);
    EXPECT_EQ(second.ui.login.login_messages, std::vector<std::string>{""});
}

TEST_F(StartupSequenceTest, ShutDownStoresTheKeyringsAndTheNextRunFindsThem) {
    ProgramRun first({"pw"}, {"因子"});
    ASSERT_TRUE(first.Start());
    first.ShutDown();
    EXPECT_TRUE(first.told.empty());
    EXPECT_FALSE(any_in_engine_folder(k_working));
    EXPECT_FALSE(any_in_engine_folder(k_vaults));
    {
        CKeyStoreDb db;
        ASSERT_EQ(db.OpenStore(app_.file("Tessfold.dat"), DatabaseKey(DbKeyFromFactor("因子"))), 0);
        for (const char* row : k_vaults) EXPECT_EQ(db.ExtractFile(row, enc("probe")), EXTRACT_OK) << row;
        fs::remove(enc("probe"));
    }

    ProgramRun second({"wrong", "pw"});
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.ui.login.login_messages, (std::vector<std::string>{"", "密码错误请重新输入..."}));
    EXPECT_TRUE(has_key("Alice"));
    EXPECT_TRUE(has_key("Bob"));
    EXPECT_TRUE(second.ui.boxes.Texts().empty());
}

TEST_F(StartupSequenceTest, ThreeWrongPasswordsEndTheStartAndTouchNoKeyring) {
    store_test_keys();
    const auto before = snapshot(app_.path());
    ProgramRun run({"a", "b", "c"});
    EXPECT_FALSE(run.Start());
    EXPECT_EQ(run.ui.statuses, std::vector<std::string>{"三次密码输入错误程序退出..."});
    EXPECT_TRUE(run.ui.window_visible);
    EXPECT_EQ(run.ui.pumps, std::vector<int>{1000});
    EXPECT_TRUE(run.sequence.DatabaseOpened());
    EXPECT_FALSE(run.sequence.KeyringsRestored());
    run.ShutDown();
    EXPECT_EQ(snapshot(app_.path()), before);
}

TEST_F(StartupSequenceTest, CancelledLoginEndsSilentlyAndTouchesNothing) {
    store_test_keys();
    const auto before = snapshot(app_.path());
    ProgramRun run({});
    EXPECT_FALSE(run.Start());
    EXPECT_TRUE(run.ui.statuses.empty());
    EXPECT_TRUE(run.ui.boxes.Texts().empty());
    run.ShutDown();
    EXPECT_TRUE(run.told.empty());
    EXPECT_EQ(snapshot(app_.path()), before);
}

// ZipAuth leaves the configuration file as soon as the database opens, also
// when the start then ends at the login; the next start hands it over once.
TEST_F(StartupSequenceTest, ZipPasswordLeavesTheFileEvenWhenTheLoginIsCancelled) {
    store_test_keys();
    ASSERT_TRUE(IniWrite("Database Settings", "ZipAuth", "zip 口令"));
    {
        ProgramRun cancelled({});
        EXPECT_FALSE(cancelled.Start());
        cancelled.ShutDown();
    }
    EXPECT_EQ(read_file(ConfigFilePath()).find("口令"), std::string::npos);
    ProgramRun run({"pw"});
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.sequence.TakeSignaturePassword(), "zip 口令");
    EXPECT_EQ(run.sequence.TakeSignaturePassword(), "");
    run.ShutDown();
}

TEST_F(StartupSequenceTest, FactorCancelledOnAFirstRunCreatesNothing) {
    const auto before = snapshot(app_.path());
    ProgramRun run({"pw"});
    EXPECT_FALSE(run.Start());
    EXPECT_TRUE(run.ui.statuses.empty());
    run.ShutDown();
    // The ini file may hold the defaults read; the database and the
    // keyrings are untouched.
    auto after = snapshot(app_.path());
    std::erase_if(after, [&](const auto& f) { return f.first.starts_with(app_.file("Tessfold.ini")); });
    EXPECT_EQ(after, before);
}

TEST_F(StartupSequenceTest, DatabaseUnderAnotherKeyIsMovedAsideKeepingOlderBackups) {
    store_test_keys();
    const std::string db = app_.file("Tessfold.dat");
    const std::string stored = read_file(db);
    write_file(db + ".bak", "an older backup");
    // A DBKey that does not fit the file, as after copying another
    // installation's database.
    ASSERT_TRUE(IniWrite("Database Settings", "DBKey", DbKeyFromFactor("别的因子")));

    ProgramRun run({"新密码"});
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(read_file(db + ".bak"), "an older backup");
    EXPECT_EQ(read_file(db + ".bak.1"), stored);
    const auto texts = run.ui.boxes.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(db + ".bak.1"), std::string::npos) << texts[0];
    // A new database: the login sets an initial password.
    EXPECT_EQ(run.ui.login.login_messages, std::vector<std::string>{"请设置系统初始密码..."});
}

TEST_F(StartupSequenceTest, DatabaseThatCannotBeReadFailsAndLeavesEveryFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    store_test_keys();
    // Another user may read the folder and the configuration, not the
    // database: a failure that is no wrong key.
    for (const auto& e : fs::recursive_directory_iterator(app_.path()))
        if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    ASSERT_EQ(chmod(app_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(app_.file("Tessfold.dat").c_str(), 0600), 0);
    const auto before = snapshot(app_.path());

    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        ProgramRun run({"pw"});
        const bool started = run.Start();
        run.ShutDown();
        const bool told = run.ui.statuses == std::vector<std::string>{"数据库打开错误程序退出..."};
        _exit(!started && told && !run.sequence.DatabaseOpened() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(snapshot(app_.path()), before);
}

TEST_F(StartupSequenceTest, InterruptedRunKeepsItsKeysThroughTheNextRuns) {
    store_test_keys();
    {
        ProgramRun crashed({"pw"});
        ASSERT_TRUE(crashed.Start());
        // A key arrives after the start-up's seal; then the run dies.
        const std::string carol = testsupport::foreign_public_key("Carol", "carol@example.org");
        ASSERT_EQ(testsupport::run_gpg1(app_.encrypt_dir(), {"--batch", "--import"}, carol), 0);
        ASSERT_TRUE(has_key("Carol"));
        crashed.Crash();
    }
    ASSERT_TRUE(file_exists(enc("vault.open")));
    {
        ProgramRun next({"pw"});
        ASSERT_TRUE(next.Start());
        EXPECT_TRUE(has_key("Carol"));
        EXPECT_TRUE(next.ui.boxes.Texts().empty());
        next.ShutDown();
        EXPECT_TRUE(next.told.empty());
    }
    EXPECT_FALSE(any_in_engine_folder(k_working));
    ProgramRun after({"pw"});
    ASSERT_TRUE(after.Start());
    EXPECT_TRUE(has_key("Carol"));
    EXPECT_TRUE(has_key("Alice"));
}

TEST_F(StartupSequenceTest, KeyringsThatCannotBeStoredStayOnDiskAndAreTold) {
    store_test_keys();
    ProgramRun run({"pw"});
    ASSERT_TRUE(run.Start());
    const auto working = read_file(enc("secring.gpg"));
    // The database can take no row: it was made read-only under the run.
    ASSERT_EQ(chmod(app_.file("Tessfold.dat").c_str(), 0400), 0);
    run.db.Database().ExecDML("pragma query_only = 1;");
    run.ShutDown();
    ASSERT_EQ(run.told.size(), 1u);
    EXPECT_NE(run.told[0].find("没有丢失"), std::string::npos);
    EXPECT_TRUE(any_in_engine_folder(k_vaults));
    EXPECT_FALSE(any_in_engine_folder(k_working));

    ASSERT_EQ(chmod(app_.file("Tessfold.dat").c_str(), 0600), 0);
    ProgramRun next({"pw"});
    ASSERT_TRUE(next.Start());
    EXPECT_EQ(read_file(enc("secring.gpg")), working);
}

// A killed engine's keyring lock naming a live process (here this one)
// would keep every engine run of the start-up waiting.
TEST_F(StartupSequenceTest, StaleEngineLockOfALiveProcessDoesNotStopTheStart) {
    store_test_keys();
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    char lock[64];
    std::snprintf(lock, sizeof lock, "%10d\n", static_cast<int>(getpid()));
    write_file(enc("pubring.gpg.lock"), lock + std::string(host.nodename) + "\n");
    ProgramRun run({"pw"});
    ASSERT_TRUE(run.Start());
    EXPECT_TRUE(run.ui.boxes.Texts().empty());
    EXPECT_TRUE(has_key("Alice"));
    EXPECT_FALSE(file_exists(enc("pubring.gpg.lock")));
}

// The stored copy of the secret keys cut in half: the user is told those
// keys are not restored and where the damaged copy is, never that nothing
// was lost; the run goes on.
TEST_F(StartupSequenceTest, DamagedStoredKeyringIsToldAsNotRestored) {
    store_test_keys();
    {
        CKeyStoreDb db;
        ASSERT_EQ(db.OpenStore(app_.file("Tessfold.dat"), DatabaseKey(DbKeyFromFactor("因子"))), 0);
        ASSERT_EQ(db.ExtractFile("ces.dat.emp", enc("row")), EXTRACT_OK);
        const std::string whole = read_file(enc("row"));
        write_file(enc("row"), whole.substr(0, whole.size() / 2));
        ASSERT_TRUE(db.StoreFile("ces.dat.emp", enc("row")));
        fs::remove(enc("row"));
    }
    ProgramRun run({"pw"});
    ASSERT_TRUE(run.Start());
    const auto texts = run.ui.boxes.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("私钥环"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(enc("ces.dat.emp.bad")), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("没有恢复"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find("没有丢失"), std::string::npos) << texts[0];
    EXPECT_TRUE(file_exists(enc("ces.dat.emp.bad")));
    EXPECT_TRUE(has_key("Alice"));
}

// A start-up that fails after the keyrings came out of the vault (here the
// engine is missing) still puts them back at its shut-down.
TEST_F(StartupSequenceTest, EngineMissingAfterTheRestoreEndsTheStartAndStoresTheKeyrings) {
    store_test_keys();
    fs::remove(enc("gpg"));
    {
        ProgramRun run({"pw"});
        EXPECT_FALSE(run.Start());
        EXPECT_EQ(run.ui.boxes.Texts(),
                  std::vector<std::string>{"缺少GPG引擎文件(Encrypt/gpg,\nEncrypt/gpg.conf)或文件有错漏,请检查!"});
        EXPECT_TRUE(run.sequence.KeyringsRestored());
        run.ShutDown();
        EXPECT_TRUE(run.told.empty());
    }
    EXPECT_FALSE(any_in_engine_folder(k_working));
    EXPECT_FALSE(any_in_engine_folder(k_vaults));
    fs::create_symlink("/usr/bin/gpg1", enc("gpg"));
    ProgramRun next({"pw"});
    ASSERT_TRUE(next.Start());
    EXPECT_TRUE(has_key("Alice"));
}

// A missing keyring (install check 20, 21 or 22) offers a first key while
// KeyGenFlag is 0 and stores the tip's box; with all keyrings, or the flag
// at 1, nothing is asked.
TEST_F(StartupSequenceTest, MissingKeyringOffersAFirstKeyUntilTheTipIsSwitchedOff) {
    const struct {
        const char* removed;  // nullptr: every keyring there
        const char* flag;
        bool dont_show_again;
        int tips;
        const char* flag_after;
    } cases[] = {
        {"secring.gpg", "0", true, 1, "1"},  {"pubring.gpg", "0", true, 1, "1"},
        {"trustdb.gpg", "0", false, 1, "0"}, {"secring.gpg", "1", true, 0, "1"},
        {nullptr, "0", true, 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed ? c.removed : "none");
        testsupport::TestAppDir app;
        if (c.removed) fs::remove(app.encrypt_dir() + "/" + c.removed);
        IniWrite("PgpSettings", "KeyGenFlag", c.flag);
        ProgramRun run({"pw"}, {"因子"});
        run.ui.key_gen.tip_dont_show_again = c.dont_show_again;
        ASSERT_TRUE(run.Start());
        EXPECT_EQ(run.ui.key_gen.tips, c.tips);
        EXPECT_EQ(run.ui.key_gen.choosers, 0);  // the tip was answered "否"
        EXPECT_EQ(ReadSetting("PgpSettings", "KeyGenFlag"), c.flag_after);
        EXPECT_EQ(run.ui.statuses, (std::vector<std::string>{"检查GPG引擎...", "初始化密钥Cache..."}));
        run.ShutDown();
    }
}

TEST_F(StartupFirstRunTest, CancelledFirstKeyEndsTheStart) {
    const struct {
        int mode;
        bool started;
    } cases[] = {{-1, false}, {k_gen_normal, false}, {k_gen_expert, false}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ProgramRun run({"pw"}, {"因子"});
        run.ui.key_gen.tip_yes = true;
        run.ui.key_gen.tip_dont_show_again = false;  // asked again on the next run
        run.ui.key_gen.mode = c.mode;  // the dialogs make no key
        EXPECT_EQ(run.Start(), c.started);
        EXPECT_EQ(run.ui.key_gen.choosers, 1);
        EXPECT_EQ(run.ui.key_gen.dialogs.size(), c.mode == k_gen_normal || c.mode == k_gen_expert ? 1u : 0u);
        std::vector<std::string> statuses{"检查GPG引擎...", "生成GPG密钥..."};
        if (c.started) statuses.push_back("初始化密钥Cache...");
        EXPECT_EQ(run.ui.statuses, statuses);
        EXPECT_TRUE(run.ui.boxes.Texts().empty());
        run.ShutDown();
        EXPECT_TRUE(run.told.empty());
    }
}

TEST_F(StartupFirstRunTest, GeneratedFirstKeyGoesIntoTheCacheAndIsStoredAtShutDown) {
    std::string fpr;
    {
        ProgramRun run({"pw"}, {"因子"});
        run.ui.key_gen.tip_yes = true;
        run.ui.key_gen.mode = k_gen_normal;
        run.ui.key_gen.generate = [&](int) {
            EXPECT_FALSE(run.ui.window_visible);  // the dialogs stand alone
            fpr = GenerateOnWorker(SmallKeyRequest("第一人", "first@example.cn"));
            return fpr;
        };
        ASSERT_TRUE(run.Start());
        ASSERT_EQ(fpr.size(), 40u);
        EXPECT_EQ(run.ui.statuses,
                  (std::vector<std::string>{"检查GPG引擎...", "生成GPG密钥...", "初始化密钥Cache..."}));
        EXPECT_EQ(run.ui.pumps, (std::vector<int>{500, 500, 500, 100}));
        engine_key* cached = nullptr;
        ASSERT_EQ(key_cache_find_keyid(run.caches->Secret(), fpr.substr(24).c_str(), 0, &cached), GPGME_No_Error);
        run.ShutDown();
        EXPECT_TRUE(run.told.empty());
    }
    ProgramRun next({"pw"});
    ASSERT_TRUE(next.Start());
    EXPECT_EQ(next.ui.key_gen.tips, 0);  // the keyrings are there now
    EXPECT_TRUE(has_key(fpr.c_str()));
}
