// The login rules through their dialogs, driven headless: each step of a
// script acts on the modal window that is showing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "config.h"
#include "key_store_db.h"
#include "login.h"
#include "modal_driver.h"
#include "qt_login_ui.h"
#include "test_support.h"

namespace {

using testsupport::control;
using Driver = testsupport::ModalDriver;

// Steps.
Driver::Step login(const QString& password, const QString& expected_message = {}) {
    // Checks the window is dialog 1133 and, if given, the prompt label, then types the password
    // and clicks button 1.
    return [=](QWidget* w) {
        EXPECT_EQ(w->property("uiId").toInt(), 1133);
        if (!expected_message.isEmpty()) {
            EXPECT_EQ(control<QLabel>(w, 1098)->text(), expected_message);
        }
        control<QLineEdit>(w, 1132)->setText(password);
        control<QPushButton>(w, 1)->click();
    };
}
// click and type check the dialog id first, so a script that is out of step fails on the window
// that actually showed.
Driver::Step click(int dialog, int button) {
    return [=](QWidget* w) {
        EXPECT_EQ(w->property("uiId").toInt(), dialog);
        control<QPushButton>(w, button)->click();
    };
}
Driver::Step type(int dialog, int edit, const QString& text) {
    return [=](QWidget* w) {
        EXPECT_EQ(w->property("uiId").toInt(), dialog);
        control<QLineEdit>(w, edit)->setText(text);
    };
}
// Accepts whatever message box is showing; the driver keeps each message's text in
// driver.messages.
Driver::Step close_message() {
    return [](QWidget* w) { qobject_cast<QMessageBox*>(w)->accept(); };
}

class LoginDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key is written from a factor first and the store opened with the key read back, so
        // the settings file and the store agree.
        IniWrite("Database Settings", "DBKey", DbKeyFromFactor("factor"));
        store_.OpenStore(app_.file("Tessfold.dat"), DatabaseKey(ReadSetting("Database Settings", "DBKey")));
        // A fresh schema holds no login password yet, so the first Login asks for an initial one.
        ASSERT_TRUE(store_.CreateSchema());
    }
    int run_login() {
        // A new UI over the same store on each call; Login runs it until it gives OK, refused or
        // cancelled.
        QtLoginUi ui(store_, nullptr);
        return Login(store_, ui);
    }
    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
    CKeyStoreDb store_;
};

}  // namespace

TEST_F(LoginDialogTest, ControlsAndMasking) {
    Driver driver({[](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "请输入登录密码");
        EXPECT_EQ(control<QLabel>(w, 1044)->text(), "密码：");
        EXPECT_EQ(control<QLabel>(w, 1098)->text(), "请设置系统初始密码...");
        const QString buttons[] = {"确定", "返回", "修改登录密码", "修改加密因子"};
        for (int id = 1; id <= 4; ++id) EXPECT_EQ(control<QPushButton>(w, id)->text(), buttons[id - 1]);
        auto* edit = control<QLineEdit>(w, 1132);
        // Check box 1141 toggles the edit between masked and clear text.
        auto* clear = control<QCheckBox>(w, 1141);
        EXPECT_EQ(clear->text(), "中文");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        clear->click();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
        clear->click();
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        control<QPushButton>(w, 2)->click();
    }});
    // Button 2 ends the login as cancelled.
    EXPECT_EQ(run_login(), LOGIN_CANCELLED);
}

TEST_F(LoginDialogTest, InitialPasswordThenLoginsOfEveryOutcome) {
    {
        // Each label shows what the previous attempt left: "" gives "密码不能为空...", 41 characters and
        // "Qelvo" each give "密码设置失败请重试...".
        Driver driver({login("", "请设置系统初始密码..."), login(std::string(41, 'x').c_str(), "密码不能为空..."),
                       login("Qelvo", "密码设置失败请重试..."), login("初始密码", "密码设置失败请重试...")});
        // "初始密码" is accepted as the initial password and the login succeeds.
        EXPECT_EQ(run_login(), LOGIN_OK);
    }
    {
        // The second run starts with another prompt; "wrong" and "" each give "密码错误请重新输入...", and
        // the third attempt is right.
        Driver driver({login("wrong", "为确保安全请在加密盘中使用本软件"), login("", "密码错误请重新输入..."),
                       login("初始密码", "密码错误请重新输入...")});
        EXPECT_EQ(run_login(), LOGIN_OK);
    }
    {
        // Three wrong attempts in one run end as refused, not cancelled.
        Driver driver({login("a"), login("b"), login("c")});
        EXPECT_EQ(run_login(), LOGIN_REFUSED);
    }
    {
        // Button 2 after a wrong attempt cancels rather than refuses.
        Driver driver({login("a"), click(1133, 2)});
        EXPECT_EQ(run_login(), LOGIN_CANCELLED);
    }
}

TEST_F(LoginDialogTest, PasswordChangeFromTheLoginDialog) {
    // Button 3 of the login dialog opens dialog 196 to change the password.
    ASSERT_TRUE(SetLoginPassword(store_, "old"));
    Driver driver({
        click(1133, 3),
        [](QWidget* w) {
            EXPECT_EQ(w->property("uiId").toInt(), 196);
            EXPECT_EQ(control<QLineEdit>(w, 1092)->echoMode(), QLineEdit::Password);
            control<QCheckBox>(w, 1097)->click();
            EXPECT_EQ(control<QLineEdit>(w, 1092)->echoMode(), QLineEdit::Normal);
            // Empty new fields give the first message; "new" against "other" gives the second.
            control<QPushButton>(w, 1)->click();  // both new fields empty
        },
        close_message(),
        type(196, 1092, "new"), type(196, 1093, "other"), click(196, 1),
        close_message(),
        type(196, 1061, "old"), type(196, 1093, "new"), click(196, 1),
        close_message(),  // success
        login("new"),
    });
    // Field 1092 still holds "new" from before, so the third try sets "new", and the login that
    // follows uses it.
    EXPECT_EQ(run_login(), LOGIN_OK);
    EXPECT_EQ(driver.messages,
              (std::vector<QString>{"密码不能为空!", "两次密码输入不相同,请核对!", "登录密码修改成功"}));
    EXPECT_TRUE(VerifyLoginPassword(store_, "new"));
}

TEST_F(LoginDialogTest, FactorChangeNeedsTheTypedPasswordAndAFactor) {
    ASSERT_TRUE(SetLoginPassword(store_, "pw"));
    // before is kept to show the key really changed.
    const std::string before = ReadSetting("Database Settings", "DBKey");
    // A wrong typed password gets a message before any factor dialog; with "pw" typed, button 4
    // opens dialog 235.
    Driver driver({
        type(1133, 1132, "not pw"), click(1133, 4),
        close_message(),
        type(1133, 1132, "pw"), click(1133, 4),
        [](QWidget* w) {
            EXPECT_EQ(w->property("uiId").toInt(), 235);
            EXPECT_EQ(w->windowTitle(), "请输入数据库加密因子");
            EXPECT_EQ(control<QLineEdit>(w, 1132)->echoMode(), QLineEdit::Normal);
            // An empty factor keeps the dialog open without a message, so only two messages are
            // recorded.
            control<QPushButton>(w, 1)->click();  // empty: stays open
        },
        type(235, 1132, "新因子"), click(235, 1),
        close_message(),
        click(1133, 1),
    });
    // Button 1 logs in with "pw", which is still typed in the login dialog.
    EXPECT_EQ(run_login(), LOGIN_OK);
    EXPECT_EQ(driver.messages, (std::vector<QString>{"请先输入正确的登录密码", "数据库加密因子修改成功"}));
    EXPECT_NE(ReadSetting("Database Settings", "DBKey"), before);
    EXPECT_EQ(ReadSetting("Database Settings", "DBKey"), DbKeyFromFactor("新因子"));
    // Opening with the key from the new factor proves the store itself was re-keyed, not only the
    // settings file.
    CKeyStoreDb reopened;
    reopened.OpenStore(app_.file("Tessfold.dat"), DatabaseKey(DbKeyFromFactor("新因子")));
    EXPECT_TRUE(reopened.IsOpen());
}
