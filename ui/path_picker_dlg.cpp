/*
 * Lets the user pick folders or files on disk. A folder-only tree beside it sets which folder the
 * list of entries shows, and ShowFolder keeps both views on that one folder. The buttons and a
 * double click pass their choice to SetPicked, which stores it in picked_ and writes it to the
 * path field. Pick later returns those exact names while the field still shows them, or else the
 * typed text. Ask runs the dialog modally and gives nothing unless it is accepted.
 */
#include "path_picker_dlg.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "widget_tags.h"

namespace {

constexpr const char* k_section = "PathPickerDlg";

}  // namespace

CPathPickerDlg::CPathPickerDlg(QWidget* parent, const QString& start) : QDialog(parent) {
    Tagged(this, "CPathPickerDlg", 107);
    setWindowTitle(UiText(k_section, "0", "选择文件或文件夹(支持双击选择)"));
    resize(640, 420);

    folders_ = new QFileSystemModel(this);
    // The tree's model lists folders only and is rooted at the filesystem root, so every folder
    // can be reached. The list's model gets its root later, from ShowFolder.
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    folders_->setRootPath(QDir::rootPath());
    entries_ = new QFileSystemModel(this);
    entries_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

    tree_ = Tagged(new QTreeView(this), "folderTree");
    tree_->setModel(folders_);
    // Only column 0, the name, stays visible in the tree.
    for (int column = 1; column < folders_->columnCount(); ++column) tree_->hideColumn(column);
    tree_->header()->hide();
    list_ = Tagged(new QListView(this), "fileList");
    list_->setModel(entries_);
    // Extended selection lets ChooseFiles take several files at once.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    path_ = Tagged(new QLineEdit(this), "pathEdit");

    auto* folder_button = Tagged(new QPushButton(UiText(k_section, "1", "选择目录"), this), "folderButton");
    auto* files_button = Tagged(new QPushButton(UiText(k_section, "2", "选择文件"), this), "filesButton");
    auto* clear_button = Tagged(new QPushButton(UiText(k_section, "3", "清空路径"), this), "clearButton");
    auto* ok = Tagged(new QPushButton(UiText(k_section, "4", "增加"), this), "okButton", 1);
    auto* cancel = Tagged(new QPushButton(UiText(k_section, "5", "取消"), this), "cancelButton", 2);
    ok->setDefault(true);

    auto* views = new QSplitter(this);
    views->addWidget(tree_);
    views->addWidget(list_);
    views->setStretchFactor(1, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {folder_button, files_button, clear_button}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(views, 1);
    layout->addWidget(path_);
    layout->addLayout(buttons);

    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        ShowFolder(folders_->filePath(index));
    });
    // The tree learns of a folder only once its parents are read.
    connect(folders_, &QFileSystemModel::directoryLoaded, this, [this] {
        // The folder the list shows may have no valid tree index until its parents are loaded.
        // Each load retries, and the comparison avoids selecting and scrolling again once the
        // folder is current.
        const QModelIndex shown = folders_->index(entries_->rootPath());
        if (shown.isValid() && tree_->currentIndex() != shown) {
            tree_->setCurrentIndex(shown);
            tree_->scrollTo(shown);
        }
    });
    connect(list_, &QListView::doubleClicked, this, &CPathPickerDlg::Opened);
    connect(folder_button, &QPushButton::clicked, this, &CPathPickerDlg::ChooseFolder);
    connect(files_button, &QPushButton::clicked, this, &CPathPickerDlg::ChooseFiles);
    connect(clear_button, &QPushButton::clicked, path_, &QLineEdit::clear);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // An empty start opens the process's current directory.
    ShowFolder(start.isEmpty() ? QDir::currentPath() : start);
}

void CPathPickerDlg::ShowFolder(const QString& folder) {
    // setRootPath returns that folder's index in entries_, and the list uses it as its root to
    // show the folder's children.
    list_->setRootIndex(entries_->setRootPath(folder));
    // This index is invalid while the tree has not loaded the folder's parents. The
    // directoryLoaded handler selects the folder later.
    const QModelIndex in_tree = folders_->index(folder);
    tree_->setCurrentIndex(in_tree);
    tree_->scrollTo(in_tree);
}

// A folder picked in the list, else the folder the list shows (the one
// picked in the tree).
void CPathPickerDlg::ChooseFolder() {
    const QModelIndex current = list_->currentIndex();
    // The current item can be unselected, for example after a ctrl-click, so it must also be
    // selected. A selected file falls back to the shown folder.
    const bool picked = current.isValid() && list_->selectionModel()->isSelected(current) && entries_->isDir(current);
    SetPicked({picked ? entries_->filePath(current) : entries_->rootPath()});
}

void CPathPickerDlg::ChooseFiles() {
    QModelIndexList picked = list_->selectionModel()->selectedIndexes();
    // selectedIndexes follows the order of selection. Sorting by row gives paths in list order.
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& index : picked)
        if (!entries_->isDir(index)) paths << entries_->filePath(index);
    // A selection of only folders, or of nothing, leaves both the field and picked_ as they were.
    if (!paths.isEmpty()) SetPicked(paths);
}

void CPathPickerDlg::Opened(const QModelIndex& index) {
    if (entries_->isDir(index))
        ShowFolder(entries_->filePath(index));
    else
        SetPicked({entries_->filePath(index)});
}

void CPathPickerDlg::SetPicked(const QStringList& paths) {
    picked_ = paths;
    // For example, a.txt and b.txt picked in /tmp show as "/tmp/a.txt;/tmp/b.txt".
    path_->setText(paths.join(QLatin1Char(';')));
}

std::string CPathPickerDlg::PathText() const { return QFile::encodeName(path_->text()).toStdString(); }

// A name may hold ';' or blanks at its ends: picked names are kept whole
// rather than read back from the field.
PathPick CPathPickerDlg::Pick() const {
    PathPick pick;
    // Any edit after picking makes the text differ from the join, so the typed text wins. After
    // Clear, for example, the field is "", which matches no non-empty join, so typed is "".
    if (!picked_.isEmpty() && path_->text() == picked_.join(QLatin1Char(';'))) {
        for (const QString& path : picked_) pick.picked.push_back(QFile::encodeName(path).toStdString());
    } else {
        pick.typed = PathText();
    }
    return pick;
}

std::optional<PathPick> CPathPickerDlg::Ask(QWidget* parent) {
    CPathPickerDlg dialog(parent);
    // exec runs a nested event loop until OK, Cancel or closing ends it.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Pick();
}
