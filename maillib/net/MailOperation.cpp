#include "MailOperation.h"

#include "ErrorPolicy.h"
#include "platform/Dispatch.h"

namespace tarnwick::maillib {

MailOperation::MailOperation(QPointer<QObject> guard)
    : m_guard(std::move(guard))
    , m_hasGuard(!m_guard.isNull())
{
}

void MailOperation::cancel()
{
    m_cancelled = true;
    fail(mailError(ErrorCode::Cancelled));
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_cancelHook;
    }
    if (hook)
        hook();
}

bool MailOperation::claim()
{
    return !m_finished.exchange(true);
}

void MailOperation::post(std::function<void()> task) const
{
    if (m_hasGuard)
        platform::DispatchQueue::main().async(m_guard, std::move(task));
    else
        platform::DispatchQueue::main().async(std::move(task));
}

void MailOperation::setFailure(std::function<void(Error)> deliver)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(deliver);
}

void MailOperation::setCancelHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_cancelHook = std::move(hook);
}

void MailOperation::fail(Error error)
{
    if (!claim())
        return;
    std::function<void(Error)> deliver;
    {
        std::lock_guard lock(m_mutex);
        deliver = m_failure;
    }
    if (deliver)
        deliver(std::move(error));
}

} // namespace tarnwick::maillib
