// The group and description dialogs driven headless: a refused text keeps
// the dialog open with its message, an accepted one comes back trimmed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "group_dlg.h"
#include "key_description_dlg.h"
#include "modal_driver.h"

namespace {

using testsupport::control;
using Driver = testsupport::ModalDriver;

// Types into edit 1132 and presses "确定".
Driver::Step Enter(int dialog, const QString& text) {
    return [=](QWidget* w) {
        EXPECT_EQ(w->property("uiId").toInt(), dialog);
        control<QLineEdit>(w, 1132)->setText(text);
        control<QPushButton>(w, 1)->click();
    };
}

Driver::Step Acknowledge() {
    return [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8("提示"));
        box->accept();
    };
}

QString Repeat(const char* piece, int times) { return QString::fromUtf8(piece).repeated(times); }

}  // namespace

TEST(GroupDlg, AddModeKeepsRefusedNamesAndGivesTheTrimmedOne) {
    CGroupDlg dialog(CGroupDlg::ADD);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("CGroupDlg"));
    EXPECT_EQ(dialog.property("uiId").toInt(), 209);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("联系人组"));
    EXPECT_EQ(control<QLabel>(&dialog, 1098)->text(), QString::fromUtf8("组名称："));
    EXPECT_EQ(control<QPushButton>(&dialog, 2)->text(), QString::fromUtf8("返回"));

    Driver driver({
        [](QWidget* w) {
            // The old name is not part of adding.
            EXPECT_FALSE(control<QLineEdit>(w, 1134)->isVisible());
            EXPECT_FALSE(control<QLabel>(w, 1044)->isVisible());
            Enter(209, QStringLiteral("   "))(w);
        },
        Acknowledge(),
        Enter(209, Repeat("联", 20)),
        Acknowledge(),
        Enter(209, QStringLiteral("a\nb")),
        Acknowledge(),
        Enter(209, QString::fromUtf8("\u3000") + Repeat("联", 19) + QStringLiteral(" ")),
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(driver.messages, (std::vector<QString>{QString::fromUtf8("组名称不能为空!"),
                                                     QString::fromUtf8("组名称不能超过59字节!"),
                                                     QString::fromUtf8("输入内容不能包含换行符!")}));
    EXPECT_EQ(dialog.Name(), Repeat("联", 19).toStdString());
}

TEST(GroupDlg, RenameModeShowsTheOldNameDisabled) {
    CGroupDlg dialog(CGroupDlg::RENAME, "O'Brien \"朋友\"");
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("修改组名称"));
    EXPECT_EQ(control<QLabel>(&dialog, 1098)->text(), QString::fromUtf8("新名称"));
    EXPECT_EQ(control<QLabel>(&dialog, 1044)->text(), QString::fromUtf8("旧名称"));
    Driver driver({
        [](QWidget* w) {
            QLineEdit* old_name = control<QLineEdit>(w, 1134);
            EXPECT_TRUE(old_name->isVisible());
            EXPECT_FALSE(old_name->isEnabled());
            EXPECT_EQ(old_name->text(), QString::fromUtf8("O'Brien \"朋友\""));
            control<QLineEdit>(w, 1132)->setText(QStringLiteral("New"));
            control<QPushButton>(w, 2)->click();
        },
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(driver.messages.empty());
}

TEST(KeySpecDlg, ShowsTheDescriptionAndRefusesOver127Bytes) {
    CKeySpecDlg dialog("旧的说明");
    EXPECT_EQ(dialog.objectName(), QStringLiteral("CKeySpecDlg"));
    EXPECT_EQ(dialog.property("uiId").toInt(), 227);
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("密钥说明"));
    EXPECT_EQ(control<QLineEdit>(&dialog, 1132)->text(), QString::fromUtf8("旧的说明"));
    Driver driver({
        Enter(227, Repeat("说", 43)),
        Acknowledge(),
        Enter(227, QStringLiteral("x\ry")),
        Acknowledge(),
        Enter(227, QStringLiteral(" ") + Repeat("说", 42) + QStringLiteral(" ")),
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(driver.messages, (std::vector<QString>{QString::fromUtf8("密钥描述长度不能超过127字节."),
                                                     QString::fromUtf8("输入内容不能包含换行符!")}));
    EXPECT_EQ(dialog.Text(), Repeat("说", 42).toStdString());
}
