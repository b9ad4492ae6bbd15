// CKeySpecDlg (227): a key's description. A refused text keeps the dialog
// open with the reason.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

class CKeySpecDlg : public QDialog {
public:
    // The current description (UTF-8).
    explicit CKeySpecDlg(const std::string& description, QWidget* parent = nullptr);

    // The trimmed text (UTF-8).
    std::string Text() const;
    void accept() override;

private:
    QLineEdit* text_;
};
