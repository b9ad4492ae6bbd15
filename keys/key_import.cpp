/*
 * Imports keys from files chosen by the user or from the clipboard. Both commands take the page's
 * command guard, gather the key bytes, and hand them to Import. Plain files are read through the
 * engine's data calls, and encrypted containers are decrypted after a password prompt. Import
 * scans the key blocks, sets the keyrings aside, and runs CImportRunner on its own thread while
 * the window thread pumps events and shows progress. If the run broke or its log reports a write
 * error, the rings are put back. quitting_ is shared by all steps: once the host says the
 * application is ending, no pump runs again, the list is not reloaded and break messages are not
 * shown.
 */
#include "key_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string_view>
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

// The engine could not write a keyring (a full disk): what it wrote may be
// cut short even though it ended by itself. The per-key lines ("gpg: key
// XXXXXXXX: ...") quote user ids, which may hold any of the signs (and
// quotes): they never count.
bool ReportsWriteError(const std::string& log) {
    constexpr std::string_view k_key_line = "gpg: key ";
    std::string_view rest = log;
    while (!rest.empty()) {
        // The last line may have no newline: find gives npos, and min clamps the end to the text's
        // size. For "a\nb", end is 1 for "a" and then 1 for "b".
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // Past a final line end + 1 would overshoot, so the clamp empties rest and the loop ends.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.starts_with(k_key_line)) continue;
        for (const char* sign : {"error writing", "write error", "No space left", "error renaming"})
            if (line.find(sign) != std::string_view::npos) return true;
    }
    return false;
}

std::string BadKeyFileText() { return GetUiText("KeysMagPageMsg", "BadKeyFile", "密钥文件数据错误,处理中断."); }
std::string DecryptFailedText() {
    return GetUiText("KeysMagPageMsg", "DecryptFailed", "加密密钥文件解密错误,处理中断!");
}

}  // namespace

CKeyImport::CKeyImport(KeyPageLogic& page, Prompter& prompter, KeyPageHost& host, KeyImportUi& ui,
                       int idle_limit_seconds)
    : page_(page), prompter_(prompter), host_(host), ui_(ui), idle_limit_(idle_limit_seconds) {}

void CKeyImport::Tell(const std::string& text) { ShowMessage(prompter_, text, HintCaption(), BOX_OK | BOX_ICON_INFO); }

void CKeyImport::ImportFiles() {
    KeyPageLogic::Guard guard(page_, KeyPageLogic::Guard::COMMAND);
    if (!guard) return;
    // Pump only ever sets quitting_, so each command clears it to pump again.
    quitting_ = false;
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
    // The filter string puts the two 加密密钥文件 entries at positions 2 and 3. Choosing either reads
    // every file as a container, and any other choice reads them as plain key data.
    const bool encrypted = filter == 2 || filter == 3;
    host_.ShowWait(GetUiText("KeysMagPageMsg", "Analysing", "正在分析密钥文件,请稍侯..."));
    bool going = Pump(20);
    for (size_t i = 0; going && i < files.size(); ++i) {
        const std::string& path = files[i];
        host_.ShowWait(
            FormatText(GetUiText("KeysMagPageFMsg", "AnalysingFile", "正在分析密钥文件:%s.").c_str(), path.c_str()));
        // Short-circuiting stops the whole list at the first false: the application ending, or
        // ImportFile failing. Cancelling a password prompt also skips the remaining files.
        going = Pump(20) && ImportFile(path, encrypted) && Pump(50);
    }
    host_.HideWait();
    // The application is ending: no engine is started again for the list.
    if (!quitting_) page_.Reload(true);
}

bool CKeyImport::ImportFile(const std::string& path, bool encrypted) {
    // A FIFO or device would hold the window in open() or read() forever.
    struct stat st;
    // A failed stat counts like a non-regular file, with the message matching the chosen mode.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Tell(encrypted ? DecryptFailedText() : BadKeyFileText());
        return false;
    }
    std::string content;
    // content is wiped on every return path, including the early ones after decryption.
    const wipe_on_exit wipe_content(content);
    if (encrypted) {
        std::string password;
        const wipe_on_exit wipe_password(password);
        if (!ui_.AskPassword(
                GetUiText("KeysMagPageMsg", "PasswordTitle", "请输入解密密码"),
                FormatText(GetUiText("KeysMagPageFMsg", "PasswordAsk", "请输入文件%s解密密码").c_str(), path.c_str()),
                password))
            return false;
        // An oversized container is reported as a bad key file; every other failure is reported as
        // a decryption error.
        const int rc = ReadContainer(path, password, data_file_limit, content);
        if (rc != CRYPT_OK) {
            Tell(rc == CRYPT_TOO_LARGE ? BadKeyFileText() : DecryptFailedText());
            return false;
        }
    } else {
        engine_data* d = nullptr;
        if (data_new_from_file(&d, path.c_str()) != GPGME_No_Error) {
            Tell(BadKeyFileText());
            return false;
        }
        data_set_secret(d);
        // A zero length leaves content empty instead of reading d->data.
        if (d->len) content.assign(d->data, d->len);
        data_release(d);
    }
    host_.ShowWait(
        FormatText(GetUiText("KeysMagPageFMsg", "ImportingFile", "导入密钥文件:%s中的密钥数据.").c_str(), path.c_str()));
    // A broken run ends the import: the next one would meet the same fault.
    return !Import(content, path).broken;
}

bool CKeyImport::ImportClipboard() {
    KeyPageLogic::Guard guard(page_, KeyPageLogic::Guard::COMMAND);
    if (!guard) return false;
    quitting_ = false;
    // If the application is already ending, nothing is read and the result is false.
    if (!Pump(100)) return false;
    host_.SetStatusText(GetUiText("KeysMagPageMsg", "AnalysingClipboard", "正在分析剪贴板数据..."));
    bool could_open = true;
    std::string block = ReadClipboardKeyBlock(&could_open);
    const wipe_on_exit wipe_block(block);
    // An unopened clipboard still goes on with the block it gave, so an empty block gives a second
    // message below.
    if (!could_open) Tell("Couldn't read clipboard!");
    Outcome outcome;
    if (!block.empty()) outcome = Import(block, GetUiText("KeysMagPageMsg", "ClipboardName", "剪贴板"));
    // There are three ends. A success reloads the list. A broken run was already told by Import.
    // Anything else shows the runner's text, or 无效的剪贴板数据 when that text is empty, as it is when
    // the block was empty.
    if (outcome.imported)
        page_.Reload(false);
    else if (!outcome.broken)
        Tell(!outcome.message.empty() ? outcome.message
                                      : GetUiText("KeysMagPageMsg", "BadClipboard", "无效的剪贴板数据."));
    host_.SetStatusText("");
    return outcome.imported;
}

bool CKeyImport::Pump(int ms) {
    // The host is asked only until it first says the application is ending. From then on, every
    // call returns false at once.
    if (!quitting_ && !host_.PumpEvents(ms)) quitting_ = true;
    return !quitting_;
}

CKeyImport::Outcome CKeyImport::Import(const std::string& input, const std::string& name) {
    Outcome outcome;
    KeyBlockScan scan = ScanKeyBlocks(input);
    const wipe_on_exit wipe_keys(scan.keys);
    // Each unsupported key gets its own message, named by its text, or by the source when that
    // text is empty.
    for (const std::string& key : scan.unsupported)
        Tell(FormatText(GetUiText("KeysMagPageFMsg", "EccKey",
                                  "密钥%s使用椭圆曲线(ECC)算法,加密引擎不支持这种密钥,没有导入.")
                            .c_str(),
                        (key.empty() ? name : key).c_str()));
    // With nothing to import, no snapshot is taken and no engine started; all fields of the
    // outcome stay false.
    if (scan.keys.empty()) return outcome;

    KeyringSnapshot snapshot;
    // Without a snapshot the engine never runs, so the rings are untouched, but the run counts as
    // broken and stops a file loop.
    if (!snapshot.Take()) {
        Tell(GetUiText("KeysMagPageMsg", "NoSnapshot", "密钥环无法备份(磁盘已满或无法写入),没有导入密钥."));
        outcome.broken = true;
        return outcome;
    }
    CImportRunner runner(idle_limit_);
    std::string log;
    // Atomic because the engine thread writes it while this thread polls it.
    std::atomic<bool> finished{false};
    // The engine runs beside the window, which stays alive meanwhile.
    std::thread engine([&] {
        outcome.message = runner.Import(scan.keys, log);
        finished = true;
    });
    int shown = -1;
    const std::string progress_format = GetUiText("KeysMagPageFMsg", "ImportProgress", "正在导入密钥:%d/%d");
    while (!finished) {
        if (!Pump(50)) {
            // The application is ending: the run is given up and the rings
            // put back as they were.
            runner.Cancel();
            break;
        }
        // Clamped so the shown count and percentage never pass the total. For 3 keys done of 8,
        // the status shows "3/8" and the bar 300 / 8 = 37.
        const int count = std::min(runner.KeysDone(), scan.count);
        // A zero total is skipped, which also avoids dividing by it. The status is rewritten only
        // when the count moves.
        if (scan.count > 0 && count != shown) {
            shown = count;
            host_.SetStatusText(FormatText(progress_format.c_str(), count, scan.count));
            host_.SetProgress(count * 100 / scan.count);
        }
    }
    engine.join();
    // A run that ended by itself still counts as broken when its log names a write failure.
    outcome.broken = runner.Broken() || ReportsWriteError(log);
    outcome.imported = !outcome.broken && ParseImportResult(runner.ImportResult());
    if (outcome.broken) {
        // The rings are restored even while quitting; only the message is held back then.
        const bool restored = snapshot.Restore();
        if (!quitting_)
            Tell(FormatText((restored ? GetUiText("KeysMagPageFMsg", "ImportBroken",
                                                  "导入%s时加密引擎中断(磁盘已满或进程被终止),密钥环已恢复原状,处理中断.")
                                      : GetUiText("KeysMagPageFMsg", "ImportBrokenNoRestore",
                                                  "导入%s时加密引擎中断,密钥环未能恢复,退出前请检查磁盘空间."))
                                .c_str(),
                            name.c_str()));
    }
    // Progress is reset only when a total existed, the only case in which it may have been set.
    if (scan.count > 0) {
        host_.SetProgress(0);
        host_.SetStatusText("");
    }
    return outcome;
}
