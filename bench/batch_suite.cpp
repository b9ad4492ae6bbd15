// The batch suite: a file-page encryption batch through the batch runner
// (file operations, reports, run log; no window) against the engine run once
// per file with the same words; and the runner's peak memory for a batch of
// 1,000 files against one of 100, printed as batch1000mem.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_paths.h"
#include "batch_runner.h"
#include "bench.h"
#include "context.h"
#include "key.h"
#include "keylist.h"
#include "pgp_job.h"
#include "pgp_ops.h"
#include "prompter.h"
#include "rungpg.h"

namespace {

// A batch that asks anything is a failed run.
class NoAnswers : public FileOpsUi, public Prompter, public KeyNames {
public:
    std::optional<std::string> AskSaveName(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> AskOpenName(const std::string&, const std::string&) override { return {}; }
    std::optional<std::string> AskDecryptionPassword(const DecryptionPasswordRequest&) override { return {}; }
    std::optional<std::string> AskSigningPassword(const std::string&, const std::string&) override { return {}; }
    int Message(const std::string&, const std::string&, unsigned flags) override { return NegativeAnswer(flags); }
    void Cancel() override {}
    std::optional<std::string> UserId(const std::string&) override { return {}; }
};

// Takes what a page and the main window would show, and hands over the
// summary.
class SummaryPages : public BatchPages {
public:
    void ShowItemResult(int, int, const std::string&, const std::string&, const std::string&, int) override {}
    void AppendLog(int, const std::string&) override {}
    void BatchEnded(int) override {}
    void SetProgress(int) override {}
    void SetStatusText(const std::string& text) override {
        if (text.empty()) return;
        std::lock_guard lock(mutex_);
        summary_ = text;
        done_.notify_all();
    }
    std::string TakeSummary() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !summary_.empty(); });
        return std::exchange(summary_, std::string());
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::string summary_;
};

std::string recipient_fingerprint() {
    std::string fpr;
    keylist_each(bench_recipient, 0, [&](engine_key* key) {
        if (fpr.empty()) fpr = key->keys[0].fpr;
        key_release(key);
    });
    if (fpr.empty()) throw bench_failure("no recipient key");
    return fpr;
}

// What the file page owns for a batch: the job encrypts to the recipient and
// replaces earlier output, as a page's job does.
struct file_page {
    NoAnswers answers;
    SummaryPages pages;
    CBatchQueue queue;
    CBatchRunner runner{queue, pages};
    PgpJob job{answers, answers, runner, queue.passphraseCache(), answers};

    explicit file_page(const std::string& recipient) {
        job.recipients = {recipient};
        job.skipOverwriteCheck = 1;
    }
    ~file_page() { runner.Stop(); }

    void run(const std::vector<std::string>& files) {
        queue.Reset();
        for (size_t i = 0; i < files.size(); ++i) queue.Add(files[i], static_cast<int>(i), "UNKNOWN");
        queue.SetJob(BATCH_FILE_PAGE, &job);
        if (!runner.StartBatchWorker()) throw bench_failure("the batch did not start");
        const std::string summary = pages.TakeSummary();
        const int n = static_cast<int>(files.size());
        if (summary != BatchSummary(BATCH_FILE_PAGE, {n, n, 0, 0, 0, 0})) throw bench_failure("batch: " + summary);
    }
};

std::vector<std::string> make_files(const std::string& folder, const char* stem, int count) {
    const std::vector<char> kib = pseudo_random_bytes(1024);
    std::vector<std::string> files;
    const std::string own = folder + stem + "/";
    if (mkdir(own.c_str(), 0700) != 0) throw bench_failure("cannot make " + own);
    for (int i = 0; i < count; ++i) {
        files.push_back(own + std::to_string(i) + ".bin");
        std::ofstream(files.back(), std::ios::binary).write(kib.data(), static_cast<std::streamsize>(kib.size()));
    }
    return files;
}

// The engine words of each file: those the file operation gave the first
// file, with the file's name in place of the first one's and its output
// written straight to the name the batch gives it.
std::vector<std::shared_ptr<engine_work>> raw_works(file_page& page, const std::vector<std::string>& files) {
    page.job.opType = OP_ENCRYPT;
    if (page.job.Reset() || EncryptFile(page.job, files[0], false) != 0)
        throw bench_failure("the first file did not encrypt");
    const std::vector<std::string> first = runner_argv(page.job.ctx->runner);
    std::vector<std::shared_ptr<engine_work>> works;
    for (const std::string& file : files) {
        auto w = std::make_shared<engine_work>();
        w->name = "batch200";
        w->output_ok = [](const char*, size_t) { return true; };
        for (const std::string& word : first) {
            const bool output = !w->argv.empty() && w->argv.back() == "--output";
            w->argv.push_back(output ? file + ".asc" : word == files[0] ? file : word);
        }
        works.push_back(w);
    }
    return works;
}

// Each timed run writes new files, as a batch over files just chosen does.
void remove_outputs(const std::vector<std::string>& files) {
    for (const std::string& file : files) unlink((file + ".asc").c_str());
}

// Peak resident memory, in KiB, of a child running one batch over files.
long batch_peak_rss_kib(const std::string& recipient, const std::vector<std::string>& files) {
    int report[2];
    if (pipe(report) != 0) throw bench_failure("pipe failed");
    const pid_t pid = fork();
    if (pid == -1) throw bench_failure("fork failed");
    if (pid == 0) {
        long peak = -1;
        try {
            file_page page(recipient);
            page.run(files);
            rusage usage{};
            if (getrusage(RUSAGE_SELF, &usage) == 0) peak = usage.ru_maxrss;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "batch memory run: %s\n", e.what());
        }
        _exit(write(report[1], &peak, sizeof peak) == sizeof peak && peak > 0 ? 0 : 1);
    }
    close(report[1]);
    long peak = -1;
    const bool read_ok = read(report[0], &peak, sizeof peak) == sizeof peak;
    close(report[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read_ok)
        throw bench_failure("the batch failed in the memory run");
    return peak;
}

}  // namespace

std::vector<bench_case> batch_suite() {
    make_bench_recipient_key();
    const std::string folder = app_folder(), recipient = recipient_fingerprint();

    const long small = batch_peak_rss_kib(recipient, make_files(folder, "mem100", 100));
    const long large = batch_peak_rss_kib(recipient, make_files(folder, "mem1000", 1000));
    std::printf("batch1000mem ratio=%.2f\n", static_cast<double>(large) / static_cast<double>(small));
    std::fflush(stdout);
    std::fprintf(stderr, "batch1000mem: peak RSS 100 files %ld KiB, 1000 files %ld KiB\n", small, large);

    const std::vector<std::string> files = make_files(folder, "batch", 200);
    auto page = std::make_shared<file_page>(recipient);
    const auto works = raw_works(*page, files);
    return {
        bench_case{"batch200", 5,
                   [page, files] {
                       remove_outputs(files);
                       page->run(files);
                   },
                   [works, files] {
                       remove_outputs(files);
                       for (const auto& w : works) raw_run(*w);
                   }},
    };
}
