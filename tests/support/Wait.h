#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>

namespace tarnwick::test {

// How long a window test waits for its window to become active (ms). Activation passes through
// the display server, which a full parallel test run keeps busy for seconds at a time.
inline constexpr int kWindowActivation = 20000;

// Processes main-thread events until `done` answers true or the deadline passes; answers
// whether `done` came true. Tests wait on conditions, never on a number of event-loop turns.
inline bool waitUntil(const std::function<bool()> &done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

} // namespace tarnwick::test
