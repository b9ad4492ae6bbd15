// The logic the file page and the sign page share: their saved options,
// adding files to the list, starting and stopping a batch, and what the
// runner's reports make of the rows and the log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_queue.h"
#include "batch_runner.h"
#include "batch_state.h"
#include "file_ops_ui.h"
#include "file_rows.h"
#include "key_choice.h"
#include "pgp_job.h"
#include "prompter.h"

class CPackager;

// What a page is made with; all owned by the application and outliving the
// page.
struct BatchPageParts {
    CBatchQueue& queue;
    CBatchRunner& runner;
    CBatchState& state;
    KeyChoice& keys;
    FileOpsUi& ui;
    Prompter& prompter;
    KeyNames& names;
    BatchPages& pages;  // the file page's byte progress goes out through it
    CPackager* packager = nullptr;  // the packaging commands stay greyed without
};

// The options a page keeps in the configuration file.
struct BatchPageOptions {
    bool armor = true;
    bool addAndForward = false;   // add and encrypt / add and sign
    bool addAndBackward = false;  // add and decrypt / add and verify
    bool zip = false;             // sign page
    int deleteOption = 0;         // sign page, 0 to 3
};

// The page's choices at the moment of a start.
struct BatchStartOptions {
    int engineKind = 1;  // file page: 0 password, 1 public key, 2 signature + encryption
    int sigType = 1;     // sign page: 0 binary, 1 detached, 2 clear text
    bool armor = true;
    bool deleteSource = false;  // file page
    bool zip = false;           // sign page
    int deleteOption = 0;       // sign page
};

class BatchPageLogic {
public:
    // mode is BATCH_FILE_PAGE or BATCH_SIGN_PAGE. Reads the page's options
    // from the configuration file.
    BatchPageLogic(int mode, BatchPageParts parts, FileRows& rows);
    // The runner must have been stopped before: the page's job dies here.
    ~BatchPageLogic();
    BatchPageLogic(const BatchPageLogic&) = delete;
    BatchPageLogic& operator=(const BatchPageLogic&) = delete;

    const BatchPageOptions& options() const { return options_; }
    // Each setter stores the option and writes its key at once.
    void SetArmor(bool on);
    void SetAddAndForward(bool on);
    void SetAddAndBackward(bool on);
    void SetZip(bool on);
    void SetDeleteOption(int option);

    // Each returns the number of rows added; nothing is added while a batch
    // runs.
    int AddFile(const std::string& path);
    // The folder's files, not its sub-folders, by name.
    int AddFolder(const std::string& folder);
    // The path picker's text: trimmed; several paths split at ';' are files,
    // a single one may be a folder.
    int AddPathText(const std::string& text);
    // Exact paths (picked, not typed): missing items skipped, folders as
    // folders, anything else as a file; names on disk are never changed.
    int AddPaths(const std::vector<std::string>& paths);
    // Dropped paths, added as AddPaths does. When something was added and an
    // add-and-act option is on, a batch of every checked row starts with
    // start.
    int AddDropped(const std::vector<std::string>& paths, const BatchStartOptions& start);
    // Files chosen in a file dialog, the list first emptied with
    // clear_first; nothing happens without a path.
    int AddChosen(const std::vector<std::string>& paths, bool clear_first);
    // The list and its rows may change: no batch of either page runs.
    bool Idle() const;
    // 终止任务 means something: this page's batch runs.
    bool CanStop() const;
    // Both refused (false) while a batch runs: the queue knows rows by number.
    bool Clear();
    bool RemoveRows(std::vector<int> rows);
    // Packs the existing sources and/or targets of the rows, the last row
    // first; nothing without a packager.
    pack_result PackRows(std::vector<int> rows, bool sources, bool targets);

    // Checks the keys and rows, fills the queue and the job and starts the
    // runner's worker; true when a batch started. Every refusal is told
    // through the prompter.
    bool Start(bool forward, bool backward, bool forceDetached, const BatchStartOptions& start);
    // The buttons come back with the end of batch, not here.
    void Stop();

    // The runner's reports for this page, on the GUI thread. ShowItemResult
    // updates the row and returns the log line to append.
    std::string ShowItemResult(int row, const std::string& status, const std::string& target,
                               const std::string& remark, int opType);
    // Ends the shared state when this page's batch ran.
    void BatchEnded();

    // Appends text; when the log then holds more than 8192 characters it
    // becomes the text alone.
    static void AppendToLog(std::string& log, const std::string& text);
    // The engine's byte progress as "%0.2fK/%0.2fK(%0.2f%%)" (M above
    // 10 MiB) and its whole percent; nothing without a positive total.
    static std::optional<std::string> ProgressText(long long current, long long total, int& percent);

private:
    static void OnProgress(void* value, const char* what, int type, long long current, long long total);
    void ShowRefusal(const char* key, const char* text);
    // Refusals that do not depend on the rows; true when the start may go on.
    bool KeysAllow(bool forward, int engineKind, const std::vector<std::string>& recipients,
                   const std::vector<std::string>& signers);
    void FillJob(bool forward, bool backward, bool forceDetached, const BatchStartOptions& start,
                 std::vector<std::string> recipients, const std::vector<std::string>& signers);
    void WriteFlag(const char* key, bool on);

    const int mode_;
    BatchPageParts parts_;
    FileRows& rows_;
    BatchPageOptions options_;
    PgpJob job_;
};
