#include "key_import.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "crypt_file.h"
#include "data.h"
#include "import_runner.h"
#include "key_block_scan.h"
#include "key_import_ui.h"
#include "key_page_host.h"
#include "key_page_logic.h"
#include "keyring_snapshot.h"
#include "messages.h"
#include "prompter.h"
#include "ui_text.h"
#include "util.h"

namespace {

constexpr size_t k_key_file_limit = size_t{16} << 20;
constexpr char k_import_ok[] = "[GNUPG:] IMPORT_OK ";

std::string Formatted(const std::string& format, const std::string& value) {
    std::string out(format.size() + value.size() + 64, '\0');
    const int n = std::snprintf(out.data(), out.size(), format.c_str(), value.c_str());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The engine could not write a keyring (a full disk): what it wrote may be
// cut short even though it ended by itself.
bool ReportsWriteError(const std::string& log) {
    for (const char* sign : {"error writing", "write error", "No space left", "error renaming"})
        if (log.find(sign) != std::string::npos) return true;
    return false;
}

// Keeps the string's bytes from outliving it.
struct wiped {
    std::string& s;
    ~wiped() { wipe_string(s); }
};

}  // namespace

CKeyImport::CKeyImport(KeyPageLogic& page, Prompter& prompter, KeyPageHost& host, KeyImportUi& ui,
                       int idle_limit_seconds)
    : page_(page), prompter_(prompter), host_(host), ui_(ui), idle_limit_(idle_limit_seconds) {}

void CKeyImport::Tell(const std::string& text) { ShowMessage(prompter_, text, HintCaption(), BOX_OK | BOX_ICON_INFO); }

void CKeyImport::ImportFiles() {
    KeyPageLogic::Guard guard(page_, KeyPageLogic::Guard::COMMAND);
    if (!guard) return;
    int filter = 1;
    bool too_many = false;
    const std::vector<std::string> files = ui_.ChooseImportFiles(
        GetUiText("KeysMagPageTMsg", "1",
                  "密钥文件(*.asc,*.gpg,*.pgp)|*.asc;*.gpg;*.pgp|加密密钥文件(*.eky)|*.eky|加密密钥文件(*.*)|*.*|"
                  "文本文件(*.txt)|*.txt|所有文件(*.*)|*.*||"),
        filter, too_many);
    if (files.empty()) {
        if (too_many) Tell(GetUiText("KeysMagPageMsg", "TooManyFiles", "导入的文件太多"));
        return;
    }
    const bool encrypted = filter == 2 || filter == 3;
    host_.ShowWait(GetUiText("KeysMagPageMsg", "Analysing", "正在分析密钥文件,请稍侯..."));
    host_.PumpEvents(20);
    for (const std::string& path : files) {
        host_.ShowWait(Formatted(GetUiText("KeysMagPageFMsg", "AnalysingFile", "正在分析密钥文件:%s."), path));
        host_.PumpEvents(20);
        if (!ImportFile(path, encrypted)) break;
        host_.PumpEvents(50);
    }
    host_.HideWait();
    page_.Reload(true);
}

bool CKeyImport::ImportFile(const std::string& path, bool encrypted) {
    std::string content;
    const wiped wipe_content{content};
    if (encrypted) {
        std::string password;
        const wiped wipe_password{password};
        if (!ui_.AskPassword(GetUiText("KeysMagPageMsg", "PasswordTitle", "请输入解密密码"),
                             Formatted(GetUiText("KeysMagPageFMsg", "PasswordAsk", "请输入文件%s解密密码"), path),
                             password))
            return false;
        const int rc = ReadContainer(path, password, k_key_file_limit, content);
        if (rc == CRYPT_TOO_LARGE) {
            Tell(GetUiText("KeysMagPageMsg", "BadKeyFile", "密钥文件数据错误,处理中断."));
            return false;
        }
        if (rc != CRYPT_OK) {
            Tell(GetUiText("KeysMagPageMsg", "DecryptFailed", "加密密钥文件解密错误,处理中断!"));
            return false;
        }
    } else {
        engine_data* d = nullptr;
        if (data_new_from_file(&d, path.c_str()) != GPGME_No_Error) {
            Tell(GetUiText("KeysMagPageMsg", "BadKeyFile", "密钥文件数据错误,处理中断."));
            return false;
        }
        data_set_secret(d);
        if (d->len) content.assign(d->data, d->len);
        data_release(d);
    }
    host_.ShowWait(Formatted(GetUiText("KeysMagPageFMsg", "ImportingFile", "导入密钥文件:%s中的密钥数据."), path));
    const Outcome outcome = Import(content, path);
    // A broken run ends the import: the next one would meet the same fault.
    return !outcome.broken;
}

bool CKeyImport::ImportClipboard() {
    KeyPageLogic::Guard guard(page_, KeyPageLogic::Guard::COMMAND);
    if (!guard) return false;
    host_.PumpEvents(100);
    host_.SetStatusText(GetUiText("KeysMagPageMsg", "AnalysingClipboard", "正在分析剪贴板数据..."));
    bool could_open = true;
    std::string block = ReadClipboardKeyBlock(&could_open);
    const wiped wipe_block{block};
    if (!could_open) Tell("Couldn't read clipboard!");
    Outcome outcome;
    if (!block.empty()) outcome = Import(block, GetUiText("KeysMagPageMsg", "ClipboardName", "剪贴板"));
    const bool imported = outcome.ran && !outcome.broken && ParseImportResult(outcome.status);
    if (imported)
        page_.Reload(false);
    else if (!outcome.broken)
        Tell(!outcome.message.empty() ? outcome.message
                                      : GetUiText("KeysMagPageMsg", "BadClipboard", "无效的剪贴板数据."));
    host_.SetStatusText("");
    return imported;
}

CKeyImport::Outcome CKeyImport::Import(const std::string& input, const std::string& name) {
    Outcome outcome;
    KeyBlockScan scan = ScanKeyBlocks(input);
    const wiped wipe_keys{scan.keys};
    for (const std::string& key : scan.unsupported)
        Tell(Formatted(GetUiText("KeysMagPageFMsg", "EccKey",
                                 "密钥%s使用椭圆曲线(ECC)算法,加密引擎不支持这种密钥,没有导入."),
                       key.empty() ? name : key));
    if (scan.keys.empty()) return outcome;

    KeyringSnapshot snapshot;
    if (!snapshot.Take()) {
        Tell(GetUiText("KeysMagPageMsg", "NoSnapshot", "密钥环无法备份(磁盘已满或无法写入),没有导入密钥."));
        outcome.broken = true;
        return outcome;
    }
    CImportRunner runner(idle_limit_);
    // Written by the engine's thread, read here: keys done so far.
    std::atomic<int> done{0};
    std::string last_fpr;
    runner.SetStatusObserver([&](const std::string& line) {
        if (line.compare(0, sizeof k_import_ok - 1, k_import_ok) != 0) return;
        // A secret key is reported twice, its public part after it.
        const std::string fpr = line.substr(line.rfind(' ') + 1);
        if (fpr != last_fpr) ++done;
        last_fpr = fpr;
    });
    std::string output, log;
    std::atomic<bool> finished{false};
    // The engine runs beside the window, which stays alive meanwhile.
    std::thread engine([&] {
        outcome.message = runner.Import(scan.keys, output, outcome.status, log);
        finished = true;
    });
    int shown = -1;
    const std::string progress_format = GetUiText("KeysMagPageFMsg", "ImportProgress", "正在导入密钥:%d/%d");
    while (!finished) {
        host_.PumpEvents(50);
        const int count = std::min(done.load(), scan.count);
        if (scan.count > 0 && count != shown) {
            shown = count;
            char text[128];
            std::snprintf(text, sizeof text, progress_format.c_str(), count, scan.count);
            host_.SetStatusText(text);
            host_.SetProgress(count * 100 / scan.count);
        }
    }
    engine.join();
    outcome.ran = runner.ExitCode() != -1 || runner.Broken();
    outcome.broken = runner.Broken() || ReportsWriteError(log);
    if (outcome.broken) {
        const bool restored = snapshot.Restore();
        Tell(Formatted(restored ? GetUiText("KeysMagPageFMsg", "ImportBroken",
                                            "导入%s时加密引擎中断(磁盘已满或进程被终止),密钥环已恢复原状,处理中断.")
                                : GetUiText("KeysMagPageFMsg", "ImportBrokenNoRestore",
                                            "导入%s时加密引擎中断,密钥环未能恢复,退出前请检查磁盘空间."),
                       name));
    }
    if (scan.count > 0) {
        host_.SetProgress(0);
        host_.SetStatusText("");
    }
    wipe_string(output);
    return outcome;
}
