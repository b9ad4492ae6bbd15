// The pause of the start-up sequence keeps events flowing and never eats an
// exit request.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "pump_wait.h"

namespace {

TEST(PumpWaitTest, DispatchesEventsForTheWholePause) {
    int fired = 0;
    QTimer::singleShot(10, [&] { ++fired; });
    QTimer::singleShot(40, [&] { ++fired; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(PumpWait(80));
    EXPECT_GT(clock.elapsed(), 80);
    EXPECT_EQ(fired, 2);
}

// An exit requested during a pause inside the main loop ends the pause, and
// every pause after it, at once with false, and then the main loop with its
// code.
TEST(PumpWaitTest, ExitDuringThePauseStillEndsTheMainLoop) {
    const std::function<void()> requests[] = {[] { QCoreApplication::exit(7); }, [] { QCoreApplication::quit(); }};
    const int codes[] = {7, 0};
    for (int i = 0; i < 2; ++i) {
        bool after_pause = false, first = true, second = true;
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(20, requests[i]);
            first = PumpWait(300);
            second = PumpWait(60000);
            after_pause = true;
        });
        EXPECT_EQ(QApplication::exec(), codes[i]) << i;
        EXPECT_TRUE(after_pause) << i;
        EXPECT_FALSE(first) << i;
        EXPECT_FALSE(second) << i;
    }
}

}  // namespace
