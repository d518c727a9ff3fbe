#include "bench/StallRecorder.h"

#include <QAbstractEventDispatcher>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::bench {

namespace {

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Time the main thread has spent in its event loop's poll(), summed, and the longest a poll
// that woke for its timeout alone came back after that timeout since the last tick. Only the
// main thread's loop polls through timedPoll, so neither needs a lock.
std::int64_t polledNs = 0;
std::int64_t oversleptNs = 0;

gint timedPoll(GPollFD *fds, guint count, gint timeout)
{
    const std::int64_t before = monotonicNs();
    const gint ready = g_poll(fds, count, timeout);
    const std::int64_t slept = monotonicNs() - before;
    polledNs += slept;
    if (ready == 0 && timeout >= 0)
        oversleptNs = std::max(oversleptNs, slept - std::int64_t(timeout) * 1000000);
    return ready;
}

bool glibLoop()
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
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

StallRecorder::~StallRecorder()
{
    stop();
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

// "<ns on a processor> <ns waiting for one> <timeslices>" for the calling thread, kept by the
// scheduler; read with one pread so that a tick costs a few microseconds.
StallRecorder::Scheduled StallRecorder::scheduledNow() const
{
    Scheduled scheduled;
    char text[96];
    const ssize_t got = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
    if (got <= 0)
        return scheduled;
    text[got] = '\0';
    long long run = 0;
    long long wait = 0;
    if (std::sscanf(text, "%lld %lld", &run, &wait) == 2) {
        scheduled.runNs = run;
        scheduled.waitNs = wait;
    }
    return scheduled;
}

void StallRecorder::start()
{
    if (m_schedstat < 0)
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    m_pollTimed = glibLoop();
    if (m_pollTimed)
        g_main_context_set_poll_func(g_main_context_default(), timedPoll);
    m_startNs = m_lastNs = monotonicNs();
    m_lastScheduled = scheduledNow();
    m_lastPolledNs = polledNs;
    oversleptNs = 0;
    m_worstNs = 0;
    m_worstGapOversleptNs = 0;
    m_worstGapBusyNs = 0;
    m_worstBusyNs = 0;
    m_late.clear();
    m_timer.start();
}

void StallRecorder::tick()
{
    const std::int64_t now = monotonicNs();
    const Scheduled scheduled = scheduledNow();
    const std::int64_t gap = now - m_lastNs;
    const std::int64_t busy = gap - (polledNs - m_lastPolledNs);
    const std::int64_t run = scheduled.runNs - m_lastScheduled.runNs;
    const std::int64_t wait = scheduled.waitNs - m_lastScheduled.waitNs;
    m_lastNs = now;
    m_lastScheduled = scheduled;
    m_lastPolledNs = polledNs;
    const std::int64_t overslept = oversleptNs;
    oversleptNs = 0;
    if (gap > m_worstNs) {
        m_worstNs = gap;
        m_worstAtNs = now;
        m_worstGapBusyNs = busy;
        m_worstGapOversleptNs = overslept;
    }
    if (busy > m_worstBusyNs)
        m_worstBusyNs = busy;
    if (gap > m_lateNs)
        m_late.push_back({now, gap, busy, run, wait, overslept});
}

void StallRecorder::stop()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    if (m_pollTimed)
        g_main_context_set_poll_func(g_main_context_default(), nullptr);
    const char *path = std::getenv("TARNWICK_STALL_LOG");
    if (!path || !*path)
        return;
    FILE *out = std::fopen(path, "w");
    if (!out)
        return;
    std::fprintf(out, "tid %d\n", int(gettid()));
    // Gap, its busy part, of that the time on a processor and waiting for one, and the most a
    // poll inside it overslept its timeout (ms).
    for (const Late &late : m_late)
        std::fprintf(out, "%lld %.3f %.3f %.3f %.3f %.3f\n", static_cast<long long>(late.atNs),
                     late.gapNs / 1e6, late.busyNs / 1e6, late.runNs / 1e6, late.waitNs / 1e6,
                     late.oversleptNs / 1e6);
    std::fclose(out);
}

} // namespace tarnwick::bench
