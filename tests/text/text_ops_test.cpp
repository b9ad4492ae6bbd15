// The text wrappers against the real engine: each operation on a pane's
// text and on the clipboard, and their failures, after which the output
// and the clipboard are as they were.
#include "text_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "engine_run.h"
#include "key.h"
#include "memory_clipboard.h"
#include "passphrase_cache.h"
#include "rich_keys.h"
#include "scripted_file_ops_ui.h"
#include "scripted_prompter.h"
#include "status_texts.h"
#include "test_support.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

const std::string kText = "第一行 line\n- -----BEGIN PGP MESSAGE-----\nlast\n";
const std::string kUntouched = "untouched";

const char* const kModified =
    "警告: 加密消息已被修改!\n不要信任此文件里的任何数据!\n也有可能是数据在传输过程中被损毁\n但是也可能是受攻击的部分.";

class TextOps : public ::testing::Test {
protected:
    void to_bob() { job.recipients = {testsupport::listed_fingerprint("bob@example.org")}; }
    void as_alice() {
        job.signerKeys = {testsupport::listed_fingerprint("alice@example.org")};
        ui.signingPasswords = {"alice-pass"};
    }
    // A message to the recipient, made through the wrappers.
    std::string encrypted_to(const char* email) {
        job.recipients = {testsupport::listed_fingerprint(email)};
        std::string out;
        EXPECT_EQ(EncryptText(job, kText, out), TEXT_OK);
        return out;
    }
    std::string signed_by_alice(int sigType) {
        as_alice();
        job.sigType = sigType;
        std::string out;
        EXPECT_EQ(SignText(job, kText, out), TEXT_OK);
        return out;
    }
    // Engine changes behind the job's back.
    void gpg(const std::vector<std::string>& words, const std::string& input = {}, std::string* out = nullptr) {
        ASSERT_EQ(testsupport::run_gpg1(app.encrypt_dir(), words, input, out), 0);
    }
    // Runs a wrapper on input, given both as the pane's text and on the
    // clipboard, and expects it to fail with result and the one box text
    // (none when empty; a text ending in '*' is a prefix), leaving the
    // output pane and the clipboard alone.
    void expect_failure(const std::string& input, const std::function<int(std::string&)>& run, int result,
                        const std::string& text, const std::string& caption) {
        forget();
        clipboard.text = input;
        clipboard.writes = 0;
        std::string out = kUntouched;
        EXPECT_EQ(run(out), result);
        EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(clipboard.text, input);
        EXPECT_EQ(clipboard.writes, 0);
        const auto shown = prompter.Shown();
        if (text.empty()) {
            EXPECT_TRUE(shown.empty()) << shown[0].text;
            return;
        }
        ASSERT_EQ(shown.size(), 1u);
        if (text.back() == '*')
            EXPECT_EQ(shown[0].text.rfind(text.substr(0, text.size() - 1), 0), 0u) << shown[0].text;
        else
            EXPECT_EQ(shown[0].text, text);
        EXPECT_EQ(shown[0].caption, caption);
    }
    void forget() {
        prompter.Clear();
        cache.Clear();
    }
    ShownMessage only_box() const {
        const auto shown = prompter.Shown();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? ShownMessage{} : shown.back();
    }

    testsupport::TestAppDir app;
    testsupport::ScriptedFileOpsUi ui;
    ScriptedPrompter prompter;
    testsupport::RecordedReport report;
    PassphraseCache cache;
    testsupport::ListedKeyNames names;
    PgpJob job{ui, prompter, report, cache, names};
    testsupport::MemoryClipboard clipboard;
};

TEST(ClassifyText, ByArmorHeaders) {
    const std::string sig = "-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n";
    const std::string clear = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n";
    const std::pair<std::string, int> cases[] = {
        {"-----BEGIN PGP MESSAGE-----\n\nhQEM\n-----END PGP MESSAGE-----\n", TEXT_ENCRYPTED},
        {clear + "text\n" + sig, TEXT_SIGNED},
        // A clear-signed text quoting a message or a detached signature.
        {clear + "- -----BEGIN PGP MESSAGE-----\n" + sig, TEXT_SIGNED},
        {clear + "- -----BEGIN PGP SIGNATURE-----\n" + sig, TEXT_SIGNED},
        {clear + "no signature yet\n", TEXT_SIGNED},
        {sig, TEXT_DETACHED},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQ\n", TEXT_KEYS},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQ\n", TEXT_KEYS},
        {"-----BEGIN PGP SECRET KEY BLOCK-----\n\nlQ\n", TEXT_KEYS},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n" + sig, TEXT_DETACHED},
        // An escaped armor line counts as the armor it quotes.
        {"quoted:\n- -----BEGIN PGP MESSAGE-----\n", TEXT_ENCRYPTED},
        {"- -----BEGIN PGP NOTHING-----\n", TEXT_UNKNOWN},
        {"plain words, long enough to be examined", TEXT_UNKNOWN},
        // Eighteen characters or fewer are never examined.
        {"BEGIN PGP MESSAGE", TEXT_UNKNOWN},
        {"BEGIN PGP MESSAGE\n", TEXT_UNKNOWN},
        {"xBEGIN PGP MESSAGE\n", TEXT_ENCRYPTED},
        {"", TEXT_UNKNOWN},
        // The text ends at its first NUL byte, as the engine's text would.
        {std::string("plain text here\0-----BEGIN PGP MESSAGE-----", 44), TEXT_UNKNOWN},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(ClassifyText(text), kind) << text;
}

// Each pane form and the form that reads its output back. The bridge
// appends a carriage return to a text before signing it alone.
TEST_F(TextOps, PaneRoundTrips) {
    std::string out, back;
    to_bob();
    ASSERT_EQ(EncryptText(job, kText, out), TEXT_OK);
    EXPECT_EQ(ClassifyText(out), TEXT_ENCRYPTED);
    ASSERT_EQ(DecryptText(job, out, back), TEXT_OK);
    EXPECT_EQ(back, kText);
    EXPECT_TRUE(prompter.Shown().empty());
    EXPECT_TRUE(ui.shown().empty());

    for (const auto& [sigType, tail] : {std::pair{0, "\r"}, std::pair{2, "\r\n"}}) {
        forget();
        out = signed_by_alice(sigType);
        // A signed message has the armor of an encrypted one.
        EXPECT_EQ(ClassifyText(out), sigType == 2 ? TEXT_SIGNED : TEXT_ENCRYPTED) << sigType;
        if (sigType == 2) {
            EXPECT_NE(out.find("\n- - -----BEGIN PGP MESSAGE-----\n"), std::string::npos) << out;
        }
        ASSERT_EQ(VerifyText(job, out, back), TEXT_OK);
        EXPECT_EQ(back, kText + tail);
        const ShownMessage box = only_box();
        EXPECT_EQ(box.caption, "验证");
        EXPECT_EQ(box.text.rfind("有效签名,Alice Test <alice@example.org>,0x", 0), 0u) << box.text;
    }
    EXPECT_EQ(ui.titles(), (std::vector<std::string>{"输入签名用户密码", "输入签名用户密码"}));
    // So the text page decrypts a signed message: it gives the text too.
    forget();
    ASSERT_EQ(DecryptText(job, signed_by_alice(0), back), TEXT_OK);
    EXPECT_EQ(back, kText + "\r");
    EXPECT_EQ(only_box().caption, "解密");
    EXPECT_EQ(only_box().text.rfind("有效签名,Alice Test <alice@example.org>,0x", 0), 0u);

    // Signed and encrypted: the decryption shows the signature.
    forget();
    as_alice();
    to_bob();
    ASSERT_EQ(SignEncryptText(job, kText, out), TEXT_OK);
    EXPECT_EQ(ClassifyText(out), TEXT_ENCRYPTED);
    ASSERT_EQ(DecryptText(job, out, back), TEXT_OK);
    EXPECT_EQ(back, kText);
    EXPECT_EQ(only_box().caption, "解密");
    EXPECT_EQ(only_box().text.rfind("有效签名,Alice Test <alice@example.org>,0x", 0), 0u);

    // With a password, asked again for the decryption.
    forget();
    ui.signingPasswords = {"口令 1"};
    ui.decryptionPasswords = {"口令 1"};
    ASSERT_EQ(EncryptTextWithPassword(job, kText, out), TEXT_OK);
    EXPECT_EQ(ClassifyText(out), TEXT_ENCRYPTED);
    ASSERT_EQ(DecryptText(job, out, back), TEXT_OK);
    EXPECT_EQ(back, kText);
    EXPECT_EQ(ui.shown()[ui.shown().size() - 2].title, "普通密码加密");
    EXPECT_EQ(ui.shown().back().title, "输入解密密码");
    EXPECT_TRUE(prompter.Shown().empty());
    EXPECT_EQ(clipboard.writes, 0);
}

TEST_F(TextOps, ClipboardRoundTrips) {
    // Each form works on the text read and hands back the text it put on
    // the clipboard.
    const auto on_clipboard = [this](int (*form)(PgpJob&, const std::string&, std::string&)) {
        const std::string read = clipboard.text;
        std::string written;
        EXPECT_EQ(form(job, read, written), TEXT_OK);
        EXPECT_EQ(written, clipboard.text);
    };
    to_bob();
    clipboard.text = kText;
    on_clipboard(EncryptClipboard);
    EXPECT_EQ(ClassifyText(clipboard.text), TEXT_ENCRYPTED);
    on_clipboard(DecryptClipboard);
    EXPECT_EQ(clipboard.text, kText);

    // The clipboard is always signed in clear text.
    as_alice();
    job.sigType = 0;
    on_clipboard(SignClipboard);
    EXPECT_EQ(clipboard.text.rfind("-----BEGIN PGP SIGNED MESSAGE-----\n", 0), 0u);

    clipboard.text = kText;
    to_bob();
    on_clipboard(SignEncryptClipboard);
    on_clipboard(DecryptClipboard);
    EXPECT_EQ(clipboard.text, kText);

    ui.signingPasswords = {"pw"};
    ui.decryptionPasswords = {"pw"};
    clipboard.text = kText;
    on_clipboard(EncryptClipboardWithPassword);
    EXPECT_EQ(ClassifyText(clipboard.text), TEXT_ENCRYPTED);
    on_clipboard(DecryptClipboard);
    EXPECT_EQ(clipboard.text, kText);
}

// Notation data and the policy URL of a verified signature follow the
// verdict in a box of their own.
TEST_F(TextOps, SignatureInformation) {
    std::string signed_text;
    gpg({"--batch", "--local-user", "bob@example.org", "--sig-notation", "note@example.org=值 1",
         "--sig-policy-url", "https://policy.example/", "--clearsign"},
        kText, &signed_text);
    std::string back;
    ASSERT_EQ(VerifyText(job, signed_text, back), TEXT_OK);
    const auto shown = prompter.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text.rfind("有效签名,Bob Test <bob@example.org>,0x", 0), 0u);
    EXPECT_EQ(shown[1].caption, "签名信息");
    EXPECT_EQ(shown[1].text, "符号数据: note@example.org=值 1\r\n官方网址: https://policy.example/");
}

using PaneForm = int (*)(PgpJob&, const std::string&, std::string&);
using ClipboardForm = PaneForm;
using Operation = std::function<int(std::string&)>;

TEST_F(TextOps, SigningAndEncryptionFailures) {
    const auto pane = [this](PaneForm form) {
        return Operation([this, form](std::string& out) { return form(job, kText, out); });
    };
    const auto clip = [this](ClipboardForm form) {
        return Operation([this, form](std::string& out) { return form(job, kText, out); });
    };
    as_alice();
    to_bob();
    const std::string wrongSign = "签名密钥密码错误.", wrongSignEncrypt = "加密密钥密码错误.";
    for (const auto& [form, wrong] : {std::pair{pane(SignText), wrongSign}, std::pair{clip(SignClipboard), wrongSign},
                                      std::pair{pane(SignEncryptText), wrongSignEncrypt},
                                      std::pair{clip(SignEncryptClipboard), wrongSignEncrypt}}) {
        // Three wrong passphrases, then a cancelled dialog.
        ui.signingPasswords = {"bad", "bad", "bad"};
        expect_failure(kText, form, TEXT_BAD_PASSPHRASE, wrong, "加密");
        EXPECT_EQ(ui.titles().back(), "密码错误从新输入签名用户密码");
        expect_failure(kText, form, TEXT_BAD_PASSPHRASE, "", "");
        // A signer the keyring does not hold: no longer a success.
        job.signerKeys = {"0123456789ABCDEF0123456789ABCDEF01234567"};
        ui.signingPasswords = {"alice-pass"};
        expect_failure(kText, form, TEXT_FAILED, "gpg: skipped \"89ABCDEF01234567\": secret key not available\n*",
                       "加密");
        as_alice();
    }
    job.recipients.clear();
    for (const auto& form :
         {pane(SignEncryptText), clip(SignEncryptClipboard), pane(EncryptText), clip(EncryptClipboard)})
        expect_failure(kText, form, TEXT_NO_RECIPIENT, "您必须至少选择一个加密密钥.", "加密");
    job.recipients = {"nobody@example.org"};
    for (const auto& form : {pane(EncryptText), clip(EncryptClipboard)})
        expect_failure(kText, form, TEXT_FAILED, "无效接收人", "加密");
    // The password dialog cancelled, and a password the engine would cut.
    for (const auto& form : {pane(EncryptTextWithPassword), clip(EncryptClipboardWithPassword)}) {
        ui.signingPasswords.clear();
        expect_failure(kText, form, TEXT_BAD_PASSPHRASE, "", "");
        ui.signingPasswords = {"ab\ncd"};
        expect_failure(kText, form, TEXT_FAILED, "无效值", "普通密码加密");
    }
}

// Decrypting and verifying a pane's text and the clipboard's.
struct ReadingForms {
    Operation decrypt, verify;
    const char* notAMessage;
};

class TextReading : public TextOps {
protected:
    std::vector<ReadingForms> forms_for(const std::string& input) {
        return {{[this, input](std::string& out) { return DecryptText(job, input, out); },
                 [this, input](std::string& out) { return VerifyText(job, input, out); },
                 "无加密的OpenPGP消息或消息已损坏."},
                {[this, input](std::string& out) { return DecryptClipboard(job, input, out); },
                 [this, input](std::string& out) { return VerifyText(job, input, out); }, "无加密的OpenPGP消息."}};
    }
};

TEST_F(TextReading, DecryptionFailures) {
    const std::string to_alice = encrypted_to("alice@example.org");
    const std::string to_bob = encrypted_to("bob@example.org");
    std::string binary;
    gpg({"--dearmor"}, to_bob, &binary);
    // The integrity check covers the end of the message; earlier bytes
    // break the decryption itself.
    std::string modified = binary, damaged = binary;
    modified[modified.size() - 10] ^= 0x40;
    damaged[damaged.size() - 25] ^= 0x40;
    std::string bad_crc = to_bob;
    bad_crc[100] = bad_crc[100] == 'A' ? 'B' : 'A';
    const std::string plain = "plain words, not a message at all\n";
    ui.signingPasswords = {"right"};
    std::string by_password;
    ASSERT_EQ(EncryptTextWithPassword(job, kText, by_password), TEXT_OK);

    for (const bool fromClipboard : {false, true}) {
        const auto form = [&](const std::string& input) { return forms_for(input)[fromClipboard].decrypt; };
        const char* not_a_message = forms_for("")[fromClipboard].notAMessage;
        ui.decryptionPasswords = {"bad", "bad", "bad"};
        expect_failure(to_alice, form(to_alice), TEXT_BAD_PASSPHRASE, "密码错误", "解密");
        EXPECT_EQ(ui.titles().back(), "密码错误从新输入解密密码");
        expect_failure(to_alice, form(to_alice), TEXT_BAD_PASSPHRASE, "", "");
        // The engine asks for a message's password once.
        ui.decryptionPasswords = {"wrong"};
        expect_failure(by_password, form(by_password), TEXT_BAD_PASSPHRASE, "密码错误", "解密");
        expect_failure(by_password, form(by_password), TEXT_BAD_PASSPHRASE, "", "");
        expect_failure(plain, form(plain), TEXT_FAILED, not_a_message, "解密");
        expect_failure(bad_crc, form(bad_crc), TEXT_FAILED, not_a_message, "解密");
        expect_failure(to_bob.substr(0, to_bob.size() / 2), form(to_bob.substr(0, to_bob.size() / 2)), TEXT_FAILED,
                       not_a_message, "解密");
        expect_failure(damaged, form(damaged), TEXT_FAILED, "损坏的OpenPGP消息.", "解密");
        expect_failure(modified, form(modified), TEXT_FAILED, kModified, "重要提示");
        EXPECT_EQ(prompter.Shown()[0].flags & 0xf0, BOX_ICON_WARNING);
    }
}

TEST_F(TextReading, VerificationFailures) {
    const std::string good = signed_by_alice(2);
    std::string bad = good;
    bad.replace(bad.find("last"), 4, "lost");
    for (const bool fromClipboard : {false, true}) {
        const auto form = [&](const std::string& input) { return forms_for(input)[fromClipboard].verify; };
        expect_failure(bad, form(bad), TEXT_FAILED, "无效签名状态.", "验证");
        expect_failure(kText, form(kText), TEXT_FAILED, "未找到签名", "验证");
    }
}

// Keys gone since the text was made: bob's secret key, alice's whole key.
TEST_F(TextReading, MissingKeys) {
    const std::string to_bob = encrypted_to("bob@example.org");
    const std::string by_alice = signed_by_alice(2);
    gpg({"--batch", "--yes", "--delete-secret-keys", testsupport::listed_fingerprint("bob@example.org")});
    gpg({"--batch", "--yes", "--delete-secret-and-public-key", testsupport::listed_fingerprint("alice@example.org")});
    for (const ReadingForms& forms : forms_for(to_bob))
        expect_failure(to_bob, forms.decrypt, TEXT_FAILED,
                       "使用 RSA key加密, ID *", "解密");
    EXPECT_NE(prompter.Shown()[0].text.find(".\n  \"Bob Test <bob@example.org>\"\n解密失败: 私钥不可用."),
              std::string::npos);
    for (const ReadingForms& forms : forms_for(by_alice))
        expect_failure(by_alice, forms.verify, TEXT_FAILED, "没找到签名密钥的信息.", "验证");
}

// A result the clipboard does not take is a failure, and written stays.
TEST_F(TextOps, ClipboardThatCannotBeWritten) {
    as_alice();
    to_bob();
    ui.decryptionPasswords = {"pw"};
    const std::string message = encrypted_to("bob@example.org");
    const std::pair<ClipboardForm, std::string> forms[] = {
        {SignClipboard, kText}, {SignEncryptClipboard, kText}, {EncryptClipboard, kText},
        {EncryptClipboardWithPassword, kText}, {DecryptClipboard, message}};
    for (const auto& [form, input] : forms) {
        ui.signingPasswords = {"alice-pass"};
        clipboard.failure = GPGME_Clip_Open;
        expect_failure(input, [&](std::string& out) { return form(job, input, out); }, TEXT_FAILED,
                       EngineErrorText(GPGME_Clip_Open), "剪贴板");
    }
}

// A decryption leaves no file behind and touches none: none in the working
// folder, where a file of the user's may bear any name, none in the private
// temporary folder.
TEST_F(TextOps, DecryptionLeavesNoFile) {
    const std::string message = encrypted_to("bob@example.org");
    testsupport::TempDir work;
    testsupport::write_file(work.file("gpgme.tmp"), "the user's own file");
    const fs::path was = fs::current_path();
    fs::current_path(work.path());
    std::string out;
    const int result = DecryptText(job, message, out);
    clipboard.text = message;
    std::string written;
    const int clipboard_result = DecryptClipboard(job, message, written);
    fs::current_path(was);
    EXPECT_EQ(result, TEXT_OK);
    EXPECT_EQ(clipboard_result, TEXT_OK);
    EXPECT_EQ(testsupport::files_in(work.path()), std::vector<std::string>{"gpgme.tmp"});
    EXPECT_EQ(testsupport::read_file(work.file("gpgme.tmp")), "the user's own file");
    EXPECT_TRUE(testsupport::files_in(temp_folder()).empty());
}

// Every operation whose engine is killed midway fails, shows why, and
// hands out none of what the engine wrote before it died.
TEST(TextOpsOnAFakeEngine, KilledEngine) {
    testsupport::TestAppDir app(testsupport::Engine::Fake);
    testsupport::FakeEngine fake(
        "when-arg --list-only\nstatus ENC_TO 0123456789ABCDEF 1 0\nexit 0\n"
        "when-arg --homedir\nstdout -----BEGIN PGP MESSAGE-----\ndie\n");
    testsupport::ScriptedFileOpsUi ui;
    ScriptedPrompter prompter;
    testsupport::RecordedReport report;
    PassphraseCache cache;
    testsupport::ListedKeyNames names;
    PgpJob job{ui, prompter, report, cache, names};
    testsupport::MemoryClipboard clipboard;
    job.recipients = {"bob@example.org"};
    job.signerKeys = {"0123456789ABCDEF0123456789ABCDEF01234567"};

    using Form = std::function<int(std::string&)>;
    const std::pair<const char*, Form> forms[] = {
        {"sign", [&](std::string& out) { return SignText(job, kText, out); }},
        {"sign-encrypt", [&](std::string& out) { return SignEncryptText(job, kText, out); }},
        {"encrypt", [&](std::string& out) { return EncryptText(job, kText, out); }},
        {"password", [&](std::string& out) { return EncryptTextWithPassword(job, kText, out); }},
        {"verify", [&](std::string& out) { return VerifyText(job, kText, out); }},
        {"decrypt", [&](std::string& out) { return DecryptText(job, kText, out); }},
        {"sign clipboard", [&](std::string& out) { return SignClipboard(job, kText, out); }},
        {"sign-encrypt clipboard", [&](std::string& out) { return SignEncryptClipboard(job, kText, out); }},
        {"encrypt clipboard", [&](std::string& out) { return EncryptClipboard(job, kText, out); }},
        {"password clipboard", [&](std::string& out) { return EncryptClipboardWithPassword(job, kText, out); }},
        {"decrypt clipboard", [&](std::string& out) { return DecryptClipboard(job, kText, out); }},
    };
    for (const auto& [name, form] : forms) {
        prompter.Clear();
        ui.signingPasswords = {"pw"};
        clipboard.text = kText;
        clipboard.writes = 0;
        std::string out = kUntouched;
        EXPECT_NE(form(out), TEXT_OK) << name;
        EXPECT_EQ(out, kUntouched) << name;
        EXPECT_EQ(clipboard.text, kText) << name;
        EXPECT_EQ(clipboard.writes, 0) << name;
        EXPECT_EQ(prompter.Shown().size(), 1u) << name;
    }
    // One engine for each operation; a decryption first lists the message's
    // keys and their owners.
    EXPECT_EQ(fake.runs().size(), 15u);
    // The listing reads the text from its stdin: no file ever holds it.
    int listings = 0;
    for (const std::vector<std::string>& run : fake.runs())
        if (std::find(run.begin(), run.end(), "--list-only") != run.end()) {
            ++listings;
            EXPECT_EQ(run.back(), "--list-only");
        }
    EXPECT_EQ(listings, 2);
}

}  // namespace
