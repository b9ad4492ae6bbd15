// The batch worker: takes the queued files one after the other, runs the
// file operation each needs, reports every file to the page that started
// the batch and closes with a summary line.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "batch_queue.h"
#include "file_ops_ui.h"

// What the main window and the pages show of a batch. Called on the batch
// worker's thread, never while the runner holds a lock: implementations
// post the work to the GUI thread and never wait for it, since the GUI
// thread may itself be waiting for the worker to end.
class BatchPages {
public:
    virtual ~BatchPages() = default;
    // The file's row on the page of mode (1 file page, 2 sign page): its
    // status, target and remark columns, its check box and its log line.
    virtual void ShowItemResult(int mode, int row, const std::string& status, const std::string& target,
                                const std::string& remark, int opType) = 0;
    // Appends text to the run log of the page of mode.
    virtual void AppendLog(int mode, const std::string& text) = 0;
    // The batch is over: the page of mode enables its buttons again.
    virtual void BatchEnded(int mode) = 0;
    // The main window's status line (empty clears it) and progress bar.
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetProgress(int percent) = 0;
};

enum pack_result {
    PACK_DONE,     // the archive is in place and read back whole
    PACK_NOTHING,  // no file to pack, or the user cancelled
    PACK_FAILED,   // the writer failed (its text was shown) or was stopped
};

// Packs a signed file with its new signature after a signing, on the
// batch worker's thread (deleteOption: the sign page's 0 to 3). stopped
// true ends the packing: nothing is deleted and an archive there stays.
class SignaturePacking {
public:
    virtual ~SignaturePacking() = default;
    virtual pack_result PackSignedFile(const std::string& source, const std::string& signature, int deleteOption,
                                       const std::function<bool()>& stopped) = 0;
};

// What the status line and progress bar show of a running batch.
struct BatchProgress {
    std::string text;
    int percent = 0;
};

// The summary line of a batch of mode with these counts.
std::string BatchSummary(int mode, const BatchCounts& counts);

// Owned by the main window. The job of a batch must outlive its worker; the
// dialogs the file operations open must be answerable (or cancelled) while
// StartBatchWorker or Stop waits for a worker.
class CBatchRunner : public ItemReport {
public:
    CBatchRunner(CBatchQueue& queue, BatchPages& pages);
    ~CBatchRunner() override;
    CBatchRunner(const CBatchRunner&) = delete;
    CBatchRunner& operator=(const CBatchRunner&) = delete;

    // Where signatures go when the job packs them; set before any batch.
    void SetPacking(SignaturePacking* packing) { packing_ = packing; }

    // Starts a worker for the queue a page filled. The worker of an earlier
    // batch is joined first (one still busy has its engine run cancelled),
    // so two never run at once. False after Stop, without a job or a known
    // mode, or when no thread could be started. Not from the worker itself.
    bool StartBatchWorker();
    // The user's stop: the engine run in progress ends at once, its file is
    // reported as stopped and no further file runs; the summary still comes.
    void StopBatch();
    // Shut-down: stops as StopBatch does, joins the worker and refuses later
    // batches. Idempotent.
    void Stop();

    // The file in progress, "正在处理(i/n): path" with detail appended when
    // there is one, and the share of the batch done when the file itself is
    // filePercent done. Any thread.
    BatchProgress CurrentProgress(const std::string& detail, int filePercent) const;

    // Where the file operations report: the page of the running batch.
    void ReportItemResult(int row, const std::string& status, const std::string& target, const std::string& remark,
                          int opType) override;
    void AppendLog(const std::string& text) override;

    // 1: text to the file page's log; 2: to the sign page's log; 100: the
    // batch ended; 200: text is the summary, for the log and status line.
    void Report(int code, const std::string& text);

private:
    struct HeldReport {
        int row;
        std::string status, target, remark;
        int opType;
    };

    void Worker();
    // 0 to go on, -1 to stop.
    int ProcessNext();
    int RunFile(PgpJob& job, const BatchEntry& entry);
    void PackSignature(const PgpJob& job, const std::string& source);
    void Forward(const HeldReport& r);
    void RequestStop();
    bool StopRequested();
    bool ResetJob();

    CBatchQueue& queue_;
    BatchPages& pages_;
    SignaturePacking* packing_ = nullptr;
    std::mutex startMutex_;  // one start or stop at a time
    std::thread worker_;
    bool shutDown_ = false;  // under startMutex_
    // The page of the running batch; set before its worker starts.
    int mode_ = BATCH_NONE;
    // Guards job_, its context pointer and stopRequested_ between the
    // worker and a stop from another thread.
    std::mutex stopMutex_;
    PgpJob* job_ = nullptr;  // while a worker runs
    bool stopRequested_ = false;
    // Worker thread only: the report of the file in progress waits until
    // its outcome is known, so a stopped file is shown as stopped.
    bool holding_ = false;
    std::optional<HeldReport> held_;
    // The file in progress: its 1-based place in the batch of fileCount_.
    mutable std::mutex progressMutex_;
    int fileIndex_ = 0;
    int fileCount_ = 0;
    std::string filePath_;
};
