// The password dialogs, driven headless: their texts, the masking, the
// rules for an empty password and what leaves them.
#include "password_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <memory>

#include "modal_driver.h"

namespace {

using testsupport::control;
using Step = testsupport::ModalDriver::Step;

// Describes one dialog class: the objectName it must report, its "uiId" property, and the ids of
// its prompt label, password label, password edit and show-password box. It also holds a factory,
// so that every test can run over both classes.
struct Kind {
    const char* name;
    int id, prompt, label, edit, show;
    std::function<std::unique_ptr<CPasswordDlg>(const std::string& title, const std::string& prompt)> make;
};

// Only CPassword1Dlg takes a list of recipient descriptions. CPassword2Dlg is built from a title
// and a prompt alone.
const Kind kKinds[] = {
    {"CPassword1Dlg", 104, 1028, 1039, 1005, 1141,
     [](const std::string& title, const std::string& prompt) -> std::unique_ptr<CPasswordDlg> {
         return std::make_unique<CPassword1Dlg>(title, prompt,
                                                std::vector<std::string>{"张伟 <zw@example.cn> (RSA, 0x0011223344556677)",
                                                                         "Bob (ELG-E, 0x8899AABBCCDDEEFF)"});
     }},
    {"CPassword2Dlg", 117, 1139, 1138, 1137, 1142,
     [](const std::string& title, const std::string& prompt) -> std::unique_ptr<CPasswordDlg> {
         return std::make_unique<CPassword2Dlg>(title, prompt);
     }},
};

// Works on whichever password dialog the driver hands it. Its uiId picks the edit: 104 means the
// CPassword1Dlg edit 1005, and any other value means 1137. It then clicks button id 1, the OK
// button.
Step type_and_ok(const QString& text) {
    return [text](QWidget* w) {
        control<QLineEdit>(w, w->property("uiId").toInt() == 104 ? 1005 : 1137)->setText(text);
        control<QPushButton>(w, 1)->click();
    };
}

TEST(PasswordDialogs, TextsAndDefaults) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        // With an empty title and prompt, each dialog must fall back to its default title and
        // prompt texts.
        const auto plain = k.make("", "");
        EXPECT_EQ(plain->objectName(), k.name);
        EXPECT_EQ(plain->property("uiId").toInt(), k.id);
        EXPECT_EQ(plain->windowTitle(), "请输入密码");
        EXPECT_EQ(control<QLabel>(plain.get(), k.prompt)->text(), "请输入密码信息");
        EXPECT_EQ(control<QLabel>(plain.get(), k.label)->text(), "请输入私钥密码");
        EXPECT_EQ(control<QCheckBox>(plain.get(), k.show)->text(), "显示密码");
        EXPECT_FALSE(control<QCheckBox>(plain.get(), k.show)->isChecked());
        EXPECT_EQ(control<QLineEdit>(plain.get(), k.edit)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(control<QPushButton>(plain.get(), 1)->text(), "确定(&O)");
        EXPECT_EQ(control<QPushButton>(plain.get(), 2)->text(), "返回(&O)");

        // A prompt is shown as text, never as markup.
        const auto given = k.make("输入签名用户密码", "用户密钥: \"<b>李娜</b>\"\nRSA key");
        EXPECT_EQ(given->windowTitle(), "输入签名用户密码");
        EXPECT_EQ(control<QLabel>(given.get(), k.prompt)->text(), "用户密钥: \"<b>李娜</b>\"\nRSA key");
        // Plain text format keeps "<b>" literal in the label, so a user id that holds angle
        // brackets is never rendered as markup.
        EXPECT_EQ(control<QLabel>(given.get(), k.prompt)->textFormat(), Qt::PlainText);
    }
    // Only CPassword1Dlg has the recipient label 1136 and the list 1135. The list must keep the
    // order in which the descriptions were given.
    CPassword1Dlg dialog("", "", {"张伟 <zw@example.cn> (RSA, 0x0011223344556677)", "Bob (ELG-E, 0x8899AABBCCDDEEFF)"});
    EXPECT_EQ(control<QLabel>(&dialog, 1136)->text(), "加密公钥列表");
    auto* list = control<QListWidget>(&dialog, 1135);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "张伟 <zw@example.cn> (RSA, 0x0011223344556677)");
    EXPECT_EQ(list->item(1)->text(), "Bob (ELG-E, 0x8899AABBCCDDEEFF)");
}

TEST(PasswordDialogs, ShowPasswordUnmasksWhileTicked) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const auto dialog = k.make("", "");
        auto* edit = control<QLineEdit>(dialog.get(), k.edit);
        auto* show = control<QCheckBox>(dialog.get(), k.show);
        // Each click flips the echo mode, so two clicks must bring back the masking.
        show->click();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
        show->click();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    }
}

// The answer leaves as UTF-8 and the edit is empty afterwards, whichever
// way the dialog closed.
TEST(PasswordDialogs, AcceptedPasswordLeavesAsUtf8AndTheEditIsCleared) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const auto dialog = k.make("", "");
        // The driver runs its steps on the modal window that exec opens. The answer mixes CJK
        // characters, a space and ASCII, so that Password() must return its UTF-8 bytes unchanged.
        testsupport::ModalDriver driver({type_and_ok(QString::fromUtf8("口令 pass"))});
        EXPECT_EQ(dialog->exec(), QDialog::Accepted);
        EXPECT_FALSE(dialog->Cancelled());
        EXPECT_EQ(dialog->Password(), "口令 pass");
        EXPECT_EQ(control<QLineEdit>(dialog.get(), k.edit)->text(), "");
    }
}

TEST(PasswordDialogs, CancelAndCloseSetTheCancelFlag) {
    // Button id 2 and closing the window are the two ways to leave without OK. Both must give
    // Rejected and set Cancelled.
    const std::function<void(QWidget*)> ways[] = {
        [](QWidget* w) { control<QPushButton>(w, 2)->click(); },
        [](QWidget* w) { w->close(); },
    };
    for (const Kind& k : kKinds) {
        for (const auto& way : ways) {
            SCOPED_TRACE(k.name);
            const auto dialog = k.make("", "");
            // Text is typed before the dialog is cancelled, so the checks below show that
            // Password() stays empty and the edit is cleared even when something was entered.
            testsupport::ModalDriver driver({[&](QWidget* w) {
                control<QLineEdit>(w, k.edit)->setText("typed");
                way(w);
            }});
            EXPECT_EQ(dialog->exec(), QDialog::Rejected);
            EXPECT_TRUE(dialog->Cancelled());
            EXPECT_EQ(dialog->Password(), "");
            EXPECT_EQ(control<QLineEdit>(dialog.get(), k.edit)->text(), "");
        }
    }
}

TEST(PasswordDialogs, EmptyPasswordAcceptedForDecryptionOnly) {
    CPassword1Dlg decryption("", "", {});
    {
        testsupport::ModalDriver driver({type_and_ok("")});
        EXPECT_EQ(decryption.exec(), QDialog::Accepted);
    }
    EXPECT_FALSE(decryption.Cancelled());
    EXPECT_EQ(decryption.Password(), "");

    // Signing refuses it with a box and stays open for another try.
    CPassword2Dlg signing("", "");
    // The steps run in order on the windows that appear: an empty OK on the signing dialog, then
    // the refusal box, which is accepted, then the same dialog again, confirmed by its uiId 117,
    // which gets "x". driver.messages records the text of each box.
    testsupport::ModalDriver driver({
        type_and_ok(""),
        [](QWidget* box) { qobject_cast<QMessageBox*>(box)->accept(); },
        [](QWidget* w) {
            EXPECT_EQ(w->property("uiId").toInt(), 117);
            type_and_ok("x")(w);
        },
    });
    EXPECT_EQ(signing.exec(), QDialog::Accepted);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0], "输入密码不能为空!");
    EXPECT_EQ(signing.Password(), "x");
}

}  // namespace
