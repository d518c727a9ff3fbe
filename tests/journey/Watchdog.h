#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace tarnwick::test {

// Ends the process with a message naming the phase when the main thread stops turning its event
// loop for `limit`: a frozen application then fails its test at once (and an instrumented
// build prints every thread's stack) instead of waiting for the test runner's time-out. The
// main thread beats from a timer, which also runs while a test waits for a condition.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_limit(limit)
        , m_main(pthread_self())
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_beats; });
        m_timer.start();
        m_thread = std::thread([this] { watch(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // What the journey is doing, for the message (main thread).
    void setPhase(const std::string &phase)
    {
        std::lock_guard lock(m_mutex);
        m_phase = phase;
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        unsigned seen = m_beats;
        auto last = std::chrono::steady_clock::now();
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; })) {
            const unsigned now = m_beats;
            if (now != seen) {
                seen = now;
                last = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - last < m_limit)
                continue;
            std::fprintf(stderr,
                         "journey: the main thread has not returned to its event loop for %lld "
                         "s, during: %s\n",
                         static_cast<long long>(m_limit.count()), m_phase.c_str());
            std::fflush(stderr);
            // Raised on the main thread, so that the report shows where it is stuck.
            pthread_kill(m_main, SIGABRT);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::abort();
        }
    }

    std::chrono::seconds m_limit;
    pthread_t m_main;
    QTimer m_timer;
    std::atomic<unsigned> m_beats{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_phase;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tarnwick::test
