// CGenSelDlg (191): the choice between the normal and the expert key
// generation.
#pragma once

#include <QDialog>

class QRadioButton;

class CGenSelDlg : public QDialog {
public:
    explicit CGenSelDlg(QWidget* parent = nullptr);

    // After "确定": 1 normal, 2 expert, 3 the copy from elsewhere (never
    // offered); -1 otherwise.
    int Mode() const;

private:
    QRadioButton* normal_;
    QRadioButton* expert_;
};
