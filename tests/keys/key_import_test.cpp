// Key import from files and from the clipboard against the real engine,
// and against the fake one for results and failures it cannot show.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app_paths.h"
#include "crypt_file.h"
#include "engine_run.h"
#include "gpg2_keys.h"
#include "key_cache_build.h"
#include "key_fixture.h"
#include "key_import.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "memory_clipboard.h"
#include "packet_bytes.h"
#include "scripted_key_import_ui.h"
#include "scripted_prompter.h"
#include "util.h"

using namespace testsupport;
using keystest::ListedKeyIds;

namespace {

// Every file below a folder with its bytes.
std::vector<std::pair<std::string, std::string>> Tree(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.emplace_back(e.path().string(), read_file(e.path().string()));
    // Sorting by path makes two snapshots equal whatever order the iterator walked in. Only
    // regular files are kept, so folders and FIFOs are skipped.
    std::sort(files.begin(), files.end());
    return files;
}

class KeyImportTest : public keystest::KeyPageTest {
protected:
    // The importer shares the page logic and the same prompter, host and ui the checks read.
    // idle_limit is passed through unchanged: 60 here, 2 in the Engine::Fake variant.
    explicit KeyImportTest(Engine engine = Engine::Real, int idle_limit = 60)
        : KeyPageTest(engine), import(logic, prompter, host, ui, idle_limit) {}
    std::string Source(const std::string& name, const std::string& bytes) {
        const std::string path = sources.file(name);
        // Sources live in their own temp folder, apart from the application folder, and the path
        // returned is what the scripted ui hands to the import.
        write_file(path, bytes);
        return path;
    }

    ScriptedImportUi ui;
    CKeyImport import;
    TempDir sources;
};

class FakeKeyImportTest : public KeyImportTest {
protected:
    FakeKeyImportTest() : KeyImportTest(Engine::Fake, 2) {}
};

// A public key packet (v4, RSA) with a user id: enough for the count.
std::string TinyKey(int i) {
    // Only the user id text changes with i, so many calls give distinct packets for the count.
    return new_packet(6, std::string("\x04\x00\x00\x00\x01\x01\x01\x02", 8)) + new_packet(13, "k" + std::to_string(i));
}

}  // namespace

TEST_F(KeyImportTest, PlainFilesBinaryAndArmoredImportEveryKey) {
    Gpg2Keys gpg2;
    const std::string first = gpg2.gen("Rsa One <one@example.org>", "rsa1024", "sign,encr", "never");
    const std::string second = gpg2.gen("Rsa Two <two@example.org>", "rsa1024", "sign,encr", "never");
    const size_t before = ListedKeyIds().size();
    ui.files = {Source("two keys.gpg", gpg2.export_public()),
                Source("-armored \"key\".asc", foreign_public_key("Carol", "carol@example.org"))};
    import.ImportFiles();
    // rfind at 0 is a prefix test. The filter list must start with the plain key files, followed
    // by the encrypted .eky entry.
    EXPECT_EQ(ui.shown_filters.rfind("密钥文件(*.asc,*.gpg,*.pgp)|*.asc;*.gpg;*.pgp|加密密钥文件(*.eky)|*.eky|", 0), 0u);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{});
    const auto ids = ListedKeyIds();
    // One binary file holding two keys plus one armored file holding one key gives three more ids
    // and three more rows.
    EXPECT_EQ(ids.size(), before + 3);
    // substr(24) keeps the fingerprint's tail so it compares with the listing's 16-digit ids; 40
    // characters minus 24 leaves 16.
    EXPECT_NE(std::find(ids.begin(), ids.end(), first.substr(24)), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), second.substr(24)), ids.end());
    EXPECT_EQ(host.restarts, 1);  // reloaded with the engine restarted
    EXPECT_EQ(rows.rows.size(), before + 3);
    // The wait text is shown for the analysis and hidden last. The file name, with its spaces and
    // quotes, appears verbatim in the per-file message.
    EXPECT_EQ(host.waits.front(), "正在分析密钥文件,请稍侯...");
    EXPECT_EQ(host.waits.back(), "<hidden>");
    EXPECT_NE(std::find(host.waits.begin(), host.waits.end(), "导入密钥文件:" + ui.files[1] + "中的密钥数据."),
              host.waits.end());
}

TEST_F(KeyImportTest, GpgTwoRsaSecretKeysImportAndWork) {
    Gpg2Keys gpg2;
    const std::string fpr = gpg2.gen("Rsa Pair <pair@example.org>", "rsa1024", "sign,encr", "never");
    const size_t secrets = ListedKeyIds(true).size();
    ui.files = {Source("pair.gpg", gpg2.export_secret())};
    import.ImportFiles();
    const auto ids = ListedKeyIds(true);
    EXPECT_EQ(ids.size(), secrets + 1);
    EXPECT_NE(std::find(ids.begin(), ids.end(), fpr.substr(24)), ids.end());
    KeyEntry* entry = store.FindKey(fpr.substr(24));
    ASSERT_NE(entry, nullptr);
    // The store shows the imported entry as a pair, meaning its secret part came across.
    EXPECT_EQ(entry->type_text, "公钥/私钥对");

    // The engine signs and encrypts with it, and reads both back.
    EngineRun seal;
    seal.begin();
    seal.words({"--homedir", engine_home_dir().c_str(), "--always-trust", "-u", fpr.c_str(), "-r", fpr.c_str(),
                "--sign", "--encrypt"});
    seal.input("a message");
    seal.capture_output();
    // run() reports whether the engine could be run, and exit_code() reports the engine's own
    // result; both must succeed.
    ASSERT_EQ(seal.run(), GPGME_No_Error);
    ASSERT_EQ(seal.exit_code(), 0);
    EngineRun open;
    open.begin();
    open.words({"--homedir", engine_home_dir().c_str(), "--decrypt"});
    // The sealed output is fed to decryption, which must return the text and report both a good
    // signature and a successful decryption.
    open.input(seal.output());
    open.capture_output();
    ASSERT_EQ(open.run(), GPGME_No_Error);
    EXPECT_EQ(open.output(), "a message");
    EXPECT_TRUE(open.saw(STATUS_GOODSIG));
    EXPECT_TRUE(open.saw(STATUS_DECRYPTION_OKAY));
}

TEST_F(KeyImportTest, EncryptedKeyFilesOpenInMemoryOnly) {
    const std::string plain = Source("carol.asc", foreign_public_key("Carol", "carol@example.org"));
    const std::string dave = Source("dave.asc", foreign_public_key("Dave", "dave@example.org"));
    ASSERT_EQ(CCryptFile(plain, sources.file("carol.eky"), "pw").Encrypt(), CRYPT_OK);
    ASSERT_EQ(CCryptFile(dave, sources.file("dave.eky"), "pw").Encrypt(), CRYPT_OK);
    // With the plain originals gone, the only key data on disk sits inside the .eky files.
    std::filesystem::remove(plain);
    std::filesystem::remove(dave);
    const auto sources_before = Tree(sources.path());
    const size_t before = ListedKeyIds().size();

    // Wrong password for the first: nothing imported, the second not asked.
    ui.files = {sources.file("carol.eky"), sources.file("dave.eky")};
    // Filter 2 is the encrypted entry. A wrong first password stops the whole run, so only one
    // password is asked and the second file is never opened.
    ui.chosen_filter = 2;
    ui.passwords = {"wrong", "pw"};
    import.ImportFiles();
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"加密密钥文件解密错误,处理中断!"});
    // A request reads as title|prompt, with the file path inside the prompt.
    EXPECT_EQ(ui.asked, std::vector<std::string>{"请输入解密密码|请输入文件" + ui.files[0] + "解密密码"});
    EXPECT_EQ(ListedKeyIds().size(), before);

    // Right passwords, filter 3: both imported.
    ui.chosen_filter = 3;
    ui.passwords = {"pw", "pw"};
    import.ImportFiles();
    EXPECT_EQ(ListedKeyIds().size(), before + 2);
    // "返回" stops before anything.
    ui.passwords.clear();
    import.ImportFiles();
    // Four prompts in all: one in the first run, two in the second, and the cancelled one in the
    // third.
    EXPECT_EQ(ui.asked.size(), 4u);

    // No plain key file anywhere: not beside the sources, not in the
    // application folder.
    EXPECT_EQ(Tree(sources.path()), sources_before);
    // Every file in the application folder must be free of temp names and armor text. Only the
    // engine program is exempt.
    for (const auto& [path, bytes] : Tree(run.app.path())) {
        if (path == run.enc("gpg")) continue;  // the engine program knows the armor line
        EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
        EXPECT_EQ(bytes.find("BEGIN PGP PUBLIC KEY BLOCK"), std::string::npos) << path;
    }
}

TEST_F(KeyImportTest, UnreadableFilesStopTheImport) {
    const std::string carol = Source("carol.asc", foreign_public_key("Carol", "carol@example.org"));
    // The first file fails in three ways: a plain file under the encrypted filter, a missing path,
    // and one byte past 16 MiB (16 << 20 = 16777216, so 16777217 bytes). A readable key follows
    // each one to show nothing after the failure gets imported.
    const struct {
        const char* name;
        std::string file;
        int filter;
        const char* message;
    } cases[] = {
        {"filter 2 on a plain file", carol, 2, "加密密钥文件解密错误,处理中断!"},
        {"missing", sources.file("missing.asc"), 1, "密钥文件数据错误,处理中断."},
        {"over 16 MiB", Source("big.asc", std::string((16u << 20) + 1, 'x')), 1, "密钥文件数据错误,处理中断."},
    };
    const size_t before = ListedKeyIds().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.Clear();
        ui.files = {c.file, carol};
        ui.chosen_filter = c.filter;
        ui.passwords = {"pw", "pw"};
        import.ImportFiles();
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(ListedKeyIds().size(), before);  // the file after it was not read
    }
    ui.files.clear();
    // An overlong selection shows its own message, and no file is read.
    ui.selection_too_long = true;
    prompter.Clear();
    import.ImportFiles();
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"导入的文件太多"});
}

TEST_F(KeyImportTest, FifosAreRefusedUnopened) {
    const std::string fifo = sources.file("keys.asc");
    // A named pipe under a key file's name. Opening it for reading would block until a writer
    // came.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string carol = Source("carol.asc", foreign_public_key("Carol", "carol@example.org"));
    const size_t before = ListedKeyIds().size();
    for (const auto& [filter, message] :
         {std::pair{1, "密钥文件数据错误,处理中断."}, std::pair{2, "加密密钥文件解密错误,处理中断!"}}) {
        SCOPED_TRACE(filter);
        prompter.Clear();
        ui.files = {fifo, carol};
        ui.chosen_filter = filter;
        ui.passwords = {"pw", "pw"};
        // A writer can open the FIFO only while a reader holds it open:
        // whoever does is let go at once, and the test tells.
        std::atomic<bool> done{false}, opened{false};
        std::thread writer([&] {
            while (!done) {
                // A nonblocking write open of a FIFO fails unless a reader holds it open, so any
                // success means the import opened the pipe. The 5 ms loop keeps polling for the
                // whole import.
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd != -1) {
                    opened = true;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        import.ImportFiles();
        // done is set only after ImportFiles returns, so the writer watches the entire import.
        done = true;
        writer.join();
        EXPECT_FALSE(opened);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{message});
        EXPECT_EQ(ListedKeyIds().size(), before);
    }
}

TEST_F(KeyImportTest, EllipticCurveKeysAreRefusedWholeOthersImport) {
    Gpg2Keys gpg2;
    const std::string ecc = gpg2.gen("Curve Key <curve@example.org>", "ed25519", "sign", "never");
    // A curve encryption subkey goes onto the curve key, and an RSA key is generated next, so one
    // secret export carries both.
    gpg2.add(ecc, "cv25519", "encr", "never");
    const std::string rsa = gpg2.gen("Rsa Key <rsa@example.org>", "rsa1024", "sign,encr", "never");
    const auto pub = ListedKeyIds(), sec = ListedKeyIds(true);
    ui.files = {Source("both.gpg", gpg2.export_secret())};
    import.ImportFiles();
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_NE(prompter.Texts()[0].find("不支持"), std::string::npos);
    EXPECT_NE(prompter.Texts()[0].find("Curve Key"), std::string::npos);
    auto expected_sec = sec;
    expected_sec.push_back(rsa.substr(24));
    auto now_sec = ListedKeyIds(true);
    // Both lists are sorted because listing order is not assumed. The secret ring gains exactly
    // the RSA key.
    std::sort(expected_sec.begin(), expected_sec.end());
    std::sort(now_sec.begin(), now_sec.end());
    EXPECT_EQ(now_sec, expected_sec);  // no broken entry of the curve key
    // The public ring also gains only one key, so the refused curve key is in neither ring.
    EXPECT_EQ(ListedKeyIds().size(), pub.size() + 1);
}

TEST_F(KeyImportTest, EngineBrokenMidwayLeavesTheKeyringsAsTheyWere) {
    // The engine writes the keys, then dies or cannot write its ring.
    for (const char* then : {"kill -9 $$", "echo 'gpg: error writing keyring: file write error' >&2; exit 2"}) {
        SCOPED_TRACE(then);
        const std::string gpg = run.app.encrypt_dir() + "/gpg";
        std::filesystem::remove(gpg);
        // The wrapper pads $* with spaces so --import matches only as a whole word. For an import
        // it runs gpg1 and then either kills itself or prints a ring write error and exits 2.
        // Every other call execs gpg1 unchanged.
        write_file(gpg, std::string("#!/bin/sh\ncase \" $* \" in *\" --import \"*) /usr/bin/gpg1 \"$@\"; ") + then +
                            ";; esac\nexec /usr/bin/gpg1 \"$@\"\n");
        chmod(gpg.c_str(), 0700);
        // The reload after the import rewrites the rings' caches: their
        // keys are compared, not their bytes.
        const auto pub = ListedKeyIds(), sec = ListedKeyIds(true);
        prompter.Clear();
        ui.files = {Source("carol.asc", foreign_public_key("Carol", "carol@example.org")),
                    Source("dave.asc", foreign_public_key("Dave", "dave@example.org"))};
        import.ImportFiles();
        ASSERT_EQ(prompter.Texts().size(), 1u);
        // Exactly one message, saying the rings were restored, and both listings match the ones
        // taken before.
        EXPECT_NE(prompter.Texts()[0].find("密钥环已恢复原状"), std::string::npos);
        EXPECT_EQ(ListedKeyIds(), pub);
        EXPECT_EQ(ListedKeyIds(true), sec);
    }
}

TEST_F(KeyImportTest, UserIdsThatReadLikeWriteErrorsImport) {
    // The engine quotes user ids in its per-key lines; only its own error
    // lines tell of a ring it could not write.
    Gpg2Keys gpg2;
    const std::string odd = gpg2.gen("write error <x@y>", "rsa1024", "sign,encr", "never");
    // A quote plus ring-error words in a user id; the import must not take this text for an error
    // line of the engine.
    const std::string quoted = gpg2.gen("No space left\" error renaming <q@y>", "rsa1024", "sign,encr", "never");
    const std::string plain = gpg2.gen("Plain <plain@example.org>", "rsa1024", "sign,encr", "never");
    const size_t before = ListedKeyIds().size();
    ui.files = {Source("three.gpg", gpg2.export_public())};
    import.ImportFiles();
    // No message at all, and all three keys are listed.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{});
    const auto ids = ListedKeyIds();
    EXPECT_EQ(ids.size(), before + 3);
    for (const std::string& fpr : {odd, quoted, plain})
        EXPECT_NE(std::find(ids.begin(), ids.end(), fpr.substr(24)), ids.end()) << fpr;
}

TEST_F(KeyImportTest, ClipboardImportsAnArmoredBlock) {
    const std::string carol = foreign_public_key("Carol", "carol@example.org");
    // The armored block sits between other text, so the import has to find its begin and end lines
    // on its own.
    MemoryClipboard clip("Some words before\n" + carol + "and after\n");
    const size_t before = ListedKeyIds().size();
    EXPECT_TRUE(import.ImportClipboard());
    EXPECT_EQ(ListedKeyIds().size(), before + 1);
    // Clipboard import reloads the rows without restarting the engine, unlike the file import.
    EXPECT_EQ(host.restarts, 0);
    EXPECT_EQ(rows.rows.size(), before + 1);
    // The same key again: already there counts as success.
    EXPECT_TRUE(import.ImportClipboard());
    EXPECT_TRUE(prompter.Shown().empty());
    // The second import also leaves an empty status text.
    EXPECT_EQ(host.statuses.back(), "");
}

TEST_F(FakeKeyImportTest, ClipboardFailuresSayInvalidData) {
    const struct {
        const char* name;
        const char* clipboard;
        const char* script;
        size_t runs;
    } cases[] = {
        {"no end line", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nabc\n", "exit 0\n", 0},
        {"nothing imported",
         "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nabc\n-----END PGP PUBLIC KEY BLOCK-----\n",
         "status IMPORT_RES 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nexit 2\n", 1},
    };
    // Without an end line the engine never runs (0 runs). With an all-zero import result and exit
    // 2 it runs once. Both cases show the same message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own FakeEngine, so runs() counts only that case's calls.
        FakeEngine fake(c.script);
        MemoryClipboard clip(c.clipboard);
        prompter.Clear();
        EXPECT_FALSE(import.ImportClipboard());
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"无效的剪贴板数据."});
        EXPECT_EQ(fake.runs().size(), c.runs);
    }
}

TEST_F(FakeKeyImportTest, ManyKeysShowProgressWhileTheWindowLives) {
    std::string keys, script;
    for (int i = 0; i < 1000; ++i) {
        keys += TinyKey(i);
        // 36 A's followed by a number from 1000 to 1999 make each key id 40 characters long and
        // distinct.
        script += "status IMPORT_OK 1 " + std::string(36, 'A') + std::to_string(1000 + i) + "\n";
        // The pause after the 500th line and the one before the result give the import time to
        // report 500/1000, which is 50 percent, and later 100.
        if (i == 499) script += "sleep 400\n";
    }
    script += "sleep 400\nstatus IMPORT_RES 1000 0 1000 0 0 0 0 0 0 0 0 0 0 0\nexit 0\n";
    FakeEngine fake(script);
    ui.files = {Source("many.gpg", keys)};
    import.ImportFiles();
    EXPECT_TRUE(prompter.Shown().empty());
    EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), "正在导入密钥:500/1000"), host.statuses.end());
    EXPECT_NE(std::find(host.progress.begin(), host.progress.end(), 50), host.progress.end());
    EXPECT_NE(std::find(host.progress.begin(), host.progress.end(), 100), host.progress.end());
}

TEST_F(KeyImportTest, ApplicationEndingMidwayStopsAndPutsTheRingsBack) {
    // The engine writes the keys, then never ends by itself.
    const std::string gpg = run.app.encrypt_dir() + "/gpg";
    std::filesystem::remove(gpg);
    // On --import the wrapper runs gpg1 and then sleeps 1000 seconds instead of exiting. Every
    // other call execs gpg1.
    write_file(gpg, "#!/bin/sh\ncase \" $* \" in *\" --import \"*) /usr/bin/gpg1 \"$@\"; exec sleep 1000;; esac\n"
                    "exec /usr/bin/gpg1 \"$@\"\n");
    chmod(gpg.c_str(), 0700);
    // Listing may rewrite the ring's trust packets: it comes first.
    const auto pub = ListedKeyIds(), sec = ListedKeyIds(true);
    const std::string pubring = engine_home_dir() + "/pubring.gpg";
    const std::string ring = read_file(pubring);
    // The application is asked to end once the engine has written the ring.
    host.running = [&] { return read_file(pubring) == ring; };
    // A separate importer with idle limit 600, over the same logic, prompter, host and ui.
    CKeyImport patient(logic, prompter, host, ui, 600);
    ui.files = {Source("carol.asc", foreign_public_key("Carol", "carol@example.org")),
                Source("dave.asc", foreign_public_key("Dave", "dave@example.org"))};
    patient.ImportFiles();
    // Reset because the callback captures locals of this test.
    host.running = nullptr;
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{});
    EXPECT_EQ(host.restarts, 0);  // no list reload with the application ending
    // The ring's bytes match those from before the import: the write was undone, with no message
    // and no reload.
    EXPECT_EQ(read_file(pubring), ring);
    EXPECT_EQ(ListedKeyIds(), pub);
    EXPECT_EQ(ListedKeyIds(true), sec);
}

TEST_F(KeyImportTest, FullDiskLeavesTheKeyringsAsTheyWere) {
    Gpg2Keys gpg2;
    for (int i = 0; i < 6; ++i) gpg2.gen("Many " + std::to_string(i) + " <many@example.org>", "rsa1024", "sign,encr", "never");
    ui.files = {Source("six.gpg", gpg2.export_public())};
    // The engine folder is swapped for a 512 KiB tmpfs copy only after the source file is written
    // elsewhere. The test is skipped where no mount is possible.
    keystest::SmallEngineDisk disk(run.app.encrypt_dir());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const auto pub = ListedKeyIds(), sec = ListedKeyIds(true);
    bool failed = false;
    // Free space tried: 2, 4, 6 and 8 KiB (2u << 10 = 2048). Each round that runs short must leave
    // both listings unchanged and show a message. A round where all six keys land ends the loop.
    for (size_t left : {2u << 10, 4u << 10, 6u << 10, 8u << 10}) {
        SCOPED_TRACE(left);
        disk.LeaveFree(left);
        prompter.Clear();
        import.ImportFiles();
        if (ListedKeyIds().size() == pub.size() + 6) break;  // it fitted after all
        failed = true;
        EXPECT_EQ(ListedKeyIds(), pub);  // never some of the keys, never a cut ring
        EXPECT_EQ(ListedKeyIds(true), sec);
        EXPECT_FALSE(prompter.Shown().empty());
    }
    // At least one round must have run short of space, or nothing was proven.
    EXPECT_TRUE(failed);
}
