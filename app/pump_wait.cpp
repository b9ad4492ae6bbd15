#include "pump_wait.h"

#include <QEventLoop>
#include <QTimer>

void PumpWait(int ms) {
    // QCoreApplication::exit() tells every running loop to leave, the main
    // loop included, so the request is not lost in this nested one.
    QEventLoop loop;
    QTimer::singleShot(ms + 1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
