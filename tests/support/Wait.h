// Condition waits for tests: pump the Qt event loop until a predicate holds or a deadline passes.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// Processes events until pred() is true or timeoutMs elapse; returns pred()'s final value.
// Waits inside the event loop (no busy spin): each round blocks until an event or 5 ms pass.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

} // namespace testsupport
