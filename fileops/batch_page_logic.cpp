/*
 * Implements the logic shared by the file page and the sign page. Options are read from the
 * PgpSettings section at construction and written back by each setter. Files are added to the rows
 * only while the shared batch state is idle. Start checks the keys and the checked rows, then
 * fills the shared queue and this page's job and launches the runner's worker. The runner later
 * calls back ShowItemResult and BatchEnded on the GUI thread, and OnProgress on the worker thread
 * through the job's callback. The job lives inside this object, and the queue holds a pointer to
 * it while a batch runs.
 */
#include "batch_page_logic.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config.h"
#include "file_class.h"
#include "folder_names.h"
#include "messages.h"
#include "packaging.h"
#include "ui_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* k_section = "PgpSettings";
// Counted in characters as CharacterCount counts them, not in bytes.
constexpr size_t k_log_limit = 8192;
// This is 10 MiB. Only a total strictly above it switches the progress text to megabytes, so a
// total of exactly 10485760 bytes still shows in K.
constexpr long long k_megabyte_form_above = 10485760;

// Any nonzero integer in the setting reads as on.
bool FlagSetting(const char* key) { return ParseIniInt(ReadSetting(k_section, key)) != 0; }

// Characters as the log pane shows them: a whole UTF-8 sequence is one, and
// so is every byte that is not part of one (a file name in another coding).
size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Expected sequence length from the lead byte: 4 for F0 to F4, 3 for E0 and above
        // otherwise, 2 for C2 to DF, else 1. A continuation byte must have 10 as its top bits.
        const size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 1;
        size_t n = 1;
        while (n < length && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xc0) == 0x80) ++n;
        // Only a complete sequence is skipped as one character. A broken one consumes just its
        // lead byte, so bytes E9 61 count as two characters, while C3 A9 counts as one.
        i += n == length ? length : 1;
    }
    return count;
}

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // Example: "  a.txt \r\n" has its first non-blank at 2 and its last at 6, giving substr(2, 5),
    // which is "a.txt".
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path does not throw; it reads as not a
    // folder.
    return fs::is_directory(path, ec);
}

}  // namespace

BatchPageLogic::BatchPageLogic(int mode, BatchPageParts parts, FileRows& rows)
    : mode_(mode), parts_(parts), rows_(rows),
      job_(parts.ui, parts.prompter, parts.runner, parts.queue.passphraseCache(), parts.names) {
    // The two pages keep their flags under different keys. Zip and the delete option belong only
    // to the sign page, so the file page returns early and leaves them at their defaults.
    if (mode_ == BATCH_FILE_PAGE) {
        options_.armor = FlagSetting("FileArmor");
        options_.addAndForward = FlagSetting("EncFlag");
        options_.addAndBackward = FlagSetting("DencFlag");
        return;
    }
    options_.armor = FlagSetting("SignArmor");
    options_.addAndForward = FlagSetting("SignFlag");
    options_.addAndBackward = FlagSetting("VerifyFlag");
    options_.zip = FlagSetting("ZipFlag");
    const int option = ParseIniInt(ReadSetting(k_section, "DeleteSrc"));
    // A stored delete option outside 0 to 3 falls back to 0, the same clamp SetDeleteOption
    // applies.
    options_.deleteOption = option >= 0 && option <= 3 ? option : 0;
}

BatchPageLogic::~BatchPageLogic() = default;

// Flags are stored as "1" or "0", which FlagSetting reads back as on or off.
void BatchPageLogic::WriteFlag(const char* key, bool on) { IniWrite(k_section, key, on ? "1" : "0"); }

void BatchPageLogic::SetArmor(bool on) {
    options_.armor = on;
    WriteFlag(mode_ == BATCH_FILE_PAGE ? "FileArmor" : "SignArmor", on);
}

void BatchPageLogic::SetAddAndForward(bool on) {
    options_.addAndForward = on;
    WriteFlag(mode_ == BATCH_FILE_PAGE ? "EncFlag" : "SignFlag", on);
}

void BatchPageLogic::SetAddAndBackward(bool on) {
    options_.addAndBackward = on;
    WriteFlag(mode_ == BATCH_FILE_PAGE ? "DencFlag" : "VerifyFlag", on);
}

void BatchPageLogic::SetZip(bool on) {
    options_.zip = on;
    WriteFlag("ZipFlag", on);
}

void BatchPageLogic::SetDeleteOption(int option) {
    options_.deleteOption = option >= 0 && option <= 3 ? option : 0;
    IniWriteInt(k_section, "DeleteSrc", options_.deleteOption);
}

int BatchPageLogic::AddFile(const std::string& path) {
    if (!Idle()) return 0;
    // A pipe, a device or a folder is not a file to encrypt: the engine
    // would wait on a pipe until the batch is stopped.
    struct stat st;
    // A path that stat cannot read is still added. Only an existing entry that is not a regular
    // file is rejected.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return 0;
    // The row's kind from ClassifyFile later travels with its queue entry to the runner.
    rows_.AppendRow(path, ClassifyFile(path));
    return 1;
}

int BatchPageLogic::AddFolder(const std::string& folder) {
    if (!Idle()) return 0;
    int added = 0;
    // Only direct entries are looked at. Sub-folders are skipped rather than recursed into, and
    // AddFile drops any other non-regular entry.
    for (const std::string& name : SortedFolderNames(folder)) {
        const std::string path = (fs::path(folder) / name).string();
        if (!IsFolder(path)) added += AddFile(path);
    }
    return added;
}

int BatchPageLogic::AddPathText(const std::string& text) {
    const std::string paths = Trimmed(text);
    if (paths.empty() || !Idle()) return 0;
    // Without ';' the whole text is one path, which may be a folder. With ';' every part goes to
    // AddFile, so a folder among several parts is rejected by its stat check.
    if (paths.find(';') == std::string::npos) return IsFolder(paths) ? AddFolder(paths) : AddFile(paths);
    int added = 0;
    size_t start = 0;
    // start may equal the size, so the part after the last ';' is still read. Example: "a; b;"
    // yields "a", then " b" trimmed to "b", then an empty tail that is skipped.
    while (start <= paths.size()) {
        const size_t end = std::min(paths.find(';', start), paths.size());
        const std::string part = Trimmed(paths.substr(start, end - start));
        if (!part.empty()) added += AddFile(part);
        start = end + 1;
    }
    return added;
}

int BatchPageLogic::AddPaths(const std::vector<std::string>& paths) {
    if (!Idle()) return 0;
    int added = 0;
    for (const std::string& path : paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // Status errors and missing paths are skipped silently and add nothing.
        if (ec || !fs::exists(status)) continue;
        // The root's files are not added in one drop.
        if (fs::path(path).relative_path().empty()) continue;
        added += fs::is_directory(status) ? AddFolder(path) : AddFile(path);
    }
    return added;
}

int BatchPageLogic::AddDropped(const std::vector<std::string>& paths, const BatchStartOptions& start) {
    const int added = AddPaths(paths);
    // An add-and-act start happens only when something was added. The sign page always forces
    // detached signatures for such a start.
    if (added > 0 && (options_.addAndForward || options_.addAndBackward))
        Start(options_.addAndForward, options_.addAndBackward, mode_ == BATCH_SIGN_PAGE, start);
    return added;
}

int BatchPageLogic::AddChosen(const std::vector<std::string>& paths, bool clear_first) {
    if (!Idle() || paths.empty()) return 0;
    // The list is cleared only after the idle and non-empty checks, so a cancelled dialog leaves
    // it untouched.
    if (clear_first) rows_.Clear();
    int added = 0;
    for (const std::string& path : paths) added += AddFile(path);
    return added;
}

// The state is shared by both pages, so a batch of the other page also blocks this one.
bool BatchPageLogic::Idle() const { return !parts_.state.Running(); }

// Mode() names the page whose batch holds the state, so only that page can stop it.
bool BatchPageLogic::CanStop() const { return parts_.state.Mode() == mode_; }

bool BatchPageLogic::Clear() {
    if (!Idle()) return false;
    rows_.Clear();
    return true;
}

bool BatchPageLogic::RemoveRows(std::vector<int> rows) {
    if (!Idle()) return false;
    rows_.RemoveRows(std::move(rows));
    return true;
}

pack_result BatchPageLogic::PackRows(std::vector<int> rows, bool sources, bool targets) {
    if (!parts_.packager) return PACK_NOTHING;
    // Sorted descending, so the packager gets the last row first. Duplicate row numbers are kept.
    std::sort(rows.rbegin(), rows.rend());
    std::vector<std::string> source_paths, target_paths;
    for (int row : rows) {
        // Row numbers out of range are skipped instead of failing the pack.
        if (row < 0 || row >= rows_.RowCount()) continue;
        if (sources) source_paths.push_back(rows_.Path(row));
        if (targets) target_paths.push_back(rows_.Target(row));
    }
    return parts_.packager->PackRows(source_paths, target_paths);
}

void BatchPageLogic::ShowRefusal(const char* key, const char* text) {
    // Refusal texts come from the page's own message section, looked up by number.
    const char* section = mode_ == BATCH_FILE_PAGE ? "FileDEngPageMsg" : "SignVerifyPageMsg";
    ShowMessage(parts_.prompter, GetUiText(section, key, text), HintCaption(), BOX_OK | BOX_ICON_INFO);
}

bool BatchPageLogic::KeysAllow(bool forward, int engineKind, const std::vector<std::string>& recipients,
                               const std::vector<std::string>& signers) {
    if (mode_ == BATCH_FILE_PAGE) {
        // Public-key encryption (kind 1) needs a recipient only when encrypting. Kind 2 needs a
        // signer in either direction. Kind 0 needs no key.
        if (forward && engineKind == 1 && recipients.empty()) {
            ShowRefusal("6", "必须至少选择一个加密公钥(可同时选择多个).");
            return false;
        }
        if (engineKind == 2 && signers.empty()) {
            ShowRefusal("7", "签名加密必须选择一个私钥(并可同时选择多个公钥).");
            return false;
        }
        return true;
    }
    // On the sign page only signing needs a key; verifying is never refused here.
    if (forward && signers.empty()) {
        ShowRefusal("8", "必须选择一个私钥");
        return false;
    }
    return true;
}

bool BatchPageLogic::Start(bool forward, bool backward, bool forceDetached, const BatchStartOptions& start) {
    // A start is also refused while the key page is busy, not only while a batch runs.
    if (parts_.state.Running() || parts_.keys.KeyPageBusy()) {
        ShowRefusal("5", "操作进在进行,不能多任务处理.");
        return false;
    }
    std::vector<std::string> recipients, signers;
    parts_.keys.ChosenKeys(recipients, signers);
    if (!KeysAllow(forward, start.engineKind, recipients, signers)) return false;
    // Rows are taken in list order, and the worker processes them in that order.
    std::vector<int> checked;
    for (int row = 0; row < rows_.RowCount(); ++row)
        if (rows_.Checked(row)) checked.push_back(row);
    if (checked.empty()) {
        ShowRefusal("9", "请选择要处理的文件!");
        return false;
    }

    // The shared state is taken first. Then the queue is emptied and refilled with each checked
    // row's path, row number and kind.
    parts_.state.Begin(mode_);
    parts_.queue.Reset();
    for (int row : checked) parts_.queue.Add(rows_.Path(row), row, rows_.Kind(row));
    parts_.queue.SetJob(mode_, &job_);
    FillJob(forward, backward, forceDetached, start, std::move(recipients), signers);
    // The worker may fail to start, for example after the runner's shutdown or when no thread
    // could be created; the state is then released here.
    if (parts_.runner.StartBatchWorker()) return true;
    // No worker means no end of batch will ever come.
    parts_.state.End();
    return false;
}

void BatchPageLogic::FillJob(bool forward, bool backward, bool forceDetached, const BatchStartOptions& start,
                             std::vector<std::string> recipients, const std::vector<std::string>& signers) {
    const bool file_page = mode_ == BATCH_FILE_PAGE;
    // With both forced flags set, or both clear, the runner chooses each file's direction by its
    // extension.
    job_.forceForward = forward;
    job_.forceBackward = backward;
    // Detached signatures apply only to the sign page; the file page always passes 0.
    job_.forceDetached = file_page ? 0 : forceDetached;
    job_.stopBatch = 0;
    // The file page needs signer keys for decryption or for signature + encryption. The sign page
    // needs them only for signing.
    job_.useSigners = file_page ? (backward || start.engineKind == 2) : forward;
    job_.recipients = std::move(recipients);
    job_.signerKeys = job_.useSigners ? signers : std::vector<std::string>();
    job_.alwaysTrust = 1;
    job_.armorOutput = start.armor;
    job_.skipOverwriteCheck = 1;
    if (file_page) {
        job_.encryptKind = start.engineKind;
        job_.deleteSource = start.deleteSource;
        job_.zipSignatures = 0;
        // Only the file page reports byte progress; this object comes back as the callback's data.
        job_.progressCallback = &BatchPageLogic::OnProgress;
        job_.progressData = this;
    } else {
        job_.sigType = start.sigType;
        job_.zipSignatures = start.zip;
        job_.deleteSource = start.deleteOption;
        job_.progressCallback = nullptr;
        job_.progressData = nullptr;
    }
}

void BatchPageLogic::Stop() { parts_.runner.StopBatch(); }

std::string BatchPageLogic::ShowItemResult(int row, const std::string& status, const std::string& target,
                                           const std::string& remark, int opType) {
    rows_.SetResult(row, status, target, remark);
    // For sign-page reports that are not signing, only the remark is logged. Every other report
    // logs its status and target, joined by a comma.
    if (mode_ == BATCH_SIGN_PAGE && opType != OP_SIGN) return remark + "\r\n";
    return status + "," + target + "\r\n";
}

void BatchPageLogic::BatchEnded() {
    // The state is ended only when this page owns it, so a report for the other page's batch
    // cannot end it.
    if (parts_.state.Mode() == mode_) parts_.state.End();
}

void BatchPageLogic::AppendToLog(std::string& log, const std::string& text) {
    log += text;
    // Once the log passes the limit, all earlier text is dropped, even if the new text alone is
    // longer than the limit.
    if (CharacterCount(log) > k_log_limit) log = text;
}

std::optional<std::string> BatchPageLogic::ProgressText(long long current, long long total, int& percent) {
    if (total <= 0 || current < 0) return std::nullopt;
    // The whole percent is truncated. Example: 1536 of 4096 gives 37, and the text is
    // "1.50K/4.00K(37.50%)".
    percent = static_cast<int>(current * 100 / total);
    const bool megabytes = total > k_megabyte_form_above;
    const double unit = megabytes ? 1048576.0 : 1024.0;
    return FormatText(megabytes ? "%0.2fM/%0.2fM(%0.2f%%)" : "%0.2fK/%0.2fK(%0.2f%%)", current / unit,
                      total / unit, current * 100.0 / total);
}

// On the worker thread, from within the engine run of the current file.
void BatchPageLogic::OnProgress(void* value, const char*, int, long long current, long long total) {
    auto* page = static_cast<BatchPageLogic*>(value);
    int percent = 0;
    const std::optional<std::string> text = ProgressText(current, total, percent);
    if (!text) return;
    // The runner's CurrentProgress folds this file's percent into the percent for the whole batch.
    const BatchProgress progress = page->parts_.runner.CurrentProgress(*text, percent);
    page->parts_.pages.SetStatusText(progress.text);
    page->parts_.pages.SetProgress(progress.percent);
}
