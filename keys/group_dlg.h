// CGroupDlg (209): the name of a new contact group, or a group's new name
// beside its old one. A refused name keeps the dialog open with the reason.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

class CGroupDlg : public QDialog {
public:
    enum Mode { ADD, RENAME };
    // old_name (UTF-8) is shown only when renaming.
    explicit CGroupDlg(Mode mode, const std::string& old_name = {}, QWidget* parent = nullptr);

    // The trimmed name (UTF-8).
    std::string Name() const;
    void accept() override;

private:
    QLineEdit* name_;
};
