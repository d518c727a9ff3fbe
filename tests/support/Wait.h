#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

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

// Serves main-thread events until `done` answers true or the timeout passes, waiting in the
// event loop's own poll as the application does: where a bench times the main thread's stalls,
// the sleeps between the turns of waitUntil would count as the main thread's. `done` is asked
// every `check`. Answers whether it came true.
inline bool serveUntil(const std::function<bool()> &done,
                       std::chrono::milliseconds timeout = std::chrono::minutes(10),
                       std::chrono::milliseconds check = std::chrono::milliseconds(1))
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start(check);
    loop.exec();
    return done();
}

} // namespace tarnwick::test
