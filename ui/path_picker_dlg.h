// CPathPickerDlg (107): a folder tree beside the chosen folder's files, and
// a path field the buttons fill with folders or files.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class QFileSystemModel;
class QLineEdit;
class QListView;
class QModelIndex;
class QTreeView;

// What the dialog gives: the folders or files picked with the buttons or
// a double click, as their exact names, or the text typed into the path
// field (one path, or several joined by ';').
struct PathPick {
    std::vector<std::string> picked;
    std::string typed;
};

class CPathPickerDlg : public QDialog {
public:
    explicit CPathPickerDlg(QWidget* parent = nullptr, const QString& start = QString());

    // Nothing when cancelled.
    static std::optional<PathPick> Ask(QWidget* parent);
    // The field's text as bytes: names that are not UTF-8 keep theirs.
    std::string PathText() const;
    // The picked paths while the field still shows them, else the text.
    PathPick Pick() const;

private:
    void ShowFolder(const QString& folder);
    void ChooseFolder();
    void ChooseFiles();
    void Opened(const QModelIndex& index);
    // Shows the paths in the field and keeps them as picked.
    void SetPicked(const QStringList& paths);

    QFileSystemModel* folders_;
    QFileSystemModel* entries_;
    QTreeView* tree_;
    QListView* list_;
    QLineEdit* path_;
    QStringList picked_;
};
