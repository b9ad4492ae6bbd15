/*
 * Collects an old, a new and a repeated password in three fields that the check box unmasks.
 * Pressing OK runs PasswordChangeProblem on the new and repeated texts. A problem is shown in an
 * info box and the dialog stays open; otherwise it closes accepted. AskPasswordChange runs the
 * dialog modally and copies out the old and new texts only on acceptance.
 */
#include "mod_pass_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_controls.h"
#include "message_box.h"
#include "messages.h"
#include "login.h"

CModPassDlg::CModPassDlg(QWidget* parent) : QDialog(parent) {
    Tagged(this, "CModPassDlg", 196);
    setWindowTitle(UiText("ModPassDlg", "Caption", "修改密码"));

    old_ = Tagged(new QLineEdit(this), "oldPasswordEdit", 1061);
    new_ = Tagged(new QLineEdit(this), "newPasswordEdit", 1092);
    repeated_ = Tagged(new QLineEdit(this), "repeatedPasswordEdit", 1093);
    auto* show = Tagged(new QCheckBox(UiText("ModPassDlg", "1097", "显示密码"), this), "showPasswordCheck", 1097);
    auto* ok = Tagged(new QPushButton(UiText("ModPassDlg", "1", "确定"), this), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText("ModPassDlg", "2", "取消"), this), "cancelButton", 2);
    // Enter triggers the checked accept.
    ok->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(Tagged(new QLabel(UiText("ModPassDlg", "1061", "旧密码"), this), "oldPasswordLabel"), old_);
    form->addRow(Tagged(new QLabel(UiText("ModPassDlg", "1092", "新密码"), this), "newPasswordLabel"), new_);
    form->addRow(Tagged(new QLabel(UiText("ModPassDlg", "1093", "重复密码"), this), "repeatedPasswordLabel"),
                 repeated_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(show);
    layout->addLayout(buttons);

    MaskUntilTicked(show, {old_, new_, repeated_});
    connect(ok, &QPushButton::clicked, this, &CModPassDlg::accept);
    // Cancel, Escape and the close button reject without any check.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CModPassDlg::OldPassword() const { return old_->text(); }
QString CModPassDlg::NewPassword() const { return new_->text(); }
QString CModPassDlg::RepeatedPassword() const { return repeated_->text(); }

void CModPassDlg::accept() {
    // The old password is not looked at here; it is passed on for the caller to check.
    const auto problem = PasswordChangeProblem(NewPassword().toStdString(), RepeatedPassword().toStdString());
    if (problem)
        ShowMessageBox(this, *problem, HintCaption(), BOX_OK | BOX_ICON_INFO);
    else
        QDialog::accept();
}

bool AskPasswordChange(QWidget* parent, std::string& old_password, std::string& new_password) {
    CModPassDlg dialog(parent);
    // On cancel both output strings are left untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    old_password = dialog.OldPassword().toStdString();
    // The repeated text is dropped; accept already checked it together with the new one.
    new_password = dialog.NewPassword().toStdString();
    return true;
}
