#pragma once
// Helpers for tests that drive windows on the offscreen platform.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace kw::test {

// Runs the event loop until pred holds or timeoutMs passes; returns pred(). The
// default is generous: a busy machine may keep the loop from running for seconds,
// and a wait that ends early costs nothing.
inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void pump(int ms)
{
    waitUntil([] { return false; }, ms);
}

}  // namespace kw::test
