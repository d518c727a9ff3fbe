#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::platform {

// Guards one context's layers. Reads share it and writes (a change, a push, a fold, a save's
// swap) hold it alone, so reads of different threads never wait for each other, only for a
// write. Both kinds nest on one thread, and a write may read; a thread that reads must never
// ask to write the same lock (it would wait for itself: that aborts). A waiting write lets
// new reads in ahead of it for a moment, then holds them back until it has had its turn, so
// that a stream of reads cannot starve it nor a write keep a read waiting for longer than
// the reads already in. Usable with std::lock_guard, std::lock and std::shared_lock.
class LayerLock {
public:
    LayerLock() = default;
    LayerLock(const LayerLock &) = delete;
    LayerLock &operator=(const LayerLock &) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    // Fails only for a write that holds it or has waited past its lead.
    bool try_lock_shared();
    void unlock_shared();

    // Reads blocked behind a write right now; any thread, as a hint.
    int readersWaiting() const { return m_readersWaiting.load(std::memory_order_relaxed); }

private:
    bool readersHeldBack(std::chrono::steady_clock::time_point now) const;
    void forgetShared();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;        // threads in a shared hold of their own
    int m_waitingWriters = 0; // under m_mutex
    std::chrono::steady_clock::time_point m_writerWaitingSince;
    // The writing thread and its nesting: read without m_mutex only by a thread asking
    // whether it is the writer, which only it can have made true.
    std::atomic<std::thread::id> m_writer{};
    int m_writeDepth = 0;
    std::atomic<int> m_readersWaiting{0};
};

} // namespace tarnwick::platform
