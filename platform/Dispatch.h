#pragma once

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tarnwick::platform {

using Task = std::function<void()>;

enum class QueuePriority { Background, Low, Default, High };

class QueueCore;

// A queue held weakly, for completions that may outlive it: work posted after the queue is
// gone is dropped. Copyable; any thread.
class WeakQueue {
public:
    WeakQueue() = default;
    // False when the work was dropped.
    bool async(Task task) const;
    bool isCurrent() const;

private:
    friend class DispatchQueue;
    std::weak_ptr<QueueCore> m_core;
};

// A place where work runs: the main (Qt GUI) thread, a private serial queue, or one of
// the shared concurrent queues. Every operation is safe from any thread. Work never runs
// inside the call that submits it, except sync() on the queue the caller is already on.
class DispatchQueue {
public:
    virtual ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    // The Qt main thread; work submitted before QCoreApplication exists is dropped with a warning.
    static DispatchQueue &main();
    // Shared concurrent queues; work submitted to one may run in parallel with itself. The
    // threads of the Background queue (short steps of the store) and of the Low one (long
    // work such as parsing fetched mail) give way to the main thread (see ThreadRole).
    static DispatchQueue &global(QueuePriority priority = QueuePriority::Default);
    // The queue whose work the calling thread is running, or null.
    static DispatchQueue *current();

    void async(Task task) const;
    // Runs the task only if `guard` still exists when its turn comes; the check is made on
    // this queue, so guard objects must live on it (QObjects of the main thread on main()).
    void async(QPointer<QObject> guard, Task task) const;
    // Runs the task `delay` from now, on this queue; work of a queue that is gone is dropped.
    void after(std::chrono::milliseconds delay, Task task) const;
    // Runs the task on this queue and waits for it; inline when already on this queue.
    // Never call sync() on a queue that may be waiting for the caller's own queue.
    void sync(Task task) const;

    bool isCurrent() const;
    QString label() const;
    WeakQueue weak() const;

protected:
    explicit DispatchQueue(std::shared_ptr<QueueCore> core);
    std::shared_ptr<QueueCore> m_core;
};

// A private queue that runs its work one item at a time, in submission order, on a thread
// of its own. Its thread has no Qt event loop: use no timers or socket notifiers in its work.
// Destruction runs the work already submitted (not delayed work), then joins the thread; it
// must not happen on the queue itself. A Background queue's thread gives way to the main
// thread (see ThreadRole).
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(const QString &label, QueuePriority priority = QueuePriority::Default);
    ~SerialQueue() override;
};

// One-time initialisation that is safe under concurrent first calls.
template<class F>
void dispatchOnce(std::once_flag &flag, F &&f)
{
    std::call_once(flag, std::forward<F>(f));
}

// Runs `work` on the main queue once, `seconds` from now. Callable from any thread.
void delay(double seconds, Task work);

} // namespace tarnwick::platform
