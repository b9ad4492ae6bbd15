// The import runner's engine run and the result rules, with the fake
// engine where the engine's words or its failures matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "import_runner.h"
#include "key_block_scan.h"
#include "memory_clipboard.h"
#include "packet.h"
#include "packet_bytes.h"
#include "test_support.h"
#include "util.h"

using namespace testsupport;


TEST(ImportRules, ParseImportResultWantsSomethingImportedOrPresent) {
    const struct {
        const char* status;
        bool expected;
    } cases[] = {
        {"1 0 1 0 0 0 0 0 0 0 0 0 0 0", true},     // imported
        {"1 0 0 0 1 0 0 0 0 0 0 0 0 0", true},     // unchanged: already there
        {"1 0 0 0 0 0 0 0 1 0 0 0 0", true},       // thirteen numbers, a revocation
        {"1 0 0 0 0 3 0 0 0 0 0 0 0 0", true},     // new signatures
        {"0 0 0 0 0 0 0 0 0 0 0 0 0 0", false},    // all zero
        {"1 1 0 0 0 0 0 0 0 1 1 0 0 0", false},    // only secret counts and "no user id"
        {"1 0 1 0 0 0 0 0", false},                // too few numbers
        {"1 0 1 0 0 0 x 0 0 0 0 0 0 0", false},    // not a number
        {"", false},                               // no result line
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
    FakeEngine fake("cat\nstatus IMPORT_OK 1 AB\nstatus IMPORT_OK 17 CD\nstatus IMPORT_OK 1 CD\n"
                    "status IMPORT_RES 1 0 1 0 0 0 0 0 0 0 0 0 0 0\nlogger gpg: done\nexit 0\n");
    std::string input("\x99\x00\x0d key\0bytes", 14);
    input += std::string(300000, '\0');  // beyond any pipe's buffer
    CImportRunner runner;
    std::string log;
    EXPECT_EQ(runner.Import(input, log), input);
    EXPECT_EQ(runner.ImportResult(), "1 0 1 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(runner.KeysDone(), 2);  // a secret key and its public part once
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
    std::string log = "x";
    EXPECT_EQ(runner.Import("keys", log), "进程启动失败不能导入密钥.");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(runner.ImportResult(), "");
    EXPECT_FALSE(runner.Broken());
}

TEST(ImportRunnerFake, KilledSilentOrCancelledEnginesAreBrokenRuns) {
    TestAppDir app(Engine::Fake);
    enum class Cancel { no, on_first_key, before_start };
    const struct {
        const char* name;
        const char* script;
        Cancel cancel;
        int idle_limit;
    } cases[] = {
        {"killed", "status IMPORT_OK 1 AB\nexit 137\n", Cancel::no, 1},  // as after SIGKILL
        {"silent", "hang\n", Cancel::no, 1},
        {"talking keeps it alive", "status IMPORT_OK 1 A\nsleep 700\nstatus IMPORT_OK 1 B\nsleep 700\nexit 0\n", Cancel::no, 1},
        {"cancelled", "chatter IMPORT_OK 1 AB\n", Cancel::on_first_key, 600},
        {"cancelled before it started", "hang\n", Cancel::before_start, 600},
        {"exit 2 (some keys refused) is no break", "status IMPORT_RES 1 1 0 0 0 0 0 0 0 0 0 0 0 0\nexit 2\n", Cancel::no, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake(c.script);
        CImportRunner runner(c.idle_limit);
        if (c.cancel == Cancel::before_start) runner.Cancel();
        std::atomic<bool> over{false};
        std::thread canceller([&] {
            while (c.cancel == Cancel::on_first_key && !over && runner.KeysDone() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (c.cancel == Cancel::on_first_key) runner.Cancel();
        });
        std::string log;
        runner.Import("keys", log);
        over = true;
        canceller.join();
        const std::string name = c.name;
        EXPECT_EQ(runner.Broken(), name.find("no break") == std::string::npos && name.find("alive") == std::string::npos);
    }
}

TEST(KeyBlockScan, LeavesOutEllipticCurveKeysWhole) {
    // Public key packets: v4, time, algorithm, a little body.
    const auto key = [](int tag, char algo) { return new_packet(tag, std::string("\x04\x00\x00\x00\x01", 5) + algo + "\x01\x02"); };
    const auto uid = [](const std::string& text) { return new_packet(PGP_USER_ID, text); };
    const std::string sig = new_packet(PGP_SIGNATURE, std::string("\x04\x10\x01", 3));
    const std::string rsa = key(PGP_PUBLIC_KEY, 1) + uid("Rsa <r@x>") + sig;
    const std::string ecc = key(PGP_PUBLIC_KEY, 22) + uid("Ecc <e@x>") + sig + key(PGP_PUBLIC_SUBKEY, 18);
    const std::string dsa = old_packet(PGP_PUBLIC_KEY, std::string("\x04\x00\x00\x00\x01\x11\x01\x02", 8), 1) +
                            uid("Dsa <d@x>") + sig;
    const std::string garbage("\x01\x02\x03", 3);
    const struct {
        const char* name;
        std::string input, keys;
        int count;
        std::vector<std::string> unsupported;
    } cases[] = {
        {"mixed", rsa + ecc + dsa, rsa + dsa, 2, {"Ecc <e@x>"}},
        // The engine reads what it can of trailing bytes; the curve key
        // before them is still left out.
        {"trailing bytes", ecc + rsa + garbage, rsa + garbage, 1, {"Ecc <e@x>"}},
        {"trailing bytes in a left-out block", rsa + ecc + garbage, rsa, 1, {"Ecc <e@x>"}},
        // Data it does not understand goes to the engine as it is.
        {"not packets", garbage + rsa, garbage + rsa, 0, {}},
        {"first packet cut", rsa.substr(0, 5), rsa.substr(0, 5), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyBlockScan scan = ScanKeyBlocks(c.input);
        EXPECT_EQ(scan.keys, c.keys);
        EXPECT_EQ(scan.count, c.count);
        EXPECT_EQ(scan.unsupported, c.unsupported);
    }
}
