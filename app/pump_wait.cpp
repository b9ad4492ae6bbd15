#include "pump_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

bool PumpWait(int ms) {
    // QCoreApplication::exit() tells every running loop to leave, the main
    // loop included, so the request is not lost in this nested one. Once
    // asked, every new loop leaves at once: a pause that ends before its
    // timer tells the application is ending.
    QEventLoop loop;
    bool elapsed = false;
    QTimer::singleShot(ms + 1, Qt::PreciseTimer, &loop, [&] {
        elapsed = true;
        loop.quit();
    });
    loop.exec();
    return elapsed;
}

void PumpPainting() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
