// CPathPickerDlg (107): a folder tree beside the chosen folder's files, and
// a path field the buttons fill with folders or files.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QFileSystemModel;
class QLineEdit;
class QListView;
class QModelIndex;
class QTreeView;

class CPathPickerDlg : public QDialog {
public:
    explicit CPathPickerDlg(QWidget* parent = nullptr, const QString& start = QString());

    // The path field's text (UTF-8): one path, or several joined by ';'.
    // Nothing when cancelled.
    static std::optional<std::string> Ask(QWidget* parent);
    std::string PathText() const;

private:
    void ShowFolder(const QString& folder);
    void ChooseFolder();
    void ChooseFiles();
    void Opened(const QModelIndex& index);

    QFileSystemModel* folders_;
    QFileSystemModel* entries_;
    QTreeView* tree_;
    QListView* list_;
    QLineEdit* path_;
};
