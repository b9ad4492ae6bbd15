// The runner's reports reach the pages and the status line on the GUI
// thread, in the order they were made, and never a page that is gone.
#include "qt_batch_pages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch_queue.h"
#include "modal_driver.h"

namespace {

using Strings = std::vector<std::string>;

// Compares the running thread with the application object's thread. Both recorders add " OFF-GUI"
// when this is false, so a call that ran on the worker breaks the exact string comparison.
bool OnGuiThread() { return QThread::currentThread() == QApplication::instance()->thread(); }

// Every call recorded with whether it came on the GUI thread.
class RecordingPage : public QWidget, public BatchPageView {
public:
    // Holds a reference to the shared call list, so both pages and the status recorder append to
    // one list in the order the calls arrive. The list must outlive the page.
    RecordingPage(std::string name, Strings& calls) : name_(std::move(name)), calls_(calls) {}
    void ShowItemResult(int row, const std::string& status, const std::string& target, const std::string& remark,
                        int opType) override {
        // Joins every argument with ':', so an empty remark still shows as an empty field: row 3,
        // remark "" and opType 3 give "row 3:加密成功:a.asc::3".
        Add("row " + std::to_string(row) + ":" + status + ":" + target + ":" + remark + ":" + std::to_string(opType));
    }
    void AppendLog(const std::string& text) override { Add("log " + text); }
    void BatchEnded() override { Add("end"); }

private:
    // Prefixes the page name, so calls for the file page and the sign page can be told apart in
    // the shared list.
    void Add(const std::string& call) { calls_.push_back(name_ + " " + call + (OnGuiThread() ? "" : " OFF-GUI")); }
    std::string name_;
    Strings& calls_;
};

// Writes to the same list without a name prefix, so its entries read "status ..." and "progress
// ...".
class RecordingStatus : public StatusSink {
public:
    explicit RecordingStatus(Strings& calls) : calls_(calls) {}
    void SetStatusText(const std::string& text) override { Add("status " + text); }
    void SetProgress(int percent) override { Add("progress " + std::to_string(percent)); }

private:
    void Add(const std::string& call) { calls_.push_back(call + (OnGuiThread() ? "" : " OFF-GUI")); }
    Strings& calls_;
};

TEST(QtBatchPages, WorkerCallsArriveOnTheGuiThreadInOrder) {
    Strings calls;
    RecordingStatus status(calls);
    QtBatchPages pages(status);
    RecordingPage file("file", calls), sign("sign", calls);
    pages.SetPage(BATCH_FILE_PAGE, &file, &file);
    pages.SetPage(BATCH_SIGN_PAGE, &sign, &sign);

    // The worker makes eight calls, and one of them goes to page 7, which has no page set. Only
    // seven recordings are expected, so that call must be dropped without leaving an entry.
    std::thread worker([&] {
        pages.SetStatusText("正在处理(1/1): a");
        pages.SetProgress(40);
        pages.AppendLog(BATCH_FILE_PAGE, "开始加密文件:a\r\n");
        pages.ShowItemResult(BATCH_FILE_PAGE, 3, "加密成功", "a.asc", "", 3);
        pages.AppendLog(BATCH_SIGN_PAGE, "other page\r\n");
        pages.AppendLog(7, "no such page\r\n");
        pages.BatchEnded(BATCH_FILE_PAGE);
        pages.SetStatusText("");
    });
    worker.join();
    // Checked right after join, before any event has run. An entry here means a page or the status
    // sink was called directly from the worker.
    EXPECT_TRUE(calls.empty());  // posted, not called from the worker
    // Waits for the seven posted calls. The extra processEvents then gives any stray call a chance
    // to arrive, so the exact comparison below would catch it.
    testsupport::PumpUntil([&] { return calls.size() >= 7; });
    QApplication::processEvents();
    // The expected order is the order in which the worker made the calls, across both pages and
    // the status sink. The final empty status text is recorded as "status " with a trailing space.
    EXPECT_EQ(calls, (Strings{"status 正在处理(1/1): a", "progress 40", "file log 开始加密文件:a\r\n",
                              "file row 3:加密成功:a.asc::3", "sign log other page\r\n", "file end", "status "}));
}

TEST(QtBatchPages, DestroyedPageIsSkipped) {
    Strings calls;
    RecordingStatus status(calls);
    QtBatchPages pages(status);
    auto file = std::make_unique<RecordingPage>("file", calls);
    RecordingPage sign("sign", calls);
    pages.SetPage(BATCH_FILE_PAGE, file.get(), file.get());
    pages.SetPage(BATCH_SIGN_PAGE, &sign, &sign);

    // All three calls are posted before the file page is destroyed, and only the sign page's
    // BatchEnded may be delivered.
    std::thread([&] {
        pages.AppendLog(BATCH_FILE_PAGE, "posted before the page went\r\n");
        pages.BatchEnded(BATCH_FILE_PAGE);
        pages.BatchEnded(BATCH_SIGN_PAGE);
    }).join();
    // Destroyed after posting but before any event runs, so delivering the two queued file-page
    // calls has to notice that the page is gone.
    file.reset();
    // Waits for the first delivery; the following processEvents lets any wrongly delivered
    // file-page call show up as well.
    testsupport::PumpUntil([&] { return !calls.empty(); });
    QApplication::processEvents();
    EXPECT_EQ(calls, Strings{"sign end"});
}

// Calls still queued when the reports' receiver goes are dropped.
TEST(QtBatchPages, NothingArrivesAfterTheReceiverIsGone) {
    Strings calls;
    RecordingStatus status(calls);
    RecordingPage file("file", calls);
    {
        // pages is destroyed at the end of this block while its two posted calls are still queued.
        QtBatchPages pages(status);
        pages.SetPage(BATCH_FILE_PAGE, &file, &file);
        std::thread([&] {
            pages.BatchEnded(BATCH_FILE_PAGE);
            pages.SetProgress(10);
        }).join();
    }
    // Runs the queued events after the receiver is gone. The page and the status recorder still
    // exist, so any entry could only come from a call that was not dropped.
    QApplication::processEvents();
    EXPECT_TRUE(calls.empty());
}

}  // namespace
