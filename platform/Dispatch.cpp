#include "Dispatch.h"

#include "platform/ThreadPriority.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace tarnwick::platform {

// What a queue does with work; shared so that delayed work can outlive a serial queue
// without running on it.
class QueueCore {
public:
    explicit QueueCore(QString label)
        : label(std::move(label))
    {
    }
    virtual ~QueueCore() = default;
    // False when the work was dropped (a stopped queue, or no application for the main queue).
    virtual bool enqueue(Task task) = 0;
    virtual bool isCurrent() const = 0;

    const QString label;
    DispatchQueue *owner = nullptr;
};

namespace {

thread_local QueueCore *t_currentCore = nullptr;

class CurrentCoreScope {
public:
    explicit CurrentCoreScope(QueueCore *core)
        : m_saved(t_currentCore)
    {
        t_currentCore = core;
    }
    ~CurrentCoreScope() { t_currentCore = m_saved; }

private:
    QueueCore *m_saved;
};

class MainCore final : public QueueCore {
public:
    MainCore()
        : QueueCore(QStringLiteral("main"))
    {
    }

    // The work itself travels through our own locked FIFO; Qt's event queue only carries a
    // wake-up per item. That keeps the hand-over visible to ThreadSanitizer (Debian's Qt is
    // not instrumented) and keeps FIFO order even when work runs a nested event loop.
    bool enqueue(Task task) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            qWarning("main queue: work submitted without a QCoreApplication was dropped");
            return false;
        }
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        QMetaObject::invokeMethod(
            app, [this] { runNext(); }, Qt::QueuedConnection);
        return true;
    }

    bool isCurrent() const override
    {
        QCoreApplication *app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }

private:
    void runNext()
    {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        CurrentCoreScope scope(this);
        task();
    }

    std::mutex m_mutex;
    std::deque<Task> m_tasks;
};

// Worker threads that take work from one FIFO; used for both the serial queues (one thread)
// and the global queues (several).
class ThreadedCore final : public QueueCore {
public:
    ThreadedCore(QString label, int threads, ThreadRole role)
        : QueueCore(std::move(label))
    {
        for (int i = 0; i < threads; ++i)
            m_threads.push_back(startThread([this, role] {
                setCurrentThreadRole(role, this->label);
                run();
            }));
    }

    ~ThreadedCore() override { shutdown(); }

    bool enqueue(Task task) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return false;
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return true;
    }

    bool isCurrent() const override { return t_currentCore == this; }

    // Lets the work already queued run, then joins every thread.
    void shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads) {
            Q_ASSERT_X(t.get_id() != std::this_thread::get_id(), "SerialQueue",
                       "a queue cannot be destroyed by its own work");
            t.join();
        }
    }

private:
    void run()
    {
        CurrentCoreScope scope(this);
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// One thread that holds delayed work until it is due and then hands it to its queue.
class DelayScheduler {
public:
    static DelayScheduler &instance()
    {
        // Never destroyed: its detached thread waits on its members until the process ends.
        static DelayScheduler *scheduler = new DelayScheduler;
        return *scheduler;
    }

    void schedule(std::chrono::steady_clock::time_point due, std::weak_ptr<QueueCore> core,
                  Task task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_entries.emplace(due, Entry{std::move(core), std::move(task)});
        }
        m_wake.notify_one();
    }

private:
    struct Entry {
        std::weak_ptr<QueueCore> core;
        Task task;
    };

    DelayScheduler()
    {
        startThread([this] { run(); }).detach();
    }

    // Work delayed past the end of main() is simply never run.
    [[noreturn]] void run()
    {
        setCurrentThreadRole(ThreadRole::Interactive, QStringLiteral("delayed work"));
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_entries.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto first = m_entries.begin();
            if (m_wake.wait_until(lock, first->first) == std::cv_status::no_timeout)
                continue;
            auto now = std::chrono::steady_clock::now();
            std::vector<Entry> due;
            while (!m_entries.empty() && m_entries.begin()->first <= now) {
                due.push_back(std::move(m_entries.begin()->second));
                m_entries.erase(m_entries.begin());
            }
            lock.unlock();
            for (Entry &entry : due) {
                if (std::shared_ptr<QueueCore> core = entry.core.lock())
                    core->enqueue(std::move(entry.task));
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, Entry> m_entries;
};

class StaticQueue final : public DispatchQueue {
public:
    explicit StaticQueue(std::shared_ptr<QueueCore> core)
        : DispatchQueue(std::move(core))
    {
    }
};

ThreadRole roleOf(QueuePriority priority)
{
    // The background queue carries the sync's storing, the low one its long work (parsing
    // fetched mail): neither may keep the main thread waiting for a processor. Low work ahead
    // of the store's queues, which give way too, would hold up the saves it feeds.
    return priority == QueuePriority::Background || priority == QueuePriority::Low
               ? ThreadRole::Background
               : ThreadRole::Interactive;
}

int globalThreadCount(QueuePriority priority)
{
    const int cores = std::max(2, QThread::idealThreadCount());
    return priority == QueuePriority::Background ? std::max(1, cores / 2) : cores;
}

const char *globalLabel(QueuePriority priority)
{
    switch (priority) {
    case QueuePriority::Background:
        return "global.background";
    case QueuePriority::Low:
        return "global.low";
    case QueuePriority::High:
        return "global.high";
    case QueuePriority::Default:
        break;
    }
    return "global.default";
}

} // namespace

DispatchQueue::DispatchQueue(std::shared_ptr<QueueCore> core)
    : m_core(std::move(core))
{
    m_core->owner = this;
}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue &DispatchQueue::main()
{
    // Never destroyed, like the global queues: work still running on other threads while
    // static destructors run may post to it.
    static StaticQueue *queue = new StaticQueue(std::make_shared<MainCore>());
    return *queue;
}

DispatchQueue &DispatchQueue::global(QueuePriority priority)
{
    // Never destroyed: work may still be queued on them while static destructors run.
    static StaticQueue *queues[4] = {};
    static std::once_flag flags[4];
    const int index = static_cast<int>(priority);
    std::call_once(flags[index], [&] {
        queues[index] = new StaticQueue(
            std::make_shared<ThreadedCore>(QString::fromLatin1(globalLabel(priority)),
                                           globalThreadCount(priority), roleOf(priority)));
    });
    return *queues[index];
}

DispatchQueue *DispatchQueue::current()
{
    if (t_currentCore)
        return t_currentCore->owner;
    DispatchQueue &mainQueue = main();
    return mainQueue.isCurrent() ? &mainQueue : nullptr;
}

void DispatchQueue::async(Task task) const
{
    m_core->enqueue(std::move(task));
}

void DispatchQueue::async(QPointer<QObject> guard, Task task) const
{
    m_core->enqueue([guard = std::move(guard), task = std::move(task)] {
        if (guard)
            task();
    });
}

void DispatchQueue::after(std::chrono::milliseconds delay, Task task) const
{
    DelayScheduler::instance().schedule(std::chrono::steady_clock::now() + delay, m_core,
                                        std::move(task));
}

void DispatchQueue::sync(Task task) const
{
    if (m_core->isCurrent()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    const bool queued = m_core->enqueue([&] {
        task();
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    if (!queued)
        return;
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}

bool DispatchQueue::isCurrent() const
{
    return m_core->isCurrent();
}

QString DispatchQueue::label() const
{
    return m_core->label;
}

WeakQueue DispatchQueue::weak() const
{
    WeakQueue weak;
    weak.m_core = m_core;
    return weak;
}

bool WeakQueue::async(Task task) const
{
    const std::shared_ptr<QueueCore> core = m_core.lock();
    return core && core->enqueue(std::move(task));
}

bool WeakQueue::isCurrent() const
{
    const std::shared_ptr<QueueCore> core = m_core.lock();
    return core && core->isCurrent();
}

SerialQueue::SerialQueue(const QString &label, QueuePriority priority)
    : DispatchQueue(std::make_shared<ThreadedCore>(label, 1, roleOf(priority)))
{
}

SerialQueue::~SerialQueue()
{
    static_cast<ThreadedCore *>(m_core.get())->shutdown();
    m_core->owner = nullptr;
}

void delay(double seconds, Task work)
{
    const double clamped = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    DispatchQueue::main().after(
        std::chrono::milliseconds(static_cast<long long>(std::llround(clamped * 1000.0))),
        std::move(work));
}

} // namespace tarnwick::platform
