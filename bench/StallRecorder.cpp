#include "bench/StallRecorder.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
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

// The main thread's stacks, recorded by the signal handler into storage made before any
// signal: it may neither allocate nor lock.
constexpr int kFrames = 48;
constexpr int kSamples = 4096;
struct Sample {
    std::int64_t atNs;
    int depth;
    void *frames[kFrames];
};
Sample samples[kSamples];
std::atomic<int> sampleCount{0};
// The time the handler held the main thread: the recorder's own cost, left out of the gaps.
std::atomic<std::int64_t> samplingNs{0};
const int kSampleSignal = SIGRTMIN + 4;

void recordStack(int)
{
    const int saved = errno;
    const std::int64_t from = monotonicNs();
    const int at = sampleCount.fetch_add(1, std::memory_order_relaxed);
    if (at < kSamples) {
        samples[at].depth = backtrace(samples[at].frames, kFrames);
        samples[at].atNs = monotonicNs();
    }
    samplingNs.fetch_add(monotonicNs() - from, std::memory_order_relaxed);
    errno = saved;
}

// "function (file:line)" for each address, through addr2line on the object that holds it.
QHash<void *, QString> symbolize(const QList<void *> &addresses)
{
    QMap<QString, QList<std::pair<void *, quintptr>>> byObject;
    QHash<void *, QString> names;
    for (void *address : addresses) {
        Dl_info info{};
        // A return address: the call is the byte before it.
        const auto at = reinterpret_cast<quintptr>(address) - 1;
        if (!dladdr(reinterpret_cast<void *>(at), &info) || !info.dli_fname) {
            names.insert(address, QStringLiteral("?"));
            continue;
        }
        byObject[QString::fromLocal8Bit(info.dli_fname)].append(
            {address, at - reinterpret_cast<quintptr>(info.dli_fbase)});
    }
    for (auto it = byObject.cbegin(); it != byObject.cend(); ++it) {
        QStringList arguments{QStringLiteral("-C"), QStringLiteral("-f"), QStringLiteral("-e"),
                              it.key()};
        for (const auto &[address, offset] : it.value())
            arguments << QStringLiteral("0x") + QString::number(offset, 16);
        QProcess tool;
        tool.start(QStringLiteral("addr2line"), arguments);
        tool.waitForFinished(60000);
        const QStringList lines =
            QString::fromLocal8Bit(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
        const QString object = it.key().section(QLatin1Char('/'), -1);
        for (qsizetype i = 0; i < it.value().size(); ++i) {
            QString function = 2 * i < lines.size() ? lines.at(2 * i) : QString();
            const QString place = 2 * i + 1 < lines.size()
                                      ? lines.at(2 * i + 1).section(QLatin1Char('/'), -1)
                                      : QString();
            if (function.isEmpty() || function == QLatin1String("??"))
                function = object;
            if (function.size() > 110)
                function = function.left(107) + QStringLiteral("...");
            names.insert(it.value().at(i).first,
                         place.startsWith(QLatin1String("??"))
                             ? function
                             : QStringLiteral("%1 (%2)").arg(function, place));
        }
    }
    return names;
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
    stopWatching();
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
    m_lastSamplingNs = samplingNs.load();
    oversleptNs = 0;
    m_worstNs = 0;
    m_worstGapOversleptNs = 0;
    m_worstGapBusyNs = 0;
    m_worstGapRunNs = 0;
    m_worstGapWaitNs = 0;
    m_worstBusyNs = 0;
    m_late.clear();
    m_worstFromNs = 0;
    m_timer.start();
    stopWatching();
    sampleCount = 0;
    // Loads the unwinder now: the handler must not be the first to call it.
    void *warm[4];
    backtrace(warm, 4);
    struct sigaction action {};
    action.sa_handler = recordStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kSampleSignal, &action, nullptr);
    m_lastTickNs = m_lastNs;
    m_watching = true;
    m_watchdog = std::thread([this, main = pthread_self()] {
        pthread_setname_np(pthread_self(), "stall watchdog");
        std::int64_t sampledNs = 0;
        while (m_watching.load()) {
            const timespec pause{0, 2000000};
            nanosleep(&pause, nullptr);
            const std::int64_t now = monotonicNs();
            if (now - m_lastTickNs.load() > m_lateNs && now - sampledNs >= m_lateNs / 2) {
                sampledNs = now;
                pthread_kill(main, kSampleSignal);
            }
        }
    });
}

void StallRecorder::stopWatching()
{
    if (!m_watchdog.joinable())
        return;
    m_watching = false;
    m_watchdog.join();
    signal(kSampleSignal, SIG_IGN);
}

void StallRecorder::tick()
{
    const std::int64_t now = monotonicNs();
    const Scheduled scheduled = scheduledNow();
    const std::int64_t sampled = samplingNs.load(std::memory_order_relaxed);
    const std::int64_t held = sampled - m_lastSamplingNs;
    m_lastSamplingNs = sampled;
    const std::int64_t gap = now - m_lastNs - held;
    const std::int64_t busy = gap - (polledNs - m_lastPolledNs);
    const std::int64_t run =
        std::max<std::int64_t>(0, scheduled.runNs - m_lastScheduled.runNs - held);
    const std::int64_t wait = scheduled.waitNs - m_lastScheduled.waitNs;
    m_lastNs = now;
    m_lastTickNs = now;
    m_lastScheduled = scheduled;
    m_lastPolledNs = polledNs;
    const std::int64_t overslept = oversleptNs;
    oversleptNs = 0;
    if (gap > m_worstNs) {
        m_worstNs = gap;
        m_worstAtNs = now;
        m_worstFromNs = now - gap;
        m_worstGapBusyNs = busy;
        m_worstGapOversleptNs = overslept;
        m_worstGapRunNs = run;
        m_worstGapWaitNs = wait;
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
    stopWatching();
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
    // Then each stack sampled: "stack <clock at the sample (ns)>", a frame a line.
    const int count = std::min(sampleCount.load(), kSamples);
    QList<void *> addresses;
    for (int i = 0; i < count; ++i)
        addresses.append(
            QList<void *>(samples[i].frames + 2, samples[i].frames + samples[i].depth));
    const QHash<void *, QString> names = symbolize(addresses);
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "stack %lld\n", static_cast<long long>(samples[i].atNs));
        for (int f = 2; f < samples[i].depth; ++f)
            std::fprintf(out, "  %s\n", qPrintable(names.value(samples[i].frames[f])));
    }
    std::fclose(out);
}

QStringList StallRecorder::worstGapStacks(int frames) const
{
    // The handler's own frame and the signal's return trampoline come first.
    constexpr int kSkipped = 2;
    const int count = std::min(sampleCount.load(), kSamples);
    QList<int> inGap;
    QList<void *> addresses;
    for (int i = 0; i < count; ++i) {
        if (samples[i].atNs < m_worstFromNs || samples[i].atNs > m_worstAtNs)
            continue;
        inGap.append(i);
        for (int f = kSkipped; f < std::min(samples[i].depth, kSkipped + frames); ++f)
            addresses.append(samples[i].frames[f]);
    }
    const QHash<void *, QString> names = symbolize(addresses);
    QMap<QString, int> stacks;
    for (int i : inGap) {
        QStringList stack;
        for (int f = kSkipped; f < std::min(samples[i].depth, kSkipped + frames); ++f)
            stack.append(names.value(samples[i].frames[f]));
        ++stacks[stack.join(QStringLiteral("\n      "))];
    }
    QStringList out;
    for (auto it = stacks.cbegin(); it != stacks.cend(); ++it)
        out.append(QStringLiteral("%1 sample(s):\n      %2").arg(it.value()).arg(it.key()));
    return out;
}

} // namespace tarnwick::bench
