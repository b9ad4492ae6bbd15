// CCryptToolApp: the life of the process. It guards the application
// folder against a second copy, reads the configuration, starts the engine
// support, builds the windows, runs the start-up sequence from the main
// window's first timer and shuts down when the main window has closed.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "ado_db_thread.h"
#include "batch_queue.h"
#include "batch_state.h"
#include "instance_lock.h"
#include "key_cache_build.h"
#include "key_page_host.h"
#include "key_store_db.h"
#include "main_dlg_host.h"

class CBatchRunner;
class CPackager;
class CFileDEngPage;
class CKeyStore;
class CKeysMagPage;
class CSignVerifyPage;
class CTextDEngPage;
class CMainDlg;
class CStartDlg;
class CStartupSequence;
class CWaitDlg;
class FileOpsUi;
class KeyGenUi;
class LoginUi;
class Prompter;
class QtBatchPages;
class QtPrompter;
class QWidget;
class StoreKeyNames;
class QtClipboardPort;
class QtPackagingUi;

class CCryptToolApp : public MainDlgHost, public KeyPageHost {
public:
    CCryptToolApp();
    ~CCryptToolApp() override;
    CCryptToolApp(const CCryptToolApp&) = delete;
    CCryptToolApp& operator=(const CCryptToolApp&) = delete;

    // Answers in place of the login dialogs, the message boxes and the key
    // generation dialogs (tests and benchmarks); set before
    // StartApplication. The objects must outlive the application.
    void SetLoginUi(LoginUi* ui) { login_override_ = ui; }
    void SetPrompter(Prompter* prompter) { prompter_override_ = prompter; }
    void SetKeyGenUi(KeyGenUi* ui) { keygen_override_ = ui; }

    // The start of the process: runs the main window until it closes, or
    // returns at once when another copy runs in the folder. Needs a
    // QApplication. False in every case: ShutdownApplication follows.
    bool StartApplication();
    // Puts every protected file back into its safe form and closes the
    // database; the process's exit code.
    int ShutdownApplication();

    bool RunStartupSequence() override;
    void LoadKeyPage() override;
    void Shutdown() override;

    // Mode 1 shows the wait window in front (with the text when one is
    // given), mode 2 hides it, any other mode only sets the text.
    void ShowWait(int mode, const QString& text = {});
    // The key cache build's progress on the start window while it exists,
    // else on the main window's status line, once per percent; the windows
    // stay painted.
    void ReportKeyCacheProgress(int current, int maximum);

    void SetStatusText(const std::string& text) override;
    void SetProgress(int percent) override;
    void KeyCacheProgress(int current, int maximum) override { ReportKeyCacheProgress(current, maximum); }
    void RestartEngineSupport() override;
    void RequestQuit() override;
    void ShowWait(const std::string& text) override { ShowWait(1, QString::fromStdString(text)); }
    void HideWait() override { ShowWait(2); }
    bool PumpEvents(int ms) override;

    CMainDlg* MainWindow() const { return main_.get(); }
    CKeysMagPage* KeyPage() const { return key_page_; }
    CSignVerifyPage* SignPage() const { return sign_page_; }
    CFileDEngPage* FilePage() const { return file_page_; }
    CTextDEngPage* TextPage() const { return text_page_; }
    // The key page has been filled once.
    bool KeyPageLoaded() const { return key_page_loaded_; }

private:
    class QtStartupUi;

    void ReadConfiguration();
    void BuildWindows();
    Prompter& Boxes();
    KeyGenUi& KeyGen();
    void BuildBatchPages();
    void HideStartWindow();

    InstanceLock instance_lock_;
    std::string database_name_ = "Tessfold";
    int default_key_code_ = 1;
    CKeyStoreDb db_;
    std::unique_ptr<CKeyStore> key_store_;
    KeyCaches caches_;

    LoginUi* login_override_ = nullptr;
    Prompter* prompter_override_ = nullptr;
    KeyGenUi* keygen_override_ = nullptr;
    // Generates keys from the start-up to the shut-down; outlives the
    // dialogs that post to it.
    CAdoDbThread keygen_worker_;
    std::unique_ptr<QtPrompter> prompter_;
    std::unique_ptr<LoginUi> login_ui_;
    std::unique_ptr<QtStartupUi> startup_ui_;
    std::unique_ptr<KeyGenUi> keygen_ui_;
    std::unique_ptr<FileOpsUi> file_ops_ui_;

    // The file batches of the sign page and the file page: one queue, one
    // runner, one running state for both. The runner is stopped before the
    // pages go.
    CBatchState batch_state_;
    CBatchQueue batch_queue_;
    std::unique_ptr<QtBatchPages> batch_pages_;
    // Packs for the pages and for the runner's signings: outlives the runner.
    std::unique_ptr<QtPackagingUi> packaging_ui_;
    std::unique_ptr<CPackager> packager_;
    std::unique_ptr<CBatchRunner> runner_;
    std::unique_ptr<StoreKeyNames> key_names_;
    // The engine bridge's clipboard while the windows live.
    std::unique_ptr<QtClipboardPort> clipboard_;

    std::unique_ptr<CWaitDlg> wait_;
    std::unique_ptr<CStartDlg> start_;
    std::unique_ptr<CMainDlg> main_;
    CKeysMagPage* key_page_ = nullptr;  // owned by the main window
    CSignVerifyPage* sign_page_ = nullptr;
    CFileDEngPage* file_page_ = nullptr;
    CTextDEngPage* text_page_ = nullptr;

    int progress_percent_ = -1;  // of the progress text shown last
    bool started_ = false;       // this process holds the folder
    bool keyrings_restored_ = false;
    bool key_page_loaded_ = false;
    bool shut_down_ = false;
    int exit_code_ = 0;
};
