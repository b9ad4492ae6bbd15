/*
 * Reads and writes clipboard text for the engine bridge from any thread. Take and Put touch
 * QClipboard directly, and OnGuiThread runs them at once on the object's own thread. From other
 * threads it queues them there and waits on done_ under mutex_ until the call finishes or Cancel
 * sets cancelled_. The shared Call keeps the result alive for a queued lambda whose worker has
 * already returned.
 */
#include "qt_clipboard_port.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>
#include <memory>

QtClipboardPort::QtClipboardPort(QObject* parent) : QObject(parent) {}

engine_error QtClipboardPort::read_text(std::string& text) { return OnGuiThread(false, text); }

engine_error QtClipboardPort::write_text(const std::string& text) {
    std::string copy = text;
    return OnGuiThread(true, copy);
}

void QtClipboardPort::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    done_.notify_all();
}

engine_error QtClipboardPort::Take(std::string& text) {
    const QString shown = QGuiApplication::clipboard()->text();
    // An empty clipboard counts as a failure and leaves text untouched.
    if (shown.isEmpty()) return GPGME_Clip_Get;
    text = shown.toUtf8().toStdString();
    return GPGME_No_Error;
}

engine_error QtClipboardPort::Put(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return GPGME_No_Error;
}

engine_error QtClipboardPort::OnGuiThread(bool write, std::string& text) {
    if (QThread::currentThread() == thread()) return write ? Put(text) : Take(text);
    // Not a blocking queued call: a cancel must free the worker, and the
    // call's state outlives a worker that gave up waiting.
    struct Call {
        std::string text;
        engine_error result = GPGME_No_Error;
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    if (write) call->text = text;
    {
        std::lock_guard lock(mutex_);
        // After Cancel nothing is queued, and the worker fails at once.
        if (cancelled_) return GPGME_Clip_Open;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call, write] {
            {
                std::lock_guard lock(mutex_);
                if (cancelled_) return;  // its worker went without it
            }
            std::string got;
            const engine_error result = write ? Put(call->text) : Take(got);
            // The result is written under the mutex, so the waiter sees text, result and done
            // together.
            std::lock_guard lock(mutex_);
            if (!write) call->text = std::move(got);
            call->result = result;
            call->done = true;
            done_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return call->done || cancelled_; });
    // done is checked before cancelled_, so a call that finished just before Cancel still returns
    // its result.
    if (!call->done) return GPGME_Clip_Open;
    if (!write) text = std::move(call->text);
    return call->result;
}
