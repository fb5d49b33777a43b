#pragma once
// Waiting in Qt tests without blocking the window thread's events.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace testsupport {

// Runs the event loop until cond() holds or `ms` have passed; true if it held.
inline bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for `ms`.
inline void pump(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace testsupport
