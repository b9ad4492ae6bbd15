// CDbFactorDlg (235): asks for the database factor, shown in clear. It
// accepts only a factor that is not empty.
#pragma once

#include <QDialog>

class QLineEdit;

class CDbFactorDlg : public QDialog {
public:
    explicit CDbFactorDlg(QWidget* parent = nullptr);
    QString Factor() const;
    void accept() override;

private:
    QLineEdit* factor_;
};
