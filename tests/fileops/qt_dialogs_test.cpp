// The dialogs asked through the prompter: filter strings, the chosen
// filter, a password dialog that closes without an answer, and the
// packaging's dialogs.
#include "qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <filesystem>

#include "modal_driver.h"
#include "password_dlg.h"
#include "qt_packaging_ui.h"
#include "qt_prompter.h"
#include "test_support.h"

namespace {

using testsupport::control;

// Ends every running event loop the way a quitting application does, then
// lets later loops of this process run again.
void QuitLoops() { QCoreApplication::exit(0); }
void AllowLoopsAgain() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

TEST(QtDialogs, FilterStringsBecomeQtNameFilters) {
    EXPECT_EQ(NameFilters("密钥文件(*.asc,*.gpg,*.pgp)|*.asc;*.gpg;*.pgp|加密密钥文件(*.eky)|*.eky|"
                          "所有文件(*.*)|*.*||"),
              (QStringList{QString::fromUtf8("密钥文件(*.asc,*.gpg,*.pgp) (*.asc *.gpg *.pgp)"),
                           QString::fromUtf8("加密密钥文件(*.eky) (*.eky)"), QString::fromUtf8("所有文件(*.*) (*)")}));
    // Every file, also one without a dot in its name.
    EXPECT_EQ(NameFilters("Text|*.txt;*.*||"), QStringList{"Text (*.txt *)"});
    // Nothing after the empty description counts; a lone description has no pattern.
    EXPECT_EQ(NameFilters("A|*.a||B|*.b|"), QStringList{"A (*.a)"});
    EXPECT_EQ(NameFilters("A"), QStringList{});
    EXPECT_EQ(NameFilters(""), QStringList{});
}

// A dialog whose loop ends without an answer (the application quitting)
// gives no password, not the empty one.
TEST(QtDialogs, APasswordDialogEndedWithoutAnAnswerGivesNothing) {
    QtPrompter prompter(nullptr);
    const auto quit_while_typed = [](int edit) {
        return [=](QWidget* w) {
            control<QLineEdit>(w, edit)->setText("typed");
            QuitLoops();
        };
    };
    {
        testsupport::ModalDriver driver({quit_while_typed(1137)});
        EXPECT_EQ(AskPassword<CPassword2Dlg>(prompter, std::string("title"), std::string("prompt")), std::nullopt);
    }
    AllowLoopsAgain();
    {
        testsupport::ModalDriver driver({quit_while_typed(1005)});
        EXPECT_EQ(AskPassword<CPassword1Dlg>(prompter, std::string("title"), std::string("prompt"),
                                             std::vector<std::string>{"Bob"}),
                  std::nullopt);
    }
    AllowLoopsAgain();
    // An accepted dialog still answers.
    testsupport::ModalDriver driver({[](QWidget* w) {
        control<QLineEdit>(w, 1137)->setText("口令");
        control<QPushButton>(w, 1)->click();
    }});
    EXPECT_EQ(AskPassword<CPassword2Dlg>(prompter, std::string(), std::string()), std::string("口令"));
}

// The number of the filter the user picked comes back with the names.
TEST(QtDialogs, FileDialogsGiveTheChosenFilterAndEveryChosenFile) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("a.asc"), "a");
    testsupport::write_file(dir.file("b c.asc"), "b");
    const std::string here = std::filesystem::canonical(dir.path()).string();
    // The dialogs start in the current folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(here);
    QtPrompter prompter(nullptr);
    const QStringList filters = NameFilters("Text|*.txt|Keys|*.asc|All|*||");
    const auto pick = [](const QString& filter, const QString& names) {
        return [=](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->selectNameFilter(filter);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(names);
            static_cast<QDialog*>(dialog)->accept();
        };
    };
    {
        testsupport::ModalDriver driver({pick(filters[1], "new")});
        const auto answer =
            AskFiles(prompter, {"save", here + "/proposed.asc", QFileDialog::AnyFile, filters, "exportFileDialog"});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->paths, std::vector<std::string>{here + "/new"});
        EXPECT_EQ(answer->filter, 2);
    }
    {
        testsupport::ModalDriver driver({pick(filters[2], "\"a.asc\" \"b c.asc\"")});
        const auto answer = AskFiles(prompter, {"open", "", QFileDialog::ExistingFiles, filters});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->filter, 3);
        EXPECT_EQ(answer->paths, (std::vector<std::string>{here + "/a.asc", here + "/b c.asc"}));
    }
    {
        testsupport::ModalDriver driver({[](QWidget* w) { static_cast<QDialog*>(w)->reject(); }});
        EXPECT_EQ(AskFiles(prompter, {"open", "", QFileDialog::ExistingFiles, filters}), std::nullopt);
    }
    std::filesystem::current_path(previous);
}

// The archive dialog offers zip files first, opens in the folder given
// with the proposed name and asks before replacing the name picked; the
// folder dialog shows folders only.
TEST(QtDialogs, PackagingDialogs) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("源 文件夹"));
    testsupport::write_file(dir.file("源 文件夹/old.zip"), "old");
    const std::string here = std::filesystem::canonical(dir.path()).string();
    const std::string beside = here + "/源 文件夹";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(here);
    QtPrompter prompter(nullptr);
    QtPackagingUi ui(prompter);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        std::deque<testsupport::ModalDriver::Step> steps{
            [&](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->objectName(), "archiveDialog");
                EXPECT_EQ(dialog->nameFilters(), (QStringList{"Zip Files (*.zip)", "All Files (*)"}));
                EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
                EXPECT_EQ(QFile::encodeName(dialog->directory().absolutePath()).toStdString(), beside);
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                EXPECT_EQ(name->text(), "report.doc");
                name->setText("old.zip");
                static_cast<QDialog*>(dialog)->accept();
            },
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr);
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            }};
        // A No leaves the dialog open for another name.
        if (!replace) steps.push_back([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        testsupport::ModalDriver driver(std::move(steps));
        const std::optional<std::string> answer = ui.AskArchiveName("report.doc", beside);
        EXPECT_EQ(answer, replace ? std::optional<std::string>(beside + "/old.zip") : std::nullopt);
    }
    {
        testsupport::ModalDriver driver({[](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("请选择要打包的文件夹"));
            dialog->reject();
        }});
        EXPECT_EQ(ui.AskFolderToPack(), std::nullopt);
    }
    std::filesystem::current_path(previous);
}
