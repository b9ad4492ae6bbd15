// The path picker: what each button and double click puts into the path
// field, and what Ask returns.
#include "path_picker_dlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "modal_driver.h"
#include "test_support.h"

namespace {

using testsupport::PumpUntil;

class PathPicker : public ::testing::Test {
protected:
    PathPicker() {
        // Creates files whose names hold a blank or start with '-', and a folder with one file, so
        // the tests cover such names and entering a folder.
        for (const char* name : {"a.txt", "b c.txt", "-dash"}) testsupport::write_file(dir.file(name), name);
        mkdir(dir.file("sub").c_str(), 0700);
        testsupport::write_file(dir.file("sub/inner"), "i");
    }
    QListView* list(CPathPickerDlg& d) { return d.findChild<QListView*>("fileList"); }
    QString field(CPathPickerDlg& d) { return d.findChild<QLineEdit*>("pathEdit")->text(); }
    void click(CPathPickerDlg& d, const char* button) { d.findChild<QPushButton*>(button)->click(); }
    // The list's row of name once the folder is loaded.
    QModelIndex row(CPathPickerDlg& d, const QString& name) {
        auto* view = list(d);
        auto* model = static_cast<QFileSystemModel*>(view->model());
        QModelIndex found;
        // QFileSystemModel fills a folder in the background, so the index is asked for again until
        // it is valid and sits directly under the folder the list shows, not elsewhere in the
        // model.
        PumpUntil([&] {
            found = model->index(model->rootPath() + "/" + name);
            return found.isValid() && found.parent() == view->rootIndex();
        });
        return found;
    }
    void pick(CPathPickerDlg& d, std::initializer_list<const char*> names) {
        // Clearing first makes the given names the whole selection, not an addition to an earlier
        // one.
        list(d)->clearSelection();
        for (const char* name : names)
            list(d)->selectionModel()->select(row(d, name), QItemSelectionModel::Select);
    }

    testsupport::TempDir dir;
};

TEST_F(PathPicker, ButtonsFillTheField) {
    CPathPickerDlg d(nullptr, QString::fromStdString(dir.path()));
    EXPECT_EQ(d.objectName(), "CPathPickerDlg");
    EXPECT_EQ(d.windowTitle(), "选择文件或文件夹(支持双击选择)");
    const QString root = QString::fromStdString(dir.path());

    // The folder "sub" is selected too, but the files button puts only the two files in the field,
    // joined by ';'; their order is not checked.
    pick(d, {"b c.txt", "a.txt", "sub"});
    click(d, "filesButton");
    const QStringList files = field(d).split(';');
    EXPECT_EQ(files.size(), 2) << field(d).toStdString();
    EXPECT_TRUE(files.contains(root + "/a.txt"));
    EXPECT_TRUE(files.contains(root + "/b c.txt"));

    // With nothing selected, the folder button gives the folder the list shows.
    list(d)->clearSelection();
    click(d, "folderButton");
    EXPECT_EQ(field(d), root);
    // Making "sub" the current row makes the folder button give root + "/sub" instead.
    list(d)->setCurrentIndex(row(d, "sub"));
    click(d, "folderButton");
    EXPECT_EQ(field(d), root + "/sub");

    click(d, "clearButton");
    EXPECT_TRUE(field(d).isEmpty());
}

TEST_F(PathPicker, DoubleClickEntersFoldersAndChoosesFiles) {
    CPathPickerDlg d(nullptr, QString::fromStdString(dir.path()));
    // Entering "sub" leaves the field empty, and row() then finds "inner" because the model's root
    // path is now the subfolder.
    emit list(d)->doubleClicked(row(d, "sub"));
    EXPECT_TRUE(field(d).isEmpty());
    emit list(d)->doubleClicked(row(d, "inner"));
    EXPECT_EQ(field(d), QString::fromStdString(dir.file("sub/inner")));
    EXPECT_EQ(d.PathText(), dir.file("sub/inner"));
}

// A picked name with ';' or a blank at its end is given whole, not read
// back from the field; a typed text stays text.
TEST_F(PathPicker, PickedNamesAreKeptWhole) {
    // A trailing blank and a ';' are what splitting or trimming the field's text would break, so
    // Pick must carry these names whole.
    for (const char* name : {"a.txt ", "x;y.txt"}) testsupport::write_file(dir.file(name), name);
    CPathPickerDlg d(nullptr, QString::fromStdString(dir.path()));
    pick(d, {"a.txt ", "x;y.txt"});
    click(d, "filesButton");
    std::vector<std::string> picked = d.Pick().picked;
    // Sorted because the order of the picked names is not fixed.
    std::sort(picked.begin(), picked.end());
    EXPECT_EQ(picked, (std::vector<std::string>{dir.file("a.txt "), dir.file("x;y.txt")}));
    EXPECT_TRUE(d.Pick().typed.empty());

    // Text set in the field drops the earlier pick and is given back as typed, unsplit.
    d.findChild<QLineEdit*>("pathEdit")->setText(QString::fromStdString(dir.file("a.txt")));
    EXPECT_TRUE(d.Pick().picked.empty());
    EXPECT_EQ(d.Pick().typed, dir.file("a.txt"));
}

TEST_F(PathPicker, AskGivesTheTextOrNothing) {
    // Each step acts on one modal window in turn: the first Ask is accepted with OK, the second is
    // cancelled.
    testsupport::ModalDriver driver({
        [](QWidget* w) {
            w->findChild<QLineEdit*>("pathEdit")->setText("/x/a.txt;/x/b.txt");
            w->findChild<QPushButton*>("okButton")->click();
        },
        [](QWidget* w) {
            w->findChild<QLineEdit*>("pathEdit")->setText("/x/a.txt");
            w->findChild<QPushButton*>("cancelButton")->click();
        },
    });
    const std::optional<PathPick> typed = CPathPickerDlg::Ask(nullptr);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->typed, "/x/a.txt;/x/b.txt");
    EXPECT_TRUE(typed->picked.empty());
    // Cancel gives no result, even though text was typed into the field.
    EXPECT_FALSE(CPathPickerDlg::Ask(nullptr));
}

}  // namespace
