/*
 * Builds the login window: a password field masked until the check box is ticked, a message line
 * and four buttons. OK and the back button (2) end the modal run through accept and reject. The
 * other two buttons call whatever handlers the owner set, and the window stays open around them.
 * Password reads the field's current text, so a caller may read it during exec or after it.
 */
#include "login_dlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_controls.h"

CLoginDlg::CLoginDlg(QWidget* parent) : QDialog(parent) {
    Tagged(this, "CLoginDlg", 1133);
    setWindowTitle(UiText("SnDlg", "Caption", "请输入登录密码"));

    password_ = Tagged(new QLineEdit(this), "passwordEdit", 1132);
    auto* label = Tagged(new QLabel(UiText("SnDlg", "1044", "密码："), this), "passwordLabel", 1044);
    show_clear_ = Tagged(new QCheckBox(UiText("SnDlg", "1141", "中文"), this), "showClearCheck", 1141);
    message_ = Tagged(new QLabel(UiText("SnDlg", "1098", "为确保安全请在加密盘中使用本软件"), this),
                      "messageStatic", 1098);
    // Wrapped so that a long replacement from SetMessage stays within the window's width.
    message_->setWordWrap(true);
    auto* ok = Tagged(new QPushButton(UiText("SnDlg", "1", "确定"), this), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText("SnDlg", "2", "返回"), this), "cancelButton", 2);
    auto* change_password =
        Tagged(new QPushButton(UiText("SnDlg", "3", "修改登录密码"), this), "changePasswordButton", 3);
    auto* change_factor =
        Tagged(new QPushButton(UiText("SnDlg", "4", "修改加密因子"), this), "changeFactorButton", 4);
    ok->setDefault(true);

    auto* entry = new QHBoxLayout;
    entry->addWidget(label);
    entry->addWidget(password_);
    entry->addWidget(show_clear_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {ok, cancel, change_password, change_factor}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(entry);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    // Keeps the password field masked until show_clear_ is ticked.
    MaskUntilTicked(show_clear_, {password_});
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Neither change button closes the dialog, and an unset handler makes its click do nothing.
    connect(change_password, &QPushButton::clicked, this, [this] {
        if (change_password_) change_password_();
    });
    connect(change_factor, &QPushButton::clicked, this, [this] {
        if (change_factor_) change_factor_();
    });
}

void CLoginDlg::SetMessage(const QString& text) { message_->setText(text); }

QString CLoginDlg::Password() const { return password_->text(); }
