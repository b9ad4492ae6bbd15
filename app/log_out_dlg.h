// CLogOutDlg (230): the question asked before the program ends, with a tick
// that switches it off for later runs.
#pragma once

#include <QDialog>

class QCheckBox;

class CLogOutDlg : public QDialog {
public:
    explicit CLogOutDlg(QWidget* parent = nullptr);

    // 1 when the user chose 退出, 0 otherwise.
    int confirmed = 0;

    void accept() override;
    void reject() override;

private:
    QCheckBox* dont_ask_;
};

// True when the program may close: at once when Settings/AskLogOut is 1,
// otherwise when the user confirms the question.
bool AskLogOut(QWidget* parent);
