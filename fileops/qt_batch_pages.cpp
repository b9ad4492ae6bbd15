/*
 * Relays batch results and status updates from any thread to the GUI thread. Each call queues a
 * lambda on this object, and the lambda then calls the registered page view or the status sink.
 * Pages are kept in a two-slot table indexed by mode minus 1 and filled by SetPage; modes other
 * than the file and sign pages are ignored.
 */
#include "qt_batch_pages.h"

#include <utility>

#include "batch_queue.h"

QtBatchPages::QtBatchPages(StatusSink& status, QObject* parent) : QObject(parent), status_(status) {}

void QtBatchPages::SetPage(int mode, QWidget* widget, BatchPageView* view) {
    if (mode != BATCH_FILE_PAGE && mode != BATCH_SIGN_PAGE) return;
    // Registering a mode again replaces its entry; a null widget or view makes later posts to that
    // mode do nothing.
    pages_[mode - 1] = {widget, view};
}

// Posted to this object, which lives on the GUI thread: the page table and
// the page's QPointer are only read there, so a page destroyed meanwhile is
// seen as gone.
template <typename Call>
void QtBatchPages::PostToPage(int mode, Call call) {
    if (mode != BATCH_FILE_PAGE && mode != BATCH_SIGN_PAGE) return;
    QMetaObject::invokeMethod(
        this,
        [this, mode, call = std::move(call)] {
            const Page& page = pages_[mode - 1];
            if (page.widget && page.view) call(*page.view);
        },
        Qt::QueuedConnection);
}

void QtBatchPages::ShowItemResult(int mode, int row, const std::string& status, const std::string& target,
                                  const std::string& remark, int opType) {
    // The arguments are captured by value because the lambda runs later, after the caller's
    // strings may be gone.
    PostToPage(mode, [=](BatchPageView& view) { view.ShowItemResult(row, status, target, remark, opType); });
}

void QtBatchPages::AppendLog(int mode, const std::string& text) {
    PostToPage(mode, [=](BatchPageView& view) { view.AppendLog(text); });
}

void QtBatchPages::BatchEnded(int mode) {
    PostToPage(mode, [](BatchPageView& view) { view.BatchEnded(); });
}

void QtBatchPages::SetStatusText(const std::string& text) {
    // Status updates go straight to the sink with no page check.
    QMetaObject::invokeMethod(this, [this, text] { status_.SetStatusText(text); }, Qt::QueuedConnection);
}

void QtBatchPages::SetProgress(int percent) {
    QMetaObject::invokeMethod(this, [this, percent] { status_.SetProgress(percent); }, Qt::QueuedConnection);
}
