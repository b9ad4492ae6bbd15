// Drives modal windows in headless widget tests: each step of a script acts
// on the modal window that is showing when its turn comes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

namespace testsupport {

// The control of the window with that id.
template <class W>
W* control(QWidget* window, int id) {
    for (W* w : window->findChildren<W*>())
        if (w->property("uiId").toInt() == id) return w;
    ADD_FAILURE() << "no control " << id << " in " << window->objectName().toStdString();
    throw std::runtime_error("missing control");
}

// Runs the GUI thread's events until done() holds; fails after a long
// safety limit instead of hanging.
inline void PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        ASSERT_LT(limit.elapsed(), 20000) << "gave up waiting";
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

class ModalDriver {
public:
    using Step = std::function<void(QWidget*)>;
    explicit ModalDriver(std::deque<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    ~ModalDriver() { EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps not played"; }
    std::vector<QString> messages;  // texts of the message boxes seen
    // For a last step that ends the program: the windows it leaves open go
    // with the shut-down, not by the driver, however late the loops unwind.
    void Stop() { timer_.stop(); }
    // For a step whose window ends by itself (a dialog waiting for a worker):
    // keeps the events flowing and leaves every window alone until it has
    // closed or the time is up.
    void WaitForClose(QWidget* window, int milliseconds) {
        QPointer<QWidget> target(window);
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!target || !target->isVisible()) wait.quit();
        });
        poll.start(5);
        QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
        waiting_ = true;
        wait.exec();
        waiting_ = false;
        EXPECT_TRUE(!target || !target->isVisible()) << "window still open";
    }

private:
    void tick() {
        QWidget* window = QApplication::activeModalWidget();
        if (scheduled_ || waiting_ || !window) return;
        if (steps_.empty()) {
            // A window a step has acted on may still be closing (a cancel
            // from another thread, loops told to quit, a step still running
            // below a nested window): it gets time before it counts as left
            // open. Any other window means the script ended while a window
            // waits: fail instead of hanging.
            if (Played(window) && since_last_step_.elapsed() < k_closing_grace_ms) return;
            ADD_FAILURE() << "unexpected window " << window->objectName().toStdString();
            window->close();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(window)) messages.push_back(box->text());
        // A step may open a nested modal window; it runs outside this timer's
        // event, so the timer keeps firing for the nested window.
        scheduled_ = true;
        played_.emplace_back(window);
        QTimer::singleShot(0, [this, step = std::move(steps_.front()), target = QPointer<QWidget>(window)] {
            scheduled_ = false;
            since_last_step_.start();
            if (target) step(target);
        });
        steps_.pop_front();
    }
    bool Played(QWidget* window) const {
        for (const QPointer<QWidget>& w : played_)
            if (w == window) return true;
        return false;
    }
    static constexpr qint64 k_closing_grace_ms = 5000;
    std::vector<QPointer<QWidget>> played_;
    QElapsedTimer since_last_step_;
    std::deque<Step> steps_;
    bool scheduled_ = false;
    bool waiting_ = false;
    QTimer timer_;
};

}  // namespace testsupport
