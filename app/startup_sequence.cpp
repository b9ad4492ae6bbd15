/*
 * Run drives the start in a fixed order: it opens or creates the encrypted settings database, logs
 * in, restores the keyrings from the database's vault, loads the key store, checks the engine
 * installation (possibly offering a first key) and builds the key cache. It pumps the UI between
 * steps so that the status line shows. Every failure is reported through StartupUi and returns
 * false. database_opened_ and keyrings_restored_ record how far the start got. ShutdownKeyrings,
 * given the latter, seals the working keyrings and stores the vault back before closing the
 * database. The archive password leaves the configuration file right after the database opens and
 * is held until TakeSignaturePassword hands it over or the destructor wipes it.
 */
#include "startup_sequence.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>

#include <cerrno>

#include "app_paths.h"
#include "config.h"
#include "engine_support.h"
#include "install_check.h"
#include "key_cache_build.h"
#include "key_gen_form.h"
#include "key_gen_ui.h"
#include "key_store.h"
#include "key_store_db.h"
#include "keyring_vault.h"
#include "login.h"
#include "messages.h"
#include "prompter.h"
#include "support.h"
#include "ui_text.h"
#include "util.h"
#include "zip_password.h"

namespace {

const char* const k_keyring_names[][2] = {
    {"KeyringPublic", "公钥环"}, {"KeyringSecret", "私钥环"}, {"KeyringTrust", "信任数据库"}};

std::string AppText(const char* key, const char* default_text) { return GetUiText("AppMsg", key, default_text); }

// Shows a box with only an OK button and a warning icon unless another icon is given.
void Tell(Prompter& boxes, const std::string& text, unsigned icon = BOX_ICON_WARNING) {
    ShowMessage(boxes, text, HintCaption(), BOX_OK | icon);
}

// Never replaces a file: "<path>.bak", else the first free "<path>.bak.N".
// Its journal goes along, so the new database never takes it for its own.
// The new name, or empty when the file could not be moved.
std::string MoveDatabaseAside(const std::string& path) {
    // Tries at most 1000 names: n 0 gives "<path>.bak", n 1 gives "<path>.bak.1", and so on.
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = path + ".bak" + (n ? "." + std::to_string(n) : "");
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            const std::string journal = path + "-journal";
            if (FileExists(journal))
                renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, (aside + "-journal").c_str(), RENAME_NOREPLACE);
            return aside;
        }
        // A taken name (EEXIST) moves on to the next n, while any other error gives up at once.
        if (errno != EEXIST) return {};
    }
    return {};
}

// value is the StartupUi handed over as &ui_ in BuildKeyCache. A total of 0 is skipped, which
// keeps StartupUi's promise that maximum is never 0.
void ReportProgress(void* value, const char*, int, long long current, long long total) {
    if (total != 0) static_cast<StartupUi*>(value)->KeyCacheProgress(static_cast<int>(current), static_cast<int>(total));
}

// True as soon as one of the three names still exists in the engine folder.
bool AnyFileLeft(const char* const (&names)[3]) {
    for (const char* name : names)
        if (FileExists(JoinPath(EngineFolder(), name))) return true;
    return false;
}

}  // namespace

CStartupSequence::CStartupSequence(StartupUi& ui, CKeyStoreDb& db, CKeyStore& keys, KeyCaches& caches,
                                   std::string database_name)
    : ui_(ui), db_(db), keys_(keys), caches_(caches), database_name_(std::move(database_name)) {}

// Brings the start window up with the text and pumps for a second so it can be read. It returns
// false so that callers can end with return Fail(...).
bool CStartupSequence::Fail(const std::string& text) {
    ui_.ShowStartWindow(true);
    ui_.ShowStatus(text);
    ui_.Pump(1000);
    return false;
}

bool CStartupSequence::OpenDatabase() {
    // A database_name of "Tessfold" gives app_folder() plus "Tessfold.dat".
    const std::string path = app_folder() + database_name_ + ".dat";
    std::string db_key = IniRead("Database Settings", "DBKey", "");
    // With no database file, the stored DBKey is replaced by one derived from a factor the user
    // enters. Cancelling the factor ends the start silently, without Fail.
    if (!FileExists(path)) {
        std::string factor;
        if (!ui_.Login().AskFactor(factor)) return false;
        db_key = DbKeyFromFactor(factor);
        IniWrite("Database Settings", "DBKey", db_key);
    }
    const std::string key = DatabaseKey(db_key);
    const std::string failed = AppText("DbOpenFail", "数据库打开错误程序退出...");
    // Only a file that is no database under this key is set aside (another
    // installation's, or a copy); any other failure (rights, a lock, the
    // disk) leaves every file as it is.
    int code = db_.OpenStore(path, key);
    std::string moved_to;
    // The second OpenStore uses the same path after the file has moved, so it opens on a free
    // name. A failed move ends the start.
    if (code == SQLITE_NOTADB && FileExists(path)) {
        moved_to = MoveDatabaseAside(path);
        if (moved_to.empty()) return Fail(failed);
        code = db_.OpenStore(path, key);
    }
    if (code != SQLITE_OK) return Fail(failed);
    // Set before CreateSchema, so a schema failure still reports the database as opened.
    database_opened_ = true;
    if (!db_.CreateSchema()) return Fail(failed);
    // Out of the clear file at once, however the start then ends.
    std::string zip_password = TakeZipPassword(db_);
    // Swapped rather than assigned, so the only copy lives in zip_password_, which the destructor
    // wipes unless TakeSignaturePassword took it.
    zip_password_.swap(zip_password);
    // The moved-aside notice comes only after the reopened database and its schema succeeded, with
    // the start window in front.
    if (!moved_to.empty()) {
        ui_.ShowStartWindow(true);
        ShowFormattedMessage(ui_.Boxes(), HintCaption().c_str(), BOX_OK | BOX_ICON_WARNING,
                             AppText("DbMovedAside", "数据库无法用当前密钥打开,已移至: %s\n已新建一个空数据库,请重新设置登录密码。").c_str(),
                             moved_to.c_str());
    }
    return true;
}

void CStartupSequence::RestoreKeyrings() {
    const bool extracted = ExtractVault(db_);
    ui_.ShowStartWindow(true);
    const RestoreReport report = ::RestoreKeyrings(VaultPassword());
    // Set whatever the report says, so any later shutdown seals and stores the keyrings.
    keyrings_restored_ = true;
    // From here a stop destroys the working keyrings once they are sealed.
    set_working_keyring_destroyer(DestroyWorkingKeyrings);
    Prompter& boxes = ui_.Boxes();
    // A vault in use by another program gets this one message and no others.
    if (report.in_use) {
        Tell(boxes, AppText("VaultInUse", "密钥环正被本目录中的另一个程序使用。本次运行不会修改或保存密钥环,"
                                          "已保存的密钥没有丢失。"));
        return;
    }
    bool failed = !extracted;
    // The keyrings count as failed when extraction failed or any keyring came back RESTORE_FAILED.
    for (restore_result r : report.keyrings) failed = failed || r == RESTORE_FAILED;
    if (failed)
        Tell(boxes, AppText("VaultNotRestored", "部分密钥环无法从数据库中取出(磁盘已满或无法写入)。本次运行不会保存这些密钥环,"
                                                "数据库中的密钥没有丢失,请腾出空间后重新启动程序。"));
    if (report.set_aside())
        Tell(boxes, AppText("VaultSetAside", "发现损坏或无法打开的密钥环文件,已加密移至Encrypt目录中的.bad文件,"
                                             "密钥已从数据库中的副本恢复,没有丢失。"),
             BOX_ICON_INFO);
    // Each RESTORE_LOST keyring gets its own box naming it and its kept copy, the engine folder's
    // vault file name plus ".bad".
    for (size_t i = 0; i < std::size(report.keyrings); ++i) {
        if (report.keyrings[i] != RESTORE_LOST) continue;
        const std::string name = AppText(k_keyring_names[i][0], k_keyring_names[i][1]);
        const std::string kept = JoinPath(EngineFolder(), k_vault_file_names[i]) + ".bad";
        ShowFormattedMessage(boxes, HintCaption().c_str(), BOX_OK | BOX_ICON_WARNING,
                             AppText("VaultLost", "%s无法恢复:保存的副本已损坏或无法打开,已加密保留为%s,"
                                                  "其中的密钥没有恢复。本次运行从空的%s开始。").c_str(),
                             name.c_str(), kept.c_str(), name.c_str());
    }
    // The missing-marker warning is shown only when nothing failed.
    if (!failed && !report.marked)
        Tell(boxes, AppText("VaultNotMarked", "无法在Encrypt目录中写入运行标记vault.open。密钥环照常使用和保存,"
                                              "但程序意外结束后下次启动无法识别本次的修改。"));
}

bool CStartupSequence::CheckEngine() {
    int major = 1, minor = 2, patch = 4;
    const int result = CheckEngineInstallation(major, minor, patch);
    // Results from 1 to 10 end the start as missing engine files and negative ones as a wrong
    // version. From INSTALL_NO_SECRING up, the first-key offer decides, and any other result
    // passes.
    if (result >= 1 && result <= 10) {
        Tell(ui_.Boxes(), AppText("NoEngine", "缺少GPG引擎文件(Encrypt/gpg,\nEncrypt/gpg.conf)或文件有错漏,请检查!"));
        return false;
    }
    if (result < 0) {
        Tell(ui_.Boxes(), AppText("BadEngine", "GPG引擎文件版本错误,请检查!"));
        return false;
    }
    if (result >= INSTALL_NO_SECRING) return OfferFirstKey();
    return true;
}

bool CStartupSequence::OfferFirstKey() {
    KeyGenUi& dialogs = ui_.KeyGen();
    bool answered_yes = false;
    // The tip appears only while KeyGenFlag is 0. dont_show_again starts true, so the flag becomes
    // 1 unless the dialog clears it.
    if (ParseIniInt(IniRead("PgpSettings", "KeyGenFlag", "0")) == 0) {
        bool dont_show_again = true;
        answered_yes = dialogs.AskFirstKey(dont_show_again);
        IniWriteInt("PgpSettings", "KeyGenFlag", dont_show_again ? 1 : 0);
    }
    // A skipped or declined tip continues the start without a key.
    if (!answered_yes) return true;
    ui_.ShowStatus(AppText("GenKey", "生成GPG密钥..."));
    ui_.Pump(500);
    ui_.ShowStartWindow(false);
    const int mode = dialogs.ChooseKeyGenMode();
    // A negative mode ends the start. Normal and expert modes fail only when GenerateKey returns
    // an empty result, and any other mode continues.
    if (mode < 0) return false;
    if (mode == k_gen_normal || mode == k_gen_expert) return !dialogs.GenerateKey(mode).empty();
    return true;
}

void CStartupSequence::BuildKeyCache() {
    const KeyCacheBuild build = ::BuildKeyCache(caches_, ReportProgress, &ui_, false);
    // Errors are reported, but the start goes on either way.
    if (build.error) ShowEngineError(ui_.Boxes(), build.error, nullptr, HintCaption(), BOX_OK | BOX_ICON_WARNING);
    if (build.sealed && !build.seal.ok())
        Tell(ui_.Boxes(), AppText("SealFailed", "密钥环未能封存到保险库文件(磁盘已满或无法写入)。工作密钥环仍保留在磁盘上,"
                                                "密钥没有丢失;退出时将再次尝试封存。"));
}

CStartupSequence::~CStartupSequence() { wipe_string(zip_password_); }

// Swapping leaves the member empty, so a second call returns an empty string.
std::string CStartupSequence::TakeSignaturePassword() {
    std::string password;
    password.swap(zip_password_);
    return password;
}

bool CStartupSequence::Run() {
    if (!OpenDatabase()) return false;
    // A cancelled login ends quietly, while any other non-OK result is told through Fail.
    const int login = Login(db_, ui_.Login());
    if (login == LOGIN_CANCELLED) return false;
    if (login != LOGIN_OK) return Fail(AppText("LoginRefused", "三次密码输入错误程序退出..."));
    RestoreKeyrings();
    keys_.Load();
    ui_.ShowStatus(AppText("CheckEngine", "检查GPG引擎..."));
    ui_.Pump(500);
    if (!CheckEngine()) return false;
    // Shown again because OfferFirstKey may have hidden it.
    ui_.ShowStartWindow(true);
    ui_.ShowStatus(AppText("InitCache", "初始化密钥Cache..."));
    ui_.Pump(500);
    BuildKeyCache();
    ui_.Pump(100);
    ui_.ShowStartWindow(false);
    return true;
}

void ShutdownKeyrings(Prompter& prompter, CKeyStoreDb& db, CKeyStore& keys, KeyCaches& caches,
                      bool keyrings_restored, const std::function<void(const std::string&)>& tell) {
    // The prompter is cancelled first, so every later text goes through tell.
    prompter.Cancel();
    keys.ClearEngineLinks();
    caches.Release();
    // Sealing and storing happen only when the database is open and this run restored the
    // keyrings.
    const bool keyrings = db.IsOpen() && keyrings_restored;
    StopEngineSupport(keyrings);
    if (keyrings) {
        // Working keyrings still on disk mean the seal did not take.
        if (AnyFileLeft(k_working_keyring_names))
            tell(AppText("KeyringsLeft", "部分密钥环未能封存,仍以工作文件留在Encrypt目录中。这是安全的:"
                                         "下次启动时程序会继续使用并封存它们,密钥没有丢失。"));
        if (!StoreVault(db) || AnyFileLeft(k_vault_file_names))
            tell(AppText("VaultNotStored", "部分密钥环保险库文件未能存入数据库,仍加密保存在Encrypt目录中。"
                                           "这是安全的:下次启动时程序会使用并再次存储它们,密钥没有丢失。"));
    }
    // Closed in every case, whether or not the keyrings were handled.
    db.CloseStore();
}
