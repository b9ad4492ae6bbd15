// The batch runner's reports for the application: every call is posted to
// the GUI thread, queued and never waited for, and dropped when the page
// it is for is gone.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "batch_runner.h"
#include "status_sink.h"

// What a batch page widget implements.
class BatchPageView {
public:
    virtual ~BatchPageView() = default;
    virtual void ShowItemResult(int row, const std::string& status, const std::string& target,
                                const std::string& remark, int opType) = 0;
    virtual void AppendLog(const std::string& text) = 0;
    virtual void BatchEnded() = 0;
};

// Made and used on the GUI thread; the BatchPages calls come from any
// thread.
class QtBatchPages : public QObject, public BatchPages {
public:
    explicit QtBatchPages(StatusSink& status, QObject* parent = nullptr);
    // The page of mode (BATCH_FILE_PAGE or BATCH_SIGN_PAGE); view is widget
    // itself or lives as long. GUI thread.
    void SetPage(int mode, QWidget* widget, BatchPageView* view);

    void ShowItemResult(int mode, int row, const std::string& status, const std::string& target,
                        const std::string& remark, int opType) override;
    void AppendLog(int mode, const std::string& text) override;
    void BatchEnded(int mode) override;
    void SetStatusText(const std::string& text) override;
    void SetProgress(int percent) override;

private:
    struct Page {
        QPointer<QWidget> widget;
        BatchPageView* view = nullptr;
    };
    // Runs call with the page's view on the GUI thread, when it still exists.
    template <typename Call>
    void PostToPage(int mode, Call call);

    StatusSink& status_;
    Page pages_[2];  // GUI thread only
};
