// Writes one PNG per window of the program for people to look at:
//   pellucor_screenshots DIR
// Runs offscreen in a temporary application folder with a small sample
// keyring made by gpg1.
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ado_db_thread.h"
#include "batch_runner.h"
#include "batch_state.h"
#include "config.h"
#include "db_factor_dlg.h"
#include "dialog_controls.h"
#include "message_box.h"
#include "messages.h"
#include "engine_support.h"
#include "file_deng_page.h"
#include "file_list_model.h"
#include "gen_key_dlg.h"
#include "gen_sel_dlg.h"
#include "group_dlg.h"
#include "key_cache_build.h"
#include "key_gen_tip_dlg.h"
#include "key_page_host.h"
#include "key_pro_dlg.h"
#include "key_description_dlg.h"
#include "key_store.h"
#include "keys_mag_page.h"
#include "qt_export_ui.h"
#include "qt_packaging_ui.h"
#include "key_store_db.h"
#include "log_out_dlg.h"
#include "login.h"
#include "login_dlg.h"
#include "main_dlg.h"
#include "main_dlg_host.h"
#include "mod_pass_dlg.h"
#include "password_dlg.h"
#include "path_picker_dlg.h"
#include "packaging.h"
#include "qt_batch_pages.h"
#include "qt_prompter.h"
#include "resources.h"
#include "rich_keys.h"
#include "scripted_file_ops_ui.h"
#include "scripted_packaging_ui.h"
#include "scripted_prompter.h"
#include "sign_verify_page.h"
#include "start_dlg.h"
#include "store_key_names.h"
#include "test_support.h"
#include "my_rich_edit.h"
#include "text_deng_page.h"
#include "ui_text.h"
#include "wait_dlg.h"

namespace {

// One identity for the batch key generation; its position in kSampleKeys is also the position of
// its key id in the vector MakeSampleKeys returns, and MakeSampleGroups reads both lists by that
// same index.
struct SampleKey {
    const char* name;
    const char* email;
    bool colleague;  // in the second group
};
// Entries 1 and 3 are colleagues, so the second group gets those two; entry 0 is the key Run later
// ticks in the key list and looks up for the properties dialog.
const SampleKey kSampleKeys[] = {
    {"张伟", "zhang.wei@example.cn", false},
    {"李娜", "li.na@example.cn", true},
    {"Alice Martin", "alice@example.org", false},
    {"Bob Stone", "bob@example.org", true},
};
// The second group's name, used when the group is created and again as the current name in the
// rename dialog.
const char* const kColleagues = "同事";

// Turns a failed step into an exception that main prints before returning 1; SaveModal avoids it
// inside a modal loop.
void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The sample keys in the application folder's keyrings; their key ids in
// the order of kSampleKeys.
std::vector<std::string> MakeSampleKeys(const std::string& home) {
    // One gpg batch parameter block per sample key, each ended by %commit, so a single --gen-key
    // run makes all four keys.
    std::string params;
    for (const SampleKey& k : kSampleKeys) {
        params += "Key-Type: RSA\nKey-Length: 1024\nSubkey-Type: RSA\nSubkey-Length: 1024\n";
        params += std::string("Name-Real: ") + k.name + "\nName-Email: " + k.email + "\nExpire-Date: 0\n%commit\n";
    }
    // --quick-random keeps the four 1024-bit generations short; any non-zero exit of gpg1 ends the
    // run here.
    must(testsupport::run_gpg1(home, {"--batch", "--quick-random", "--gen-key"}, params) == 0, "gpg1 --gen-key");
    std::string listing;
    must(testsupport::run_gpg1(home, {"--with-colons", "--fixed-list-mode", "-k"}, "", &listing) == 0, "gpg1 -k");
    std::vector<std::string> ids;
    size_t at = 0;
    // Each match is the newline before a line starting with pub:, the record of a primary key.
    while ((at = listing.find("\npub:", at)) != std::string::npos) {
        // pub:validity:length:algorithm:keyid:...
        size_t field = at + 1;
        // Walks past four colons so field points at the fifth field, the key id, as laid out in
        // the comment above.
        for (int i = 0; i < 4; ++i) field = listing.find(':', field) + 1;
        // Takes 16 characters, the length of a long key id.
        ids.push_back(listing.substr(field, 16));
        // The next search starts inside this record, so each pub line is found once.
        at = field;
    }
    // Only the count is checked: four pub records for four parameter blocks.
    must(ids.size() == std::size(kSampleKeys), "sample key listing");
    return ids;
}

// The settings database with a second group holding half the sample keys;
// the others land in the default group when the key page first meets them.
void MakeSampleGroups(CKeyStoreDb& db, const std::string& path, const std::vector<std::string>& ids) {
    // The database key comes from the fixed factor "screenshots" through DbKeyFromFactor.
    db.OpenStore(path, DatabaseKey(DbKeyFromFactor("screenshots")));
    // The schema must exist before any group or key row can be added.
    must(db.IsOpen() && db.CreateSchema(), "settings database");
    int group = 0, position = 0;
    // AddGroup fills group with the new group's id, and position too; a zero result stops the run.
    must(db.AddGroup(kColleagues, group, position) != 0, "group");
    for (size_t i = 0; i < ids.size(); ++i) {
        // Keys that are not colleagues get no row here.
        if (!kSampleKeys[i].colleague) continue;
        KeyRecord record;
        record.user_id = std::string(kSampleKeys[i].name) + " <" + kSampleKeys[i].email + ">";
        record.key_id = ids[i];
        must(db.AddKey(record, group, false), "key row");
    }
}

// A main window host whose start-up sequence reports success at once and whose key page loading
// and shutdown do nothing, so Run builds and loads the pages itself.
struct QuietHost : MainDlgHost {
    bool RunStartupSequence() override { return true; }
    void LoadKeyPage() override {}
    void Shutdown() override {}
};

// The key page reports into the main window's status bar.
class PageHost : public KeyPageHost {
public:
    // status_ is a reference to the sink, so the sink must outlive this host; Run declares main
    // before page_host.
    explicit PageHost(StatusSink& status) : status_(status) {}
    void SetStatusText(const std::string& text) override { status_.SetStatusText(text); }
    void SetProgress(int percent) override { status_.SetProgress(percent); }
    // Cache progress, engine restarts, quit requests and the wait window are ignored, and
    // PumpEvents returns true without pumping.
    void KeyCacheProgress(int, int) override {}
    void RestartEngineSupport() override {}
    void RequestQuit() override {}
    void ShowWait(const std::string&) override {}
    void HideWait() override {}
    bool PumpEvents(int) override { return true; }

private:
    StatusSink& status_;
};

// Writes grabbed windows as PNG files into dir_ and prints each written path on stdout.
class Shooter {
public:
    explicit Shooter(QString dir) : dir_(std::move(dir)) {}
    void Save(QWidget* window, const char* name) {
        // Showing and then processing events lets layout and painting finish before the grab.
        window->show();
        QApplication::processEvents();
        const QString path = dir_ + "/" + name + ".png";
        // A failed write throws and ends the whole run.
        must(window->grab().save(path), "cannot write " + path.toStdString());
        std::printf("%s\n", path.toUtf8().constData());
    }
    // A window that only exists inside a modal call: taken once it shows.
    // Nothing may throw through the modal loop, so a failure is noted.
    template <class Call>
    void SaveModal(const char* name, Call call) {
        // The timer lambda refers to taken and name on this frame, which stays alive because
        // call() returns only after its modal loop ends.
        bool taken = false;
        // Fires 50 ms later, from inside the modal loop that call() has entered; closing the
        // grabbed window ends that loop.
        QTimer::singleShot(50, [&] {
            // With no modal widget up at that moment, nothing is saved and taken stays false.
            if (QWidget* window = QApplication::activeModalWidget()) {
                const QString path = dir_ + "/" + name + ".png";
                taken = window->grab().save(path);
                if (taken) std::printf("%s\n", path.toUtf8().constData());
                window->close();
            }
        });
        call();
        // Checked only after call() has returned, outside the modal loop.
        must(taken, std::string("no picture of ") + name);
    }

private:
    QString dir_;
};

// Returns the first child of type W whose uiId property equals id; a child without that property
// reads as 0. Throws when none matches, so a changed id stops the run.
template <class W>
W* Control(QWidget* window, int id) {
    for (W* w : window->findChildren<W*>())
        if (w->property("uiId").toInt() == id) return w;
    throw std::runtime_error("no control " + std::to_string(id));
}

// Keeps the windows alive until done() holds.
template <class Done>
void WaitFor(Done done, const char* what) {
    // Polls done every 10 ms while processing events, so timers and worker results reach the
    // windows; after 120000 ms (two minutes) must throws.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        must(clock.elapsed() < 120000, std::string("waited too long for ") + what);
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

// The normal generation dialog while the engine searches primes: filled
// in, its progress pane growing.
void ShootGeneration(Shooter& shooter, QWidget* parent) {
    // The generation runs on this worker, which must be started before the dialog's button is
    // clicked.
    CAdoDbThread worker;
    worker.Start();
    ScriptedPrompter prompter;
    CGenKeyDlg dialog(worker, prompter, parent);
    Control<QLineEdit>(&dialog, 1061)->setText(QString::fromUtf8("王小明"));
    Control<QLineEdit>(&dialog, 1088)->setText(QStringLiteral("wangxiaoming@example.cn"));
    // Both passphrase fields get the same text.
    for (int id : {1092, 1093}) Control<QLineEdit>(&dialog, id)->setText(QStringLiteral("secret"));
    // DSA and ElGamal take seconds: time to take the picture.
    Control<QCheckBox>(&dialog, 1101)->setChecked(false);
    // The dialog is shown without exec, so this function keeps control while the engine works.
    dialog.show();
    // Clicking id 1 starts the generation.
    Control<QPushButton>(&dialog, 1)->click();
    auto* pane = Control<QTextEdit>(&dialog, 1106);
    // More than 60 characters in the progress pane counts as a pane that has grown.
    WaitFor([pane] { return pane->toPlainText().size() > 60; }, "progress");
    shooter.Save(&dialog, "gen-key-running");
    // The half-made key goes with the cancelled run.
    worker.Stop();
    // If the dialog stays visible after the worker stops, WaitFor throws after two minutes.
    WaitFor([&] { return !dialog.isVisible(); }, "the dialog to close");
}

// The batch pages' windows and what they run on.
struct BatchParts {
    // Members are built in declaration order, not in this list's order: state, queue and pages
    // come before runner, packager and parts, which hold references to them.
    BatchParts(StatusSink& status, CKeysMagPage& keys, Prompter& prompter, CKeyStore& store)
        : pages(status),
          names(store),
          packager(packaging_ui, prompter, pages, PackOptions{}),
          parts{queue, runner, state, keys, ui, prompter, names, pages, &packager} {}
    // The runner is stopped before the members it works on are destroyed.
    ~BatchParts() { runner.Stop(); }
    CBatchState state;
    CBatchQueue queue;
    QtBatchPages pages;
    CBatchRunner runner{queue, pages};
    testsupport::ScriptedFileOpsUi ui;
    StoreKeyNames names;
    testsupport::ScriptedPackagingUi packaging_ui;
    CPackager packager;
    BatchPageParts parts;
};

// Runs the page's batch to its summary line.
void RunBatch(CBatchPage& page, int button, BatchParts& batch) {
    // Remembers the log length so a summary line from an earlier batch on this page is not taken
    // for this one.
    const size_t before = page.LogText().size();
    Control<QPushButton>(&page, button)->click();
    // Running must already hold right after the click.
    must(batch.state.Running(), "batch did not start");
    // Done once the state is no longer running and the log past before contains "共", the mark of
    // the summary line.
    WaitFor([&] { return !batch.state.Running() && page.LogText().find("共", before) != std::string::npos; },
            "the batch");
}

// Both pages after batches with a success and a failure each: a tampered
// encrypted file on the file page, changed data under a signature on the
// sign page.
void RunSampleBatches(const std::string& folder, CFileDEngPage& file, CSignVerifyPage& sign, BatchParts& batch) {
    const std::string contract = folder + "/合同 2026.txt", report = folder + "/季度报告.txt";
    testsupport::write_file(contract, "合同正文\n");
    testsupport::write_file(report, "报告正文\n");
    // Both plain files are queued and button 1094 runs the batch that writes the .asc files read
    // back below.
    file.Logic().AddFile(contract);
    file.Logic().AddFile(report);
    RunBatch(file, 1094, batch);
    // Removed so the decryption batch writes it again from its .asc; the sign page later uses that
    // restored file.
    std::remove(contract.c_str());
    std::string bytes = testsupport::read_file(report + ".asc");
    // Flips the middle byte between A and B; for a 900-byte file byte 450 changes, so the report's
    // .asc no longer decrypts: the failure.
    bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'A' ? 'B' : 'A';
    testsupport::write_file(report + ".asc", bytes);
    file.Logic().AddFile(contract + ".asc");
    file.Logic().AddFile(report + ".asc");
    // Button 1096 runs the decryption: the contract succeeds, the report fails.
    RunBatch(file, 1096, batch);

    const std::string minutes = folder + "/会议纪要.txt";
    testsupport::write_file(minutes, "纪要\n");
    sign.Logic().AddFile(contract);
    sign.Logic().AddFile(minutes);
    RunBatch(sign, 1094, batch);
    // Rewriting the minutes after signing makes their signature check fail while the contract's
    // passes.
    testsupport::write_file(minutes, "改过的纪要\n");
    sign.Logic().AddFile(contract + ".asc");
    sign.Logic().AddFile(minutes + ".asc");
    RunBatch(sign, 1096, batch);
}

void Run(const QString& dir) {
    testsupport::TestAppDir app(testsupport::Engine::Real, false);
    // The sample keys go into the engine folder of the temporary application folder.
    const std::vector<std::string> ids = MakeSampleKeys(app.encrypt_dir());
    CKeyStoreDb db;
    MakeSampleGroups(db, app.file("Tessfold.dat"), ids);
    Shooter shooter(dir);

    // Paired with StopEngineSupport at the end of Run.
    StartEngineSupport();
    CKeyStore store(db, DefaultKeyCode());
    // The store reads the keys and groups from the settings database made above.
    must(store.Load(), "key store");
    KeyCaches caches;
    ScriptedPrompter prompter;

    QuietHost host;
    CMainDlg main(host);
    PageHost page_host(main);
    // Dialogs opened through this prompter get main as their parent.
    QtPrompter windows([&]() -> QWidget* { return &main; });
    auto* keys = new CKeysMagPage(store, caches, prompter, page_host, windows);
    // The main window is the status sink for the batch pages.
    BatchParts batch(main, *keys, prompter, store);
    auto* sign = new CSignVerifyPage(batch.parts);
    auto* file = new CFileDEngPage(batch.parts);
    // Both pages are registered with the batch pages before any batch runs.
    batch.pages.SetPage(BATCH_SIGN_PAGE, sign, sign);
    batch.pages.SetPage(BATCH_FILE_PAGE, file, file);
    auto* text = new CTextDEngPage(TextPageParts{*keys, keys->Logic(), batch.state, batch.ui, prompter, batch.names},
                                   windows);
    main.SetPages(keys, [keys](bool alone) { keys->SetAlone(alone); }, sign, file, text);
    main.resize(1000, 680);
    // The first load fills the key list and, per MakeSampleGroups' comment, puts the keys without
    // a row into the default group.
    must(keys->InitialLoad(), "key page");
    // 张伟 signs and is the recipient.
    auto* key_list = keys->findChild<QTableView*>("keyList");
    // Ticks the check box in column 0 of every row whose text contains 张伟.
    for (int r = 0; r < key_list->model()->rowCount(); ++r)
        if (key_list->model()->index(r, 0).data().toString().contains(QString::fromUtf8(kSampleKeys[0].name)))
            key_list->model()->setData(key_list->model()->index(r, 0), Qt::Checked, Qt::CheckStateRole);
    // The batch files live in their own temporary folder.
    testsupport::TempDir sample_files;
    RunSampleBatches(sample_files.path(), *file, *sign, batch);
    // A letter encrypted to 张伟 from the left pane into the right.
    text->Pane(PANE_LEFT)->Load("张伟：\n\n合同的修改稿已放在共享目录，请在周五前确认。\n"
                                "附件的密码另行通知。\n\n李娜\n");
    // Encrypts the left pane into the right; any result other than 0 stops the run.
    must(text->Logic().EncryptPane() == 0, "text encryption");
    // One file name per page; the loop reads as many as CMainDlg::PAGE_COUNT.
    const char* page_files[] = {"main-0-keys", "main-1-sign", "main-2-file", "main-3-text"};
    for (int page = 0; page < CMainDlg::PAGE_COUNT; ++page) {
        main.ShowPage(page);
        shooter.Save(&main, page_files[page]);
    }
    // The main window stays the parent of the modal dialogs below, though hidden.
    main.hide();

    CStartDlg start;
    start.SetStatus(QString::fromUtf8("初始化密钥Cache..."));
    shooter.Save(&start, "start");
    start.hide();
    CWaitDlg wait;
    shooter.Save(&wait, "wait");
    // Mode 0 only sets the text, as WaitDlgTest checks; Save shows the window itself.
    wait.ShowWait(0, QString::fromUtf8("正在分析密钥文件:/home/zhang/密钥备份/同事公钥 2026.asc."));
    shooter.Save(&wait, "wait-import");
    wait.hide();

    shooter.SaveModal("log-out", [&] { CLogOutDlg(&main).exec(); });
    shooter.SaveModal("login", [&] { CLoginDlg(&main).exec(); });
    shooter.SaveModal("mod-pass", [&] { CModPassDlg(&main).exec(); });
    shooter.SaveModal("db-factor", [&] { CDbFactorDlg(&main).exec(); });
    // The add dialog starts with an empty name, the rename dialog with the second group's name.
    shooter.SaveModal("group-add", [&] { CGroupDlg(CGroupDlg::ADD, {}, &main).exec(); });
    shooter.SaveModal("group-rename", [&] { CGroupDlg(CGroupDlg::RENAME, kColleagues, &main).exec(); });
    shooter.SaveModal("key-spec", [&] { CKeySpecDlg("项目组的签名密钥，二〇二六年起用于合同文件", &main).exec(); });
    {
        // Looks up the first sample key by its id.
        KeyEntry* zhang = store.FindKey(ids[0]);
        must(zhang != nullptr, "sample key entry");
        QtKeyPropertiesUi ui(&main);
        CKeyProperties properties(*zhang, caches, prompter, ui);
        shooter.SaveModal("key-pro", [&] { CKeyProDlg(properties, &main).exec(); });
    }
    shooter.SaveModal("key-gen-tip", [&] { CKeyGenTipDlg(&main).exec(); });
    shooter.SaveModal("gen-sel", [&] { CGenSelDlg(&main).exec(); });
    {
        // This worker is never started: the two dialogs are only shown and closed, no key is made.
        CAdoDbThread idle;
        shooter.SaveModal("gen-key", [&] { CGenKeyDlg(idle, prompter, &main).exec(); });
        shooter.SaveModal("gen-key-exp", [&] { CGenKeyExpDlg(idle, prompter, &main).exec(); });
    }
    // The running generation dialog is not modal, so it goes through ShootGeneration instead of
    // SaveModal.
    ShootGeneration(shooter, &main);
    shooter.SaveModal("password1", [&] {
        CPassword1Dlg(GetUiText("PgpMsg", "35", "输入解密密码"),
                      "您必须输入密码来解锁私钥\n用户密钥: \"张伟 <zhang.wei@example.cn>\"\n"
                      "1024-bit RSA key, ID 4F1D2C3B (主键ID 9A8B7C6D)\n",
                      {"张伟 <zhang.wei@example.cn> (RSA, 0x0123456789ABCDEF)",
                       "Alice Martin <alice@example.org> (ELG-E, 0xFEDCBA9876543210)"},
                      &main)
            .exec();
    });
    shooter.SaveModal("password2", [&] {
        CPassword2Dlg(GetUiText("PgpMsg", "37", "输入签名用户密码"),
                      "您必须输入密码来解锁私钥\n用户密钥: \"李娜 <li.na@example.cn>\"\n1024-bit RSA key, ID 5E6F7A8B\n",
                      &main)
            .exec();
    });
    shooter.SaveModal("path-picker", [&] { CPathPickerDlg(&main).exec(); });
    {
        QtExportUi export_ui(windows);
        shooter.SaveModal("export-save", [&] { export_ui.AskSaveFile("Exported_GPG_Keys.sec"); });
        shooter.SaveModal("export-warning", [&] {
            ShowMessageBox(&main, SecretExportWarning(), "警告", BOX_YES_NO | BOX_ICON_WARNING);
        });
        shooter.SaveModal("export-password", [&] { export_ui.AskPassword(ExportPasswordPrompt()); });
    }
    {
        QtPackagingUi packaging_ui(windows);
        shooter.SaveModal("pack-folder", [&] { packaging_ui.AskFolderToPack(); });
        shooter.SaveModal("pack-archive", [&] { packaging_ui.AskArchiveName("report.doc", {}); });
    }
    shooter.SaveModal("password-import", [&] {
        CPassword2Dlg("请输入解密密码", "请输入文件/home/zhang/密钥备份/全部密钥.eky解密密码", &main).exec();
    });
    shooter.SaveModal("message", [&] { ShowMessageBox(&main, "数据库加密因子修改成功", HintCaption(), BOX_OK | BOX_ICON_INFO); });
    // false is passed on to StopEngineSupport; nothing after this needs the engine.
    StopEngineSupport(false);
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder; anything else prints usage and returns 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // Offscreen unless the caller already chose a platform, since the last argument 0 keeps an
    // existing value.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testsupport::TempDir runtime;
    // Overwritten with a temporary folder that is declared before the application and so outlives
    // it.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // Built after the environment is set, since the platform is chosen at construction.
    QApplication qapp(argc, argv);
    InitResources();
    // Relative folders are made absolute and created with any missing parents.
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);
    // Any std::exception from the run is printed and gives exit code 1.
    try {
        Run(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
