// The login rules' windows: CLoginDlg, CModPassDlg, CDbFactorDlg and the
// message box.
#pragma once

#include "login.h"

class CKeyStoreDb;
class QWidget;

class QtLoginUi : public LoginUi {
public:
    // Keeps references only: store and parent must outlive the object.
    QtLoginUi(CKeyStoreDb& store, QWidget* parent) : store_(store), parent_(parent) {}

    bool AskLoginPassword(const std::string& message, std::string& password) override;
    bool AskPasswordChange(std::string& old_password, std::string& new_password) override;
    bool AskFactor(std::string& factor) override;
    void ShowMessage(const std::string& text) override;

private:
    // Given to the password and key changes started from the login dialog.
    CKeyStoreDb& store_;
    // Parent of every dialog it opens.
    QWidget* parent_;
};
