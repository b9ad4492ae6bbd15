/*
 * Runs a queued batch on a worker thread. StartBatchWorker takes the page mode and job that the
 * page put in the queue and starts Worker. Worker resets the job, processes each entry through
 * ProcessNext and RunFile, then clears the passphrase cache and reports the end and the summary to
 * the pages. A stop sets a flag and cancels the job's context under stopMutex_, the lock that also
 * guards job_ and the job's reset. Item results that arrive while a file runs are held and
 * forwarded after it, so a file that failed during a stop can be reported as stopped.
 */
#include "batch_runner.h"

#include <strings.h>

#include <system_error>

#include "context.h"
#include "file_class.h"
#include "messages.h"
#include "pgp_ops.h"
#include "ui_text.h"

namespace {

bool EndsWithAny(const std::string& path, std::initializer_list<const char*> suffixes) {
    return !WithoutSuffix(path, suffixes).empty();
}

// Decrypt or verify rather than encrypt or sign.
bool Backward(int mode, const PgpJob& job, const std::string& path) {
    // Exactly one forced flag decides the direction. With both or neither set, the extension
    // decides: .gpg, .pgp or .asc on the file page, and .asc or .sig on the sign page, mean
    // backward.
    if (!job.forceForward && job.forceBackward) return true;
    if (job.forceForward && !job.forceBackward) return false;
    return mode == BATCH_FILE_PAGE ? EndsWithAny(path, {".gpg", ".pgp", ".asc"}) : EndsWithAny(path, {".asc", ".sig"});
}

std::string StartText(const char* key, const char* text, const std::string& path) {
    return GetUiText("MainDlgMsg", key, text) + path + "\r\n";
}

}  // namespace

std::string BatchSummary(int mode, const BatchCounts& c) {
    const int F = c.forwardCount, B = c.backwardCount;
    const bool file_page = mode == BATCH_FILE_PAGE;
    // One of four formats is chosen by the directions used. Example: 3 encrypted (2 ok, 1 failed)
    // and none decrypted uses the encryption-only format with 3, 2, 1.
    if (F == 0 && B == 0) {
        const std::string format = file_page ? GetUiText("MainDlgFMsg", "1", "共加密%d个文件,解密%d个文件\r\n\r\n")
                                             : GetUiText("MainDlgFMsg", "5", "共签名%d个文件,验证%d个文件\r\n\r\n");
        return FormatText(format.c_str(), 0, 0);
    }
    if (F == 0) {
        const std::string format = file_page
                                       ? GetUiText("MainDlgFMsg", "2", "共解密%d个文件,成功%d个,失败%d个\r\n\r\n")
                                       : GetUiText("MainDlgFMsg", "6", "共验证%d个文件,有效%d个,无效%d个\r\n\r\n");
        return FormatText(format.c_str(), B, c.backwardOk, c.backwardFailed);
    }
    if (B == 0) {
        const std::string format = file_page
                                       ? GetUiText("MainDlgFMsg", "3", "共加密%d个文件,成功%d个,失败%d个\r\n\r\n")
                                       : GetUiText("MainDlgFMsg", "7", "共签名%d个文件,成功%d个,失败%d个\r\n\r\n");
        return FormatText(format.c_str(), F, c.forwardOk, c.forwardFailed);
    }
    const std::string format =
        file_page ? GetUiText("MainDlgFMsg", "4", "共加密%d个,成:败=%d:%d;解密%d个,成:败=%d:%d\r\n\r\n")
                  : GetUiText("MainDlgFMsg", "8", "共签名%d个,成:败=%d:%d;验证%d个,成:败=%d:%d\r\n\r\n");
    return FormatText(format.c_str(), F, c.forwardOk, c.forwardFailed, B, c.backwardOk, c.backwardFailed);
}

CBatchRunner::CBatchRunner(CBatchQueue& queue, BatchPages& pages) : queue_(queue), pages_(pages) {}

CBatchRunner::~CBatchRunner() { Stop(); }

bool CBatchRunner::StartBatchWorker() {
    std::lock_guard start(startMutex_);
    // After Stop, no batch starts again.
    if (shutDown_) return false;
    if (worker_.joinable()) {
        // Normally it is only writing its summary; one still at work has
        // lost its queue to the new batch and must not take from it.
        RequestStop();
        worker_.join();
    }
    const int mode = queue_.mode();
    PgpJob* job = queue_.job();
    // Mode and job come from the queue, so SetJob must be called before this.
    if (!job || (mode != BATCH_FILE_PAGE && mode != BATCH_SIGN_PAGE)) return false;
    mode_ = mode;
    // Cleared before the thread starts, so a stop left from the previous batch does not end this
    // one at once.
    job->stopBatch = 0;
    {
        std::lock_guard lock(stopMutex_);
        job_ = job;
        stopRequested_ = false;
    }
    try {
        worker_ = std::thread(&CBatchRunner::Worker, this);
    } catch (const std::system_error&) {
        std::lock_guard lock(stopMutex_);
        job_ = nullptr;
        return false;
    }
    return true;
}

void CBatchRunner::StopBatch() { RequestStop(); }

void CBatchRunner::Stop() {
    std::lock_guard start(startMutex_);
    shutDown_ = true;
    RequestStop();
    if (worker_.joinable()) worker_.join();
    queue_.passphraseCache().Clear();
}

void CBatchRunner::RequestStop() {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    // With no job, only the flag is set; the next StartBatchWorker clears it.
    if (!job_) return;
    job_->stopBatch = 1;
    if (job_->ctx) ctx_cancel(job_->ctx);
}

bool CBatchRunner::StopRequested() {
    std::lock_guard lock(stopMutex_);
    return stopRequested_;
}

// The context is replaced under the lock a stop takes to cancel it.
bool CBatchRunner::ResetJob() {
    std::lock_guard lock(stopMutex_);
    return job_->Reset() == GPGME_No_Error;
}

void CBatchRunner::Worker() {
    {
        std::lock_guard lock(progressMutex_);
        fileIndex_ = 0;
        // The file count is fixed at the start; progress percentages are taken against it.
        fileCount_ = queue_.Size();
    }
    if (ResetJob()) {
        // The loop ends on a requested stop, an empty queue or -1 from ProcessNext. A failed first
        // reset skips every file, but the end and the summary are still reported.
        while (!StopRequested() && queue_.HasMore())
            if (ProcessNext() == -1) break;
    }
    {
        std::lock_guard lock(stopMutex_);
        // job_ is cleared before the end is reported, so a later stop only sets the flag.
        job_ = nullptr;
    }
    queue_.passphraseCache().Clear();
    // Counted before the page hears of the end: it may queue the next batch
    // at once.
    const std::string summary = BatchSummary(mode_, queue_.Counts());
    // The end report (100) comes before the summary (200), which is both logged and shown as the
    // status text.
    Report(100, std::string());
    Report(200, summary);
}

int CBatchRunner::ProcessNext() {
    PgpJob& job = *job_;
    const BatchEntry entry = queue_.TakeNext(true);
    {
        std::lock_guard lock(progressMutex_);
        // fileIndex_ is 1-based, so CurrentProgress's fileIndex_ - 1 counts the files already
        // done.
        ++fileIndex_;
        filePath_ = entry.path;
    }
    const BatchProgress progress = CurrentProgress(std::string(), 0);
    pages_.SetStatusText(progress.text);
    pages_.SetProgress(progress.percent);
    job.listItem = entry.row;
    // The direction decides which counter this file goes to.
    const bool forward = !Backward(mode_, job, entry.path);
    int result;
    {
        // From here a cancel is kept until the file is done, so a stop that
        // comes before its engine starts still prevents the run.
        ctx_call call(job.ctx);
        if (StopRequested()) return -1;
        // While holding_ is set, ReportItemResult keeps the newest item result instead of
        // forwarding it.
        holding_ = true;
        result = RunFile(job, entry);
        holding_ = false;
    }
    if (held_) {
        // A file that failed during a stop is shown as stopped. Its row and op type are kept; its
        // target and remark are emptied.
        if (result != 0 && StopRequested()) *held_ = {held_->row, PgpStateText(STATE_STOPPED), "", "", held_->opType};
        Forward(*held_);
        held_.reset();
    }
    queue_.Count(forward, result == 0);
    // Packing happens only on the sign page, after a successful sign with zipping on and a
    // packager set. Otherwise a blank line separates the files in the log.
    if (mode_ == BATCH_SIGN_PAGE && forward && result == 0 && job.zipSignatures && packing_)
        PackSignature(job, entry.path);
    else
        Report(mode_, "\r\n");
    // The job is reset after every file, and a failed reset ends the batch.
    if (!ResetJob()) return -1;
    return job.stopBatch || StopRequested() ? -1 : 0;
}

int CBatchRunner::RunFile(PgpJob& job, const BatchEntry& entry) {
    const std::string& path = entry.path;
    const bool backward = Backward(mode_, job, path);
    if (mode_ == BATCH_FILE_PAGE) {
        if (backward) {
            Report(mode_, StartText("1", "开始解密文件:", path));
            job.opType = OP_DECRYPT;
            return DecryptFile(job, path);
        }
        Report(mode_, StartText("2", "开始加密文件:", path));
        job.opType = OP_ENCRYPT;
        // A kind below 1 encrypts with a password. The third argument is true for any kind other
        // than 1, which covers kind 2, signature + encryption.
        return job.encryptKind < 1 ? EncryptFileWithPassword(job, path) : EncryptFile(job, path, job.encryptKind != 1);
    }
    if (backward) {
        Report(mode_, StartText("3", "开始验证文件:", path));
        job.opType = OP_VERIFY;
        // Whether the signature is detached comes from the file class; the last argument comes
        // from the .asc or .sig extension.
        return VerifyFile(job, path, strcasecmp(entry.kind.c_str(), kFileSignedDetach) == 0,
                          EndsWithAny(path, {".asc", ".sig"}));
    }
    Report(mode_, StartText("4", "开始签名文件:", path));
    job.opType = OP_SIGN;
    return SignFile(job, path);
}

void CBatchRunner::PackSignature(const PgpJob& job, const std::string& source) {
    Report(mode_, GetUiText("MainDlgMsg", "5", "打包签名文件") + "\r\n");
    // The signature the user finally chose a name for.
    const pack_result result =
        packing_->PackSignedFile(source, job.outputPath, job.deleteSource, [this] { return StopRequested(); });
    const std::string line = result == PACK_DONE ? GetUiText("MainDlgMsg", "6", "签名文件打包完毕")
                                                 : GetUiText("MainDlgMsg", "ZipFailed", "签名文件打包失败");
    Report(mode_, line + "\r\n\r\n");
}

BatchProgress CBatchRunner::CurrentProgress(const std::string& detail, int filePercent) const {
    std::lock_guard lock(progressMutex_);
    if (fileCount_ <= 0) return {};
    const std::string format = GetUiText("MainDlgFMsg", "9", "正在处理(%d/%d): %s");
    BatchProgress progress;
    progress.text = FormatText(format.c_str(), fileIndex_, fileCount_, filePath_.c_str());
    if (!detail.empty()) progress.text += " " + detail;
    // Example: file 2 of 4 at 50% gives (1 * 100 + 50) / 4 = 37.
    progress.percent = ((fileIndex_ - 1) * 100 + filePercent) / fileCount_;
    return progress;
}

void CBatchRunner::ReportItemResult(int row, const std::string& status, const std::string& target,
                                    const std::string& remark, int opType) {
    HeldReport r{row, status, target, remark, opType};
    // Outside a file run, reports go straight to the pages. Inside one, an already held report is
    // forwarded first, so only the newest stays held.
    if (!holding_) return Forward(r);
    if (held_) Forward(*held_);
    held_ = std::move(r);
}

void CBatchRunner::Forward(const HeldReport& r) {
    pages_.ShowItemResult(mode_, r.row, r.status, r.target, r.remark, r.opType);
}

void CBatchRunner::AppendLog(const std::string& text) { Report(mode_, text); }

void CBatchRunner::Report(int code, const std::string& text) {
    // The page modes append text to the log. 100 ends the batch and clears the status and
    // progress. 200 logs the summary and shows it as the status. Other codes are ignored.
    switch (code) {
    case BATCH_FILE_PAGE:
    case BATCH_SIGN_PAGE: pages_.AppendLog(code, text); break;
    case 100:
        pages_.BatchEnded(mode_);
        pages_.SetStatusText(std::string());
        pages_.SetProgress(0);
        break;
    case 200:
        pages_.AppendLog(mode_, text);
        pages_.SetStatusText(text);
        break;
    }
}
