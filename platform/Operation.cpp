/*
 * Carries completions to the queue that waits for them and lets just one outcome of an operation
 * win. A result, fail() and cancel() compete through claim().
 */
#include "platform/Operation.h"

namespace tarnwick::platform {

ReplyTo::ReplyTo()
    : ReplyTo(DispatchQueue::main())
{
}

ReplyTo::ReplyTo(const DispatchQueue &queue, QPointer<QObject> guard)
    : m_queue(queue.weak())
    , m_guard(std::move(guard))
    , m_guarded(!m_guard.isNull())
{
}

void ReplyTo::post(Task task) const
{
    if (m_guarded) {
        m_queue.async([guard = m_guard, task = std::move(task)] {
            // Checked when the task runs, as the guard may go while the task is queued.
            if (guard)
                task();
        });
        return;
    }
    m_queue.async(std::move(task));
}

bool ReplyTo::isCurrent() const
{
    return m_queue.isCurrent();
}

Error cancelledError()
{
    return Error{QStringLiteral("Operation"), 1, QStringLiteral("The operation was cancelled")};
}

Operation::Operation(ReplyTo reply, Error cancelled)
    : m_reply(std::move(reply))
    , m_cancelledError(std::move(cancelled))
{
}

Operation::~Operation() = default;

void Operation::cancel()
{
    m_cancelled = true;
    fail(m_cancelledError);
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_cancelHook;
    }
    // Runs outside the lock, so the hook may call back into this operation, and runs even if the
    // completion was already claimed.
    if (hook)
        hook();
}

bool Operation::claim()
{
    return !m_finished.exchange(true);
}

void Operation::post(Task task) const
{
    m_reply.post(std::move(task));
}

void Operation::setFailure(std::function<void(Error)> deliver)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(deliver);
}

void Operation::setCancelHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_cancelHook = std::move(hook);
}

void Operation::fail(Error error)
{
    if (!claim())
        return;
    std::function<void(Error)> deliver;
    {
        std::lock_guard lock(m_mutex);
        deliver = m_failure;
    }
    // Called on the failing thread, not posted by fail() itself.
    if (deliver)
        deliver(std::move(error));
}

} // namespace tarnwick::platform
