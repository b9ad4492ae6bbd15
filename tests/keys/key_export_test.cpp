// Key export and backup against the real engine: what the files hold is
// checked by importing them into a fresh home; the fake engine fails runs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "app_paths.h"
#include "child_run.h"
#include "crypt_file.h"
#include "delete.h"
#include "key_cache_build.h"
#include "key_export.h"
#include "key_fixture.h"
#include "key_import.h"
#include "key_page_logic.h"
#include "key_store.h"
#include "key_texts.h"
#include "memory_clipboard.h"
#include "scripted_key_import_ui.h"
#include "scripted_prompter.h"
#include "util.h"

using namespace testsupport;

namespace {

class ScriptedExportUi : public ExportUi {
public:
    std::optional<SaveChoice> AskSaveFile(const std::string& default_name) override {
        proposed.push_back(default_name);
        if (choices.empty()) return std::nullopt;
        SaveChoice c = choices.front();
        choices.pop_front();
        return c;
    }
    std::optional<std::string> AskPassword(const std::string& prompt) override {
        prompts.push_back(prompt);
        return password;
    }
    std::deque<SaveChoice> choices;
    std::optional<std::string> password;
    std::vector<std::string> proposed, prompts;
};

// gpg1 in a fresh home of its own (what an export gives another machine),
// or in engine_home, with a folder for its files.
class FreshHome {
public:
    explicit FreshHome(std::string engine_home = {})
        : homedir(engine_home.empty() ? home.path() : std::move(engine_home)) {}
    ending run(std::vector<std::string> words, std::string* output = nullptr) {
        words.insert(words.begin(), {"/usr/bin/gpg1", "--homedir", homedir, "--batch", "--no-tty", "--yes",
                                     "--trust-model", "always"});
        return spawn_and_wait(words, {}, output);
    }
    // The imported key pair (without a passphrase) signs and decrypts.
    void ExpectSignsAndDecrypts(const std::string& key_id) {
        SCOPED_TRACE(key_id);
        write_file(home.file("msg"), "hello");
        EXPECT_EQ(run({"-u", key_id, "--output", home.file("msg.sig"), "--sign", home.file("msg")}).exit_code, 0);
        EXPECT_EQ(run({"--verify", home.file("msg.sig")}).exit_code, 0);
        EXPECT_EQ(run({"-r", key_id, "--output", home.file("msg.gpg"), "--encrypt", home.file("msg")}).exit_code, 0);
        EXPECT_EQ(run({"--output", home.file("back"), "--decrypt", home.file("msg.gpg")}).exit_code, 0);
        EXPECT_EQ(read_file(home.file("back")), "hello");
    }
    // The 16-digit key ids of the public (or secret) keys.
    std::vector<std::string> key_ids(bool secret) {
        std::string listing;
        run({"--with-colons", secret ? "--list-secret-keys" : "--list-keys"}, &listing);
        std::vector<std::string> ids;
        size_t at = 0;
        const std::string head = secret ? "sec:" : "pub:";
        while ((at = listing.find(head, at)) != std::string::npos) {
            size_t field = at;
            for (int i = 0; i < 4; ++i) field = listing.find(':', field) + 1;
            ids.push_back(listing.substr(field, 16));
            ++at;
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    TempDir home;
    const std::string homedir;
};

class KeyExportTest : public keystest::KeyPageTest {
protected:
    explicit KeyExportTest(Engine engine = Engine::Real)
        : keystest::KeyPageTest(engine), exporter(logic, store, prompter, host, ui) {}
    void SetUp() override {
        keystest::KeyPageTest::SetUp();
        logic.InitialLoad();
        host.statuses.clear();
    }
    KeyEntry* Row(const std::string& uid_part) {
        for (KeyEntry* e : rows.rows)
            if (e->user_id.find(uid_part) != std::string::npos) return e;
        return nullptr;
    }
    std::vector<std::string> AllIds() {
        std::vector<std::string> ids;
        for (KeyEntry* e : rows.rows) ids.push_back(e->key_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    void Choose(const std::string& path, int filter) { ui.choices.push_back({path, filter}); }
    static mode_t Mode(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    bool Told(const std::string& part) {
        for (const std::string& t : prompter.Texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

    ScriptedExportUi ui;
    CKeyExport exporter;
    TempDir out;
};

}  // namespace

TEST(KeyExportNames, DefaultNamesAndTheExtensionRule) {
    KeyEntry one;
    one.key_id = "0123456789ABCDEF";
    KeyEntry two = one;
    const struct {
        std::vector<KeyEntry*> keys;
        int mode;
        const char* base;
        const char* name;
    } names[] = {
        {{&one}, EXPORT_PUBLIC, "", "0x89ABCDEF"},
        {{&one, &two}, EXPORT_PUBLIC, "", "Exported_GPG_Keys"},
        {{&one}, EXPORT_SECRET, "", "0x89ABCDEF.sec"},
        {{&one, &two}, EXPORT_SECRET, "", "Exported_GPG_Keys.sec"},
        {{&one}, EXPORT_PAIRS, "", "0x89ABCDEF.sec"},
        {{}, EXPORT_BACKUP, "", "Exported_GPG_Keys.psk"},
        {{&one}, EXPORT_BACKUP, "朋友", "朋友.psk"},
    };
    for (const auto& n : names) EXPECT_EQ(ExportDefaultName(n.keys, n.mode, n.base), n.name) << n.name;

    const struct {
        const char* chosen;
        int filter;
        const char* written;
    } paths[] = {
        {"/d/0x89ABCDEF", FILTER_ASC, "/d/0x89ABCDEF.asc"},
        {"/d/Exported_GPG_Keys.sec", FILTER_ASC, "/d/Exported_GPG_Keys.sec.asc"},
        {"/d/k.psk", FILTER_GPG, "/d/k.psk.gpg"},
        {"/d/k", FILTER_TXT, "/d/k.txt"},
        {"/d/k", FILTER_EKY, "/d/k.eky"},
        {"/d/k.eky", FILTER_EKY, "/d/k.eky.eky"},
        {"/d/k.ASC", FILTER_EKY, "/d/k.ASC"},
        {"/d/k.Gpg", FILTER_ASC, "/d/k.Gpg"},
        {"/d/k.txt", FILTER_GPG, "/d/k.txt"},
        {"/d/k", FILTER_ALL, "/d/k"},
        {"/d/k.sec", FILTER_ALL, "/d/k.sec"},
        {"asc", FILTER_ASC, "asc.asc"},
    };
    for (const auto& p : paths) EXPECT_EQ(ExportTargetPath(p.chosen, p.filter), p.written) << p.chosen;
}

TEST_F(KeyExportTest, PublicKeysGoOutAsOneArmoredExportWithTheComment) {
    Choose(out.file("keys"), FILTER_ASC);
    exporter.ExportPublicKeys(rows.rows);
    ASSERT_EQ(ui.proposed, std::vector<std::string>{"Exported_GPG_Keys"});
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"导出完毕."});
    const std::string text = read_file(out.file("keys.asc"));
    EXPECT_EQ(text.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_NE(text.find("Comment: Generated by GPG 1.4.9"), std::string::npos);
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);

    FreshHome fresh;
    EXPECT_EQ(fresh.run({"--import", out.file("keys.asc")}).exit_code, 0);
    EXPECT_EQ(fresh.key_ids(false), AllIds());
    EXPECT_TRUE(fresh.key_ids(true).empty());

    // One key proposes its short key id.
    Choose(out.file("one"), FILTER_ASC);
    exporter.ExportPublicKeys({Row("Bob")});
    EXPECT_EQ(ui.proposed.back(), ShortKeyIdText(Row("Bob")->key_id));
    EXPECT_TRUE(file_exists(out.file("one.asc")));
}

TEST_F(KeyExportTest, KeyPairsWorkAfterImportElsewhereAndTheFileIsPrivate) {
    KeyEntry* bob = Row("Bob");
    ASSERT_NE(bob, nullptr);
    prompter.Answer({ANSWER_YES});
    Choose(out.file("pair"), FILTER_GPG);
    exporter.ExportSecretKeys({bob}, EXPORT_PAIRS);
    ASSERT_EQ(prompter.Shown().at(0).caption, "警告");
    EXPECT_EQ(prompter.Texts().back(), "导出完毕.");
    const std::string path = out.file("pair.gpg");
    EXPECT_EQ(Mode(path), 0600u);
    const std::string text = read_file(path);
    const size_t secret = text.find("-----BEGIN PGP PRIVATE KEY BLOCK-----");
    const size_t pub = text.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
    EXPECT_EQ(secret, 0u);
    EXPECT_NE(pub, std::string::npos);
    EXPECT_GT(pub, secret);
    EXPECT_NE(text.find("-----END PGP PRIVATE KEY BLOCK-----\n\r\n"), std::string::npos);  // blocks end in CR LF

    FreshHome fresh;
    ASSERT_EQ(fresh.run({"--import", path}).exit_code, 0);
    EXPECT_EQ(fresh.key_ids(true), std::vector<std::string>{bob->key_id});
    fresh.ExpectSignsAndDecrypts(bob->key_id);
}

TEST_F(KeyExportTest, BackupOfAllKeysCountsEachSecretKeyAndKeepsTheWindowsAlive) {
    Choose(out.file("all"), FILTER_ASC);
    exporter.Backup(BACKUP_ALL, 0);
    EXPECT_EQ(ui.proposed, std::vector<std::string>{"Exported_GPG_Keys.psk"});
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"导出完毕."});
    const std::string path = out.file("all.asc");
    EXPECT_EQ(Mode(path), 0600u);
    FreshHome fresh;
    ASSERT_EQ(fresh.run({"--import", path}).exit_code, 0);
    EXPECT_EQ(fresh.key_ids(true), AllIds());
    EXPECT_EQ(fresh.key_ids(false), AllIds());
    fresh.ExpectSignsAndDecrypts(Row("Bob")->key_id);
    // Two key pairs: one engine run and one pause for events each, counted
    // in the status line, which is cleared at the end.
    EXPECT_EQ(host.pumps, 2);
    ASSERT_EQ(host.statuses.size(), 3u);
    EXPECT_EQ(host.statuses[0].rfind("正在导出密钥(1/2)", 0), 0u);
    EXPECT_EQ(host.statuses[1].rfind("正在导出密钥(2/2)", 0), 0u);
    EXPECT_EQ(host.statuses[2], "");
    EXPECT_EQ(host.progress.back(), 0);
}

// The application quitting between two keys: nothing is written and
// nothing is said, neither a failure nor "导出完毕.".
TEST_F(KeyExportTest, QuittingMidwayWritesNothing) {
    write_file(out.file("all.asc"), "old");
    host.running = [] { return false; };
    Choose(out.file("all"), FILTER_ASC);
    prompter.Answer({ANSWER_YES});  // the replace question of the appended name
    exporter.Backup(BACKUP_ALL, 0);
    EXPECT_EQ(host.pumps, 1);
    EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"all.asc"});
    EXPECT_EQ(read_file(out.file("all.asc")), "old");
    for (const std::string& text : prompter.Texts()) EXPECT_EQ(text.find("导出"), std::string::npos) << text;
}

TEST_F(KeyExportTest, EncryptedExportLeavesOnlyThePrivateContainer) {
    ui.password = "export-pw";
    prompter.Answer({ANSWER_YES});
    Choose(out.file("sealed"), FILTER_EKY);
    exporter.ExportSecretKeys(rows.rows, EXPORT_SECRET);
    ASSERT_EQ(ui.prompts, std::vector<std::string>{"请输入要导出的密钥文件的加密密码,密码要足够长且不要为简单密码..."});
    EXPECT_EQ(prompter.Texts().back(), "导出完毕.");
    EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"sealed.eky"});
    EXPECT_EQ(Mode(out.file("sealed.eky")), 0600u);
    EXPECT_EQ(read_file(out.file("sealed.eky")).find("PGP"), std::string::npos);

    TempDir opened;
    ASSERT_EQ(CCryptFile(out.file("sealed.eky"), opened.file("plain"), "export-pw").Decrypt(), CRYPT_OK);
    FreshHome fresh;
    ASSERT_EQ(fresh.run({"--import", opened.file("plain")}).exit_code, 0);
    EXPECT_EQ(fresh.key_ids(true), AllIds());
}

TEST_F(KeyExportTest, LeavingThePasswordDialogWritesAndTellsNothing) {
    Choose(out.file("sealed"), FILTER_EKY);
    exporter.ExportPublicKeys(rows.rows);
    EXPECT_EQ(ui.prompts.size(), 1u);
    EXPECT_TRUE(prompter.Texts().empty());
    EXPECT_TRUE(files_in(out.path()).empty());
    // A cancelled save dialog likewise.
    exporter.ExportPublicKeys(rows.rows);
    EXPECT_TRUE(prompter.Texts().empty());
}

TEST_F(KeyExportTest, AnAppendedExtensionAsksAgainBeforeReplacing) {
    write_file(out.file("keys.asc"), "keep me");
    Choose(out.file("keys"), FILTER_ASC);
    prompter.Answer({ANSWER_NO});
    exporter.ExportPublicKeys(rows.rows);
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_EQ(prompter.Texts()[0], "\"" + out.file("keys.asc") + "\"已存在.\n要替换存在的文件吗?");
    EXPECT_EQ(read_file(out.file("keys.asc")), "keep me");

    Choose(out.file("keys"), FILTER_ASC);
    prompter.Answer({ANSWER_YES});
    exporter.ExportPublicKeys(rows.rows);
    EXPECT_EQ(prompter.Texts().back(), "导出完毕.");
    EXPECT_EQ(read_file(out.file("keys.asc")).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);

    // A typed name the dialog already asked about is not asked again.
    Choose(out.file("keys.asc"), FILTER_ASC);
    exporter.ExportPublicKeys(rows.rows);
    EXPECT_EQ(prompter.Texts().size(), 4u);
    EXPECT_EQ(prompter.Texts().back(), "导出完毕.");
}

TEST_F(KeyExportTest, AKeyGoneFromTheKeyringFailsTheExportAndWritesNothing) {
    KeyEntry* bob = Row("Bob");
    ASSERT_NE(bob, nullptr);
    ASSERT_EQ(delete_by_keyid(bob->key_id.c_str(), 1), GPGME_No_Error);
    write_file(out.file("old.asc"), "keep me");
    const struct {
        const char* name;
        std::function<void()> command;
    } commands[] = {
        {"public", [&] { exporter.ExportPublicKeys({bob}); }},
        {"secret", [&] { exporter.ExportSecretKeys({Row("Alice"), bob}, EXPORT_SECRET); }},
        {"backup", [&] { exporter.Backup(BACKUP_ALL, 0); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        prompter.Answer({ANSWER_YES});
        Choose(out.file("old.asc"), FILTER_ASC);
        c.command();
        EXPECT_TRUE(Told("导出失败:"));
        EXPECT_FALSE(Told("导出完毕."));
        EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"old.asc"});
        EXPECT_EQ(read_file(out.file("old.asc")), "keep me");
    }
}

TEST_F(KeyExportTest, AFolderThatCannotBeWrittenFailsAndSaysSo) {
    Choose(out.file("no folder/keys"), FILTER_ASC);
    exporter.ExportPublicKeys(rows.rows);
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_EQ(prompter.Texts()[0].rfind("导出失败:", 0), 0u);
    ui.password = "pw";
    Choose(out.file("no folder/keys"), FILTER_EKY);
    exporter.ExportPublicKeys(rows.rows);
    EXPECT_FALSE(Told("导出完毕."));
    EXPECT_TRUE(files_in(out.path()).empty());
}

TEST_F(KeyExportTest, GroupBackupsTakeTheGroupsKeysAndAnEmptyGroupWritesNothing) {
    GroupEntry* empty = store.CreateGroupEntry("空组");
    ASSERT_NE(empty, nullptr);
    exporter.Backup(BACKUP_GROUP, empty->group_id);
    EXPECT_TRUE(ui.proposed.empty());
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"导出完毕."});

    const std::string bob_id = Row("Bob")->key_id;
    ASSERT_TRUE(logic.MoveToGroup({Row("Bob")}, empty->group_id));
    Choose(out.file("group"), FILTER_ASC);
    exporter.Backup(BACKUP_GROUP_PUBLIC, empty->group_id);
    EXPECT_EQ(ui.proposed.back(), "空组.psk");
    FreshHome fresh;
    ASSERT_EQ(fresh.run({"--import", out.file("group.asc")}).exit_code, 0);
    EXPECT_EQ(fresh.key_ids(false), std::vector<std::string>{bob_id});
    EXPECT_TRUE(fresh.key_ids(true).empty());
}

TEST_F(KeyExportTest, NoSelectionOrABusyPageIsToldAndNothingIsAsked) {
    exporter.ExportPublicKeys({nullptr});  // a row without an entry
    exporter.ExportSecretKeys({}, EXPORT_SECRET);
    exporter.CopyPublicKeysToClipboard({});
    EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{"请选择要导出的密钥!", "请选择要导出的私钥!", "请选择要复制的密钥!"}));
    ASSERT_TRUE(logic.SetBusy());
    exporter.Backup(BACKUP_ALL, 0);
    logic.ClearBusy();
    EXPECT_EQ(prompter.Texts().back(), "密钥管理操作进在进行,不能多任务处理.");
    EXPECT_TRUE(ui.proposed.empty());
}

TEST_F(KeyExportTest, OneCopiedKeyGetsItsSummaryTwoOnlyTheBlock) {
    MemoryClipboard clip;
    KeyEntry* bob = Row("Bob");
    ASSERT_TRUE(exporter.CopyPublicKeysToClipboard({bob}));
    EXPECT_EQ(clip.writes, 1);
    const engine_subkey& primary = bob->engine_key->keys[0];  // an RSA key
    const std::string summary = "pub " + std::to_string(primary.length) + "R/" + bob->key_id.substr(8) + " " +
                                DateText(primary.created) + " " + bob->user_id + "\r\n    主键指纹: " +
                                FingerprintText(bob->engine_key) + "\r\n\r\n";
    EXPECT_EQ(clip.text.substr(0, summary.size()), summary);
    EXPECT_EQ(clip.text.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"), summary.size());
    EXPECT_EQ(clip.text.substr(clip.text.size() - 4), "\r\n\r\n");

    ASSERT_TRUE(exporter.CopyPublicKeysToClipboard(rows.rows));
    EXPECT_EQ(clip.text.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    EXPECT_EQ(clip.text.find("Comment:"), std::string::npos);
    FreshHome fresh;
    write_file(fresh.home.file("clip.asc"), clip.text);
    ASSERT_EQ(fresh.run({"--import", fresh.home.file("clip.asc")}).exit_code, 0);
    EXPECT_EQ(fresh.key_ids(false), AllIds());
    EXPECT_TRUE(prompter.Texts().empty());
}

TEST_F(KeyExportTest, ACopiedKeyNeverWrapsWhatAnotherProgramPutOnTheClipboard) {
    MemoryClipboard clip;
    // Another program owns the clipboard as soon as a write is done.
    clip.after_write = [](MemoryClipboard& c) { c.text = "another program's text"; };
    ASSERT_TRUE(exporter.CopyPublicKeysToClipboard({Row("Bob")}));
    EXPECT_EQ(clip.writes, 1);
    EXPECT_EQ(clip.text, "another program's text");

    // A clipboard that cannot be opened fails the copy and says so.
    clip.failure = GPGME_Clip_Open;
    EXPECT_FALSE(exporter.CopyPublicKeysToClipboard({Row("Bob")}));
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_EQ(prompter.Texts()[0].rfind("导出失败:", 0), 0u);
}

namespace {

class FakeKeyExportTest : public KeyExportTest {
protected:
    FakeKeyExportTest() : KeyExportTest(Engine::Fake) {}
    void SetUp() override { ASSERT_TRUE(store.Load()); }
};

const char k_fake_listing[] =
    "when-arg -k\n"
    "stdout pub:u:1024:17:0123456789ABCDEF:1:::u:::escaESCA:\n"
    "stdout fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF:\n"
    "stdout uid:u::::1::00::Fake Person <fake@example.org>:\n"
    "exit 0\n";

}  // namespace

TEST_F(FakeKeyExportTest, AnEngineKilledOrFailingMidwayWritesNothing) {
    const struct {
        const char* name;
        const char* script;
    } engines[] = {
        {"killed after some output", "when-arg --export\nstdout -----BEGIN PGP PUBLIC KEY BLOCK-----\ndie\n"},
        {"output and a failed exit", "when-arg --export\nstdout -----BEGIN PGP PUBLIC KEY BLOCK-----\nexit 2\n"},
        {"nothing exported", "when-arg --export\nexit 0\n"},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.name);
        FakeEngine fake(std::string(k_fake_listing) + e.script);
        ASSERT_TRUE(logic.Reload(false));
        ASSERT_EQ(rows.rows.size(), 1u);
        write_file(out.file("keys.asc"), "keep me");
        Choose(out.file("keys.asc"), FILTER_ASC);
        exporter.ExportPublicKeys(rows.rows);
        EXPECT_TRUE(Told("导出失败:"));
        EXPECT_FALSE(Told("导出完毕."));
        EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"keys.asc"});
        EXPECT_EQ(read_file(out.file("keys.asc")), "keep me");
        // Comment and armor reach the engine as words of their own.
        const std::vector<std::string> argv = fake.last_argv();
        const auto comment = std::find(argv.begin(), argv.end(), "--comment");
        ASSERT_NE(comment, argv.end());
        EXPECT_EQ(*(comment + 1), "Generated by GPG 1.4.9");
        // The key by its whole fingerprint: another key may share its short id.
        const std::string fingerprint = "0xAAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF";
        EXPECT_EQ(argv.back(), fingerprint);

        // A copy to the clipboard likewise leaves the clipboard alone.
        MemoryClipboard clip("the user's text");
        prompter.Clear();
        EXPECT_FALSE(exporter.CopyPublicKeysToClipboard(rows.rows));
        EXPECT_TRUE(Told("导出失败:"));
        EXPECT_EQ(clip.text, "the user's text");
        EXPECT_EQ(fake.last_argv().back(), fingerprint);
    }
}

TEST_F(KeyExportTest, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
    write_file(out.file("keys.asc"), "keep me");
    ui.password = "pw";
    for (const int filter : {FILTER_ASC, FILTER_EKY}) {
        SCOPED_TRACE(filter);
        Choose(out.file("keys.asc"), filter);
        // Files of this process may not grow past 1000 bytes; the engine
        // writes only to pipes.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto old_handler = signal(SIGXFSZ, SIG_IGN);
        const rlimit small{1000, old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        exporter.ExportPublicKeys(rows.rows);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_TRUE(Told("导出失败:"));
        EXPECT_FALSE(Told("导出完毕."));
        EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"keys.asc"});
        EXPECT_EQ(read_file(out.file("keys.asc")), "keep me");
    }
}

TEST_F(KeyExportTest, ASecretExportKilledMidwayLeavesNoPartialFileBehind) {
    // The child may write 1000 bytes of the file; the next write kills it
    // (SIGXFSZ's default), as a kill would, before anything is cleaned up.
    const pid_t child = fork();
    if (child == 0) {
        prompter.Answer({ANSWER_YES});
        Choose(out.file("keys"), FILTER_ASC);
        signal(SIGXFSZ, SIG_DFL);
        const rlimit small{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &small);
        exporter.ExportSecretKeys(rows.rows, EXPORT_SECRET);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(file_exists(out.file("keys.asc")));
    ASSERT_EQ(files_in(out.path()).size(), 1u);  // the partial file

    // The next private output into that folder destroys the dead child's.
    prompter.Answer({ANSWER_YES});
    Choose(out.file("again"), FILTER_ASC);
    exporter.ExportSecretKeys(rows.rows, EXPORT_SECRET);
    EXPECT_EQ(prompter.Texts().back(), "导出完毕.");
    EXPECT_EQ(files_in(out.path()), std::vector<std::string>{"again.asc"});
}

// Round trips through the page's own commands: each export, the keyrings
// wiped, the file imported again; every key is back, and a key pair still
// signs and decrypts (backup mode 2 holds only the secret block of a pair:
// the engine makes the public key from it).
TEST_F(KeyExportTest, ExportsImportBackIntoWipedKeyrings) {
    // A public key besides the key pairs.
    ScriptedImportUi carol;
    carol.files = {out.file("carol.asc")};
    write_file(carol.files[0], foreign_public_key("Carol", "carol@example.org"));
    CKeyImport(logic, prompter, host, carol).ImportFiles();
    remove(carol.files[0].c_str());
    const auto sorted_ids = [](bool secret) {
        std::vector<std::string> ids = keystest::ListedKeyIds(secret);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<std::string> public_ids = sorted_ids(false), secret_ids = sorted_ids(true);
    const std::string ring = engine_home_dir() + "/pubring.gpg", secret_ring = engine_home_dir() + "/secring.gpg";
    const std::string ring_bytes = read_file(ring), secret_ring_bytes = read_file(secret_ring);
    ASSERT_FALSE(secret_ids.empty());
    ASSERT_GT(public_ids.size(), secret_ids.size());
    const std::string bob = Row("Bob")->key_id;  // a pair without a passphrase
    const struct {
        const char* name;
        std::function<void(CKeyExport&, const std::vector<KeyEntry*>&)> run;
        int filter;
        bool every_public;  // else the pairs' public keys only
        bool secrets;
    } cases[] = {
        {"public", [](CKeyExport& e, const auto& rows) { e.ExportPublicKeys(rows); }, FILTER_ASC, true, false},
        {"pairs", [](CKeyExport& e, const auto& rows) { e.ExportSecretKeys(rows, EXPORT_PAIRS); }, FILTER_GPG, false,
         true},
        {"backup", [](CKeyExport& e, const auto&) { e.Backup(BACKUP_ALL, 0); }, FILTER_TXT, true, true},
        {"sealed backup", [](CKeyExport& e, const auto&) { e.Backup(BACKUP_ALL, 0); }, FILTER_EKY, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.password = "round-trip";
        Choose(out.file(c.name), c.filter);
        prompter.Answer({ANSWER_YES});  // the secret-export warning
        c.run(exporter, rows.rows);
        ASSERT_EQ(prompter.Texts().back(), "导出完毕.");
        const std::vector<std::string> written = files_in(out.path());
        ASSERT_EQ(written.size(), 1u);

        write_file(ring, "");
        write_file(secret_ring, "");
        ASSERT_TRUE(logic.Reload(false));
        ASSERT_TRUE(rows.rows.empty());

        ScriptedImportUi import_ui;
        import_ui.files = {out.file(written[0])};
        import_ui.chosen_filter = c.filter == FILTER_EKY ? 2 : 1;
        import_ui.passwords = {"round-trip"};
        CKeyImport(logic, prompter, host, import_ui).ImportFiles();

        const std::vector<std::string> want_public = c.every_public ? public_ids : secret_ids;
        EXPECT_EQ(sorted_ids(false), want_public);
        EXPECT_EQ(sorted_ids(true), c.secrets ? secret_ids : std::vector<std::string>{});
        EXPECT_EQ(rows.rows.size(), want_public.size());
        if (c.secrets) FreshHome(engine_home_dir()).ExpectSignsAndDecrypts(bob);

        // The next case starts from every key again.
        remove(out.file(written[0]).c_str());
        write_file(ring, ring_bytes);
        write_file(secret_ring, secret_ring_bytes);
        ASSERT_TRUE(logic.Reload(false));
    }
}
