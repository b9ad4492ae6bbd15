// CKeyGenTipDlg (219): the start-up's offer to generate a first key pair
// when the keyrings are missing.
#pragma once

#include <QDialog>

class QCheckBox;

class CKeyGenTipDlg : public QDialog {
public:
    explicit CKeyGenTipDlg(QWidget* parent = nullptr);

    // The box "不再显示该提示", ticked when the dialog opens.
    bool DontShowAgain() const;
    // The dialog ended with "是".
    bool AnsweredYes() const { return result() == Accepted; }

private:
    QCheckBox* dont_show_again_;
};
