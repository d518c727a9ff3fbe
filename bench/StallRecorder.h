#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace tarnwick::bench {

// A 10 ms timer on the main thread that keeps the longest gap between its ticks and every
// late tick. With TARNWICK_STALL_LOG set to a file name, the late ticks are written there on
// stop(), one a line: the monotonic clock at the late tick (ns), the gap (ms), and the main
// thread's id on the first line, so that a profile taken with `perf record -k mono` can be
// cut to the windows in which the main thread did not answer (bench/stall_windows.py).
class StallRecorder final : public QObject {
public:
    explicit StallRecorder(qint64 lateMs = 16, QObject *parent = nullptr);
    void start();
    void stop();
    qint64 worstGapMs() const { return m_worstNs / 1000000; }
    // Milliseconds from start() to the end of the worst gap.
    qint64 worstAtMs() const { return (m_worstAtNs - m_startNs) / 1000000; }
    int lateTicks() const { return int(m_late.size()); }

private:
    struct Late {
        std::int64_t atNs;
        std::int64_t gapNs;
    };
    void tick();

    QTimer m_timer;
    std::int64_t m_lateNs;
    std::int64_t m_startNs = 0;
    std::int64_t m_lastNs = 0;
    std::int64_t m_worstNs = 0;
    std::int64_t m_worstAtNs = 0;
    std::vector<Late> m_late;
};

} // namespace tarnwick::bench
