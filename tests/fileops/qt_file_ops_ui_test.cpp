// The file operations' questions as real windows, asked from worker
// threads the way the batch asks them, and a wrapper run end to end.
#include "qt_file_ops_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <future>

#include "modal_driver.h"
#include "passphrase_cache.h"
#include "pgp_job.h"
#include "pgp_ops.h"
#include "qt_prompter.h"
#include "scripted_file_ops_ui.h"
#include "test_support.h"

namespace {

using testsupport::control;
using testsupport::PumpUntil;
using Answer = std::optional<std::string>;

// Runs ask on a worker thread while the GUI thread keeps its events going.
template <class Ask>
auto FromWorker(Ask ask) {
    // std::launch::async runs ask on its own thread, which leaves this thread free to pump events
    // so that a question posted to the GUI thread can be shown and answered.
    auto answer = std::async(std::launch::async, ask);
    // Polls the future with a zero wait inside the pump. A blocking get here would stop the events
    // the worker's question needs and hang the test.
    PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

// Compares the widget's thread with the application's thread, which shows the dialog was built on
// the GUI thread even though a worker asked the question.
bool OnGuiThread(QWidget* w) { return w->thread() == QApplication::instance()->thread(); }

TEST(QtFileOpsUi, PasswordDialogsAnswerAWorkerFromTheGuiThread) {
    QtPrompter prompter(nullptr);
    QtFileOpsUi ui(prompter);
    QStringList lines;
    bool gui_thread = false;
    // The steps run in order, one per dialog shown: the first answers the decryption question and
    // the second answers the signing question.
    testsupport::ModalDriver driver({
        [&](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CPassword1Dlg");
            EXPECT_EQ(w->windowTitle(), "输入解密密码");
            gui_thread = OnGuiThread(w);
            // Collects the listed lines, so the test can check that each given name reaches the
            // dialog's list, in order.
            auto* list = control<QListWidget>(w, 1135);
            for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
            control<QLineEdit>(w, 1005)->setText(QString::fromUtf8("解密 口令"));
            control<QPushButton>(w, 1)->click();
        },
        [](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CPassword2Dlg");
            control<QLineEdit>(w, 1137)->setText("typed, then cancelled");
            // Button 2 is pressed after text was typed; the cancel must still give no password, as
            // the last check expects.
            control<QPushButton>(w, 2)->click();
        },
    });
    // The answer is the text typed into the dialog, handed back to the worker thread unchanged,
    // including its space.
    EXPECT_EQ(FromWorker([&] {
                  return ui.AskDecryptionPassword({"输入解密密码", "", {"李娜 (RSA, 0x1122334455667788)", "Bob"}});
              }),
              Answer("解密 口令"));
    EXPECT_TRUE(gui_thread);
    EXPECT_EQ(lines, QStringList({"李娜 (RSA, 0x1122334455667788)", "Bob"}));
    EXPECT_EQ(FromWorker([&] { return ui.AskSigningPassword("输入签名用户密码", "prompt"); }), std::nullopt);
}

// The shut-down cancels the prompter: an open question is closed with the
// negative answer and later ones come back at once without a window.
TEST(QtFileOpsUi, CancelledPrompterAnswersNothing) {
    QtPrompter prompter(nullptr);
    QtFileOpsUi ui(prompter);
    {
        // The step has to reach its own driver, so self starts null and is set right after the
        // driver is built, before any window can appear.
        testsupport::ModalDriver* self = nullptr;
        testsupport::ModalDriver driver({[&](QWidget* w) {
            control<QLineEdit>(w, 1137)->setText("never handed out");
            // Cancels while the dialog is still open, which checks that an open question is closed
            // with no answer. WaitForClose then holds the step until that window is gone.
            prompter.Cancel();
            self->WaitForClose(w, 20000);
        }});
        self = &driver;
        EXPECT_EQ(FromWorker([&] { return ui.AskSigningPassword("", ""); }), std::nullopt);
    }
    // No events run here: a question that needed the GUI thread would hang.
    std::future<Answer> later[] = {
        std::async(std::launch::async, [&] { return ui.AskDecryptionPassword({"", "", {}}); }),
        std::async(std::launch::async, [&] { return ui.AskSigningPassword("", ""); }),
        std::async(std::launch::async, [&] { return ui.AskSaveName("title", "a.gpg"); }),
        std::async(std::launch::async, [&] { return ui.AskOpenName("title", "a.gpg"); }),
    };
    // Each get blocks with no events pumped, so these answers can only come from the cancelled
    // prompter answering at once on the worker threads.
    for (auto& answer : later) EXPECT_EQ(answer.get(), std::nullopt);
    testsupport::ModalDriver none({});
    // Twenty rounds of at most 5 each let anything the four questions posted run under a driver
    // with no steps before the test ends.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Moves the process into a fresh temporary folder for each test and restores the previous folder
// afterwards. The file dialogs start in the current folder, and the process-wide current path
// would otherwise carry into later tests.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }
    testsupport::TempDir dir;

private:
    std::filesystem::path previous_;
};

// The file dialogs start in the current folder with the file part of the
// initial name; the save dialog asks before it replaces a file.
TEST_F(InFolder, FileDialogsStartHereWithTheInitialName) {
    // This file exists before the dialogs open; the final read checks that opening it through the
    // dialog left its content as it was.
    testsupport::write_file(dir.file("taken.gpg"), "old");
    QtPrompter prompter(nullptr);
    QtFileOpsUi ui(prompter);
    // canonical resolves any symlinks in the temporary path, so it compares equal to the paths the
    // dialogs return.
    const std::string here = std::filesystem::canonical(dir.path()).string();
    // One window per driver: a step never meets the window of a question
    // that is just closing.
    const auto choose = [](const QString& name, QFileDialog::AcceptMode mode, QString* title, QString* shown) {
        return [=](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->acceptMode(), mode);
            EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            *title = dialog->windowTitle();
            EXPECT_EQ(dialog->directory().absolutePath(), QDir::currentPath());
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            *shown = edit->text();
            // An empty name rejects the dialog, which is the no-answer case.
            if (name.isEmpty()) return dialog->reject();
            edit->setText(name);
            static_cast<QDialog*>(dialog)->accept();  // the file dialog's own checks run
        };
    };
    QString title, shown;
    {
        testsupport::ModalDriver driver({choose("new.gpg", QFileDialog::AcceptSave, &title, &shown)});
        // The initial name lies in another folder and starts with a dash and holds quotes. Only
        // its file part is shown, and the typed "new.gpg" comes back joined to the current folder
        // as here + "/new.gpg".
        EXPECT_EQ(FromWorker([&] { return ui.AskSaveName("请输入文件名", "/elsewhere/-x \"y\".gpg"); }),
                  Answer(here + "/new.gpg"));
        EXPECT_EQ(title, "请输入文件名");
        EXPECT_EQ(shown, "-x \"y\".gpg");
    }
    {
        // An absolute path typed into the open dialog comes back as it was typed.
        testsupport::ModalDriver driver({choose(QString::fromStdString(here + "/taken.gpg"), QFileDialog::AcceptOpen,
                                                &title, &shown)});
        EXPECT_EQ(FromWorker([&] { return ui.AskOpenName("选择签名文件", "data"); }), Answer(here + "/taken.gpg"));
        EXPECT_EQ(title, "选择签名文件");
        EXPECT_EQ(shown, "data");
    }
    {
        testsupport::ModalDriver driver({choose("", QFileDialog::AcceptSave, &title, &shown)});
        EXPECT_EQ(FromWorker([&] { return ui.AskSaveName("选择输出文件名", "x.bin"); }), std::nullopt);
    }
    EXPECT_EQ(testsupport::read_file(dir.file("taken.gpg")), "old");
}

// Password encryption and its decryption on a worker thread, each password
// typed into the real dialog.
TEST(QtFileOpsUiWithEngine, PasswordEncryptionRoundTrip) {
    testsupport::TestAppDir app;
    testsupport::TempDir dir;
    QtPrompter prompter(nullptr);
    QtFileOpsUi ui(prompter);
    testsupport::RecordedReport report;
    PassphraseCache cache;
    testsupport::ListedKeyNames names;
    // The job holds the dialogs, prompter, report, cache and key names; each run's outcome is read
    // from report's last item.
    PgpJob job{ui, prompter, report, cache, names};
    // The source name starts with a dash and holds quotes, and the round trip has to work with it
    // as it stands.
    const std::string source = dir.file("-r \"报告\".txt");
    const auto enter = [](const char* dialog, const char* title, int edit) {
        return [=](QWidget* w) {
            EXPECT_EQ(w->objectName(), dialog);
            EXPECT_EQ(w->windowTitle(), title);
            control<QLineEdit>(w, edit)->setText(QString::fromUtf8("口令 1"));
            control<QPushButton>(w, 1)->click();
        };
    };
    testsupport::write_file(source, "by password\n");

    // Cancelled: nothing written.
    {
        // Button 2 cancels the password dialog. The encryption then returns nonzero, reports its
        // cancel status and leaves no .asc file.
        testsupport::ModalDriver driver({[](QWidget* w) { control<QPushButton>(w, 2)->click(); }});
        // Each run starts from job.Reset(), which must succeed before anything is asked.
        ASSERT_EQ(job.Reset(), GPGME_No_Error);
        EXPECT_NE(FromWorker([&] { return EncryptFileWithPassword(job, source); }), 0);
        EXPECT_EQ(report.items().back().status, "取消加密");
        EXPECT_FALSE(testsupport::file_exists(source + ".asc"));
    }
    {
        testsupport::ModalDriver driver({enter("CPassword2Dlg", "普通密码加密", 1137)});
        ASSERT_EQ(job.Reset(), GPGME_No_Error);
        EXPECT_EQ(FromWorker([&] { return EncryptFileWithPassword(job, source); }), 0);
        EXPECT_EQ(report.items().back().status, "加密成功");
    }
    // Removing the source means the final read can only see content produced by decrypting the
    // .asc file.
    std::filesystem::remove(source);
    {
        testsupport::ModalDriver driver({enter("CPassword1Dlg", "输入解密密码", 1005)});
        ASSERT_EQ(job.Reset(), GPGME_No_Error);
        // Set after Reset, so the decryption run carries OP_DECRYPT.
        job.opType = OP_DECRYPT;
        EXPECT_EQ(FromWorker([&] { return DecryptFile(job, source + ".asc"); }), 0);
    }
    EXPECT_EQ(report.items().back().status, "解密成功");
    EXPECT_EQ(testsupport::read_file(source), "by password\n");
}

}  // namespace
