// CWaitDlg (228): a small window that asks the user to wait while the
// program ends or imports keys.
#pragma once

#include <QFrame>

class QLabel;

class CWaitDlg : public QFrame {
public:
    explicit CWaitDlg(QWidget* parent = nullptr);

    // Mode 1 shows the window in front and sets the text when one is given;
    // mode 2 hides it; any other mode only sets the text.
    void ShowWait(int mode, const QString& text = {});
    QString Text() const;

private:
    QLabel* text_;
};
