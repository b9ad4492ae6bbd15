// The password dialogs of the file operations: CPassword1Dlg (104) asks
// for the passphrase of a decryption and lists the keys the message is
// encrypted to; CPassword2Dlg (117) asks for a signing passphrase or the
// password of a password encryption.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

// What both dialogs share: caption, prompt, a masked edit with its
// show-password box, and the answer kept as UTF-8 once the dialog closes.
class CPasswordDlg : public QDialog {
public:
    // The entered password (UTF-8) once accepted; empty otherwise.
    const std::string& Password() const { return password_; }
    // Cancelled or closed.
    bool Cancelled() const { return cancelled_; }
    void done(int result) override;
    ~CPasswordDlg() override;

protected:
    struct Ids {
        const char* name;     // objectName of the dialog
        int dialog;           // its id
        const char* section;  // of the control texts; messages in section + "Msg"
        int prompt, label, edit, show;
    };
    // Title and prompt in UTF-8; an empty one takes the default text.
    CPasswordDlg(const Ids& ids, const std::string& title, const std::string& prompt, QWidget* parent);
    QString Text(const char* key, const char* default_text) const;
    QString Message(const char* key, const char* default_text) const;
    QLineEdit* Edit() const { return edit_; }
    // Controls above the prompt go here.
    QVBoxLayout* Top() const { return top_; }

private:
    std::string section_;
    QLineEdit* edit_;
    QVBoxLayout* top_;
    std::string password_;
    bool cancelled_ = false;
};

class CPassword1Dlg : public CPasswordDlg {
public:
    // recipients: one line each, "user id (algorithm, 0xKEYID)".
    CPassword1Dlg(const std::string& title, const std::string& prompt, const std::vector<std::string>& recipients,
                  QWidget* parent = nullptr);
};

class CPassword2Dlg : public CPasswordDlg {
public:
    CPassword2Dlg(const std::string& title, const std::string& prompt, QWidget* parent = nullptr);
    // Refuses an empty password and stays open.
    void accept() override;
};
