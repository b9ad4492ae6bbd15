// The import runner's engine run and the result rules, with the fake
// engine where the engine's words or its failures matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "import_runner.h"
#include "key_block_scan.h"
#include "memory_clipboard.h"
#include "test_support.h"
#include "util.h"

using namespace testsupport;

TEST(ImportRules, SplitStatusLinesTakesOnlyStatusLines) {
    std::string text = "gpg: key 1: public key imported\n[GNUPG:] IMPORT_OK 1 AB\r\ngpg: Total\n"
                       "[GNUPG:] IMPORT_RES 1 0 1 0 0 0 0 0 0 0 0 0 0 0\n x [GNUPG:] not at the start\n";
    EXPECT_EQ(SplitStatusLines(text), "[GNUPG:] IMPORT_OK 1 AB\r\n[GNUPG:] IMPORT_RES 1 0 1 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(text, "gpg: key 1: public key imported\ngpg: Total\n x [GNUPG:] not at the start\n");
    std::string none = "gpg: nothing";
    EXPECT_EQ(SplitStatusLines(none), "");
    EXPECT_EQ(none, "gpg: nothing");
}

TEST(ImportRules, ParseImportResultWantsSomethingImportedOrPresent) {
    const struct {
        const char* status;
        bool expected;
    } cases[] = {
        {"[GNUPG:] IMPORT_RES 1 0 1 0 0 0 0 0 0 0 0 0 0 0", true},     // imported
        {"[GNUPG:] IMPORT_RES 1 0 0 0 1 0 0 0 0 0 0 0 0 0", true},     // unchanged: already there
        {"[GNUPG:] IMPORT_RES 1 0 0 0 0 0 0 0 1 0 0 0 0", true},       // thirteen numbers, a revocation
        {"[GNUPG:] IMPORT_RES 0 0 0 0 0 0 0 0 0 0 0 0 0 0", false},    // all zero
        {"[GNUPG:] IMPORT_RES 1 1 0 0 0 0 0 0 0 1 1 0 0 0", false},    // only secret counts and "no user id"
        {"[GNUPG:] IMPORT_RES 1 0 1 0 0 0 0 0", false},                // too few numbers
        {"[GNUPG:] IMPORT_OK 1 AB\r\n[GNUPG:] NODATA 1", false},       // no result line
        {"[GNUPG:] NODATA 1\r\n[GNUPG:] IMPORT_RES 1 0 0 0 0 3 0 0 0 0 0 0 0 0", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseImportResult(c.status), c.expected) << c.status;
}

TEST(ImportRules, ClipboardBlockNeedsBothArmorLines) {
    {
        MemoryClipboard clip("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nabc\n");
        bool could_open = false;
        EXPECT_EQ(ReadClipboardKeyBlock(&could_open), "");
        EXPECT_TRUE(could_open);
    }
    {
        const std::string whole = "x\n-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nabc\n-----END PGP PUBLIC KEY BLOCK-----\n";
        MemoryClipboard clip(whole);
        EXPECT_EQ(ReadClipboardKeyBlock(), whole);
    }
    {
        MemoryClipboard clip("", GPGME_Clip_Open);
        bool could_open = true;
        EXPECT_EQ(ReadClipboardKeyBlock(&could_open), "");
        EXPECT_FALSE(could_open);
    }
}

TEST(ImportRunnerFake, InputGoesWholeOnStandardInputAsOneWordEach) {
    TestAppDir app(Engine::Fake);
    FakeEngine fake("cat\nstatus IMPORT_RES 1 0 1 0 0 0 0 0 0 0 0 0 0 0\nlogger gpg: done\nexit 0\n");
    std::string input("\x99\x00\x0d key\0bytes", 14);
    input += std::string(300000, '\0');  // beyond any pipe's buffer
    CImportRunner runner;
    std::string output, status, log;
    std::vector<std::string> seen;
    runner.SetStatusObserver([&](const std::string& line) { seen.push_back(line); });
    EXPECT_EQ(runner.Import(input, output, status, log), input);
    EXPECT_EQ(output, input);
    EXPECT_EQ(status, "[GNUPG:] IMPORT_RES 1 0 1 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(seen, std::vector<std::string>{status});
    EXPECT_NE(log.find("gpg: done"), std::string::npos);
    EXPECT_FALSE(runner.Broken());
    const std::vector<std::string> argv = fake.last_argv();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.back(), "--import");
    // One status descriptor: the engine cannot take a second.
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--status-fd"), 1);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--batch"), argv.end());
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--homedir"), argv.end());
}

TEST(ImportRunnerFake, EngineThatCannotStartGivesTheMessage) {
    TestAppDir app(Engine::Fake);
    std::filesystem::remove(app.encrypt_dir() + "/gpg");
    CImportRunner runner;
    std::string output = "x", status = "x", log = "x";
    EXPECT_EQ(runner.Import("keys", output, status, log), "进程启动失败不能导入密钥.");
    EXPECT_TRUE(output.empty() && status.empty() && log.empty());
}

TEST(ImportRunnerFake, KilledSilentOrCancelledEnginesAreBrokenRuns) {
    TestAppDir app(Engine::Fake);
    const struct {
        const char* name;
        const char* script;
        bool cancel;
    } cases[] = {
        {"killed", "status IMPORT_OK 1 AB\nexit 137\n", false},  // as after SIGKILL
        {"silent", "hang\n", false},
        {"cancelled", "chatter IMPORT_OK 1 AB\n", true},
        {"exit 2 (some keys refused) is no break", "status IMPORT_RES 1 1 0 0 0 0 0 0 0 0 0 0 0 0\nexit 2\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake(c.script);
        CImportRunner runner(1);
        if (c.cancel) runner.SetStatusObserver([&](const std::string&) { runner.Cancel(); });
        std::string output, status, log;
        runner.Import("keys", output, status, log);
        EXPECT_EQ(runner.Broken(), std::string(c.name).find("no break") == std::string::npos);
    }
}

TEST(KeyBlockScan, LeavesOutEllipticCurveKeysWhole) {
    // Public key packets (new format): v4, time, algorithm, a little body.
    const auto key = [](char algo) { return std::string("\xc6\x08\x04\x00\x00\x00\x01", 7) + algo + "\x01\x02"; };
    const auto uid = [](const std::string& text) { return std::string("\xcd", 1) + char(text.size()) + text; };
    const std::string sig("\xc2\x03\x04\x10\x01", 5);
    const std::string rsa = key(1) + uid("Rsa <r@x>") + sig;
    const std::string ecc = key(22) + uid("Ecc <e@x>") + sig + std::string("\xce\x08\x04\x00\x00\x00\x01\x12\x01\x02", 10);
    const std::string dsa = key(17) + uid("Dsa <d@x>") + sig;
    const KeyBlockScan scan = ScanKeyBlocks(rsa + ecc + dsa);
    EXPECT_EQ(scan.keys, rsa + dsa);
    EXPECT_EQ(scan.count, 2);
    EXPECT_EQ(scan.unsupported, std::vector<std::string>{"Ecc <e@x>"});

    // Data it does not understand goes to the engine as it is.
    const std::string cut = rsa.substr(0, rsa.size() - 2);
    const KeyBlockScan garbage = ScanKeyBlocks(cut);
    EXPECT_EQ(garbage.keys, cut);
    EXPECT_EQ(garbage.count, 0);
}
