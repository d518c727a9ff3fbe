#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace tarnwick::bench {

// A 10 ms timer on the main thread that keeps the longest gap between its ticks and every
// late tick. With TARNWICK_STALL_LOG set to a file name, the late ticks are written there on
// stop(), one a line after the main thread's id: the monotonic clock at the late tick (ns), then
// the gap, its busy part, the thread's time on a processor and waiting for one inside it, and
// how far a poll() in it overslept (ms). A profile taken with `perf record -k mono` can so be
// cut to the windows in which the main thread did not answer (bench/stall_windows.py).
//
// A gap is long either because the main thread was busy (running, waiting for a processor, or
// blocked on a lock) or because its event loop slept in poll() past its timer. Only the first
// keeps the user waiting: input wakes a sleeping event loop at once, whatever its timers do. So
// under GLib's event loop (Qt's own on Linux) the time spent in poll() is timed as well, and a
// gap's busy part is the rest of it.
//
// Where the main thread was in a gap: while it runs, a watchdog thread interrupts the main
// thread with a signal once a tick is `lateMs` overdue (and every `lateMs` / 2 after, while the
// gap lasts) and the handler records its stack, so that a gap shows the code that ran or the
// lock or wait it sat in. The time the handler takes is the recorder's own and is left out of
// the gap and its parts. One recorder runs at a time; start() and stop() on the main thread.
class StallRecorder final : public QObject {
public:
    explicit StallRecorder(qint64 lateMs = 16, QObject *parent = nullptr);
    ~StallRecorder() override;
    void start();
    void stop();
    qint64 worstGapMs() const { return m_worstNs / 1000000; }
    // Milliseconds from start() to the end of the worst gap.
    qint64 worstAtMs() const { return (m_worstAtNs - m_startNs) / 1000000; }
    // The most of one gap the main thread spent outside the event loop's poll(); -1 where the
    // poll cannot be timed.
    double worstBusyMs() const { return m_pollTimed ? m_worstBusyNs / 1e6 : -1.0; }
    // How much of the worst gap was busy, in the same way.
    double worstGapBusyMs() const { return m_pollTimed ? m_worstGapBusyNs / 1e6 : -1.0; }
    // Of the worst gap, the main thread's time on a processor and waiting for one (-1 where the
    // kernel does not tell): what is busy beyond both, it sat blocked.
    double worstGapRunMs() const { return m_schedstat >= 0 ? m_worstGapRunNs / 1e6 : -1.0; }
    double worstGapWaitMs() const { return m_schedstat >= 0 ? m_worstGapWaitNs / 1e6 : -1.0; }
    // The most a poll() inside the worst gap that woke for its timeout alone came back late.
    double worstGapOversleptMs() const { return m_pollTimed ? m_worstGapOversleptNs / 1e6 : -1.0; }
    int lateTicks() const { return int(m_late.size()); }
    // The main thread's stacks sampled in the worst gap, innermost frame first, each with the
    // number of samples that showed it; after stop(). Resolved through addr2line.
    QStringList worstGapStacks(int frames = 14) const;

private:
    struct Late {
        std::int64_t atNs;
        std::int64_t gapNs;
        std::int64_t busyNs;
        std::int64_t runNs;
        std::int64_t waitNs;
        std::int64_t oversleptNs;
    };
    struct Scheduled {
        std::int64_t runNs = 0;
        std::int64_t waitNs = 0;
    };
    Scheduled scheduledNow() const;
    void tick();
    void watch();
    void stopWatching();

    QTimer m_timer;
    int m_schedstat = -1;
    bool m_pollTimed = false;
    std::int64_t m_lateNs;
    std::int64_t m_startNs = 0;
    std::int64_t m_lastNs = 0;
    Scheduled m_lastScheduled;
    std::int64_t m_lastPolledNs = 0;
    std::int64_t m_lastSamplingNs = 0;
    std::int64_t m_worstNs = 0;
    std::int64_t m_worstAtNs = 0;
    std::int64_t m_worstGapBusyNs = 0;
    std::int64_t m_worstGapOversleptNs = 0;
    std::int64_t m_worstGapRunNs = 0;
    std::int64_t m_worstGapWaitNs = 0;
    std::int64_t m_worstBusyNs = 0;
    std::vector<Late> m_late;
    // Written by tick(), read by the watchdog.
    std::atomic<std::int64_t> m_lastTickNs{0};
    std::atomic<bool> m_watching{false};
    std::thread m_watchdog;
    std::int64_t m_worstFromNs = 0; // where the worst gap began
};

} // namespace tarnwick::bench
