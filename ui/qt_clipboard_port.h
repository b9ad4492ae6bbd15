// The engine bridge's clipboard on QClipboard, for the GUI thread and for
// workers.
//
// A call on the GUI thread runs at once. A worker's call is carried out on
// the GUI thread by its event loop while the worker waits. The rule that
// keeps this free of deadlocks: a GUI thread that waits for a worker which
// may use the clipboard keeps its events flowing meanwhile (PumpWait, a
// nested loop), or calls Cancel() before it waits without them. After
// Cancel() (the shut-down), every waiting and every later worker call fails
// at once with GPGME_Clip_Open; calls on the GUI thread still work.
#pragma once

#include <QObject>
#include <condition_variable>
#include <mutex>
#include <string>

#include "util.h"

class QtClipboardPort : public QObject, public clipboard_port {
public:
    // Made on the GUI thread; must outlive every operation that may use it.
    explicit QtClipboardPort(QObject* parent = nullptr);

    engine_error read_text(std::string& text) override;
    engine_error write_text(const std::string& text) override;
    void Cancel();

private:
    // The clipboard itself: GUI thread only.
    static engine_error Take(std::string& text);
    static engine_error Put(const std::string& text);
    engine_error OnGuiThread(bool write, std::string& text);

    std::mutex mutex_;
    std::condition_variable done_;
    bool cancelled_ = false;
};
