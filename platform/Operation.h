#pragma once

#include "platform/Dispatch.h"
#include "platform/Error.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnwick::platform {

// Where a completion goes: the queue the caller names and, when given, the caller's guard
// object, checked on that queue (so it must live there). Work posted after the queue is gone
// is dropped, since whoever waited on that queue is gone too. Copyable, any thread.
class ReplyTo {
public:
    // The main thread, unguarded.
    ReplyTo();
    explicit ReplyTo(const DispatchQueue &queue, QPointer<QObject> guard = {});
    static ReplyTo main(QPointer<QObject> guard = {})
    {
        return ReplyTo(DispatchQueue::main(), guard);
    }

    // Never runs `task` inside this call, even from the reply queue itself.
    void post(Task task) const;
    bool isCurrent() const;

private:
    WeakQueue m_queue;
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};

// The error a cancelled operation completes with when its owner names none.
Error cancelledError();

// The handle of one asynchronous operation. Its completion runs exactly once, posted to the
// reply queue and never inside the call that started it: with the result, with the error
// that stopped it, or with the cancellation error after cancel(). Safe from any thread.
class Operation {
public:
    explicit Operation(ReplyTo reply, Error cancelled = cancelledError());
    virtual ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // Any thread. A waiting operation never runs; a running one is told to stop where it
    // can (through the cancel hook) and its late result is dropped.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return m_finished.load(); }

    // For the code that carries the work out: claims the single completion; false when it
    // was already delivered.
    bool claim();
    // Posts `task` to the reply queue (guarded).
    void post(Task task) const;
    // What a failure delivers, and what cancel() must also do.
    void setFailure(std::function<void(Error)> deliver);
    void setCancelHook(std::function<void()> hook);
    // Claims the completion and delivers `error` through the failure path.
    void fail(Error error);
    const std::atomic<bool> &cancelledFlag() const { return m_cancelled; }

private:
    ReplyTo m_reply;
    Error m_cancelledError;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;
    std::function<void(Error)> m_failure;
    std::function<void()> m_cancelHook;
};

using OperationRef = std::shared_ptr<Operation>;

// A completion that runs at most once, posted to its reply queue: copies share the one claim,
// so every path of an operation may hold it and the first to answer wins. Calling an empty
// one does nothing. Any thread.
template<class... Args>
class Once {
public:
    Once() = default;
    Once(ReplyTo reply, std::function<void(Args...)> done)
        : m_state(std::make_shared<State>(std::move(reply), std::move(done)))
    {
    }

    // True when this call delivered (posted) the completion.
    bool operator()(Args... args) const
    {
        if (!m_state || m_state->claimed.exchange(true))
            return false;
        m_state->reply.post([state = m_state, ... values = std::move(args)]() mutable {
            if (state->done)
                std::exchange(state->done, nullptr)(std::move(values)...);
        });
        return true;
    }
    bool isDone() const { return m_state && m_state->claimed.load(); }
    explicit operator bool() const { return bool(m_state); }

private:
    struct State {
        State(ReplyTo r, std::function<void(Args...)> d)
            : reply(std::move(r))
            , done(std::move(d))
        {
        }
        ReplyTo reply;
        std::function<void(Args...)> done;
        std::atomic<bool> claimed{false};
    };
    std::shared_ptr<State> m_state;
};

} // namespace tarnwick::platform
