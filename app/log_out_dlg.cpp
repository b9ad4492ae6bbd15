/*
 * Asks before the program closes and remembers a tick that skips the question. AskLogOut reads
 * Settings/AskLogOut and runs the modal dialog only when that value is not 1. accept stores the
 * tick and sets confirmed to 1, reject sets it to 0, and AskLogOut reads confirmed after exec
 * returns.
 */
#include "log_out_dlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "config.h"
#include "dialog_controls.h"

CLogOutDlg::CLogOutDlg(QWidget* parent) : QDialog(parent) {
    Tagged(this, "CLogOutDlg", 230);
    setWindowTitle(UiText("LogOutDlg", "0", "退出"));

    auto* icon = Tagged(new QLabel(this), "iconStatic");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size, size));
    auto* question = Tagged(
        new QLabel(UiText("LogOutDlgMsg", "1",
                          "系统正在工作，是否要退出系统？\n\n如退出请按\"退出\",否则,按\"取消\"。"),
                   this),
        "questionStatic", 1098);
    dont_ask_ = Tagged(new QCheckBox(UiText("LogOutDlg", "1", "不再询问"), this), "dontAskCheck", 1097);
    auto* ok = Tagged(new QPushButton(UiText("LogOutDlg", "2", "退  出"), this), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText("LogOutDlg", "3", "取  消"), this), "cancelButton", 2);
    // Enter confirms leaving.
    ok->setDefault(true);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(question, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(dont_ask_);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CLogOutDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CLogOutDlg::reject);
}

void CLogOutDlg::accept() {
    // Written only on confirm: confirming without the tick stores 0, and a tick followed by cancel
    // is never saved.
    IniWriteInt("Settings", "AskLogOut", dont_ask_->isChecked() ? 1 : 0);
    confirmed = 1;
    QDialog::accept();
}

// Also reached by Escape and the window's close button.
void CLogOutDlg::reject() {
    confirmed = 0;
    QDialog::reject();
}

bool AskLogOut(QWidget* parent) {
    // Any other stored value, 0 included, shows the question.
    if (ParseIniInt(ReadSetting("Settings", "AskLogOut")) == 1) return true;
    CLogOutDlg dialog(parent);
    dialog.exec();
    // confirmed stays 0 unless accept ran, so closing the window counts as no.
    return dialog.confirmed == 1;
}
