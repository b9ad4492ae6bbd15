// The prompter's boxes on the GUI thread, asked from there and from
// workers, answered by clicking and closed by a cancel.
#include "message_box.h"
#include "modal_driver.h"
#include "qt_prompter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "test_support.h"

namespace {

using testsupport::PumpUntil;

// The box the prompter shows now, or nullptr.
QMessageBox* OpenBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->objectName() == "messageBox" ? box : nullptr;
}

QStringList ButtonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* b : box->buttons()) texts << b->text();
    texts.sort();
    return texts;
}

// Acts once on the prompter's box as soon as one is open.
class BoxAction : public testsupport::ModalDriver {
public:
    explicit BoxAction(std::function<void(QMessageBox*)> act)
        : ModalDriver({[act = std::move(act)](QWidget* window) {
              QMessageBox* box = OpenBox();
              if (box) return act(box);
              ADD_FAILURE() << "not the prompter's box: " << window->objectName().toStdString();
              window->close();
          }}) {}
};

// Clicks the button with this text.
std::function<void(QMessageBox*)> Click(const QString& text) {
    return [text](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b->click();
        ADD_FAILURE() << "no button " << text.toStdString();
        box->reject();
    };
}

// A worker thread asking one question; answer() once it is back.
class Worker {
public:
    explicit Worker(std::function<int()> ask)
        : thread_([this, ask = std::move(ask)] {
              answer_ = ask();
              done_ = true;
          }) {}
    ~Worker() { thread_.join(); }
    bool done() const { return done_; }
    int answer() const { return answer_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> answer_{0};
    std::thread thread_;
};

TEST(QtPrompter, BoxOnTheGuiThreadShowsTextCaptionAndButtons) {
    QWidget window;
    QtPrompter prompter([&window] { return &window; });
    QString text, title;
    QWidget* parent = nullptr;
    bool on_top = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    BoxAction answer([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        parent = box->parentWidget();
        on_top = box->windowFlags() & Qt::WindowStaysOnTopHint;
        icon = box->icon();
        Click("是(&Y)")(box);
    });
    EXPECT_EQ(prompter.Message("\"a.gpg\"已存在.\n要替换存在的文件吗?", "文件管理", BOX_YES_NO | BOX_ICON_QUESTION),
              ANSWER_YES);
    EXPECT_EQ(text, "\"a.gpg\"已存在.\n要替换存在的文件吗?");
    EXPECT_EQ(title, "文件管理");
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(on_top);
    EXPECT_EQ(icon, QMessageBox::Question);
}

TEST(QtPrompter, FlagsChooseButtonsIconAndAnswers) {
    const struct {
        unsigned flags;
        QStringList buttons;  // sorted
        const char* click;    // nullptr: closed with Escape
        int answer;
        QMessageBox::Icon icon;
    } cases[] = {
        {BOX_YES_NO, {"否(&N)", "是(&Y)"}, "否(&N)", ANSWER_NO, QMessageBox::NoIcon},
        {BOX_YES_NO | BOX_ICON_WARNING, {"否(&N)", "是(&Y)"}, nullptr, ANSWER_NO, QMessageBox::Warning},
        {BOX_OK_CANCEL | BOX_ICON_INFO, {"取消", "确定"}, "确定", ANSWER_OK, QMessageBox::Information},
        {BOX_OK_CANCEL, {"取消", "确定"}, "取消", ANSWER_CANCEL, QMessageBox::NoIcon},
        {BOX_OK_CANCEL | BOX_ICON_ERROR, {"取消", "确定"}, nullptr, ANSWER_CANCEL, QMessageBox::Critical},
        {BOX_OK | BOX_ICON_ERROR, {"确定"}, "确定", ANSWER_OK, QMessageBox::Critical},
        {BOX_OK, {"确定"}, nullptr, ANSWER_OK, QMessageBox::NoIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        QtPrompter prompter(nullptr);
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        BoxAction act([&](QMessageBox* box) {
            buttons = ButtonTexts(box);
            icon = box->icon();
            if (c.click) return Click(c.click)(box);
            // Escape presses the box's escape button.
            QTimer::singleShot(0, box, [box] { box->close(); });
        });
        EXPECT_EQ(prompter.Message("text", "caption", c.flags), c.answer);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(icon, c.icon);
    }
}

TEST(QtPrompter, BoxFromAWorkerIsShownOnTheGuiThread) {
    QtPrompter prompter(nullptr);
    bool on_gui_thread = false;
    BoxAction answer([&](QMessageBox* box) {
        on_gui_thread = box->thread() == QApplication::instance()->thread();
        Click("否(&N)")(box);
    });
    Worker worker([&] { return prompter.Message("question", "caption", BOX_YES_NO); });
    PumpUntil([&] { return worker.done(); });
    EXPECT_EQ(worker.answer(), ANSWER_NO);
    EXPECT_TRUE(on_gui_thread);
}

TEST(QtPrompter, CancelClosesTheOpenBoxAndAnswersLaterQuestionsAtOnce) {
    QtPrompter prompter(nullptr);
    std::atomic<int> second{-1};
    std::atomic<bool> first_back{false};
    std::atomic<bool> may_ask_again{false};
    std::thread worker([&] {
        EXPECT_EQ(prompter.Message("first", "caption", BOX_YES_NO), ANSWER_NO);
        first_back = true;
        while (!may_ask_again) std::this_thread::yield();
        second = prompter.Message("second", "caption", BOX_OK_CANCEL);
    });
    // From another thread while the box is open, as the shut-down may do it.
    BoxAction cancel([&](QMessageBox*) { std::thread([&] { prompter.Cancel(); }).join(); });
    PumpUntil([&] { return first_back.load(); });
    EXPECT_EQ(OpenBox(), nullptr);
    // No more events run: a worker that needed the GUI thread now would hang.
    may_ask_again = true;
    worker.join();
    EXPECT_EQ(second, ANSWER_CANCEL);
}

TEST(QtPrompter, AWorkerWaitingForAnIdleGuiThreadComesBackOnCancel) {
    // The GUI thread waits for the worker (as the shut-down joins its
    // workers) while the worker's question is still queued.
    QtPrompter prompter(nullptr);
    std::atomic<bool> asking{false};
    std::thread worker([&] {
        asking = true;
        EXPECT_EQ(prompter.Message("never shown", "caption", BOX_YES_NO), ANSWER_NO);
    });
    while (!asking) std::this_thread::yield();
    prompter.Cancel();
    worker.join();
    // The queued question finds the prompter cancelled and shows nothing:
    // a driver without steps fails on any window.
    testsupport::ModalDriver watch({});
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(QtPrompter, CancelLeavesBoxesThatAreNotItsQuestions) {
    QtPrompter prompter(nullptr);
    prompter.Cancel();
    // The shut-down tells what it must in a box of its own after the cancel.
    testsupport::ModalDriver driver({[](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QString::fromUtf8("是(&Y)")) b->click();
    }});
    EXPECT_EQ(ShowMessageBox(nullptr, "keyrings left", "caption", BOX_YES_NO), ANSWER_YES);
}

TEST(QtPrompter, AskRunsAnyDialogWithTheSameCancelRules) {
    QWidget window;
    QtPrompter prompter([&window] { return &window; });
    QWidget* seen_parent = nullptr;
    const auto dialog = [&](QWidget* parent) {
        seen_parent = parent;
        QDialog d(parent);
        d.setObjectName("passphraseDialog");
        return d.exec();
    };
    {
        testsupport::ModalDriver accept({[](QWidget* d) { qobject_cast<QDialog*>(d)->done(42); }});
        Worker accepted([&] { return prompter.Ask(dialog, -1); });
        PumpUntil([&] { return accepted.done(); });
        EXPECT_EQ(accepted.answer(), 42);
        EXPECT_EQ(seen_parent, &window);
    }
    // Cancelled while open: the dialog is rejected, the answer is the given one.
    testsupport::ModalDriver cancel({[&](QWidget*) { prompter.Cancel(); }});
    Worker waiting([&] { return prompter.Ask(dialog, -7); });
    PumpUntil([&] { return waiting.done(); });
    EXPECT_EQ(waiting.answer(), -7);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // And on the GUI thread after the cancel nothing is shown.
    bool ran = false;
    EXPECT_EQ(prompter.Ask([&](QWidget*) { ran = true; return 1; }, -3), -3);
    EXPECT_FALSE(ran);
}

}  // namespace
