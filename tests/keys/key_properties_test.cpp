// The key properties without widgets: texts, owner trust and passphrase
// changes against the real engine, and the fake engine where the key's
// state or the engine's failure must be chosen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>

#include "debug.h"
#include "install_check.h"
#include "key.h"
#include "key_fixture.h"
#include "key_properties.h"
#include "key_texts.h"
#include "rich_keys.h"
#include "rungpg.h"
#include "status_texts.h"

using namespace testsupport;

namespace {

// Scripted windows: the dialog runs on_show, the passphrase dialog hands
// out the pairs given, then is cancelled.
class ScriptedPropertiesUi : public KeyPropertiesUi {
public:
    // Counts every show, even when no on_show is set, so a test can prove that a busy page never
    // reached the dialog because the count stays where it was.
    void ShowProperties(CKeyProperties& properties) override {
        ++shown;
        if (on_show) on_show(properties);
    }
    // Each call takes the front pair, so the first call gets the first pair. Once the deque is
    // empty it returns false, which the code under test reports as PASSPHRASE_CANCELLED: after the
    // single pair is used, the second ChangePassphraseAsked in the passphrase test gets that
    // result and shows nothing.
    bool AskPassphrases(std::string& current, std::string& next) override {
        if (pairs.empty()) return false;
        current = pairs.front().first;
        next = pairs.front().second;
        pairs.pop_front();
        return true;
    }
    // Runs inside ShowProperties, so a test can act on the dialog while the page holds its busy
    // guard.
    std::function<void(CKeyProperties&)> on_show;
    std::deque<std::pair<std::string, std::string>> pairs;
    int shown = 0;
};

// Runs against the real engine unless a subclass passes another Engine. SetUp loads the key list
// once, so Row can find keys from the start of every test.
class KeyPropertiesTest : public keystest::KeyPageTest {
protected:
    explicit KeyPropertiesTest(Engine engine = Engine::Real) : KeyPageTest(engine) {}
    void SetUp() override {
        KeyPageTest::SetUp();
        // An assertion in SetUp ends the test before its body when the first load fails.
        ASSERT_TRUE(logic.InitialLoad());
    }
    // Matches on a substring, so "Alice" finds a row whose user id is a full name with an address.
    // The first matching row wins, and nullptr means no row matched.
    KeyEntry* Row(const std::string& uid_part) {
        for (KeyEntry* e : rows.rows)
            if (e->user_id.find(uid_part) != std::string::npos) return e;
        return nullptr;
    }
    CKeyProperties Properties(const std::string& uid_part) {
        KeyEntry* entry = Row(uid_part);
        EXPECT_NE(entry, nullptr) << uid_part;
        // Builds the dialog logic over that row with the fixture's caches, prompter and scripted
        // ui, so prompts land in the fixture's prompter.
        return CKeyProperties(*entry, caches, prompter, ui);
    }
    // The engine folder, which holds the keyrings, the trust database and the gpg the edits run.
    std::string Home() const { return run.app.encrypt_dir(); }
    // The engine's own words: the owner trust it keeps for the fingerprint
    // ("" when it keeps none).
    std::string ExportedTrust(const std::string& fpr) {
        std::string out;
        run_gpg1(Home(), {"--export-ownertrust"}, {}, &out);
        std::istringstream lines(out);
        // Each exported line reads "FPR:VALUE:". rfind(..., 0) == 0 tests that the line starts
        // with the fingerprint and a colon. The value is the text between that colon and the next
        // one: for "<fpr>:6:" this returns "6".
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(fpr + ":", 0) == 0) return line.substr(fpr.size() + 1, line.find(':', fpr.size() + 1) - fpr.size() - 1);
        return "";
    }
    // 0 when the key signs with the passphrase.
    int SignWith(const std::string& key, const std::string& passphrase) {
        // Output goes to /dev/null and only the exit status is used. A non-zero status after a
        // change shows that the old passphrase no longer unlocks the secret key.
        return run_gpg1(Home(), {"--batch", "--yes", "--passphrase", passphrase, "-u", key, "-o", "/dev/null",
                                 "--detach-sign"},
                        "text to sign\n");
    }
    // The full fingerprint of the first row whose user id contains the part.
    std::string Fpr(const std::string& uid_part) { return Row(uid_part)->fingerprint; }
    // A public key of someone else, listed.
    void ImportForeignKey() {
        ASSERT_EQ(run_gpg1(Home(), {"--batch", "--import"}, foreign_public_key("Carol", "carol@example.org")), 0);
        // The reload is needed because Carol's row only appears in the list after it.
        ASSERT_TRUE(logic.Reload(false));
    }
    // The engine folder's gpg: the real one, and after an edit run the
    // wrapper ends itself with then.
    void BreakEditsWith(const std::string& then) {
        // The old gpg in the folder is removed first, so write_file creates the script in its
        // place.
        const std::string gpg = Home() + "/gpg";
        std::filesystem::remove(gpg);
        // Spaces are padded around "$*" so that "--edit-key" only matches as a whole argument. An
        // edit runs the real gpg1 to the end and then runs then, while every other command is
        // exec'd to gpg1 unchanged.
        write_file(gpg, "#!/bin/sh\ncase \" $* \" in *\" --edit-key \"*) /usr/bin/gpg1 \"$@\"; " + then +
                            ";; esac\nexec /usr/bin/gpg1 \"$@\"\n");
        // The script needs the execute bit, or no engine run could start.
        chmod(gpg.c_str(), 0700);
    }
    // Reads the whole file, so a test can compare a keyring's bytes before and after an edit.
    std::string Ring(const char* name) const { return read_file(Home() + "/" + name); }

    ScriptedPropertiesUi ui;
};

// Uses the scripted fake engine. Its SetUp skips the initial load because no fake exists until
// Load or the test builds one.
class FakeKeyPropertiesTest : public KeyPropertiesTest {
protected:
    FakeKeyPropertiesTest() : KeyPropertiesTest(Engine::Fake) {}
    void SetUp() override { KeyPageTest::SetUp(); }
    // Lists one key of the validity letters given; edits run the script.
    void Load(const std::string& validity, const std::string& edit_script) {
        // The old fake ends before the new one is built, so its end cannot undo the setting the
        // new one makes.
        fake.reset();  // its end clears the script's setting
        // A "-k" listing gets one public key whose validity field is the letter given, with a
        // fixed owner trust field 'f'. Every --edit-key run follows edit_script instead.
        fake = std::make_unique<FakeEngine>(
            "when-arg -k\n"
            "stdout pub:" + validity + ":1024:1:0123456789ABCDEF:1:::f:::escaESCA:\n"
            "stdout fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF:\n"
            "stdout uid:" + validity + "::::1::00::Fake Person <fake@example.org>:\n"
            "exit 0\n"
            "when-arg --edit-key\n" + edit_script);
        ASSERT_TRUE(logic.InitialLoad());
        // With a single row, tests can take rows.rows[0] as the key.
        ASSERT_EQ(rows.rows.size(), 1u);
    }
    int EditRuns() const {
        int n = 0;
        // Counts only runs that carry --edit-key, so a zero proves a refusal came before any edit
        // started.
        for (const auto& argv : fake->runs()) n += std::find(argv.begin(), argv.end(), "--edit-key") != argv.end();
        return n;
    }
    std::unique_ptr<FakeEngine> fake;
};

}  // namespace

TEST_F(KeyPropertiesTest, ShowsTheKeysFactsFingerprintTrustAndButtons) {
    ImportForeignKey();
    // Alice and Bob have secret keys and Carol is a public key only, so own decides the type, the
    // validity, the trust text and whether the passphrase can change.
    for (const char* who : {"Alice", "Bob", "Carol"}) {
        SCOPED_TRACE(who);
        const KeyEntry* entry = Row(who);
        ASSERT_NE(entry, nullptr);
        const engine_key* key = entry->engine_key;
        const bool own = std::string(who) != "Carol";
        CKeyProperties p = Properties(who);
        // Every line of the text ends in "\r\n". The validity shows TrustText(5) for a key pair
        // and TrustText(1) for the foreign key.
        const std::string expected = std::string("类型: ") + (own ? "密钥对" : "公钥") + "\r\n密钥ID: " +
                                     ShortKeyIdText(entry->key_id) + "\r\n算法: RSA/RSA\r\n大小: 1024/1024\r\n创建日期: " +
                                     DateText(key->keys[0].created) + "\r\n有效期: 从不过期\r\n有效性: " +
                                     TrustText(own ? 5 : 1) + "\r\n加密器: AES-256\r\n";
        EXPECT_EQ(p.PropertiesText(), expected);
        const std::string fpr = p.FingerprintText();
        // A 40-digit fingerprint spread over 50 characters with its spaces, beginning with its
        // first four hex digits and a space.
        EXPECT_EQ(fpr.size(), 50u);
        EXPECT_EQ(fpr.substr(0, 5), key->keys[0].fpr.substr(0, 4) + " ");
        EXPECT_EQ(p.TrustText(), own ? "完全信任" : "未知");
        EXPECT_EQ(p.CanChangePassphrase(), own);
        EXPECT_FALSE(p.CanRevoke());
    }
    // Reading the texts and flags shows no prompt.
    EXPECT_TRUE(prompter.Shown().empty());
}

TEST_F(KeyPropertiesTest, DesignatedRevokerEnablesRevokeAndPreferencesNameTheCipher) {
    // The rich keyrings: the photo key names the DSA key as its revoker.
    for (const char* ring : {"pubring.gpg", "secring.gpg", "trustdb.gpg"})
        std::filesystem::copy_file(rich_keys().home + "/" + ring, Home() + "/" + ring,
                                   std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(logic.Reload(false));
    // The last 16 hex digits of the 40-digit fingerprint, 40 minus 24, are the key id the store
    // looks up.
    KeyEntry* photo = store.FindKey(rich_keys().photo_fpr.substr(24));
    ASSERT_NE(photo, nullptr);
    CKeyProperties p(*photo, caches, prompter, ui);
    EXPECT_TRUE(p.CanRevoke());
    const std::string text = p.PropertiesText();
    const engine_key* key = photo->engine_key;
    ASSERT_FALSE(key->pref_ciphers.empty());
    // The cipher line names the key's first preferred cipher through engine_name, not a fixed
    // "AES-256".
    EXPECT_NE(text.find(std::string("加密器: ") + engine_name(105, static_cast<unsigned char>(key->pref_ciphers[0])) +
                        "\r\n"),
              std::string::npos)
        << text;
}

TEST_F(KeyPropertiesTest, OwnerTrustChoicesAreWhatTheEngineKeeps) {
    ImportForeignKey();
    const std::string carol = Fpr("Carol");
    // Choice, the engine's exported value, and the field's text after it.
    const struct {
        int choice;
        const char* exported;
        const char* text;
    } cases[] = {{2, "4", "勉强信任"}, {3, "5", "基本信任"}, {1, "3", "不信任"}, {4, "6", "完全信任"}, {0, "2", "未知"}};
    CKeyProperties p = Properties("Carol");
    int changes = 0;
    // One dialog runs all five changes, and each success must raise Changes by exactly one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        prompter.Clear();
        // The low-validity question, then for "完全信任" the confirmation.
        prompter.Answer({ANSWER_YES, ANSWER_YES});
        ASSERT_TRUE(p.ChangeOwnerTrust(c.choice));
        EXPECT_EQ(ExportedTrust(carol), c.exported);
        EXPECT_EQ(p.TrustText(), c.text);
        EXPECT_EQ(p.Changes(), ++changes);
        const auto shown = prompter.Shown();
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "这是个无效未知密钥.\n要继续修改密钥信任度吗?");
        EXPECT_EQ(shown[0].caption, "警告");
        // Only choice 4, full trust, asks the second question.
        ASSERT_EQ(shown.size(), c.choice == 4 ? 2u : 1u);
        if (c.choice == 4) {
            EXPECT_EQ(shown[1].text, "确实要设置为完全信任密钥吗?");
        }
    }
}

TEST_F(KeyPropertiesTest, UltimateTrustIsConfirmedOnlyForKeysWithoutASecretPart) {
    ImportForeignKey();
    CKeyProperties own = Properties("Bob");
    // For a key with a secret part neither change asks anything, and full trust is exported as
    // "6".
    ASSERT_TRUE(own.ChangeOwnerTrust(2));
    ASSERT_TRUE(own.ChangeOwnerTrust(4));
    EXPECT_TRUE(prompter.Shown().empty());
    EXPECT_EQ(ExportedTrust(Fpr("Bob")), "6");

    // Someone else's key: No at either question changes nothing.
    const std::string carol = Fpr("Carol");
    CKeyProperties other = Properties("Carol");
    // A No at the first question stops after one prompt. Yes then No stops after two. Either way
    // the engine keeps no trust for Carol, and the text and the change count stay as they were.
    for (auto answers : {std::vector<int>{ANSWER_NO}, std::vector<int>{ANSWER_YES, ANSWER_NO}}) {
        prompter.Clear();
        for (int a : answers) prompter.Answer({a});
        EXPECT_FALSE(other.ChangeOwnerTrust(4));
        EXPECT_EQ(prompter.Shown().size(), answers.size());
        EXPECT_EQ(ExportedTrust(carol), "");
        EXPECT_EQ(other.TrustText(), "未知");
        EXPECT_EQ(other.Changes(), 0);
    }
}

TEST_F(FakeKeyPropertiesTest, RevokedOrExpiredKeysAreRefusedBeforeAnyEngineRun) {
    // "r" and "e" are the revoked and expired validity letters in the fake listing. Both must be
    // refused with one warning and no edit run.
    for (const char* validity : {"r", "e"}) {
        SCOPED_TRACE(validity);
        Load(validity, "exit 0\n");
        prompter.Clear();
        CKeyProperties p(*rows.rows[0], caches, prompter, ui);
        EXPECT_FALSE(p.ChangeOwnerTrust(2));
        const auto shown = prompter.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "密钥状态为吊销或过期.\n不能改变此类密钥的信任度.");
        EXPECT_EQ(shown[0].caption, "警告");
        EXPECT_EQ(EditRuns(), 0);
        EXPECT_EQ(p.Changes(), 0);
    }
}

TEST_F(FakeKeyPropertiesTest, RefusedTrustChangeKeepsTheOldTrustAndTellsTheEnginesReason) {
    // The fake logs an error line and exits with status 2, so the edit fails with the engine's own
    // words.
    Load("f", "logger gpg: trustdb: write failed\nexit 2\n");
    CKeyProperties p(*rows.rows[0], caches, prompter, ui);
    ASSERT_EQ(p.TrustText(), "基本信任");
    EXPECT_FALSE(p.ChangeOwnerTrust(2));
    EXPECT_EQ(EditRuns(), 1);
    EXPECT_EQ(p.TrustText(), "基本信任");  // not the chosen "勉强信任"
    EXPECT_EQ(p.Changes(), 0);
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 1u);
    // The engine's logged text is passed on inside the shown message.
    EXPECT_NE(shown[0].text.find("trustdb: write failed"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].caption, "主观信任");
    // The key is named by its whole fingerprint, one word.
    const auto argv = fake->runs().back();
    // The last two arguments of the edit run are the full fingerprint and "trust".
    EXPECT_EQ(argv[argv.size() - 2], "AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF");
    EXPECT_EQ(argv.back(), "trust");
}

TEST_F(KeyPropertiesTest, ChangedPassphraseSignsAndTheOldOneNoLonger) {
    const std::string alice = Fpr("Alice");
    CKeyProperties p = Properties("Alice");
    // One pair: the first ask succeeds, and the next finds the deque empty.
    ui.pairs = {{testsupport::alice.passphrase, "alice-new-pass"}};
    // The bridge's debug log sees the answers, never the passphrases.
    TempDir log_dir;
    // Level 9 writes the bridge's debug log to the file. debug_reset makes the new setting take
    // effect before the change, and the second reset after unsetenv ends the logging before the
    // log is read.
    setenv("GPGME_DEBUG", ("9:" + log_dir.file("log")).c_str(), 1);
    debug_reset();
    EXPECT_EQ(p.ChangePassphraseAsked(), PASSPHRASE_CHANGED);
    unsetenv("GPGME_DEBUG");
    debug_reset();
    const std::string log = read_file(log_dir.file("log"));
    // The placeholder shows that secret answers were written as it, not as the passphrases.
    EXPECT_NE(log.find(log_secret_placeholder), std::string::npos);
    EXPECT_EQ(log.find(testsupport::alice.passphrase), std::string::npos);
    EXPECT_EQ(log.find("alice-new-pass"), std::string::npos);
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "密码修改成功!");
    EXPECT_EQ(shown[0].caption, "提示");
    EXPECT_EQ(p.Changes(), 0);  // a passphrase change reloads nothing
    // The new passphrase signs and the old one fails, which proves the engine really changed it.
    EXPECT_EQ(SignWith(alice, "alice-new-pass"), 0);
    EXPECT_NE(SignWith(alice, testsupport::alice.passphrase), 0);
    // Cancelled: nothing is tried.
    prompter.Clear();
    // The pair deque is now empty, so the ask fails and no engine run or message follows.
    EXPECT_EQ(p.ChangePassphraseAsked(), PASSPHRASE_CANCELLED);
    EXPECT_TRUE(prompter.Shown().empty());
}

TEST_F(KeyPropertiesTest, WrongOldPassphraseIsToldAndLeavesTheKeyAsItWas) {
    const std::string alice = Fpr("Alice");
    const std::string secring = Ring("secring.gpg");
    CKeyProperties p = Properties("Alice");
    // The engine's bad-passphrase error becomes PASSPHRASE_EDIT_FAILED and is shown as
    // EngineErrorText of that error.
    EXPECT_EQ(p.ChangePassphrase("not alice's", "alice-new-pass"), PASSPHRASE_EDIT_FAILED);
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, EngineErrorText(GPGME_Bad_Passphrase));
    EXPECT_EQ(shown[0].caption, "编辑密钥");
    // The secret keyring's bytes are unchanged, and the old passphrase still signs.
    EXPECT_TRUE(Ring("secring.gpg") == secring);
    EXPECT_EQ(SignWith(alice, testsupport::alice.passphrase), 0);
    EXPECT_NE(SignWith(alice, "alice-new-pass"), 0);
}

TEST_F(KeyPropertiesTest, KeyWithoutPassphraseGetsOneAndKeepsItForTheNextChange) {
    const std::string bob = Fpr("Bob");
    CKeyProperties p = Properties("Bob");
    // Bob's key has no passphrase, so an empty old passphrase is accepted.
    EXPECT_EQ(p.ChangePassphrase("", "bob-new-pass"), PASSPHRASE_CHANGED);
    EXPECT_EQ(SignWith(bob, "bob-new-pass"), 0);
    EXPECT_NE(SignWith(bob, "wrong"), 0);
    // The same dialog changes it again with the new one as the old.
    EXPECT_EQ(p.ChangePassphrase("bob-new-pass", "bob-third-pass"), PASSPHRASE_CHANGED);
    EXPECT_EQ(SignWith(bob, "bob-third-pass"), 0);
    // So does a dialog opened later over the same key list, which still
    // says the key has no passphrase.
    CKeyProperties again = Properties("Bob");
    EXPECT_EQ(again.ChangePassphrase("bob-third-pass", "bob-fourth-pass"), PASSPHRASE_CHANGED);
    EXPECT_EQ(SignWith(bob, "bob-fourth-pass"), 0);
    EXPECT_TRUE(prompter.Shown().empty());
}

// Each case must be refused before the engine runs, so the secret keyring stays byte for byte as
// it was at the end.
TEST_F(KeyPropertiesTest, RefusalsBeforeTheEngineRuns) {
    ImportForeignKey();
    const std::string secring = Ring("secring.gpg");
    // The IDEA flag is cleared and then set again by a successful installation check, so the
    // refusals below are not caused by IDEA.
    ResetIdeaCipherAvailable();
    int min_major = 1, min_minor = 4, min_patch = 0;
    ASSERT_EQ(CheckEngineInstallation(min_major, min_minor, min_patch), INSTALL_OK);
    ASSERT_TRUE(IdeaCipherAvailable());
    const struct {
        const char* who;
        std::string next;
        int result;
        const char* text;
    } cases[] = {
        {"Carol", "carol-pass", PASSPHRASE_NO_SECRET_KEY, "没有可用的私钥!"},
        {"Alice", "新密码", PASSPHRASE_8BIT, "密码包含8-bit字符.\n建议不要使用特殊字符集."},
        {"Alice", "pass\xC3\xA9", PASSPHRASE_8BIT, "密码包含8-bit字符.\n建议不要使用特殊字符集."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        prompter.Clear();
        CKeyProperties p = Properties(c.who);
        // Alice's passphrase is passed even for Carol, because a key with no secret part is
        // refused before any passphrase matters.
        EXPECT_EQ(p.ChangePassphrase(testsupport::alice.passphrase, c.next), c.result);
        const auto shown = prompter.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, "编辑密钥");
    }
    EXPECT_TRUE(Ring("secring.gpg") == secring);
}

TEST_F(KeyPropertiesTest, IdeaOnlyPreferencesNeedAnEngineWithIdea) {
    const std::string alice = Fpr("Alice");
    // The key's preferences become IDEA alone.
    ASSERT_EQ(run_gpg1(Home(), {"--command-fd", "0", "--passphrase", testsupport::alice.passphrase, "--edit-key",
                                alice},
                       "setpref S1 H2 Z0\ny\nsave\n"),
              0);
    ASSERT_TRUE(logic.Reload(false));
    // The preferences are now the one byte 0x01.
    ASSERT_EQ(Row("Alice")->engine_key->pref_ciphers, std::string(1, '\x01'));
    const struct {
        bool idea;
        int result;
    } cases[] = {{false, PASSPHRASE_IDEA_KEY}, {true, PASSPHRASE_CHANGED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idea);
        prompter.Clear();
        // Without the installation check the IDEA flag stays cleared, and the IDEA-only key is
        // refused before the engine runs.
        ResetIdeaCipherAvailable();
        if (c.idea) {
            int min_major = 1, min_minor = 4, min_patch = 0;
            ASSERT_EQ(CheckEngineInstallation(min_major, min_minor, min_patch), INSTALL_OK);
        }
        CKeyProperties p = Properties("Alice");
        EXPECT_EQ(p.ChangePassphrase(testsupport::alice.passphrase, "alice-new-pass"), c.result);
        if (!c.idea) {
            ASSERT_EQ(prompter.Shown().size(), 1u);
            EXPECT_EQ(prompter.Shown()[0].text, "受IDEA加密算法保护\n不能修改密码.");
            EXPECT_EQ(SignWith(alice, testsupport::alice.passphrase), 0);
        } else {
            EXPECT_TRUE(prompter.Shown().empty());
            EXPECT_EQ(SignWith(alice, "alice-new-pass"), 0);
        }
    }
    // Without IDEA, a key with other preferences is changed.
    ResetIdeaCipherAvailable();
    CKeyProperties bob = Properties("Bob");
    // Bob's preferences are not IDEA alone, so the cleared flag does not stop his change.
    EXPECT_EQ(bob.ChangePassphrase("", "bob-new-pass"), PASSPHRASE_CHANGED);
}

TEST_F(KeyPropertiesTest, EngineKilledDuringAnEditLeavesTheKeyringsAsTheyWere) {
    ImportForeignKey();
    const std::string alice = Fpr("Alice"), carol = Fpr("Carol");
    const std::string secring = Ring("secring.gpg"), trustdb = Ring("trustdb.gpg");
    // The engine finishes its writes, then is killed before it could tell.
    BreakEditsWith("kill -9 $$");
    CKeyProperties own = Properties("Alice");
    EXPECT_EQ(own.ChangePassphrase(testsupport::alice.passphrase, "alice-new-pass"), PASSPHRASE_EDIT_FAILED);
    EXPECT_TRUE(Ring("secring.gpg") == secring);
    CKeyProperties other = Properties("Carol");
    prompter.Answer({ANSWER_YES});
    EXPECT_FALSE(other.ChangeOwnerTrust(2));
    EXPECT_TRUE(Ring("trustdb.gpg") == trustdb);
    EXPECT_EQ(other.TrustText(), "未知");
    const auto texts = prompter.Texts();
    // The kill message for the passphrase edit, then the low-validity question answered Yes, then
    // the kill message for the trust edit.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "加密引擎中断(进程被终止),操作没有完成.");
    EXPECT_EQ(texts[2], "加密引擎中断(进程被终止),操作没有完成.");
    std::filesystem::remove(Home() + "/gpg");
    // The real engine is put back in the folder before the closing checks run it.
    std::filesystem::create_symlink("/usr/bin/gpg1", Home() + "/gpg");
    EXPECT_EQ(SignWith(alice, testsupport::alice.passphrase), 0);
    EXPECT_EQ(ExportedTrust(carol), "");
}

TEST_F(KeyPropertiesTest, FullDiskDuringAPassphraseChangeLeavesTheSecretRingAsItWas) {
    const std::string alice = Fpr("Alice");
    const std::string secring = Ring("secring.gpg");
    {
        // The small disk lives only inside this block, so it ends before the fixture's teardown.
        keystest::SmallEngineDisk disk(Home());
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
        CKeyProperties p = Properties("Alice");
        int failed = 0;
        // The free space left is 512, 2048 and then 4096 bytes. The loop stops at the first change
        // that succeeds, and every failure before it must leave the secret keyring's bytes
        // unchanged.
        for (size_t left : {512u, 2u << 10, 4u << 10}) {
            SCOPED_TRACE(left);
            disk.LeaveFree(left);
            if (p.ChangePassphrase(testsupport::alice.passphrase, "alice-new-pass") == PASSPHRASE_CHANGED) break;
            ++failed;
            EXPECT_TRUE(Ring("secring.gpg") == secring) << "the secret keyring changed";
        }
        // At least one size must have been too small, or the test proves nothing about a full
        // disk.
        EXPECT_GT(failed, 0) << "every change fitted";
        disk.LeaveFree(64u << 10);
        // With 64 KiB free, the key signs with whichever passphrase the last attempt left.
        EXPECT_TRUE(SignWith(alice, testsupport::alice.passphrase) == 0 || SignWith(alice, "alice-new-pass") == 0);
    }
}

TEST_F(KeyPropertiesTest, PageReloadsOnlyAfterATrustChangeAndOnlyWhenIdle) {
    ImportForeignKey();
    const int clears = rows.clears;
    ui.on_show = [](CKeyProperties&) {};
    // A dialog that changes nothing returns false and does not reload the page, since the clear
    // count stays the same.
    EXPECT_FALSE(logic.ShowProperties(Row("Bob"), ui));
    EXPECT_EQ(rows.clears, clears);
    EXPECT_FALSE(logic.IsBusy());

    ui.on_show = [this](CKeyProperties& p) {
        EXPECT_TRUE(logic.IsBusy());  // under the page's guard
        EXPECT_TRUE(p.ChangeOwnerTrust(3));
    };
    // After a trust change the page reloads: choice 3 turns up as ownertrust 4 and the text
    // "完全信任".
    EXPECT_TRUE(logic.ShowProperties(Row("Bob"), ui));
    EXPECT_GT(rows.clears, clears);
    EXPECT_EQ(Row("Bob")->engine_key->ownertrust, 4);
    EXPECT_EQ(Row("Bob")->trust_text, "完全信任");

    // A busy page shows no dialog.
    ASSERT_TRUE(logic.SetBusy());
    prompter.Clear();
    EXPECT_FALSE(logic.ShowProperties(Row("Bob"), ui));
    // No third show: the busy page refused with one message, and ClearBusy then frees the page for
    // other tests.
    EXPECT_EQ(ui.shown, 2);
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_EQ(prompter.Texts()[0], "密钥管理操作进在进行,不能多任务处理.");
    logic.ClearBusy();
}

namespace {

// Reads a prepared key file from the folder named by PELLUCOR_KEY_DATA.
std::string KeyData(const char* name) { return read_file(std::string(PELLUCOR_KEY_DATA) + "/" + name); }

}  // namespace

// Mallory's key carries the victim's primary key as a properly bound
// subkey and was imported first: the engine, named the victim's
// fingerprint, would edit Mallory's key.
TEST_F(KeyPropertiesTest, KeyCarriedAsAnotherKeysSubkeyIsShownButNotEdited) {
    ASSERT_EQ(run_gpg1(Home(), {"--batch", "--import"}, KeyData("subkey_of_other.gpg")), 0);
    ASSERT_EQ(run_gpg1(Home(), {"--batch", "--import"}, KeyData("subkey_owner.gpg")), 0);
    ASSERT_TRUE(logic.Reload(false));
    ASSERT_NE(Row("Victim"), nullptr);
    const std::string victim = Fpr("Victim"), mallory = Fpr("Mallory");
    // The shown fingerprint is the row's own, and without a secret part the passphrase button
    // stays off.
    EXPECT_FALSE(Row("Victim")->has_secret);
    CKeyProperties p = Properties("Victim");
    EXPECT_EQ(p.FingerprintText(), FingerprintText(Row("Victim")->engine_key));
    EXPECT_FALSE(p.CanChangePassphrase());
    const std::string trustdb = Ring("trustdb.gpg");
    // Both questions are answered Yes, so the refusal comes from the carried-subkey check, not
    // from the prompts. Neither key gets a trust value and the trust database keeps its bytes.
    prompter.Answer({ANSWER_YES, ANSWER_YES});
    EXPECT_FALSE(p.ChangeOwnerTrust(3));
    EXPECT_EQ(ExportedTrust(mallory), "");
    EXPECT_EQ(ExportedTrust(victim), "");
    EXPECT_TRUE(Ring("trustdb.gpg") == trustdb);
    ASSERT_FALSE(prompter.Texts().empty());
    EXPECT_EQ(prompter.Texts().back(), "另一个密钥带有此密钥作为子密钥,加密引擎会修改那个密钥.\n密钥没有修改.");
}

TEST_F(FakeKeyPropertiesTest, TheRowsOwnKeyIsEditedNotOneCarryingItsIdAsSubkey) {
    // "Same Short" and "Second Short" share the short id 89ABCDEF with "Fake Person", and
    // "Carrier" holds a subkey whose key id equals Fake Person's, 0123456789ABCDEF.
    fake = std::make_unique<FakeEngine>(
        "when-arg -k\n"
        "stdout pub:f:1024:1:2222222289ABCDEF:1:::f:::escaESCA:\n"
        "stdout fpr:::::::::2222222222222222222222222222222289ABCDEF:\n"
        "stdout uid:f::::1::00::Same Short <s@example.org>:\n"
        "stdout pub:f:1024:1:1111222233334444:1:::f:::escaESCA:\n"
        "stdout fpr:::::::::9999888877776666555544441111222233334444:\n"
        "stdout uid:f::::1::00::Carrier <m@example.org>:\n"
        "stdout sub:f:1024:1:0123456789ABCDEF:1::::::e:\n"
        "stdout fpr:::::::::FFFFBBBBCCCCDDDDEEEEFFFF0123456789ABCDEF:\n"
        "stdout pub:f:1024:1:0123456789ABCDEF:1:::q:::escaESCA:\n"
        "stdout fpr:::::::::AAAABBBBCCCCDDDDEEEEFFFF0123456789ABCDEF:\n"
        "stdout uid:f::::1::00::Fake Person <fake@example.org>:\n"
        "stdout pub:f:1024:1:3333333389ABCDEF:1:::q:::escaESCA:\n"
        "stdout fpr:::::::::3333333333333333333333333333333389ABCDEF:\n"
        "stdout uid:f::::1::00::Second Short <b@example.org>:\n"
        "exit 0\n"
        "when-arg --edit-key\nexit 0\n");
    ASSERT_TRUE(logic.InitialLoad());
    // A subkey with the row's key id, and a key with its short id.
    for (const char* who : {"Fake Person", "Second Short"}) {
        SCOPED_TRACE(who);
        CKeyProperties p = Properties(who);
        EXPECT_EQ(p.FingerprintText(), FingerprintText(Row(who)->engine_key));
        EXPECT_NE(p.PropertiesText().find("类型: 公钥"), std::string::npos);
        prompter.Answer({ANSWER_YES, ANSWER_YES});
        EXPECT_TRUE(p.ChangeOwnerTrust(2));
        const auto argv = fake->runs().back();
        // Each edit names the row's own full fingerprint, not the key that shares its ids.
        EXPECT_EQ(argv[argv.size() - 2], Fpr(who));
    }
}

TEST_F(KeyPropertiesTest, ExpiredKeysPassphraseChanges) {
    ASSERT_EQ(run_gpg1(Home(), {"--batch", "--import"}, KeyData("expired_secret.asc")), 0);
    ASSERT_TRUE(logic.Reload(false));
    ASSERT_NE(Row("Old Key"), nullptr);
    CKeyProperties p = Properties("Old Key");
    ASSERT_TRUE(p.CanChangePassphrase());
    // The imported key's passphrase is "newpass", and it can be changed even though the key has
    // expired.
    EXPECT_EQ(p.ChangePassphrase("newpass", "third-pass"), PASSPHRASE_CHANGED);
    // The engine signs with no expired key: the next change shows which
    // passphrase the key has now.
    EXPECT_EQ(p.ChangePassphrase("newpass", "fourth-pass"), PASSPHRASE_EDIT_FAILED);
    EXPECT_EQ(p.ChangePassphrase("third-pass", "fourth-pass"), PASSPHRASE_CHANGED);
    prompter.Clear();
    // Owner trust on it stays refused before the engine runs.
    const std::string trustdb = Ring("trustdb.gpg");
    EXPECT_FALSE(p.ChangeOwnerTrust(2));
    // Exactly one message, the revoked-or-expired refusal, and the trust database keeps its bytes.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"密钥状态为吊销或过期.\n不能改变此类密钥的信任度."});
    EXPECT_TRUE(Ring("trustdb.gpg") == trustdb);
}

// The engine reports another key's expiry while it checks the trust
// database: the trust it took is kept.
TEST_F(FakeKeyPropertiesTest, ExpiryOfAnotherKeyDoesNotFailATrustEdit) {
    // The expiry status of another key comes before the prompts. The fake answers the three
    // prompts in turn and exits 0.
    Load("f", "status KEYEXPIRED 1609459200\nstatus GET_LINE keyedit.prompt\nanswer\n"
              "status GET_LINE edit_ownertrust.value\nanswer\nstatus GET_LINE keyedit.prompt\nanswer\nexit 0\n");
    CKeyProperties p(*rows.rows[0], caches, prompter, ui);
    EXPECT_TRUE(p.ChangeOwnerTrust(2));
    EXPECT_TRUE(prompter.Shown().empty());
    // The chosen trust 2 is kept, shown as OwnerTrustText(3), with no message.
    EXPECT_EQ(p.TrustText(), OwnerTrustText(3));
}

TEST_F(KeyPropertiesTest, PassphrasesUpToTheLongestAnswerChangeLongerOnesAreRefused) {
    const std::string alice = Fpr("Alice");
    CKeyProperties p = Properties("Alice");
    // A passphrase of exactly k_command_answer_max characters is accepted and signs afterwards.
    const std::string longest(k_command_answer_max, 'z');
    ASSERT_EQ(p.ChangePassphrase(testsupport::alice.passphrase, longest), PASSPHRASE_CHANGED);
    EXPECT_EQ(SignWith(alice, longest), 0);
    const std::string secring = Ring("secring.gpg");
    // One character over the limit and a far longer one are both refused with the same message,
    // and the keyring's bytes do not change.
    for (const size_t size : {k_command_answer_max + 1, size_t{5000}}) {
        SCOPED_TRACE(size);
        prompter.Clear();
        EXPECT_EQ(p.ChangePassphrase(longest, std::string(size, 'y')), PASSPHRASE_EDIT_FAILED);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"密码太长(最多511个字符),密码没有修改."});
        EXPECT_TRUE(Ring("secring.gpg") == secring);
    }
    EXPECT_EQ(SignWith(alice, longest), 0);
}

// An engine that waits without end for the trust database lock held by a
// live process is ended after the idle limit; the trust database is kept.
TEST_F(KeyPropertiesTest, EngineStuckOnALockIsEndedAndTheEditFails) {
    ImportForeignKey();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string trustdb = Ring("trustdb.gpg");
    char lock[300];
    // The lock names the test's parent, a live process, and this host, so the engine sees the lock
    // as held.
    snprintf(lock, sizeof lock, "%10d\n%s\n", static_cast<int>(getppid()), host);
    write_file(Home() + "/trustdb.gpg.lock", lock);
    // Unlike the other tests, this one passes a fifth argument, 2, to the constructor.
    CKeyProperties p(*Row("Carol"), caches, prompter, ui, 2);
    prompter.Answer({ANSWER_YES});
    EXPECT_FALSE(p.ChangeOwnerTrust(2));
    EXPECT_EQ(p.TrustText(), "未知");
    // The lock is removed before the check, so later engine runs are not blocked by it.
    std::filesystem::remove(Home() + "/trustdb.gpg.lock");
    EXPECT_TRUE(Ring("trustdb.gpg") == trustdb);
    ASSERT_FALSE(prompter.Texts().empty());
    EXPECT_EQ(prompter.Texts().back(),
              "加密引擎长时间没有响应(可能在等待其他程序锁住的密钥环或信任数据库),已被终止,密钥没有修改.");
}
