#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

// Ends the process with a message naming the phase when the main thread stops turning its event
// loop for `limit`: a frozen application then fails its test at once (and an instrumented
// build prints every thread's stack) instead of waiting for the test runner's time-out. The
// main thread beats from a timer, which also runs while a test waits for a condition.
// A crash while it watches is named too (the phase holds a random walk's seed and step), before
// the signal's own ending runs: a crash inside the web engine leaves no other trace of where
// the journey was.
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
        crashPhase()[0] = '\0';
        struct sigaction action = {};
        action.sa_sigaction = &Watchdog::reportCrash;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
            sigaction(kCrashSignals[i], &action, &previousActions()[i]);
    }
    ~Watchdog()
    {
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
            sigaction(kCrashSignals[i], &previousActions()[i], nullptr);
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
        const std::size_t length = std::min(phase.size(), kCrashPhaseSize - 1);
        phase.copy(crashPhase(), length);
        crashPhase()[length] = '\0';
    }

private:
    static constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    static constexpr std::size_t kCrashPhaseSize = 512;

    // Read from a signal handler: a plain buffer, written only on the main thread.
    static char *crashPhase()
    {
        static char phase[kCrashPhaseSize];
        return phase;
    }

    static struct sigaction *previousActions()
    {
        static struct sigaction previous[std::size(kCrashSignals)];
        return previous;
    }

    static void reportCrash(int signal, siginfo_t *info, void *)
    {
        static const char head[] = "\njourney: crashed during: ";
        (void)!write(STDERR_FILENO, head, sizeof head - 1);
        (void)!write(STDERR_FILENO, crashPhase(), std::strlen(crashPhase()));
        (void)!write(STDERR_FILENO, "\n", 1);
        // The handler that was there before (the default, or the sanitizer's) takes over: a
        // fault happens again when this returns, a signal sent by someone is sent again.
        for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
            if (kCrashSignals[i] == signal)
                sigaction(signal, &previousActions()[i], nullptr);
        }
        if (info->si_code <= 0)
            raise(signal);
    }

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
