// The main window with a scripted application behind it: pages, layout,
// placement, the start-up timers and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <functional>
#include <memory>

#include "config.h"
#include "main_dlg.h"
#include "main_dlg_host.h"
#include "modal_driver.h"
#include "test_support.h"

namespace {

using testsupport::control;
using testsupport::ModalDriver;

// Counts each call from the window; during_startup and on_load let a test act in the middle of the
// sequence, and startup_result picks its outcome.
struct FakeHost : MainDlgHost {
    bool RunStartupSequence() override {
        ++startups;
        if (during_startup) during_startup();
        return startup_result;
    }
    void LoadKeyPage() override {
        ++loads;
        if (on_load) on_load();
    }
    void Shutdown() override { ++shutdowns; }
    bool startup_result = true;
    std::function<void()> during_startup;
    std::function<void()> on_load;
    int startups = 0, loads = 0, shutdowns = 0;
};

// The primary screen's available area, the rectangle that saved placements are measured from.
QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

class MainDlgTest : public ::testing::Test {
protected:
    // A window with four empty pages named after their index.
    std::unique_ptr<CMainDlg> make_window() {
        // The pages are created new for each window; the callback records whether the key page is
        // shown alone.
        auto window = std::make_unique<CMainDlg>(host_);
        for (int i = 0; i < 4; ++i) {
            pages_[i] = new QWidget;
            pages_[i]->setObjectName(QString("page%1").arg(i));
        }
        window->SetPages(pages_[0], [this](bool alone) { keys_alone_ = alone; }, pages_[1], pages_[2], pages_[3]);
        return window;
    }
    // ASSERT_ here fails only this helper; the test goes on.
    void set(const char* key, const char* value) { ASSERT_TRUE(IniWrite("Settings", key, value)); }
    std::string get(const char* key) { return ReadSetting("Settings", key); }
    // Writes the five placement values: state, then left, top, right and bottom.
    void set_frame(int status, int left, int top, int right, int bottom) {
        IniWriteInt("Settings", "FrameStatus", status);
        IniWriteInt("Settings", "FrameLeft", left);
        IniWriteInt("Settings", "FrameTop", top);
        IniWriteInt("Settings", "FrameRight", right);
        IniWriteInt("Settings", "FrameBottom", bottom);
    }

    testsupport::TestAppDir app_{testsupport::Engine::Fake, false};
    FakeHost host_;
    QWidget* pages_[4] = {};
    bool keys_alone_ = false;
};

TEST_F(MainDlgTest, PageSwitchingAndTitles) {
    auto window = make_window();
    EXPECT_EQ(window->property("uiId").toInt(), 102);
    auto* list = control<QListWidget>(window.get(), 1031);
    ASSERT_EQ(list->count(), 4);
    const char* names[] = {"密钥管理", "签名验证", "文件加解密", "文本加解密"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list->item(i)->text(), names[i]);
    window->show();

    // Nothing is stored yet, so the window starts on page 0.
    EXPECT_EQ(window->CurrentPage(), 0);
    EXPECT_EQ(window->windowTitle(), "Pellucor2.3 - 密钥管理");
    EXPECT_TRUE(keys_alone_);
    for (int page : {2, 1, 3, 0}) {
        list->setCurrentRow(page);  // as a click does
        EXPECT_EQ(window->CurrentPage(), page);
        EXPECT_EQ(window->windowTitle(), QString("Pellucor2.3 - ") + names[page]);
        EXPECT_EQ(keys_alone_, page == 0);
        // The key page is always visible; each other page is visible only while chosen.
        EXPECT_TRUE(pages_[0]->isVisible());
        for (int other = 1; other < 4; ++other) EXPECT_EQ(pages_[other]->isVisible(), other == page) << page;
    }
    // ShowPage moves the list's selection too.
    window->ShowPage(2);
    EXPECT_EQ(list->currentRow(), 2);
    window->ShowPage(4);  // no such page
    EXPECT_EQ(window->CurrentPage(), 2);
}

TEST_F(MainDlgTest, KeyPageAloneOrAboveTheChosenPage) {
    auto window = make_window();
    window->resize(1000, 700);
    window->show();
    auto* area = control<QSplitter>(window.get(), 1003);
    ASSERT_GT(area->height(), 400);
    // On page 0 the key page fills the splitter alone.
    EXPECT_EQ(pages_[0]->geometry(), area->rect());

    for (int page : {1, 3}) {
        window->ShowPage(page);
        // The key page gets 0.382 of the height, cut to a whole number; with a height of 600 it is
        // 229, and the chosen page starts at 232, three pixels lower, with a height of 368.
        const int key_height = static_cast<int>(area->height() * 0.382);
        EXPECT_EQ(pages_[0]->geometry(), QRect(0, 0, area->width(), key_height)) << page;
        EXPECT_EQ(pages_[page]->geometry(), QRect(0, key_height + 3, area->width(), area->height() - key_height - 3))
            << page;
    }
    // Kept after a size change.
    window->resize(900, 500);
    // Lets the splitter lay out its new size before the heights are checked.
    QApplication::processEvents();
    const int key_height = static_cast<int>(area->height() * 0.382);
    EXPECT_EQ(pages_[0]->height(), key_height);
    EXPECT_EQ(pages_[3]->geometry().top(), key_height + 3);
    window->ShowPage(0);
    EXPECT_EQ(pages_[0]->geometry(), area->rect());
}

TEST_F(MainDlgTest, StartsOnTheSavedPageAndSavesThePageShown) {
    set("AskLogOut", "1");
    struct Case {
        const char* stored;
        int start;
    };
    // "2" is used; "7", "-1" and "x" fall back to 0.
    for (const Case& c : {Case{"2", 2}, Case{"7", 0}, Case{"-1", 0}, Case{"x", 0}}) {
        set("CurPageIndex", c.stored);
        {
            auto window = make_window();
            EXPECT_EQ(window->CurrentPage(), c.start) << c.stored;
            EXPECT_TRUE(window->close());
        }
        // Closing writes the page shown, so a bad stored value is replaced by the one used.
        EXPECT_EQ(get("CurPageIndex"), std::to_string(c.start)) << c.stored;
    }
    set("CurPageIndex", "7");
    auto window = make_window();
    window->ShowPage(3);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(get("CurPageIndex"), "3");
}

TEST_F(MainDlgTest, PlacementRestoredAndSaved) {
    set("AskLogOut", "1");
    const QRect avail = Available();
    set_frame(1, 100, 50, 700, 450);
    auto window = make_window();
    // The saved values are offsets into the available area, and right minus left is the width: 100
    // to 700 gives 600.
    EXPECT_EQ(window->geometry(), QRect(avail.left() + 100, avail.top() + 50, 600, 400));
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    window->show();
    window->setGeometry(avail.left() + 30, avail.top() + 40, 760, 480);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(get("FrameStatus"), "1");
    EXPECT_EQ(get("FrameLeft"), "30");
    EXPECT_EQ(get("FrameTop"), "40");
    // Right and bottom are saved as left plus width and top plus height: 30 + 760 = 790, 40 + 480
    // = 520.
    EXPECT_EQ(get("FrameRight"), "790");
    EXPECT_EQ(get("FrameBottom"), "520");

    set_frame(3, 10, 10, 610, 410);
    // State 3 restores the window maximized.
    EXPECT_TRUE(make_window()->windowState() & Qt::WindowMaximized);
}

TEST_F(MainDlgTest, PlacementKeptOnTheScreen) {
    const QRect avail = Available();
    set_frame(1, 5000, 4000, 5600, 4400);
    auto window = make_window();
    // A rectangle past the right and bottom edges is moved back so 32 pixels stay on the screen.
    EXPECT_EQ(window->geometry(), QRect(avail.right() + 1 - 32, avail.bottom() + 1 - 32, 600, 400));
    set_frame(1, -3000, -2000, -2400, -1600);
    window = make_window();
    // Past the left and top edges, the window's right and bottom end 31 pixels inside the area,
    // again leaving 32 visible.
    EXPECT_EQ(window->geometry().right(), avail.left() + 32 - 1);
    EXPECT_EQ(window->geometry().bottom(), avail.top() + 32 - 1);
}

TEST_F(MainDlgTest, SavePositionOffNeitherRestoresNorSaves) {
    set("AskLogOut", "1");
    set("SavePosition", "0");
    set_frame(1, 100, 50, 700, 450);
    auto window = make_window();
    // With SavePosition off the stored frame is ignored and the window keeps its own size.
    EXPECT_EQ(window->size(), QSize(1200, 720));  // the window's own size
    window->ShowPage(1);
    window->show();
    window->setGeometry(Available().left() + 30, Available().top() + 40, 640, 480);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(get("FrameLeft"), "100");
    EXPECT_EQ(get("FrameRight"), "700");
    // The frame is not written, but the page shown still is.
    EXPECT_EQ(get("CurPageIndex"), "1");
    // One -1 among the values: nothing restored either.
    set("SavePosition", "1");
    // A -1 in any frame value also keeps the stored frame from being used.
    set_frame(1, 100, -1, 700, 450);
    EXPECT_EQ(make_window()->size(), QSize(1200, 720));
}

TEST_F(MainDlgTest, ClosingAsksUnlessSwitchedOff) {
    auto window = make_window();
    window->show();
    set("CurPageIndex", "2");
    set("FrameLeft", "123");
    {
        ModalDriver driver({[](QWidget* w) {
            EXPECT_EQ(w->property("uiId").toInt(), 230);
            control<QPushButton>(w, 2)->click();  // 取消
        }});
        // Cancel makes close() return false.
        EXPECT_FALSE(window->close());
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(host_.shutdowns, 0);
    // A cancelled close calls no Shutdown and writes no settings.
    EXPECT_EQ(get("CurPageIndex"), "2");
    EXPECT_EQ(get("FrameLeft"), "123");
    {
        ModalDriver driver({[](QWidget* w) { control<QPushButton>(w, 1)->click(); }});  // 退出
        EXPECT_TRUE(window->close());
    }
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(host_.shutdowns, 1);
    // The window was still on page 0, so that is what closing saves.
    EXPECT_EQ(get("CurPageIndex"), "0");
    // 退出 without the tick writes "0", so the question comes again next time.
    EXPECT_EQ(get("AskLogOut"), "0");

    // Switched off: no question; a second close shuts down nothing more.
    set("AskLogOut", "1");
    auto quiet = make_window();
    quiet->show();
    {
        ModalDriver driver({});
        EXPECT_TRUE(quiet->close());
        quiet->show();
        EXPECT_TRUE(quiet->close());
    }
    // The second window's first close adds one Shutdown; closing it again adds none.
    EXPECT_EQ(host_.shutdowns, 2);
}

TEST_F(MainDlgTest, KeysOfThePageList) {
    auto window = make_window();
    window->show();
    auto* list = control<QListWidget>(window.get(), 1031);
    struct Press {
        int key;
        int page;
    };
    // Down stops at 3 and Up at 0; Home, End, PageUp and PageDown go to the ends of the four rows.
    const Press presses[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Down, 3},
                             {Qt::Key_Up, 2},   {Qt::Key_Home, 0}, {Qt::Key_Up, 0},   {Qt::Key_End, 3},
                             {Qt::Key_PageUp, 0}, {Qt::Key_PageDown, 3}};
    for (const Press& p : presses) {
        QKeyEvent press(QEvent::KeyPress, p.key, Qt::NoModifier);
        QApplication::sendEvent(list, &press);
        EXPECT_EQ(window->CurrentPage(), p.page) << p.key;
        EXPECT_EQ(list->currentRow(), p.page) << p.key;
    }
}

TEST_F(MainDlgTest, EnterAndEscapeDoNotClose) {
    auto window = make_window();
    window->show();
    // An empty script fails if any dialog opens.
    ModalDriver driver({});
    for (QWidget* target : {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(pages_[0]),
                            static_cast<QWidget*>(control<QListWidget>(window.get(), 1031))}) {
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
        }
    }
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(host_.shutdowns, 0);
}

TEST_F(MainDlgTest, StartupTimersInOrder) {
    auto window = make_window();
    host_.on_load = [] { QCoreApplication::exit(5); };
    // The loop runs the start-up timers: the start-up sequence, then the key page load, whose
    // exit(5) ends it; 5 coming back shows that order.
    EXPECT_EQ(QApplication::exec(), 5);
    EXPECT_EQ(host_.startups, 1);
    EXPECT_EQ(host_.loads, 1);
    EXPECT_EQ(host_.shutdowns, 0);
}

TEST_F(MainDlgTest, FailedStartupQuitsWithCodeZeroWithoutLoading) {
    set("AskLogOut", "0");
    // A failed start-up must end the loop with 0 without ever loading the key page.
    host_.startup_result = false;
    auto window = make_window();
    window->show();
    // A question would hang exec(): none may come.
    ModalDriver driver({});
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(host_.startups, 1);
    EXPECT_EQ(host_.loads, 0);
    EXPECT_EQ(host_.shutdowns, 0);
}

TEST_F(MainDlgTest, NoClosingWhileTheStartupSequenceRuns) {
    set("AskLogOut", "1");
    auto window = make_window();
    window->show();
    bool closed = true;
    // A close request made from inside the start-up sequence.
    host_.during_startup = [&] { closed = window->close(); };
    host_.on_load = [] { QCoreApplication::exit(0); };
    QApplication::exec();
    // That close was refused and called no Shutdown.
    EXPECT_FALSE(closed);
    EXPECT_EQ(host_.shutdowns, 0);
    // Once the sequence is over, closing works and calls Shutdown once.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(host_.shutdowns, 1);
}

}  // namespace
