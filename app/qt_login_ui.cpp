/*
 * Carries out LoginUi with modal dialogs over parent_, each returning false when cancelled.
 */
#include "qt_login_ui.h"

#include "db_factor_dlg.h"
#include "dialog_controls.h"
#include "message_box.h"
#include "messages.h"
#include "login_dlg.h"
#include "mod_pass_dlg.h"

bool QtLoginUi::AskLoginPassword(const std::string& message, std::string& password) {
    CLoginDlg dialog(parent_);
    // An empty message keeps the dialog's default text.
    if (!message.empty()) dialog.SetMessage(QString::fromStdString(message));
    // Passes this object on, so the change can ask through these same windows.
    dialog.SetChangePasswordHandler([this] { ChangeLoginPassword(store_, *this); });
    dialog.SetChangeFactorHandler(
        [this, &dialog] { ChangeDatabaseKey(store_, dialog.Password().toStdString(), *this); });
    if (dialog.exec() != QDialog::Accepted) return false;
    password = dialog.Password().toStdString();
    return true;
}

bool QtLoginUi::AskPasswordChange(std::string& old_password, std::string& new_password) {
    return ::AskPasswordChange(parent_, old_password, new_password);
}

bool QtLoginUi::AskFactor(std::string& factor) {
    CDbFactorDlg dialog(parent_);
    if (dialog.exec() != QDialog::Accepted) return false;
    factor = dialog.Factor().toStdString();
    return true;
}

void QtLoginUi::ShowMessage(const std::string& text) { ShowMessageBox(parent_, text, HintCaption(), BOX_OK | BOX_ICON_INFO); }
