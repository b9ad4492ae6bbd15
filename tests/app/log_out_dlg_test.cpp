// The exit question: its texts, what each answer writes and when it is
// asked at all.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "config.h"
#include "log_out_dlg.h"
#include "modal_driver.h"
#include "test_support.h"

namespace {

using testsupport::control;
using testsupport::ModalDriver;

// ask_log_out reads AskLogOut back from the test's own settings file.
class LogOutDlgTest : public ::testing::Test {
protected:
    std::string ask_log_out() const { return ReadSetting("Settings", "AskLogOut"); }
    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
};

// A script step that checks the window is dialog 230, ticks check box 1097 if asked, then clicks
// the given button.
ModalDriver::Step answer(bool tick, int button) {
    return [=](QWidget* w) {
        EXPECT_EQ(w->property("uiId").toInt(), 230);
        if (tick) control<QCheckBox>(w, 1097)->setChecked(true);
        control<QPushButton>(w, button)->click();
    };
}

// Built directly, without AskLogOut, so only the texts and the unticked box are checked.
TEST_F(LogOutDlgTest, Texts) {
    CLogOutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "退出");
    EXPECT_EQ(control<QLabel>(&dialog, 1098)->text(),
              "系统正在工作，是否要退出系统？\n\n如退出请按\"退出\",否则,按\"取消\"。");
    EXPECT_EQ(control<QCheckBox>(&dialog, 1097)->text(), "不再询问");
    EXPECT_FALSE(control<QCheckBox>(&dialog, 1097)->isChecked());
    EXPECT_EQ(control<QPushButton>(&dialog, 1)->text(), "退  出");
    EXPECT_EQ(control<QPushButton>(&dialog, 2)->text(), "取  消");
}

TEST_F(LogOutDlgTest, AnswersAndWhatTheyWrite) {
    struct Case {
        const char* stored;  // AskLogOut before
        bool tick;
        int button;
        bool may_close;
        const char* after;
    };
    // Button 2 writes nothing whatever the tick; button 1 writes "1" with the tick and "0"
    // without, replacing any earlier value such as "5".
    const Case cases[] = {
        {"5", true, 2, false, "5"},   // ticked then 取消: nothing written
        {"0", false, 2, false, "0"},
        {"5", false, 1, true, "0"},   // 退出 without the tick asks again next time
        {"0", true, 1, true, "1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(IniWrite("Settings", "AskLogOut", c.stored));
        ModalDriver driver({answer(c.tick, c.button)});
        // AskLogOut's result says whether the window may close.
        EXPECT_EQ(AskLogOut(nullptr), c.may_close) << c.stored << c.tick << c.button;
        EXPECT_EQ(ask_log_out(), c.after) << c.stored << c.tick << c.button;
    }
}

TEST_F(LogOutDlgTest, ClosingTheWindowCancels) {
    ModalDriver driver({[](QWidget* w) { w->close(); }});
    CLogOutDlg dialog;
    dialog.exec();
    // Closing the window counts as not confirmed.
    EXPECT_EQ(dialog.confirmed, 0);
    EXPECT_EQ(ask_log_out(), "0");  // only the read's default
}

TEST_F(LogOutDlgTest, SwitchedOffClosesWithoutAQuestion) {
    ASSERT_TRUE(IniWrite("Settings", "AskLogOut", "1"));
    ModalDriver driver({});  // fails on any window
    // With "1" stored, AskLogOut returns true without showing a dialog.
    EXPECT_TRUE(AskLogOut(nullptr));
}

}  // namespace
