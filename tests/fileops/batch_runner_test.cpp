// The batch runner against the real engine: which operation each queued
// file gets, what the pages are told and in which order, the summary line,
// stopping, and the passphrases a batch leaves behind.
#include "batch_runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_run.h"
#include "pgp_job.h"
#include "scripted_file_ops_ui.h"
#include "scripted_prompter.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::write_file;

namespace {

using Strings = std::vector<std::string>;

// What the pages and the main window were told, in order: "log N:text",
// "row N:row:status:target", "end N", "status:text", "progress:N".
class RecordedPages : public BatchPages {
public:
    void ShowItemResult(int mode, int row, const std::string& status, const std::string& target,
                        const std::string&, int) override {
        Add("row " + std::to_string(mode) + ":" + std::to_string(row) + ":" + status + ":" + target);
    }
    void AppendLog(int mode, const std::string& text) override { Add("log " + std::to_string(mode) + ":" + text); }
    void BatchEnded(int mode) override {
        Add("end " + std::to_string(mode));
        if (onEnded) onEnded();
    }
    void SetStatusText(const std::string& text) override {
        Add("status:" + text);
        std::lock_guard lock(mutex_);
        if (text.starts_with("共")) ++summaries_;
        changed_.notify_all();
    }
    void SetProgress(int percent) override { Add("progress:" + std::to_string(percent)); }

    // Until the nth summary has been shown.
    void WaitSummaries(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return summaries_ >= n; });
    }
    // The same, for at most that long; false when it did not come.
    bool WaitSummariesFor(int n, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return summaries_ >= n; });
    }
    Strings events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events that start with prefix.
    Strings only(const std::string& prefix) const {
        Strings picked;
        for (const std::string& e : events())
            if (e.rfind(prefix, 0) == 0) picked.push_back(e);
        return picked;
    }
    std::function<void()> onEnded;  // on the worker's thread

private:
    void Add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Strings events_;
    int summaries_ = 0;
};

// A one-shot signal between threads.
class Latch {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Children of this process that have not ended.
int live_children() {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
            state != 'Z')
            ++count;
    }
    if (proc) closedir(proc);
    return count;
}

class Batch : public ::testing::Test {
protected:
    void TearDown() override { runner.Stop(); }

    std::string put(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
        return dir.file(name);
    }
    // Queues the files (path, kind) as rows 0, 1, ... of the page of mode.
    void queue_files(int mode, const std::vector<std::pair<std::string, std::string>>& files) {
        queue.Reset();
        for (size_t i = 0; i < files.size(); ++i) queue.Add(files[i].first, static_cast<int>(i), files[i].second);
        queue.SetJob(mode, &job);
    }
    // Runs the queued batch to its summary.
    void run() {
        ASSERT_TRUE(runner.StartBatchWorker());
        pages.WaitSummaries(++batches);
    }
    void encrypt_to_bob() {
        job.recipients = {testsupport::listed_fingerprint("bob@example.org")};
        job.skipOverwriteCheck = 1;
    }
    void sign_as(const char* email) {
        job.signerKeys = {testsupport::listed_fingerprint(email)};
        job.useSigners = 1;
        job.skipOverwriteCheck = 1;
    }

    testsupport::TestAppDir app;
    TempDir dir;
    testsupport::ScriptedFileOpsUi ui;
    ScriptedPrompter prompter;
    testsupport::ListedKeyNames names;
    CBatchQueue queue;
    RecordedPages pages;
    CBatchRunner runner{queue, pages};
    PgpJob job{ui, prompter, runner, queue.passphraseCache(), names};
    int batches = 0;
};

TEST(BatchSummary, PicksTheLineByWhichCountsAreThere) {
    const struct {
        int mode;
        BatchCounts counts;
        const char* line;
    } cases[] = {
        {1, {}, "共加密0个文件,解密0个文件\r\n\r\n"},
        {1, {0, 0, 0, 4, 3, 1}, "共解密4个文件,成功3个,失败1个\r\n\r\n"},
        {1, {3, 2, 1, 0, 0, 0}, "共加密3个文件,成功2个,失败1个\r\n\r\n"},
        {1, {5, 4, 1, 3, 1, 2}, "共加密5个,成:败=4:1;解密3个,成:败=1:2\r\n\r\n"},
        {2, {}, "共签名0个文件,验证0个文件\r\n\r\n"},
        {2, {0, 0, 0, 4, 3, 1}, "共验证4个文件,有效3个,无效1个\r\n\r\n"},
        {2, {3, 2, 1, 0, 0, 0}, "共签名3个文件,成功2个,失败1个\r\n\r\n"},
        {2, {5, 4, 1, 3, 1, 2}, "共签名5个,成:败=4:1;验证3个,成:败=1:2\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchSummary(c.mode, c.counts), c.line) << c.line;
}

// A failing file never stops the batch; each file's start line, row and
// blank line come in queue order, then the summary.
TEST_F(Batch, FilePageEncryptsOnPastAFailure) {
    const std::string a = put("-a \"1\".txt", "first\n"), gone = dir.file("gone.txt"), c = put("c.txt", "third\n");
    encrypt_to_bob();
    queue_files(BATCH_FILE_PAGE, {{a, "UNKNOWN"}, {gone, "UNKNOWN"}, {c, "UNKNOWN"}});
    run();
    const std::string summary = "共加密3个文件,成功2个,失败1个\r\n\r\n";
    EXPECT_EQ(pages.events(), (Strings{
                                  "status:正在处理(1/3): " + a,
                                  "progress:0",
                                  "log 1:开始加密文件:" + a + "\r\n",
                                  "row 1:0:加密成功:" + a + ".asc",
                                  "log 1:\r\n",
                                  "status:正在处理(2/3): " + gone,
                                  "progress:33",
                                  "log 1:开始加密文件:" + gone + "\r\n",
                                  "row 1:1:加密失败:" + gone + ".asc",
                                  "log 1:\r\n",
                                  "status:正在处理(3/3): " + c,
                                  "progress:66",
                                  "log 1:开始加密文件:" + c + "\r\n",
                                  "row 1:2:加密成功:" + c + ".asc",
                                  "log 1:\r\n",
                                  "end 1",
                                  "status:",
                                  "progress:0",
                                  "log 1:" + summary,
                                  "status:" + summary,
                              }));
    EXPECT_EQ(files_in(dir.path()), (Strings{"-a \"1\".txt", "-a \"1\".txt.asc", "c.txt", "c.txt.asc"}));
}

// Without a forced direction the name decides. The page may start the
// next batch as soon as it hears the first one ended: the first summary
// still counts the first batch, and the second worker starts only after
// the first has finished.
TEST_F(Batch, FilePageMixedBatchRightAfterAnother) {
    const std::string x = put("x.txt", "to be decrypted\n"), y = put("y.txt", "to be encrypted\n");
    encrypt_to_bob();
    job.armorOutput = 0;
    queue_files(BATCH_FILE_PAGE, {{x, "UNKNOWN"}});
    Latch ended, queued;
    std::atomic<bool> first{true};
    pages.onEnded = [&] {
        if (!first.exchange(false)) return;
        ended.Open();
        queued.Wait();
    };
    ASSERT_TRUE(runner.StartBatchWorker());
    ended.Wait();
    ASSERT_EQ(unlink(x.c_str()), 0);
    queue_files(BATCH_FILE_PAGE, {{x + ".gpg", "ENCRYPTED"}, {y, "UNKNOWN"}});
    queued.Open();
    ASSERT_TRUE(runner.StartBatchWorker());
    pages.WaitSummaries(2);

    const Strings summaries = pages.only("status:共");
    EXPECT_EQ(summaries, (Strings{"status:共加密1个文件,成功1个,失败0个\r\n\r\n",
                                  "status:共加密1个,成:败=1:0;解密1个,成:败=1:0\r\n\r\n"}));
    EXPECT_EQ(pages.only("row"), (Strings{"row 1:0:加密成功:" + x + ".gpg", "row 1:0:解密成功:" + x,
                                          "row 1:1:加密成功:" + y + ".gpg"}));
    const Strings events = pages.events();
    const auto first_summary = std::find(events.begin(), events.end(), "log 1:" + summaries[0].substr(7));
    const auto second_start = std::find(events.begin(), events.end(), "log 1:开始解密文件:" + x + ".gpg\r\n");
    EXPECT_LT(first_summary, second_start);
    EXPECT_EQ(read_file(x), "to be decrypted\n");
}

// On the sign page a signature file is verified and any other file signed.
TEST_F(Batch, SignPageVerifiesSignaturesAndSignsTheRest) {
    const std::string a = put("a.txt", "signed words\n");
    sign_as("bob@example.org");
    job.sigType = 1;
    queue_files(BATCH_SIGN_PAGE, {{a, "UNKNOWN"}});
    run();
    queue_files(BATCH_SIGN_PAGE, {{a + ".asc", "SIGNED-DETACH"}, {a, "UNKNOWN"}});
    run();
    EXPECT_EQ(pages.only("status:共"), (Strings{"status:共签名1个文件,成功1个,失败0个\r\n\r\n",
                                                "status:共签名1个,成:败=1:0;验证1个,成:败=1:0\r\n\r\n"}));
    EXPECT_EQ(pages.only("row"), (Strings{"row 2:0:签名成功:" + a + ".asc", "row 2:0:有效签名:" + a,
                                          "row 2:1:签名成功:" + a + ".asc"}));
    EXPECT_EQ(pages.only("log 2:开始"),
              (Strings{"log 2:开始签名文件:" + a + "\r\n", "log 2:开始验证文件:" + a + ".asc\r\n",
                       "log 2:开始签名文件:" + a + "\r\n"}));
    EXPECT_TRUE(ui.shown().empty());
}

// A stop reaches the packing after a signing through its stopped call; the
// log then tells the packing failed and no further file is signed.
TEST_F(Batch, AStopReachesThePackingAfterASigning) {
    struct StoppingPacking : SignaturePacking {
        explicit StoppingPacking(CBatchRunner& r) : runner(r) {}
        pack_result PackSignedFile(const std::string&, const std::string&, int,
                                   const std::function<bool()>& stopped) override {
            before = stopped();
            runner.StopBatch();
            after = stopped();
            return after ? PACK_FAILED : PACK_DONE;
        }
        CBatchRunner& runner;
        bool before = true, after = false;
    } packing(runner);
    runner.SetPacking(&packing);
    const std::string a = put("a.txt", "a\n"), b = put("b.txt", "b\n");
    sign_as("bob@example.org");
    job.sigType = 1;
    job.zipSignatures = 1;
    queue_files(BATCH_SIGN_PAGE, {{a, "UNKNOWN"}, {b, "UNKNOWN"}});
    run();
    EXPECT_FALSE(packing.before);
    EXPECT_TRUE(packing.after);
    EXPECT_EQ(pages.only("log 2:签名文件"), (Strings{"log 2:签名文件打包失败\r\n\r\n"}));
    EXPECT_EQ(pages.only("status:共"), (Strings{"status:共签名1个文件,成功1个,失败0个\r\n\r\n"}));
    EXPECT_EQ(files_in(dir.path()), (Strings{"a.txt", "a.txt.asc", "b.txt"}));
}

// A passphrase serves the rest of its batch and is gone when the batch
// ends, so the next batch asks again; cancelling that question stops the
// batch after its file.
TEST_F(Batch, PassphraseLivesForOneBatchAndCancelStopsIt) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 5; ++i) files.push_back({put("f" + std::to_string(i), "file " + std::to_string(i)), "UNKNOWN"});
    sign_as("alice@example.org");
    ui.signingPasswords = {std::string("alice-pass")};
    queue_files(BATCH_SIGN_PAGE, {files[0], files[1]});
    run();
    EXPECT_EQ(ui.shown().size(), 1u);
    EXPECT_EQ(queue.passphraseCache().Size(), 0u);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(unlink((files[i].first + ".asc").c_str()), 0);

    queue_files(BATCH_SIGN_PAGE, files);
    run();
    EXPECT_EQ(ui.shown().size(), 2u);
    EXPECT_EQ(pages.only("row"), (Strings{"row 2:0:签名成功:" + files[0].first + ".asc",
                                          "row 2:1:签名成功:" + files[1].first + ".asc",
                                          "row 2:0:取消签名:密码错误"}));
    EXPECT_EQ(pages.only("status:共").back(), "status:共签名1个文件,成功0个,失败1个\r\n\r\n");
    EXPECT_EQ(files_in(dir.path()), (Strings{"f0", "f1", "f2", "f3", "f4"}));
}

// Stopping while the engine works through a large file ends that run at
// once: the file is reported stopped, no output is left, the source is
// whole, nothing else runs and the summary still comes. The user's stop and
// the shut-down behave alike.
TEST_F(Batch, StopEndsTheEngineRunInProgress) {
    const std::string big_bytes = [] {
        std::string bytes(40u << 20, '\0');
        uint32_t x = 2463534242u;
        for (char& b : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<char>(x);
        }
        return bytes;
    }();
    for (const bool shut_down : {false, true}) {
        SCOPED_TRACE(shut_down ? "shut-down" : "stop");
        TempDir folder;
        const std::string big = folder.file("big.bin"), small = folder.file("small.txt");
        write_file(big, big_bytes);
        write_file(small, "small\n");
        encrypt_to_bob();
        Latch working;
        job.progressCallback = [](void* latch, const char*, int, long long, long long) { static_cast<Latch*>(latch)->Open(); };
        job.progressData = &working;
        queue_files(BATCH_FILE_PAGE, {{big, "UNKNOWN"}, {small, "UNKNOWN"}});
        const Strings before = pages.events();
        ASSERT_TRUE(runner.StartBatchWorker());
        working.Wait();
        if (shut_down) {
            runner.Stop();
        } else {
            runner.StopBatch();
        }
        pages.WaitSummaries(++batches);

        Strings events = pages.events();
        events.erase(events.begin(), events.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(events, (Strings{"status:正在处理(1/2): " + big, "progress:0", "log 1:开始加密文件:" + big + "\r\n",
                                   "row 1:0:已终止:", "log 1:\r\n", "end 1", "status:", "progress:0",
                                   "log 1:共加密1个文件,成功0个,失败1个\r\n\r\n",
                                   "status:共加密1个文件,成功0个,失败1个\r\n\r\n"}));
        EXPECT_EQ(files_in(folder.path()), (Strings{"big.bin", "small.txt"}));
        EXPECT_TRUE(read_file(big) == big_bytes);
        EXPECT_EQ(live_children(), 0);
    }
    EXPECT_FALSE(runner.StartBatchWorker());
}

TEST_F(Batch, StopEndsTheRecipientListingOfADecryption) {
    // The listing of a source that never delivers (a FIFO nobody writes)
    // only ends by its own 30 s time-out unless the stop reaches it.
    const std::string fifo = dir.file("pipe.gpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    queue_files(BATCH_FILE_PAGE, {{fifo, "UNKNOWN"}});
    ASSERT_TRUE(runner.StartBatchWorker());
    while (live_children() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runner.StopBatch();
    EXPECT_TRUE(pages.WaitSummariesFor(++batches, std::chrono::seconds(15)));
    EXPECT_EQ(pages.only("row "), (Strings{"row 1:0:已终止:"}));
    EXPECT_EQ(live_children(), 0);
}

}  // namespace
