#include "platform/ThreadPriority.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

// Weighs about a tenth of a default thread when both want the same processor.
constexpr int kBackgroundNice = 10;

// A sixth of the turn the scheduler gives by default on eight cores: the woken main thread
// then takes a processor from a program that has had its short turn, within a millisecond
// where it waited several, and a long stint of its own is merely cut into more turns.
constexpr std::uint64_t kShortTurnNs = 500'000;

thread_local bool t_background = false;

// Starts threads for background threads: the system lets a thread lower its own priority
// but not raise it back, and a new thread takes its starter's. Its own thread is started by
// an interactive thread (the first to turn background, just before it does).
class Launcher {
public:
    static Launcher &instance()
    {
        // Never destroyed: its detached thread waits on its members until the process ends.
        static Launcher *launcher = new Launcher;
        return *launcher;
    }

    std::thread start(std::function<void()> body)
    {
        std::packaged_task<std::thread()> task(
            [body = std::move(body)]() mutable { return std::thread(std::move(body)); });
        std::future<std::thread> started = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return started.get();
    }

private:
    Launcher()
    {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run()
    {
        pthread_setname_np(pthread_self(), "thread launcher");
        for (;;) {
            std::packaged_task<std::thread()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<std::thread()>> m_tasks;
};

int niceOfThisThread()
{
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// The kernel's own structure, which the C library does not declare.
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

// Both at once: a new thread takes its starter's turn as well as its nice value.
void schedule(int nice, std::uint64_t turnNs)
{
    SchedulingAttributes attributes;
    attributes.nice = nice;
    attributes.runtime = turnNs;
    // Kernels without turns of a thread's own choosing ignore it, or refuse; the thread then
    // keeps the default turn.
    if (syscall(SYS_sched_setattr, 0, &attributes, 0) != 0 && nice != niceOfThisThread())
        setpriority(PRIO_PROCESS, id_t(gettid()), nice);
}

} // namespace

void setCurrentThreadRole(ThreadRole role, const QString &name)
{
    if (!name.isEmpty()) {
        const QByteArray bytes = name.toUtf8().left(15);
        pthread_setname_np(pthread_self(), bytes.constData());
    }
    if (t_background)
        return;
    switch (role) {
    case ThreadRole::UserInteractive:
        schedule(niceOfThisThread(), kShortTurnNs);
        return;
    case ThreadRole::Interactive:
        // The default turn, should the starter have asked for short ones.
        schedule(niceOfThisThread(), 0);
        return;
    case ThreadRole::Background:
        break;
    }
    // Made while this thread may still start an interactive one.
    Launcher::instance();
    t_background = true;
    // A nice value rather than the idle policy: an idle thread yields to every other program
    // too, and one holding a lock the main thread waits for would hold it that much longer.
    schedule(std::max(kBackgroundNice, niceOfThisThread()), 0);
}

std::thread startThread(std::function<void()> body)
{
    if (!t_background)
        return std::thread(std::move(body));
    return Launcher::instance().start(std::move(body));
}

} // namespace tarnwick::platform
