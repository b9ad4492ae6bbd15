// The key generation dialogs driven headless, generating with the real
// engine on a running worker thread.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include "ado_db_thread.h"
#include "config.h"
#include "gen_key_dlg.h"
#include "key_fixture.h"
#include "key_gen_form.h"
#include "modal_driver.h"
#include "qt_key_gen_ui.h"
#include "rich_keys.h"
#include "scripted_prompter.h"

using testsupport::control;

namespace {

// Two minutes per generation. The wait is mostly the engine's prime search, and the bound keeps a
// stuck run from hanging the suite.
constexpr int k_generation_wait_ms = 120000;

class GenKeyDlgTest : public ::testing::Test {
protected:
    // Every test gets a running worker, because the dialogs post their requests to it. TearDown
    // calls Stop again even after a test has stopped the worker itself.
    void SetUp() override { worker.Start(); }
    void TearDown() override { worker.Stop(); }

    static void Type(QWidget* dialog, int id, const char* text) {
        control<QLineEdit>(dialog, id)->setText(QString::fromUtf8(text));
    }
    // Types the name and the address, then the same passphrase into both passphrase fields, so
    // only the field under test can make a check fail.
    static void Fill(QWidget* dialog, const char* name, const char* email, const char* passphrase) {
        Type(dialog, 1061, name);
        Type(dialog, 1088, email);
        Type(dialog, 1092, passphrase);
        Type(dialog, 1093, passphrase);
    }
    static QString Pane(QWidget* dialog) { return control<QTextEdit>(dialog, 1106)->toPlainText(); }
    // Button 1 starts the generation and is disabled while a request is out. Its state is the only
    // sign of a running generation these tests use.
    static bool Generating(QWidget* dialog) { return !control<QPushButton>(dialog, 1)->isEnabled(); }
    // The engine's colon listing of one key, empty when it has none.
    std::string Listing(const std::string& fingerprint) const {
        // Lists one key from the test app's keyrings in colon form. A nonzero exit, as for an
        // unknown fingerprint, yields an empty string, not partial output.
        std::string out;
        if (testsupport::run_gpg1(run.app.encrypt_dir(), {"--with-colons", "--fixed-list-mode", "-k", fingerprint}, "",
                                  &out) != 0)
            return {};
        return out;
    }
    // The secret keys' listing.
    std::string SecretKeys() const {
        std::string out;
        // The exit status is ignored. The result is only compared before and after a run, so any
        // output, even empty, serves.
        testsupport::run_gpg1(run.app.encrypt_dir(), {"--with-colons", "--fixed-list-mode", "-K"}, "", &out);
        return out;
    }
    // Starts the generation and waits until the worker has answered.
    static void GenerateAndWait(CGenKeyDlgBase& dialog) {
        // The click must disable the button at once. The wait then runs the event loop until the
        // worker's answer re-enables it, which happens whether the generation succeeded or was
        // refused.
        control<QPushButton>(&dialog, 1)->click();
        ASSERT_TRUE(Generating(&dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Generating(&dialog); }, k_generation_wait_ms));
    }

    // Members are built in declaration order, so the app and its keyrings exist before the worker
    // starts and are destroyed after it.
    keystest::StartedApp run;
    ScriptedPrompter prompter;
    CAdoDbThread worker;
};

}  // namespace

TEST_F(GenKeyDlgTest, TipAndChooserGiveTheirAnswers) {
    QtKeyGenUi ui(nullptr, worker, prompter);
    // The tip dialog is answered twice through ModalDriver. Unticking the box and accepting gives
    // true and dont_show_again false. Cancelling with the box left ticked gives false and true, so
    // the flag follows the box.
    bool dont_show_again = false;
    {
        testsupport::ModalDriver driver({[](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CKeyGenTipDlg");
            EXPECT_EQ(w->windowTitle(), "提示");
            EXPECT_EQ(control<QLabel>(w, 1098)->text(), "系统未找到可用的密钥,是否要生成密钥对?");
            EXPECT_TRUE(control<QPushButton>(w, 2)->isDefault());
            EXPECT_TRUE(control<QCheckBox>(w, 1097)->isChecked());
            control<QCheckBox>(w, 1097)->setChecked(false);
            control<QPushButton>(w, 1)->click();
        }});
        EXPECT_TRUE(ui.AskFirstKey(dont_show_again));
        EXPECT_FALSE(dont_show_again);
    }
    {
        testsupport::ModalDriver driver({[](QWidget* w) { control<QPushButton>(w, 2)->click(); }});
        EXPECT_FALSE(ui.AskFirstKey(dont_show_again));
        EXPECT_TRUE(dont_show_again);
    }

    // Builds a modal handler. It checks the chooser's defaults, ticks the given radio unless that
    // is 0, then clicks the given button.
    const auto choose = [](int radio, int button) {
        return [radio, button](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CGenSelDlg");
            EXPECT_EQ(w->windowTitle(), "初始化密钥串");
            EXPECT_TRUE(control<QRadioButton>(w, 1100)->isChecked());
            EXPECT_FALSE(control<QRadioButton>(w, 1080)->isVisible());
            if (radio) control<QRadioButton>(w, radio)->setChecked(true);
            control<QPushButton>(w, button)->click();
        };
    };
    const struct {
        int radio, button, mode;
    } cases[] = {{0, 1, k_gen_normal}, {1079, 1, k_gen_expert}, {1079, 2, -1}};
    for (const auto& c : cases) {
        testsupport::ModalDriver driver({choose(c.radio, c.button)});
        EXPECT_EQ(ui.ChooseKeyGenMode(), c.mode) << c.radio << " " << c.button;
    }
    // The hidden choice opens nothing.
    EXPECT_EQ(ui.GenerateKey(3), "");
}

TEST_F(GenKeyDlgTest, DialogsOpenWithTheirDefaultsAndSuggestAnAddress) {
    CGenKeyDlg normal(worker, prompter);
    EXPECT_EQ(normal.windowTitle(), "生成密钥(普通模式)");
    EXPECT_EQ(normal.property("uiId").toInt(), 192);
    EXPECT_TRUE(control<QCheckBox>(&normal, 1101)->isChecked());
    EXPECT_EQ(control<QLabel>(&normal, 1147)->text(), "密钥生成时请不停的随机按键盘或移动鼠标");
    EXPECT_TRUE(control<QTextEdit>(&normal, 1106)->isReadOnly());

    CGenKeyExpDlg expert(worker, prompter);
    EXPECT_EQ(expert.windowTitle(), "生成密钥(专家模式)");
    EXPECT_EQ(expert.property("uiId").toInt(), 193);
    auto* kinds = control<QComboBox>(&expert, 1102);
    ASSERT_EQ(kinds->count(), 6);
    EXPECT_EQ(kinds->itemText(0), "DSA and ELG (default)");
    EXPECT_EQ(kinds->currentText(), "RSA and RSA (PGP)");
    EXPECT_EQ(control<QLineEdit>(&expert, 1083)->text(), "2048");
    auto* never = control<QCheckBox>(&expert, 1103);
    auto* picker = control<QDateEdit>(&expert, 1104);
    EXPECT_TRUE(never->isChecked());
    EXPECT_FALSE(picker->isEnabled());
    never->setChecked(false);
    EXPECT_TRUE(picker->isEnabled());
    never->setChecked(true);

    // Both dialogs share the base class's passphrase echo, address suggestion and input checks, so
    // every assertion below runs on each of them.
    for (CGenKeyDlgBase* dialog : {static_cast<CGenKeyDlgBase*>(&normal), static_cast<CGenKeyDlgBase*>(&expert)}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        for (int id : {1092, 1093}) EXPECT_EQ(control<QLineEdit>(dialog, id)->echoMode(), QLineEdit::Password);
        // Ticking 1097 switches both passphrase fields from password echo to plain text.
        control<QCheckBox>(dialog, 1097)->setChecked(true);
        for (int id : {1092, 1093}) EXPECT_EQ(control<QLineEdit>(dialog, id)->echoMode(), QLineEdit::Normal);

        // Leaving the name field fills an empty address only.
        ASSERT_TRUE(IniWrite("Settings", "Domain", "example.cn"));
        // The expected address comes from SuggestEmail with the Domain just written. The test
        // therefore checks that focus-out uses it, not what form it takes.
        const std::string suggested = SuggestEmail("Wang", "");
        ASSERT_FALSE(suggested.empty());
        auto* name = control<QLineEdit>(dialog, 1061);
        auto* email = control<QLineEdit>(dialog, 1088);
        name->setText("Wang");
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(name, &out);
        EXPECT_EQ(email->text().toStdString(), suggested);
        // A typed address is kept: a second focus-out on the name leaves it alone.
        email->setText("typed@example.org");
        QApplication::sendEvent(name, &out);
        EXPECT_EQ(email->text(), "typed@example.org");

        // Input the checks refuse: told through the prompter, nothing runs.
        name->clear();
        // With the name cleared, the click is refused before the worker sees anything. The
        // prompter gets the message, the button stays enabled and the pane stays empty.
        control<QPushButton>(dialog, 1)->click();
        EXPECT_EQ(prompter.Texts().back(), "用户名不能为空!");
        EXPECT_FALSE(Generating(dialog));
        EXPECT_TRUE(Pane(dialog).isEmpty());
    }
}

TEST_F(GenKeyDlgTest, NormalDialogGeneratesAKeyWithItsUtf8Passphrase) {
    CGenKeyDlg dialog(worker, prompter);
    dialog.show();
    Fill(&dialog, "Gen Normal", "gen.normal@example.cn", "密码 pass");
    control<QPushButton>(&dialog, 1)->click();
    ASSERT_TRUE(Generating(&dialog));
    // The first pane line appears on the click itself. The worker's progress characters are
    // appended after it.
    EXPECT_TRUE(Pane(&dialog).startsWith("正在生成密钥...\n"));

    // Closing while the engine works is refused.
    dialog.reject();
    // A reject during a generation only prompts. The dialog stays shown until the worker answers.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"正在生成密钥不能关闭对话!"});
    EXPECT_TRUE(dialog.isVisible());

    // Nothing here closes the dialog: it closes itself, accepted, when the worker reports success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, k_generation_wait_ms));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.Generated());
    const std::string fpr = dialog.Fingerprint();
    ASSERT_EQ(fpr.size(), 40u);
    // The engine's progress characters followed the first line.
    EXPECT_GT(Pane(&dialog).size(), QString("正在生成密钥...\n").size());

    // In the colon listing, pub and sub are followed by validity, length and the OpenPGP algorithm
    // number. With box 1101 ticked, both key and subkey are 2048-bit RSA, number 1.
    const std::string listing = Listing(fpr);
    EXPECT_NE(listing.find("pub:u:2048:1:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sub:u:2048:1:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Gen Normal <gen.normal@example.cn>"), std::string::npos) << listing;
    // The secret key opens with the dialog's UTF-8 bytes.
    const std::string data = run.app.file("data.txt"), signed_file = run.app.file("data.gpg");
    testsupport::write_file(data, "x");
    // A zero exit shows the secret key opens with exactly the UTF-8 bytes typed into the dialog.
    EXPECT_EQ(testsupport::run_gpg1(run.app.encrypt_dir(), {"--batch", "--yes", "--passphrase", "密码 pass", "-u", fpr,
                                                            "-o", signed_file, "--sign", data}),
              0);
}

TEST_F(GenKeyDlgTest, ExpertDialogGeneratesTheChosenKindLengthCommentAndExpiry) {
    CGenKeyExpDlg dialog(worker, prompter);
    dialog.show();
    Fill(&dialog, "Gen Expert", "gen.expert@example.cn", "pw");
    // Index 0 is "DSA and ELG (default)", so the listing below expects 1024-bit DSA (17) for the
    // primary key and ElGamal (16) for the subkey.
    control<QComboBox>(&dialog, 1102)->setCurrentIndex(0);
    Type(&dialog, 1083, "1024");
    Type(&dialog, 1123, "备注");
    // Unticking the never box enables the date picker. The expiry is set one year from today.
    control<QCheckBox>(&dialog, 1103)->setChecked(false);
    const QDate expiry = QDate::currentDate().addYears(1);
    control<QDateEdit>(&dialog, 1104)->setDate(expiry);
    GenerateAndWait(dialog);
    ASSERT_TRUE(dialog.Generated()) << testing::PrintToString(prompter.Texts());

    const std::string listing = Listing(dialog.Fingerprint());
    EXPECT_NE(listing.find("pub:u:1024:17:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sub:u:1024:16:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Gen Expert (备注) <gen.expert@example.cn>"), std::string::npos) << listing;
    // Field 7 of the primary key: its expiry, at the chosen day.
    size_t at = listing.find("pub:");
    // Each step moves just past the next colon. For "pub:u:1024:17:ID:created:expires:", six steps
    // leave at pointing at the start of expires.
    for (int i = 0; i < 6; ++i) at = listing.find(':', at) + 1;
    const long long expires = std::stoll(listing.substr(at, listing.find(':', at) - at));
    // The seconds are read as a UTC date, so only the day must match the picker, not the time of
    // day.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(expires, Qt::UTC).date(), expiry);
}

TEST_F(GenKeyDlgTest, RefusedGenerationKeepsTheDialogOpenWithTheEnginesReason) {
    const std::string before = SecretKeys();
    CGenKeyDlg dialog(worker, prompter);
    dialog.show();
    // The engine reads its parameters in lines of limited length.
    const std::string name(3000, 'n');
    Fill(&dialog, name.c_str(), "long.name@example.cn", "pw");
    GenerateAndWait(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.Generated());
    const std::vector<std::string> texts = prompter.Texts();
    ASSERT_EQ(texts.size(), 1u);
    // rfind at position 0 returning 0 is a prefix test.
    EXPECT_EQ(texts[0].rfind("密钥生成失败:gpg: ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("line too long"), std::string::npos) << texts[0];
    EXPECT_EQ(SecretKeys(), before);

    // Once refused the dialog can be closed.
    dialog.reject();
    // After the refusal no generation is running, so reject closes the dialog at once and prompts
    // nothing more.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(prompter.Texts().size(), 1u);
}

TEST_F(GenKeyDlgTest, WorkerStopEndsTheGenerationClosesTheDialogAndLeavesNoKey) {
    const std::string before = SecretKeys();
    CGenKeyDlg dialog(worker, prompter);
    dialog.show();
    Fill(&dialog, "Gen Stopped", "gen.stopped@example.cn", "pw");
    // DSA and ElGamal: seconds of prime search to stop in.
    control<QCheckBox>(&dialog, 1101)->setChecked(false);
    control<QPushButton>(&dialog, 1)->click();
    // The first pane line is 10 characters, so more than 20 means at least 11 progress characters
    // have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pane(&dialog).size() > 20; }, k_generation_wait_ms));
    ASSERT_TRUE(Generating(&dialog));
    // The stop cancels the running request. The dialog closes itself rejected, with no message,
    // and the secret keyring lists the same keys as before.
    worker.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 10000));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.Generated());
    EXPECT_TRUE(prompter.Texts().empty());
    EXPECT_EQ(SecretKeys(), before);
}
