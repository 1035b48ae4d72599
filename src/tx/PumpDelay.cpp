// PumpDelay: a wait inside the event loop.
#include "tx/PumpDelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace tx {

void PumpDelay(int ms)
{
    if (!QCoreApplication::instance()) {
        // No event loop to keep running (a command-line tool): a plain sleep.
        if (ms > 0)
            QThread::msleep(ulong(ms));
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (ms <= 0)
        return;
    // A timer event wakes the blocking wait at the deadline; it is armed again when it fired
    // early (timers may round), so the loop never blocks with nothing left to wake it.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const qint64 left = qint64(ms) - clock.elapsed();
        if (left <= 0)
            break;
        if (!wake.isActive())
            wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace tx
