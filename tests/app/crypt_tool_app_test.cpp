// The whole application, headless, in temporary application folders with
// scripted login answers: first run to the key page, the first key made at
// start-up, a shut-down during a generation, a later run listing the keys
// the shut-down stored, and a second copy in the same folder.
#include "crypt_tool_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app_paths.h"
#include "batch_page_logic.h"
#include "config.h"
#include "file_deng_page.h"
#include "key_store_db.h"
#include "keys_mag_page.h"
#include "login.h"
#include "main_dlg.h"
#include "my_rich_edit.h"
#include "modal_driver.h"
#include "scripted_key_gen_ui.h"
#include "scripted_login_ui.h"
#include "scripted_prompter.h"
#include "sign_verify_page.h"
#include "test_support.h"
#include "text_deng_page.h"
#include "util.h"

using testsupport::control;
using testsupport::file_exists;

namespace {

const char* const k_working[] = {"pubring.gpg", "secring.gpg", "trustdb.gpg"};
const char* const k_vaults[] = {"cep.dat.emp", "ces.dat.emp", "cet.dat.emp"};

// Child processes of this test still running (an engine the program left).
int LiveChildren() {
    int live = 0;
    const std::string me = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me && state != "Z") ++live;
    }
    return live;
}

// One run of the program: the answers it gets and what it showed.
struct AppRun {
    ScriptedLoginUi login;
    ScriptedPrompter boxes;
    ScriptedKeyGenUi key_gen;     // declines the first-key offer
    bool key_gen_windows = false;  // the real generation dialogs instead
    bool reached_key_page = false;
    int rows = -1;
    int exit_code = -1;
    int children_left = -1;  // after the shut-down

    // Runs the application; once the key page is filled, at_key_page looks
    // at it and the main window is closed.
    void Run(const std::function<void(CCryptToolApp&)>& at_key_page = {}) {
        CCryptToolApp app;
        app.SetLoginUi(&login);
        app.SetPrompter(&boxes);
        if (!key_gen_windows) app.SetKeyGenUi(&key_gen);
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!app.KeyPageLoaded()) return;
            poll.stop();
            reached_key_page = true;
            rows = app.KeyPage()->findChild<QTableView*>("keyList")->model()->rowCount();
            if (at_key_page) at_key_page(app);
            app.MainWindow()->close();
        });
        poll.start();
        app.StartApplication();
        exit_code = app.ShutdownApplication();
        // A box at the shut-down runs an event loop: reports the runner
        // queued before it stopped arrive after the main window went.
        QCoreApplication::processEvents();
        children_left = LiveChildren();
    }
};

class CryptToolAppTest : public ::testing::Test {
protected:
    explicit CryptToolAppTest(bool with_keys = true) : app_(testsupport::Engine::Real, with_keys) {
        // Closing asks no question.
        IniWriteInt("Settings", "AskLogOut", 1);
    }
    std::string enc(const char* name) const { return app_.encrypt_dir() + "/" + name; }
    bool any_in_engine_folder(const char* const (&names)[3]) const {
        for (const char* n : names)
            if (file_exists(enc(n))) return true;
        return false;
    }

    testsupport::TestAppDir app_;
};

class CryptToolAppFirstRunTest : public CryptToolAppTest {
protected:
    CryptToolAppFirstRunTest() : CryptToolAppTest(false) {}
};

}  // namespace

TEST_F(CryptToolAppFirstRunTest, FirstRunReachesTheKeyPageWithNoKeys) {
    AppRun run;
    run.login.factors = {"因子"};
    run.login.passwords = {"密码"};
    run.Run([](CCryptToolApp& app) {
        // The start window is gone: progress goes to the status line, once
        // per percent and at the end.
        const auto status = [&] { return app.MainWindow()->findChild<QLabel*>("statusPane")->text(); };
        app.ReportKeyCacheProgress(1, 2000);
        EXPECT_EQ(status(), "密钥Cache:Cur=1,Max=2000...");
        app.ReportKeyCacheProgress(2, 2000);
        EXPECT_EQ(status(), "密钥Cache:Cur=1,Max=2000...");
        app.ReportKeyCacheProgress(20, 2000);
        EXPECT_EQ(status(), "密钥Cache:Cur=20,Max=2000...");
        app.ReportKeyCacheProgress(2000, 2000);
        EXPECT_EQ(status(), "密钥Cache:Cur=2000,Max=2000...");
    });
    EXPECT_TRUE(run.reached_key_page);
    EXPECT_EQ(run.rows, 0);
    EXPECT_EQ(run.key_gen.tips, 1);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.login.factor_asked, 1);
    EXPECT_TRUE(run.boxes.Texts().empty());
    EXPECT_TRUE(file_exists(app_.file("Tessfold.dat")));
    EXPECT_FALSE(any_in_engine_folder(k_working));
}

namespace {

// Fills a generation dialog and starts it.
void StartGeneration(QWidget* dialog, const char* name) {
    control<QLineEdit>(dialog, 1061)->setText(QString::fromUtf8(name));
    control<QLineEdit>(dialog, 1088)->setText(QStringLiteral("first@example.cn"));
    for (int id : {1092, 1093}) control<QLineEdit>(dialog, id)->setText(QStringLiteral("pw"));
    control<QPushButton>(dialog, 1)->click();
    EXPECT_FALSE(control<QPushButton>(dialog, 1)->isEnabled());
}

}  // namespace

TEST_F(CryptToolAppFirstRunTest, FirstKeyComesFromTheStartupOfferAndIsListed) {
    AppRun run;
    run.login.factors = {"因子"};
    run.login.passwords = {"密码"};
    run.key_gen_windows = true;
    testsupport::ModalDriver driver({
        [](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CKeyGenTipDlg");
            control<QPushButton>(w, 1)->click();
        },
        [](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CGenSelDlg");
            control<QRadioButton>(w, 1079)->setChecked(true);
            control<QPushButton>(w, 1)->click();
        },
        [](QWidget* w) {
            EXPECT_EQ(w->objectName(), "CGenKeyExpDlg");
            control<QLineEdit>(w, 1083)->setText(QStringLiteral("1024"));
            StartGeneration(w, "首个密钥");
        },
        // The dialog stays up while the engine works and ends itself.
        [&driver](QWidget* w) { driver.WaitForClose(w, 120000); },
    });
    run.Run();
    EXPECT_TRUE(run.reached_key_page);
    EXPECT_EQ(run.rows, 1);
    EXPECT_TRUE(run.boxes.Texts().empty()) << testing::PrintToString(run.boxes.Texts());
    EXPECT_EQ(IniRead("PgpSettings", "KeyGenFlag", "0"), "1");
}

TEST_F(CryptToolAppTest, ShutDownDuringAGenerationEndsItAndStoresNoKey) {
    AppRun first;
    first.login.factors = {"因子"};
    first.login.passwords = {"密码"};
    first.key_gen_windows = true;
    std::unique_ptr<testsupport::ModalDriver> driver;
    first.Run([&](CCryptToolApp& app) {
        driver = std::make_unique<testsupport::ModalDriver>(std::deque<testsupport::ModalDriver::Step>{
            [](QWidget* w) { control<QPushButton>(w, 1)->click(); },
            [&app, &driver](QWidget* w) {
                EXPECT_EQ(w->objectName(), "CGenKeyDlg");
                // DSA and ElGamal: seconds of prime search.
                control<QCheckBox>(w, 1101)->setChecked(false);
                StartGeneration(w, "Never Made");
                driver->Stop();
                app.MainWindow()->close();
            },
        });
        control<QPushButton>(app.KeyPage(), 1094)->click();
    });
    ASSERT_TRUE(first.reached_key_page);
    EXPECT_EQ(first.exit_code, 0);
    // The engine run ended with the shut-down.
    EXPECT_EQ(first.children_left, 0);
    EXPECT_TRUE(first.boxes.Texts().empty());
    EXPECT_FALSE(any_in_engine_folder(k_working));

    AppRun second;
    second.login.passwords = {"密码"};
    second.Run();
    ASSERT_TRUE(second.reached_key_page);
    EXPECT_EQ(second.rows, 2);
}

// Also: the start moves the signatures' zip password from the
// configuration file into the database.
TEST_F(CryptToolAppTest, ShutDownStoresTheKeysAndTheNextRunListsThem) {
    IniWrite("Database Settings", "ZipAuth", "zip 密码");
    AppRun first;
    first.login.factors = {"因子"};
    first.login.passwords = {"密码"};
    first.Run();
    ASSERT_TRUE(first.reached_key_page);
    EXPECT_EQ(first.rows, 2);
    EXPECT_FALSE(any_in_engine_folder(k_working));
    EXPECT_FALSE(any_in_engine_folder(k_vaults));
    {
        CKeyStoreDb db;
        ASSERT_EQ(db.OpenStore(app_.file("Tessfold.dat"), DatabaseKey(DbKeyFromFactor("因子"))), 0);
        for (const char* row : k_vaults) EXPECT_EQ(db.ExtractFile(row, enc("probe")), EXTRACT_OK) << row;
        std::remove(enc("probe").c_str());
        EXPECT_EQ(db.LoadValue("ZipAuth"), "zip 密码");
    }
    EXPECT_EQ(IniRead("Database Settings", "ZipAuth", ""), "");

    AppRun second;
    second.login.passwords = {"密码"};
    second.Run();
    ASSERT_TRUE(second.reached_key_page);
    EXPECT_EQ(second.login.factor_asked, 0);
    EXPECT_EQ(second.rows, 2);
    EXPECT_TRUE(second.boxes.Texts().empty());
    EXPECT_FALSE(any_in_engine_folder(k_working));
}

TEST_F(CryptToolAppTest, SecondCopyInTheFolderSaysSoAndTouchesNothing) {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(app_folder()), INSTANCE_LOCKED);
    const auto before = testsupport::files_in(app_.encrypt_dir());
    AppRun second;
    second.login.factors = {"因子"};
    second.login.passwords = {"密码"};
    second.Run();
    EXPECT_FALSE(second.reached_key_page);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.boxes.Texts(), std::vector<std::string>{"Pellucor已在本目录中运行。"});
    EXPECT_EQ(second.login.factor_asked, 0);
    EXPECT_FALSE(file_exists(app_.file("Tessfold.dat")));
    EXPECT_EQ(testsupport::files_in(app_.encrypt_dir()), before);
}

TEST_F(CryptToolAppTest, CancelledLoginEndsWithoutTheKeyPageAndLeavesTheKeyrings) {
    AppRun first;
    first.login.factors = {"因子"};
    first.login.passwords = {"密码"};
    first.Run();
    ASSERT_TRUE(first.reached_key_page);
    const auto before = testsupport::files_in(app_.encrypt_dir());
    AppRun cancelled;
    cancelled.Run();
    EXPECT_FALSE(cancelled.reached_key_page);
    EXPECT_EQ(cancelled.exit_code, 0);
    EXPECT_EQ(testsupport::files_in(app_.encrypt_dir()), before);
}

// Closing the program while a batch waits for its password: the question
// goes, the runner stops, no engine is left and nothing is written.
TEST_F(CryptToolAppTest, ClosingDuringABatchStopsItWithoutHanging) {
    testsupport::TempDir files;
    const std::string source = files.file("-plain text.txt");
    testsupport::write_file(source, "plain\n");
    AppRun run;
    run.login.factors = {"因子"};
    run.login.passwords = {"密码"};
    bool started = false;
    run.Run([&](CCryptToolApp& app) {
        CFileDEngPage* page = app.FilePage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->window(), app.MainWindow());
        EXPECT_EQ(app.SignPage()->window(), app.MainWindow());
        ASSERT_EQ(page->Logic().AddFile(source), 1);
        control<QComboBox>(page, 1120)->setCurrentIndex(0);  // password encryption asks first
        control<QPushButton>(page, 1094)->click();
        started = !control<QPushButton>(page, 1094)->isEnabled();
    });
    ASSERT_TRUE(run.reached_key_page);
    EXPECT_TRUE(started);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.children_left, 0);
    EXPECT_EQ(testsupport::files_in(files.path()), std::vector<std::string>{"-plain text.txt"});
    EXPECT_EQ(testsupport::read_file(source), "plain\n");
}

TEST_F(CryptToolAppTest, TheKeyPagesCopyReachesTheClipboardThroughThePortOfTheRun) {
    AppRun run;
    run.login.factors = {"因子"};
    run.login.passwords = {"密码"};
    QString copied;
    clipboard_port* during = nullptr;
    run.Run([&](CCryptToolApp& app) {
        during = clipboard_get_port();
        auto* list = app.KeyPage()->findChild<QTableView*>("keyList");
        list->selectRow(0);
        app.KeyPage()->findChild<QPushButton*>("copyPublicButton")->click();
        copied = QApplication::clipboard()->text();
    });
    ASSERT_TRUE(run.reached_key_page);
    EXPECT_NE(during, nullptr);
    EXPECT_EQ(clipboard_get_port(), nullptr);  // gone with the windows
    EXPECT_TRUE(copied.startsWith("pub ")) << copied.left(80).toStdString();
    EXPECT_TRUE(copied.contains("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    EXPECT_TRUE(run.boxes.Texts().empty());
}

// The text page is the main window's fourth page; its clipboard button
// encrypts the application's clipboard to the key ticked on the key page.
TEST_F(CryptToolAppTest, TheTextPageEncryptsTheClipboardToTheTickedKey) {
    AppRun run;
    run.login.factors = {"因子"};
    run.login.passwords = {"密码"};
    QString encrypted, shown;
    run.Run([&](CCryptToolApp& app) {
        CTextDEngPage* page = app.TextPage();
        ASSERT_NE(page, nullptr);
        app.MainWindow()->ShowPage(CMainDlg::PAGE_TEXT);
        EXPECT_TRUE(page->isVisible());
        auto* list = app.KeyPage()->findChild<QTableView*>("keyList");
        ASSERT_TRUE(list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QApplication::clipboard()->setText(QString::fromUtf8("给同事的一段话\n"));
        control<QToolButton>(page, 1124)->click();
        encrypted = QApplication::clipboard()->text();
        shown = page->Pane(PANE_RIGHT)->toPlainText();
    });
    ASSERT_TRUE(run.reached_key_page);
    EXPECT_TRUE(encrypted.startsWith("-----BEGIN PGP MESSAGE-----")) << encrypted.left(80).toStdString();
    EXPECT_EQ(shown.trimmed(), encrypted.trimmed().replace("\r\n", "\n"));
    EXPECT_TRUE(run.boxes.Texts().empty());
}
