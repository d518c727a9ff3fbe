#include "platform/objectstore/LayerLock.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace tarnwick::platform {

namespace {

// How long new reads may still come in ahead of a waiting write: about what a fold's chunk
// takes, so that a read arriving meanwhile is not made to wait for one.
constexpr std::chrono::microseconds kReaderLead{2000};

struct SharedHold {
    const LayerLock *lock;
    int depth;
    // Whether the outermost hold counts among the lock's readers; not when it was taken
    // inside the same thread's write.
    bool counted;
};

// A thread holds a few of these at once (one per context of a chain).
thread_local std::vector<SharedHold> t_shared;

SharedHold *heldShared(const LayerLock *lock)
{
    for (SharedHold &hold : t_shared) {
        if (hold.lock == lock)
            return &hold;
    }
    return nullptr;
}

} // namespace

bool LayerLock::readersHeldBack(std::chrono::steady_clock::time_point now) const
{
    return m_waitingWriters > 0 && now - m_writerWaitingSince >= kReaderLead;
}

void LayerLock::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_writer.load(std::memory_order_relaxed) == self) {
        ++m_writeDepth;
        return;
    }
    if (heldShared(this))
        qFatal("object store: a thread that reads a context's changes asked to change them");
    std::unique_lock guard(m_mutex);
    if (m_waitingWriters++ == 0)
        m_writerWaitingSince = std::chrono::steady_clock::now();
    m_changed.wait(guard, [this] {
        return m_readers == 0 && m_writer.load(std::memory_order_relaxed) == std::thread::id();
    });
    if (--m_waitingWriters > 0)
        m_writerWaitingSince = std::chrono::steady_clock::now();
    m_writer.store(self, std::memory_order_relaxed);
    m_writeDepth = 1;
}

bool LayerLock::try_lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (m_writer.load(std::memory_order_relaxed) == self) {
        ++m_writeDepth;
        return true;
    }
    if (heldShared(this))
        return false;
    std::lock_guard guard(m_mutex);
    if (m_readers > 0 || m_writer.load(std::memory_order_relaxed) != std::thread::id())
        return false;
    m_writer.store(self, std::memory_order_relaxed);
    m_writeDepth = 1;
    return true;
}

void LayerLock::unlock()
{
    if (--m_writeDepth > 0)
        return;
    std::lock_guard guard(m_mutex);
    // A read begun inside the write and still going on becomes a read of its own.
    if (SharedHold *hold = heldShared(this); hold && !hold->counted) {
        hold->counted = true;
        ++m_readers;
    }
    m_writer.store(std::thread::id(), std::memory_order_relaxed);
    m_changed.notify_all();
}

void LayerLock::lock_shared()
{
    if (SharedHold *hold = heldShared(this)) {
        ++hold->depth;
        return;
    }
    if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        t_shared.push_back({this, 1, false});
        return;
    }
    std::unique_lock guard(m_mutex);
    const auto admitted = [this] {
        return m_writer.load(std::memory_order_relaxed) == std::thread::id() &&
               !readersHeldBack(std::chrono::steady_clock::now());
    };
    if (!admitted()) {
        m_readersWaiting.fetch_add(1, std::memory_order_relaxed);
        // Woken when the write ends; a write still waiting is seen again within its lead.
        while (!admitted())
            m_changed.wait_for(guard, kReaderLead);
        m_readersWaiting.fetch_sub(1, std::memory_order_relaxed);
    }
    ++m_readers;
    t_shared.push_back({this, 1, true});
}

bool LayerLock::try_lock_shared()
{
    if (SharedHold *hold = heldShared(this)) {
        ++hold->depth;
        return true;
    }
    if (m_writer.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        t_shared.push_back({this, 1, false});
        return true;
    }
    std::lock_guard guard(m_mutex);
    if (m_writer.load(std::memory_order_relaxed) != std::thread::id() ||
        readersHeldBack(std::chrono::steady_clock::now()))
        return false;
    ++m_readers;
    t_shared.push_back({this, 1, true});
    return true;
}

void LayerLock::unlock_shared()
{
    SharedHold *hold = heldShared(this);
    if (!hold || --hold->depth > 0)
        return;
    const bool counted = hold->counted;
    forgetShared();
    if (!counted)
        return;
    std::lock_guard guard(m_mutex);
    if (--m_readers == 0)
        m_changed.notify_all();
}

void LayerLock::forgetShared()
{
    auto it = std::find_if(t_shared.begin(), t_shared.end(),
                           [this](const SharedHold &hold) { return hold.lock == this; });
    if (it != t_shared.end()) {
        *it = t_shared.back();
        t_shared.pop_back();
    }
}

} // namespace tarnwick::platform
