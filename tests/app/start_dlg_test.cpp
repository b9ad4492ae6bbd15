// The start-up window and the wait window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "modal_driver.h"
#include "start_dlg.h"
#include "wait_dlg.h"

namespace {

using testsupport::control;

// Checks uiId 190, the frameless flag, that construction leaves the window hidden, the default
// status text, and centring on the primary screen's available area.
TEST(StartDlgTest, FramelessCentredWithItsStatusInsideThePicture) {
    CStartDlg dialog;
    EXPECT_EQ(dialog.property("uiId").toInt(), 190);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Status(), "正在启动应用程序,请稍侯...");
    EXPECT_EQ(dialog.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());

    auto* status = control<QLabel>(&dialog, 1098);
    // isVisibleTo false means the label is hidden on its own account, not only because the dialog
    // is.
    EXPECT_FALSE(status->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.rect().contains(status->geometry()));
    // The label sits inside the window and in its lower half.
    EXPECT_GT(status->geometry().top(), dialog.height() / 2);

    dialog.show();
    dialog.SetStatus("检查GPG引擎...");
    EXPECT_EQ(dialog.Status(), "检查GPG引擎...");
}

// Steps run in order on one dialog, so each expected visibility and text follows from the steps
// before it.
TEST(WaitDlgTest, ShowWaitModes) {
    CWaitDlg dialog;
    EXPECT_EQ(dialog.property("uiId").toInt(), 228);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.Text(), "程序正在退出,请等待  。。。");
    struct Step {
        int mode;
        const char* text;
        bool visible;
        const char* shown;
    };
    // Mode 1 shows the window and an empty text keeps the current one; mode 2 hides it and ignores
    // the text; 0 and other values such as 5 only set the text and leave the window hidden.
    const Step steps[] = {
        {1, "", true, "程序正在退出,请等待  。。。"},  // shown, text kept
        {1, "正在导入密钥...", true, "正在导入密钥..."},
        {2, "ignored", false, "正在导入密钥..."},
        {0, "another", false, "another"},  // text only
        {5, "again", false, "again"},
    };
    for (const Step& s : steps) {
        dialog.ShowWait(s.mode, QString::fromUtf8(s.text));
        EXPECT_EQ(dialog.isVisible(), s.visible) << s.mode << s.text;
        EXPECT_EQ(dialog.Text(), QString::fromUtf8(s.shown)) << s.mode << s.text;
    }
}

}  // namespace
