// CLoginDlg (1133): asks for the login password. Its buttons 3 and 4 run
// the password change and the database key change while it stays open.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

class CLoginDlg : public QDialog {
public:
    explicit CLoginDlg(QWidget* parent = nullptr);

    // Replaces the text of static 1098.
    void SetMessage(const QString& text);
    QString Password() const;
    void SetChangePasswordHandler(std::function<void()> handler) { change_password_ = std::move(handler); }
    void SetChangeFactorHandler(std::function<void()> handler) { change_factor_ = std::move(handler); }

private:
    QLineEdit* password_;
    QCheckBox* show_clear_;
    QLabel* message_;
    std::function<void()> change_password_;
    std::function<void()> change_factor_;
};
