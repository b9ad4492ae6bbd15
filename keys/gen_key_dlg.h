// The two key generation dialogs: CGenKeyDlg (192, normal mode) and
// CGenKeyExpDlg (193, expert mode) over one base that validates the input,
// hands the generation to the worker thread, shows the engine's progress
// and ends when the worker reports a generated key.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "error.h"

class CAdoDbThread;
class Prompter;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QTextEdit;
struct KeyGenFields;

class CGenKeyDlgBase : public QDialog {
public:
    ~CGenKeyDlgBase() override;

    // The engine created a key; its fingerprint (40 hex digits).
    bool Generated() const { return generated_; }
    const std::string& Fingerprint() const { return fingerprint_; }

    // 取消 and closing the window: refused while a generation runs.
    void reject() override;

protected:
    // code: k_gen_normal or k_gen_expert; section: where the dialog's texts
    // are looked up.
    CGenKeyDlgBase(int code, const char* section, const char* name, int id, CAdoDbThread& worker,
                   Prompter& prompter, QWidget* parent);

    // Rows 0 to 3 are user name, e-mail, passphrase, repeated passphrase;
    // a dialog inserts its own rows among them.
    QFormLayout* Form() const { return form_; }
    QString Text(const char* key, const char* default_text) const;
    // The values only this dialog has.
    virtual void AddFields(KeyGenFields& fields) const = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Relay;

    // The dialog's message texts (section "GenKeyDlgMsg" or "GenKeyExpDlgMsg").
    std::string MessageText(const char* key, const char* default_text) const;
    void Generate();
    void OnProgress(char progress);
    void OnDone(engine_error result, const std::string& fingerprint, const std::string& reason);
    void SetGenerating(bool generating);

    const int code_;
    const char* const section_;
    CAdoDbThread& worker_;
    Prompter& prompter_;
    QFormLayout* form_;
    QLineEdit* name_;
    QLineEdit* email_;
    QLineEdit* passphrase_;
    QLineEdit* passphrase_again_;
    QTextEdit* progress_;
    QPushButton* generate_;
    std::shared_ptr<Relay> relay_;
    bool generating_ = false;
    bool generated_ = false;
    std::string fingerprint_;
};

class CGenKeyDlg : public CGenKeyDlgBase {
public:
    CGenKeyDlg(CAdoDbThread& worker, Prompter& prompter, QWidget* parent = nullptr);

private:
    void AddFields(KeyGenFields& fields) const override;

    QCheckBox* rsa_;
};

class CGenKeyExpDlg : public CGenKeyDlgBase {
public:
    CGenKeyExpDlg(CAdoDbThread& worker, Prompter& prompter, QWidget* parent = nullptr);

private:
    void AddFields(KeyGenFields& fields) const override;

    QComboBox* kind_;
    QLineEdit* length_;
    QLineEdit* comment_;
    QCheckBox* never_expires_;
    QDateEdit* expiry_;
};
