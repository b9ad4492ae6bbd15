// CModPassDlg (196): old, new and repeated password, masked unless 1097 is
// ticked. It accepts only new and repeated passwords that are set and equal.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

class CModPassDlg : public QDialog {
public:
    explicit CModPassDlg(QWidget* parent = nullptr);
    QString OldPassword() const;
    QString NewPassword() const;
    QString RepeatedPassword() const;
    void accept() override;

private:
    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* repeated_;
};

// Shows the dialog over parent: false when cancelled, else the old and the
// new password in the system's 8-bit code page.
bool AskPasswordChange(QWidget* parent, std::string& old_password, std::string& new_password);
