#include "qt_prompter.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <algorithm>
#include <memory>

#include "message_box.h"
#include "resources.h"

QtPrompter::QtPrompter(std::function<QWidget*()> parent_window, QObject* parent)
    : QObject(parent), parent_window_(std::move(parent_window)) {
    InitResources();
}

int QtPrompter::Message(const std::string& text, const std::string& caption, unsigned flags) {
    return Ask([text, caption, flags](QWidget* parent) { return ShowMessageBox(parent, text, caption, flags); },
               NegativeAnswer(flags));
}

int QtPrompter::Ask(std::function<int(QWidget*)> question, int cancelled) {
    if (QThread::currentThread() == thread()) return AskHere(question, cancelled);
    // Not a blocking queued call: a GUI thread that waits for this worker
    // would never run it, and Cancel() could not free the worker.
    struct Answer {
        bool given = false;
        int value = 0;
    };
    auto answer = std::make_shared<Answer>();
    if (IsCancelled()) return cancelled;
    QMetaObject::invokeMethod(
        this,
        [this, answer, question = std::move(question), cancelled] {
            const int value = AskHere(question, cancelled);
            std::lock_guard lock(mutex_);
            answer->given = true;
            answer->value = value;
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return answer->given || cancelled_; });
    return cancelled_ ? cancelled : answer->value;
}

void QtPrompter::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    answered_.notify_all();
    // Queued even on the GUI thread: an open box is closed from its own
    // event loop.
    QMetaObject::invokeMethod(this, &QtPrompter::RejectOpenDialogs, Qt::QueuedConnection);
}

namespace {

std::vector<QPointer<QDialog>> OpenModalDialogs() {
    std::vector<QPointer<QDialog>> open;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal()) open.emplace_back(dialog);
    }
    return open;
}

}  // namespace

int QtPrompter::AskHere(const std::function<int(QWidget*)>& question, int cancelled) {
    if (IsCancelled()) return cancelled;
    if (open_questions_++ == 0) not_ours_ = OpenModalDialogs();
    const int value = question(parent_window_ ? parent_window_() : nullptr);
    if (--open_questions_ == 0) not_ours_.clear();
    return IsCancelled() ? cancelled : value;
}

void QtPrompter::RejectOpenDialogs() {
    // Only the questions' own windows: a box the shut-down shows itself, or
    // one open before the first question, stays.
    if (open_questions_ == 0) return;
    for (const QPointer<QDialog>& dialog : OpenModalDialogs()) {
        if (std::find(not_ours_.begin(), not_ours_.end(), dialog) == not_ours_.end()) dialog->reject();
    }
}

bool QtPrompter::IsCancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}
