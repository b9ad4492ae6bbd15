// The text page's operations with the real engine and no widgets: round
// trips through the panes and the clipboard, every refusal with its
// message, failures that leave panes and clipboard as they were, and the
// split buttons' commands.
#include "text_page_logic.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch_queue.h"
#include "batch_state.h"
#include "engine_run.h"
#include "fake_key_choice.h"
#include "key_fixture.h"
#include "memory_clipboard.h"
#include "scripted_file_ops_ui.h"
#include "text_ops.h"

namespace {

using Strings = std::vector<std::string>;

const std::string k_busy = "操作进在进行,不能多任务处理.";
const std::string k_no_public = "必须至少选择一个加密公钥(可以选择多个).";
const std::string k_no_secret_pane = "签名加密必须选择一个私钥(并可同时选择多个公钥).";
const std::string k_no_secret_clipboard = "签名加密必须选择一个私钥(公钥可以选择多个).";
const std::string k_no_signer = "签名必须选择一个私钥.";
const std::string k_empty_clipboard = "剪贴板为空.";
const std::string k_detached = "OpenPGP分离签名数据.";
const std::string k_keys = "OpenPGP密钥数据.";
const std::string k_unknown = "未知数据类型.";

const std::string k_plain = "你好, world\r\n第二行 with trailing blank \r\n";
const std::string k_detached_text =
    "-----BEGIN PGP SIGNATURE-----\r\n\r\niQEcBAABAgAGBQJ\r\n=abcd\r\n-----END PGP SIGNATURE-----\r\n";
const std::string k_key_text =
    "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n\r\nmQENBF\r\n=abcd\r\n-----END PGP PUBLIC KEY BLOCK-----\r\n";

class FakeView : public TextPageView {
public:
    std::string PaneText(int pane) const override { return panes[pane]; }
    void ShowPaneText(int pane, const std::string& text) override {
        panes[pane] = text;
        files[pane].clear();
    }
    void SetSplitCaption(int button, const std::string& caption) override { captions[button] = caption; }
    void SetWaitCursor(bool on) override { waits.push_back(on); }

    std::string panes[2];
    std::string files[2] = {"left.txt", "right.asc"};
    std::map<int, std::string> captions;
    std::vector<bool> waits;
};

class TextPage : public keystest::KeyPageTest {
protected:
    explicit TextPage(testsupport::Engine engine = testsupport::Engine::Real) : KeyPageTest(engine) {}
    void chooseBob() { keys.recipients = {testsupport::listed_fingerprint("bob@example.org")}; }
    void chooseAliceToSign() { keys.signers = {testsupport::listed_fingerprint("alice@example.org")}; }
    // Panes, clipboard and its writes as they are now.
    struct Snapshot {
        std::string left, right, clipboard;
        int writes;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const { return {view.panes[0], view.panes[1], clipboard.text, clipboard.writes}; }
    // The message boxes' texts since the last call.
    Strings messages() {
        Strings texts = prompter.Texts();
        prompter.Clear();
        return texts;
    }

    FakeKeyChoice keys;
    CBatchState batches;
    testsupport::ScriptedFileOpsUi ui;
    testsupport::ListedKeyNames names;
    testsupport::MemoryClipboard clipboard;
    FakeView view;
    TextPageLogic page{TextPageParts{keys, logic, batches, ui, prompter, names}, view};
};

// Each encryption kind and each signature kind from the left pane to the
// right and back through 解密/验证; the result replaces the other pane and
// its file, the input pane stays, the key page is free again.
TEST_F(TextPage, PaneRoundTrips) {
    chooseBob();
    chooseAliceToSign();
    const struct {
        const char* name;
        std::function<int()> forward;
        const char* armor;
        Strings signing, decryption;  // passwords typed
    } cases[] = {
        {"password", [&] { page.SetEncryptKind(0); return page.EncryptPane(); }, "-----BEGIN PGP MESSAGE-----",
         {"text pw"}, {"text pw"}},
        {"public key", [&] { page.SetEncryptKind(1); return page.EncryptPane(); }, "-----BEGIN PGP MESSAGE-----", {},
         {}},
        {"signed and encrypted", [&] { page.SetEncryptKind(2); return page.EncryptPane(); },
         "-----BEGIN PGP MESSAGE-----", {testsupport::alice.passphrase}, {}},
        {"clear signature", [&] { page.SetClearSignature(true); return page.SignPane(); },
         "-----BEGIN PGP SIGNED MESSAGE-----", {testsupport::alice.passphrase}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.panes[0] = k_plain;
        view.panes[1] = "old right";
        view.files[0] = "left.txt";
        view.files[1] = "right.asc";
        for (const std::string& p : c.signing) ui.signingPasswords.push_back(p);
        for (const std::string& p : c.decryption) ui.decryptionPasswords.push_back(p);
        ASSERT_EQ(c.forward(), TEXT_OK) << ::testing::PrintToString(messages());
        EXPECT_EQ(view.panes[0], k_plain);
        EXPECT_EQ(view.files[0], "left.txt");
        EXPECT_NE(view.panes[1].find(c.armor), std::string::npos) << view.panes[1];
        EXPECT_EQ(view.files[1], "");
        EXPECT_FALSE(logic.IsBusy());

        view.panes[0] = "old left";
        const int back = page.DecryptVerifyPane();
        messages();
        ASSERT_EQ(back, TEXT_OK);
        EXPECT_EQ(view.files[0], "");
        if (std::string(c.name) == "clear signature")
            EXPECT_NE(view.panes[0].find("第二行"), std::string::npos) << view.panes[0];
        else
            EXPECT_EQ(view.panes[0], k_plain);
        EXPECT_TRUE(ui.signingPasswords.empty());
        EXPECT_TRUE(ui.decryptionPasswords.empty());
    }
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_FALSE(view.waits.empty());
    EXPECT_FALSE(view.waits.back());
}

// The clipboard forms: the input shows in its pane, the result replaces
// the clipboard and shows in the other pane.
TEST_F(TextPage, ClipboardRoundTrips) {
    chooseBob();
    chooseAliceToSign();
    clipboard.text = k_plain;
    page.SetEncryptKind(1);
    ASSERT_EQ(page.EncryptClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    EXPECT_EQ(view.panes[0], k_plain);
    EXPECT_EQ(view.files[0], "");
    ASSERT_NE(clipboard.text.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
    EXPECT_EQ(view.panes[1], clipboard.text);
    const std::string encrypted = clipboard.text;

    view.panes[0] = "old left";
    ASSERT_EQ(page.DecryptVerifyClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    EXPECT_EQ(clipboard.text, k_plain);
    EXPECT_EQ(view.panes[0], k_plain);
    EXPECT_EQ(view.panes[1], encrypted);

    ui.signingPasswords = {testsupport::alice.passphrase};
    ASSERT_EQ(page.SignClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    ASSERT_NE(clipboard.text.find("-----BEGIN PGP SIGNED MESSAGE-----"), std::string::npos);
    EXPECT_EQ(view.panes[1], clipboard.text);
    const std::string signed_text = clipboard.text;
    view.panes[0] = "old left";
    ASSERT_EQ(page.DecryptVerifyClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    EXPECT_NE(view.panes[0].find("第二行"), std::string::npos) << view.panes[0];
    EXPECT_EQ(view.panes[1], signed_text);

    // Password encryption of the clipboard and back.
    clipboard.text = k_plain;
    page.SetEncryptKind(0);
    ui.signingPasswords = {"clip pw"};
    ASSERT_EQ(page.EncryptClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    ASSERT_NE(clipboard.text.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
    ui.decryptionPasswords = {"clip pw"};
    ASSERT_EQ(page.DecryptVerifyClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    EXPECT_EQ(clipboard.text, k_plain);
    EXPECT_FALSE(logic.IsBusy());
}

// Another program takes the clipboard right after each read and write: the
// page shows the text it worked on and the result it made, never the other
// program's text.
TEST_F(TextPage, ClipboardReadOnce) {
    chooseBob();
    chooseAliceToSign();
    const std::string other = "another program's text\r\n";
    const auto take = [&](testsupport::MemoryClipboard& c) { c.text = other; };
    clipboard.after_read = take;
    clipboard.after_write = take;
    const struct {
        const char* name;
        std::function<int()> run;
    } cases[] = {
        {"encrypt", [&] { page.SetEncryptKind(1); return page.EncryptClipboard(); }},
        {"sign", [&] { ui.signingPasswords = {testsupport::alice.passphrase}; return page.SignClipboard(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.text = k_plain;
        ASSERT_EQ(c.run(), TEXT_OK) << ::testing::PrintToString(messages());
        EXPECT_EQ(view.panes[0], k_plain);
        const std::string made = view.panes[1];
        EXPECT_NE(made.find("-----BEGIN PGP"), std::string::npos) << made;
        // What the right pane holds is the left pane's text.
        clipboard.after_read = nullptr;
        view.panes[0] = "old left";
        ASSERT_EQ(page.DecryptVerifyPane(), TEXT_OK) << ::testing::PrintToString(messages());
        messages();
        EXPECT_NE(view.panes[0].find("第二行"), std::string::npos) << view.panes[0];
        EXPECT_EQ(view.panes[0].find("another"), std::string::npos) << view.panes[0];
        clipboard.after_read = take;
    }
    clipboard.text = view.panes[1];
    view.panes[0] = "old left";
    ASSERT_EQ(page.DecryptVerifyClipboard(), TEXT_OK) << ::testing::PrintToString(messages());
    EXPECT_NE(view.panes[0].find("第二行"), std::string::npos) << view.panes[0];
    EXPECT_EQ(view.panes[0].find("another"), std::string::npos) << view.panes[0];
}

// Every refusal before the engine: its message, a non-zero result, panes
// and clipboard untouched, the key page not left busy.
TEST_F(TextPage, RefusalsShowTheirMessageAndChangeNothing) {
    const std::string bob = testsupport::listed_fingerprint("bob@example.org");
    const std::string alice = testsupport::listed_fingerprint("alice@example.org");
    const struct {
        const char* name;
        std::function<void()> setup;
        std::function<int()> run;
        std::string message;
        std::string right = "right text";
        std::string clip = "clipboard text";
    } cases[] = {
        {"encrypt with only a secret key", [&] { keys.signers = {alice}; page.SetEncryptKind(1); },
         [&] { return page.EncryptPane(); }, k_no_public},
        {"encrypt clipboard with only a secret key", [&] { keys.signers = {alice}; page.SetEncryptKind(1); },
         [&] { return page.EncryptClipboard(); }, k_no_public},
        {"sign and encrypt without a secret key", [&] { keys.recipients = {bob}; page.SetEncryptKind(2); },
         [&] { return page.EncryptPane(); }, k_no_secret_pane},
        {"sign and encrypt clipboard without a secret key", [&] { keys.recipients = {bob}; page.SetEncryptKind(2); },
         [&] { return page.EncryptClipboard(); }, k_no_secret_clipboard},
        {"sign without a secret key", [&] { keys.recipients = {bob}; }, [&] { return page.SignPane(); }, k_no_signer},
        {"sign clipboard without a secret key", [&] { keys.recipients = {bob}; },
         [&] { return page.SignClipboard(); }, k_no_signer},
        {"encrypt an empty clipboard", [&] { keys.recipients = {bob}; }, [&] { return page.EncryptClipboard(); },
         k_empty_clipboard, "right text", ""},
        {"sign an empty clipboard", [&] { keys.signers = {alice}; }, [&] { return page.SignClipboard(); },
         k_empty_clipboard, "right text", ""},
        {"decrypt an empty clipboard", [] {}, [&] { return page.DecryptVerifyClipboard(); }, k_empty_clipboard,
         "right text", ""},
        {"decrypt a detached signature", [] {}, [&] { return page.DecryptVerifyPane(); }, k_detached,
         k_detached_text},
        {"decrypt key data", [] {}, [&] { return page.DecryptVerifyPane(); }, k_keys, k_key_text},
        {"decrypt plain text", [] {}, [&] { return page.DecryptVerifyPane(); }, k_unknown, "just words"},
        {"decrypt a clipboard detached signature", [] {}, [&] { return page.DecryptVerifyClipboard(); },
         k_detached, "right text", k_detached_text},
        {"decrypt clipboard key data", [] {}, [&] { return page.DecryptVerifyClipboard(); }, k_keys, "right text",
         k_key_text},
        {"decrypt clipboard plain text", [] {}, [&] { return page.DecryptVerifyClipboard(); }, k_unknown,
         "right text", "just words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys.recipients.clear();
        keys.signers.clear();
        page.SetEncryptKind(1);
        c.setup();
        view.panes[0] = "left text";
        view.panes[1] = c.right;
        clipboard.text = c.clip;
        const Snapshot before = snapshot();
        EXPECT_NE(c.run(), TEXT_OK);
        EXPECT_EQ(messages(), Strings{c.message});
        EXPECT_TRUE(snapshot() == before);
        EXPECT_FALSE(logic.IsBusy());
    }
    // An empty right pane is nothing to do.
    view.panes[1].clear();
    EXPECT_NE(page.DecryptVerifyPane(), TEXT_OK);
    EXPECT_TRUE(messages().empty());
}

// While a key command holds the key page or a file batch runs, every
// operation is refused with the busy message and the key page stays as its
// command left it.
TEST_F(TextPage, NothingRunsWhileTheKeyPageOrABatchIsBusy) {
    chooseBob();
    chooseAliceToSign();
    const std::function<int()> operations[] = {
        [&] { return page.EncryptPane(); },     [&] { return page.SignPane(); },
        [&] { return page.DecryptVerifyPane(); }, [&] { return page.EncryptClipboard(); },
        [&] { return page.SignClipboard(); },   [&] { return page.DecryptVerifyClipboard(); },
    };
    view.panes[0] = k_plain;
    view.panes[1] = "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEM\r\n-----END PGP MESSAGE-----\r\n";
    clipboard.text = view.panes[1];
    for (int busy = 0; busy < 2; ++busy) {
        if (busy == 0)
            ASSERT_TRUE(logic.SetBusy());
        else
            ASSERT_TRUE(batches.Begin(BATCH_FILE_PAGE));
        for (const auto& run : operations) {
            const Snapshot before = snapshot();
            EXPECT_NE(run(), TEXT_OK);
            EXPECT_EQ(messages(), Strings{k_busy});
            EXPECT_TRUE(snapshot() == before);
        }
        EXPECT_EQ(logic.IsBusy(), busy == 0);
        logic.ClearBusy();
        batches.End();
    }
    EXPECT_TRUE(ui.shown().empty());
}

// Failures in the engine or at the password dialogs: non-zero, and the
// panes and the clipboard as they were (a clipboard operation has shown the
// clipboard in its input pane).
TEST_F(TextPage, FailedOperationsLeavePanesAndClipboardAlone) {
    chooseBob();
    chooseAliceToSign();
    // Material: a message to bob and one with a password.
    view.panes[0] = k_plain;
    page.SetEncryptKind(1);
    ASSERT_EQ(page.EncryptPane(), TEXT_OK);
    const std::string to_bob = view.panes[1];
    page.SetEncryptKind(0);
    ui.signingPasswords = {"right pw"};
    ASSERT_EQ(page.EncryptPane(), TEXT_OK);
    const std::string with_password = view.panes[1];
    // One letter of the first line of packets changed.
    std::string damaged = to_bob;
    const size_t blank = damaged.find("\n\n") != std::string::npos ? damaged.find("\n\n") : damaged.find("\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    const size_t letter = damaged.find_first_not_of("\r\n", blank) + 30;
    damaged[letter] = damaged[letter] == 'A' ? 'B' : 'A';
    messages();

    const struct {
        const char* name;
        std::function<void()> setup;
        std::function<int()> run;
        int changedInput = -1;  // the pane a clipboard operation fills first
    } cases[] = {
        {"wrong signing passphrase", [&] { ui.signingPasswords = {"wrong", "wrong", "wrong"}; },
         [&] { return page.SignPane(); }},
        {"cancelled signing passphrase", [] {}, [&] { return page.SignPane(); }},
        {"cancelled sign-and-encrypt passphrase", [&] { page.SetEncryptKind(2); }, [&] { return page.EncryptPane(); }},
        {"cancelled password of a password encryption", [&] { page.SetEncryptKind(0); },
         [&] { return page.EncryptPane(); }},
        {"wrong password of a password message",
         [&] { view.panes[1] = with_password; ui.decryptionPasswords = {"bad", "bad", "bad"}; },
         [&] { return page.DecryptVerifyPane(); }},
        {"cancelled password of a password message", [&] { view.panes[1] = with_password; },
         [&] { return page.DecryptVerifyPane(); }},
        {"damaged message", [&] { view.panes[1] = damaged; }, [&] { return page.DecryptVerifyPane(); }},
        {"clipboard: cancelled signing passphrase", [&] { clipboard.text = k_plain; },
         [&] { return page.SignClipboard(); }, PANE_LEFT},
        {"clipboard: wrong password", [&] { clipboard.text = with_password; ui.decryptionPasswords = {"x", "y", "z"}; },
         [&] { return page.DecryptVerifyClipboard(); }, PANE_RIGHT},
        {"clipboard: damaged message", [&] { clipboard.text = damaged; },
         [&] { return page.DecryptVerifyClipboard(); }, PANE_RIGHT},
        {"clipboard: cancelled password encryption", [&] { clipboard.text = k_plain; page.SetEncryptKind(0); },
         [&] { return page.EncryptClipboard(); }, PANE_LEFT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.panes[0] = "left before";
        view.panes[1] = "right before";
        view.files[0] = "left.txt";
        view.files[1] = "right.asc";
        clipboard.text = "clipboard before";
        ui.signingPasswords.clear();
        ui.decryptionPasswords.clear();
        page.SetEncryptKind(1);
        c.setup();
        Snapshot expected = snapshot();
        if (c.changedInput == PANE_LEFT) expected.left = clipboard.text;
        if (c.changedInput == PANE_RIGHT) expected.right = clipboard.text;
        EXPECT_NE(c.run(), TEXT_OK);
        messages();
        EXPECT_EQ(view.panes[0], expected.left);
        EXPECT_EQ(view.panes[1], expected.right);
        EXPECT_EQ(clipboard.text, expected.clipboard);
        EXPECT_EQ(clipboard.writes, expected.writes);
        if (c.changedInput != PANE_LEFT) {
            EXPECT_EQ(view.files[0], "left.txt");
        }
        if (c.changedInput != PANE_RIGHT) {
            EXPECT_EQ(view.files[1], "right.asc");
        }
        EXPECT_FALSE(logic.IsBusy());
    }
}

class TextPageKilledEngine : public TextPage {
protected:
    TextPageKilledEngine() : TextPage(testsupport::Engine::Fake) {}
};

// An engine killed in the middle of its output: every operation fails, no
// half result reaches a pane or the clipboard.
TEST_F(TextPageKilledEngine, EveryOperationFailsAndChangesNothing) {
    testsupport::FakeEngine fake("stdout-bytes 300\ndie\n");
    const std::string armored = "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n=abcd\r\n-----END PGP MESSAGE-----\r\n";
    const std::string clear_signed = "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\ntext\r\n"
                                     "-----BEGIN PGP SIGNATURE-----\r\n\r\niQEc\r\n=abcd\r\n"
                                     "-----END PGP SIGNATURE-----\r\n";
    keys.recipients = {"0123456789ABCDEF0123456789ABCDEF01234567"};
    keys.signers = {"89ABCDEF0123456789ABCDEF0123456789ABCDEF"};
    const struct {
        const char* name;
        int kind;
        std::string right, clip;
        std::function<int()> run;
        int changedInput = -1;
    } cases[] = {
        {"encrypt", 1, "right before", "clip", [&] { return page.EncryptPane(); }},
        {"sign and encrypt", 2, "right before", "clip", [&] { return page.EncryptPane(); }},
        {"password encrypt", 0, "right before", "clip", [&] { return page.EncryptPane(); }},
        {"sign", 1, "right before", "clip", [&] { return page.SignPane(); }},
        {"decrypt", 1, armored, "clip", [&] { return page.DecryptVerifyPane(); }},
        {"verify", 1, clear_signed, "clip", [&] { return page.DecryptVerifyPane(); }},
        {"encrypt clipboard", 1, "right before", "clip", [&] { return page.EncryptClipboard(); }, PANE_LEFT},
        {"password encrypt clipboard", 0, "right before", "clip", [&] { return page.EncryptClipboard(); }, PANE_LEFT},
        {"sign clipboard", 1, "right before", "clip", [&] { return page.SignClipboard(); }, PANE_LEFT},
        {"decrypt clipboard", 1, "right before", armored, [&] { return page.DecryptVerifyClipboard(); }, PANE_RIGHT},
        {"verify clipboard", 1, "right before", clear_signed, [&] { return page.DecryptVerifyClipboard(); },
         PANE_RIGHT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.SetEncryptKind(c.kind);
        view.panes[0] = "left before";
        view.panes[1] = c.right;
        clipboard.text = c.clip;
        ui.signingPasswords = {"pw", "pw", "pw"};
        ui.decryptionPasswords = {"pw", "pw", "pw"};
        Snapshot expected = snapshot();
        if (c.changedInput == PANE_LEFT) expected.left = c.clip;
        if (c.changedInput == PANE_RIGHT) expected.right = c.clip;
        EXPECT_NE(c.run(), TEXT_OK);
        EXPECT_FALSE(messages().empty());
        EXPECT_TRUE(snapshot() == expected);
        EXPECT_FALSE(logic.IsBusy());
    }
}

// A passphrase serves the operation it was typed for: the next one asks
// again, and the dialogs carry the text page's titles.
TEST_F(TextPage, PassphrasesAreAskedForEachOperation) {
    chooseAliceToSign();
    view.panes[0] = k_plain;
    ui.signingPasswords = {testsupport::alice.passphrase, testsupport::alice.passphrase};
    ASSERT_EQ(page.SignPane(), TEXT_OK);
    ASSERT_EQ(page.SignPane(), TEXT_OK);
    EXPECT_EQ(ui.titles(), (Strings{"输入签名用户密码", "输入签名用户密码"}));
}

TEST(TextPageCommands, EachMenuCommandBelongsToItsButtonWithItsCaption) {
    const struct {
        int command, button;
        const char* caption;
    } table[] = {
        {CMD_ENCRYPT_CLIPBOARD, SPLIT_CLIPBOARD, "加密剪贴板文本"},
        {CMD_SIGN_CLIPBOARD, SPLIT_CLIPBOARD, "签名剪贴板文本"},
        {CMD_DECRYPT_CLIPBOARD, SPLIT_CLIPBOARD, "解密/验证剪贴板文本"},
        {CMD_SIGN_LEFT, SPLIT_PANE, "签名左框文本"},
        {CMD_ENCRYPT_LEFT, SPLIT_PANE, "加密左框文本"},
        {CMD_DECRYPT_RIGHT, SPLIT_PANE, "解密/验证右框文本"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(TextPageLogic::CommandCaption(row.command), row.caption);
        // Chosen while refused (the key page is busy): the button still takes
        // the command and its caption.
        FakeKeyChoice keys;
        CBatchState batches;
        batches.Begin(BATCH_SIGN_PAGE);
        testsupport::ScriptedFileOpsUi ui;
        ScriptedPrompter prompter;
        testsupport::ListedKeyNames names;
        keystest::RecordingHost host;
        keystest::RecordingRows rows;
        KeyCaches caches;
        CKeyStoreDb db;
        CKeyStore store(db, 2);
        KeyPageLogic key_page(store, caches, prompter, host, rows);
        FakeView view;
        TextPageLogic page(TextPageParts{keys, key_page, batches, ui, prompter, names}, view);
        EXPECT_EQ(page.CurrentCommand(SPLIT_CLIPBOARD), CMD_ENCRYPT_CLIPBOARD);
        EXPECT_EQ(page.CurrentCommand(SPLIT_PANE), CMD_SIGN_LEFT);
        EXPECT_NE(page.ChooseCommand(row.command), TEXT_OK);
        EXPECT_EQ(page.CurrentCommand(row.button), row.command);
        EXPECT_EQ(view.captions, (std::map<int, std::string>{{row.button, row.caption}}));
        EXPECT_EQ(prompter.Texts(), Strings{k_busy});
    }
}

// "解密/验证剪贴板文本" from the arrow of 1124 becomes the button's command:
// it runs at once, and the next click on the button runs it again.
TEST_F(TextPage, AChosenCommandRunsAgainOnTheNextClick) {
    chooseBob();
    page.SetEncryptKind(1);
    EXPECT_EQ(page.CurrentCommand(SPLIT_CLIPBOARD), CMD_ENCRYPT_CLIPBOARD);
    clipboard.text = "first";
    ASSERT_EQ(page.RunCurrent(SPLIT_CLIPBOARD), TEXT_OK);
    ASSERT_EQ(page.ChooseCommand(CMD_DECRYPT_CLIPBOARD), TEXT_OK);
    EXPECT_EQ(clipboard.text, "first");
    EXPECT_EQ(view.captions[SPLIT_CLIPBOARD], "解密/验证剪贴板文本");

    view.panes[0] = "second";
    ASSERT_EQ(page.EncryptPane(), TEXT_OK);
    clipboard.text = view.panes[1];
    ASSERT_EQ(page.RunCurrent(SPLIT_CLIPBOARD), TEXT_OK);
    EXPECT_EQ(clipboard.text, "second");
    EXPECT_EQ(page.CurrentCommand(SPLIT_PANE), CMD_SIGN_LEFT);
}

}  // namespace
