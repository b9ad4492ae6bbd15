#include "crypt_tool_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>
#include <cstdio>

#include "app_paths.h"
#include "batch_runner.h"
#include "file_deng_page.h"
#include "config.h"
#include "engine_support.h"
#include "key_store.h"
#include "keys_mag_page.h"
#include "main_dlg.h"
#include "message_box.h"
#include "messages.h"
#include "packaging.h"
#include "pump_wait.h"
#include "qt_batch_pages.h"
#include "qt_file_ops_ui.h"
#include "qt_clipboard_port.h"
#include "qt_key_gen_ui.h"
#include "qt_login_ui.h"
#include "qt_packaging_ui.h"
#include "qt_prompter.h"
#include "sign_verify_page.h"
#include "text_deng_page.h"
#include "start_dlg.h"
#include "startup_sequence.h"
#include "store_key_names.h"
#include "ui_text.h"
#include "wait_dlg.h"

// The start-up sequence's view of the windows.
class CCryptToolApp::QtStartupUi : public StartupUi {
public:
    explicit QtStartupUi(CCryptToolApp& app) : app_(app) {}

    void ShowStatus(const std::string& text) override {
        if (app_.start_) app_.start_->SetStatus(QString::fromStdString(text));
    }
    void ShowStartWindow(bool visible) override {
        if (!visible) return app_.HideStartWindow();
        if (!app_.start_) return;
        app_.start_->show();
        app_.start_->raise();
        app_.start_->repaint();
    }
    void Pump(int milliseconds) override { PumpWait(milliseconds); }
    void KeyCacheProgress(int current, int maximum) override { app_.ReportKeyCacheProgress(current, maximum); }
    LoginUi& Login() override { return app_.login_override_ ? *app_.login_override_ : *app_.login_ui_; }
    Prompter& Boxes() override { return app_.Boxes(); }
    KeyGenUi& KeyGen() override { return app_.KeyGen(); }

private:
    CCryptToolApp& app_;
};

CCryptToolApp::CCryptToolApp() = default;

CCryptToolApp::~CCryptToolApp() { ShutdownApplication(); }

Prompter& CCryptToolApp::Boxes() { return prompter_override_ ? *prompter_override_ : *prompter_; }

KeyGenUi& CCryptToolApp::KeyGen() { return keygen_override_ ? *keygen_override_ : *keygen_ui_; }

bool CCryptToolApp::StartApplication() {
    prompter_ = std::make_unique<QtPrompter>([this]() -> QWidget* { return main_.get(); });
    const instance_lock_result lock = instance_lock_.Acquire(app_folder());
    if (lock != INSTANCE_LOCKED) {
        // The original ended without a word; a second double-click should
        // learn why no window opens.
        const std::string text =
            lock == INSTANCE_RUNNING
                ? InstanceRunningText()
                : GetUiText("AppMsg", "LockFailed", "无法在应用程序目录中建立锁文件Tessfold.lock,程序退出。");
        std::fprintf(stderr, "Pellucor: %s (%s)\n", text.c_str(), app_folder().c_str());
        ShowMessage(Boxes(), text, HintCaption(), BOX_OK | BOX_ICON_INFO);
        exit_code_ = 1;
        return false;
    }
    started_ = true;
    ReadConfiguration();
    StartEngineSupport();
    clipboard_ = std::make_unique<QtClipboardPort>();
    clipboard_set_port(clipboard_.get());
    BuildWindows();
    main_->show();
    exit_code_ = QApplication::exec();
    return false;
}

void CCryptToolApp::ReadConfiguration() {
    const std::string name = IniRead("Database Settings", "DBName", "Tessfold");
    if (!name.empty()) database_name_ = name;
    IniRead("Database Settings", "DBAuth", "");
    default_key_code_ = DefaultKeyCode();
    // Read by the key generation dialogs; written back here when missing,
    // as every key of this step is.
    IniRead("Settings", "Domain", "");
    IniRead("Settings", "LogLevel", "1");
}

void CCryptToolApp::BuildWindows() {
    wait_ = std::make_unique<CWaitDlg>();
    wait_->hide();
    start_ = std::make_unique<CStartDlg>();
    key_store_ = std::make_unique<CKeyStore>(db_, default_key_code_);
    main_ = std::make_unique<CMainDlg>(*this);
    login_ui_ = std::make_unique<QtLoginUi>(db_, main_.get());
    startup_ui_ = std::make_unique<QtStartupUi>(*this);
    keygen_ui_ = std::make_unique<QtKeyGenUi>(main_.get(), keygen_worker_, Boxes());
    key_page_ = new CKeysMagPage(*key_store_, caches_, Boxes(), *this, *prompter_);
    key_page_->SetKeyGenUi(&KeyGen());
    BuildBatchPages();
    // The text page shares the file pages' dialogs and key names; its
    // operations wait for the key page and for a running batch.
    text_page_ = new CTextDEngPage(
        TextPageParts{*key_page_, key_page_->Logic(), batch_state_, *file_ops_ui_, Boxes(), *key_names_}, *prompter_);
    main_->SetPages(key_page_, [page = key_page_](bool alone) { page->SetAlone(alone); }, sign_page_, file_page_,
                    text_page_);
}

void CCryptToolApp::BuildBatchPages() {
    file_ops_ui_ = std::make_unique<QtFileOpsUi>(*prompter_);
    // Reports still queued when the main window goes land on the
    // application, which drops them once the window is gone.
    batch_pages_ = std::make_unique<QtBatchPages>(*this);
    packaging_ui_ = std::make_unique<QtPackagingUi>(*prompter_);
    // The GUI thread's packing keeps the progress bar painted; input waits,
    // so no second command starts inside the first.
    packager_ = std::make_unique<CPackager>(*packaging_ui_, Boxes(), *batch_pages_, LoadPackOptions(), &PumpPainting);
    runner_ = std::make_unique<CBatchRunner>(batch_queue_, *batch_pages_);
    runner_->SetPacking(packager_.get());
    key_names_ = std::make_unique<StoreKeyNames>(*key_store_);
    const BatchPageParts parts{batch_queue_, *runner_,    batch_state_,   *key_page_,     *file_ops_ui_,
                               Boxes(),      *key_names_, *batch_pages_, packager_.get()};
    sign_page_ = new CSignVerifyPage(parts);
    file_page_ = new CFileDEngPage(parts);
    batch_pages_->SetPage(BATCH_SIGN_PAGE, sign_page_, sign_page_);
    batch_pages_->SetPage(BATCH_FILE_PAGE, file_page_, file_page_);
}

bool CCryptToolApp::RunStartupSequence() {
    keygen_worker_.Start();
    CStartupSequence sequence(*startup_ui_, db_, *key_store_, caches_, database_name_);
    const bool ready = sequence.Run();
    keyrings_restored_ = sequence.KeyringsRestored();
    if (ready) packager_->SetSignaturePassword(sequence.TakeSignaturePassword());
    return ready;
}

void CCryptToolApp::LoadKeyPage() {
    key_page_->InitialLoad();
    key_page_loaded_ = true;
}

void CCryptToolApp::Shutdown() { QCoreApplication::exit(0); }

void CCryptToolApp::HideStartWindow() { start_.reset(); }

int CCryptToolApp::ShutdownApplication() {
    if (shut_down_) return exit_code_;
    shut_down_ = true;
    // No question may stay open while the windows go: the file operations
    // ask through the application's own prompter even when the boxes are
    // answered elsewhere.
    if (prompter_override_) prompter_override_->Cancel();
    if (prompter_) prompter_->Cancel();
    // Nor may a worker wait for the clipboard.
    if (clipboard_) clipboard_->Cancel();
    // A running batch ends after its engine run is cancelled; its pages and
    // the keyrings it reads go below.
    if (runner_) runner_->Stop();
    // Ends a running generation (a half-made key is removed) before the
    // keyrings are sealed.
    keygen_worker_.Stop();
    start_.reset();
    wait_.reset();
    main_.reset();
    key_page_ = nullptr;
    sign_page_ = nullptr;
    file_page_ = nullptr;
    text_page_ = nullptr;
    if (clipboard_ && clipboard_get_port() == clipboard_.get()) clipboard_set_port(nullptr);
    if (!started_) return exit_code_;
    // The prompter is cancelled; what the shut-down must tell is shown
    // directly.
    const auto tell = [this](const std::string& text) {
        if (prompter_override_)
            prompter_override_->Message(text, HintCaption(), BOX_OK | BOX_ICON_WARNING);
        else
            ShowMessageBox(nullptr, text, HintCaption(), BOX_OK | BOX_ICON_WARNING);
    };
    ShutdownKeyrings(Boxes(), db_, *key_store_, caches_, keyrings_restored_, tell);
    return exit_code_;
}

void CCryptToolApp::ShowWait(int mode, const QString& text) {
    if (wait_) wait_->ShowWait(mode, text);
}

bool CCryptToolApp::PumpEvents(int ms) { return PumpWait(ms); }

void CCryptToolApp::ReportKeyCacheProgress(int current, int maximum) {
    if (maximum == 0) return;
    // Each key would repaint the start window's picture, and thousands of
    // keys took seconds: the text changes once per percent.
    const int percent = static_cast<int>(100LL * current / maximum);
    if (percent != progress_percent_ || current == maximum) {
        progress_percent_ = percent;
        const QString text = QString::asprintf(
            GetUiText("AppFMsg", "KeyCache", "密钥Cache:Cur=%d,Max=%d...").c_str(), current, maximum);
        if (start_) {
            start_->SetStatus(text);
        } else if (main_) {
            main_->SetStatusText(text.toStdString());
            main_->SetProgress(current == maximum ? 0 : percent);
        }
        // Painted, but no click reaches a window while the cache is rebuilt.
        PumpPainting();
    }
}

void CCryptToolApp::SetStatusText(const std::string& text) {
    if (main_) main_->SetStatusText(text);
}

void CCryptToolApp::SetProgress(int percent) {
    if (main_) main_->SetProgress(percent);
}

void CCryptToolApp::RestartEngineSupport() {
    StopEngineSupport(false);
    StartEngineSupport();
}

void CCryptToolApp::RequestQuit() {
    if (main_) main_->close();
}
