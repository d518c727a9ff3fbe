#include "bench/StallRecorder.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace tarnwick::bench {

namespace {

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

StallRecorder::StallRecorder(qint64 lateMs, QObject *parent)
    : QObject(parent)
    , m_lateNs(lateMs * 1000000)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_late.reserve(4096);
}

void StallRecorder::start()
{
    m_startNs = m_lastNs = monotonicNs();
    m_worstNs = 0;
    m_late.clear();
    m_timer.start();
}

void StallRecorder::tick()
{
    const std::int64_t now = monotonicNs();
    const std::int64_t gap = now - m_lastNs;
    m_lastNs = now;
    if (gap > m_worstNs) {
        m_worstNs = gap;
        m_worstAtNs = now;
    }
    if (gap > m_lateNs)
        m_late.push_back({now, gap});
}

void StallRecorder::stop()
{
    m_timer.stop();
    const char *path = std::getenv("TARNWICK_STALL_LOG");
    if (!path || !*path)
        return;
    FILE *out = std::fopen(path, "w");
    if (!out)
        return;
    std::fprintf(out, "tid %d\n", int(gettid()));
    for (const Late &late : m_late)
        std::fprintf(out, "%lld %.3f\n", static_cast<long long>(late.atNs), late.gapNs / 1e6);
    std::fclose(out);
}

} // namespace tarnwick::bench
