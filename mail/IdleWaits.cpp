#include "mail/IdleWaits.h"

#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Message.h"

#include <vector>

namespace tarnwick {

namespace {

// The highest UID stored for the folder (local form) of the account, leaving out messages
// whose move is still running; -1 when there is none. Blocks until the queued context
// answers.
qint64 highestStoredUid(const IdleWaits::Context &queued, const QString &localPath,
                        const QString &address)
{
    if (!queued)
        return -1;
    qint64 answer = -1;
    queued->performAndWait([&] {
        using platform::Predicate;
        const Predicate where =
            Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal, localPath) &&
            Predicate::compare(QStringLiteral("folder.account.address"), Predicate::Op::Equal,
                               address) &&
            !Predicate::compare(QStringLiteral("moved"), Predicate::Op::Like,
                                QStringLiteral("YES"));
        const auto found = queued->fetch(platform::FetchRequest(
            Message::entityName(), where, {{QStringLiteral("uid"), false}}, 1));
        if (found && !found.value().isEmpty()) {
            if (const auto *message = dynamic_cast<const Message *>(found.value().first()))
                answer = message->uid();
        }
    });
    return answer;
}

} // namespace

// One IDLE request, from the capability check to the wake-up.
struct IdleWaits::Request {
    std::weak_ptr<IdleWaits> waits;
    std::weak_ptr<maillib::ImapSession> session;
    Context queued;
    QString accountKey;
    QString address;
    QString localPath;
    QString serverPath;
    WakeUp wakeUp;
    quint64 id = 0;
    std::uint32_t lastKnownUid = 0;
};

IdleWaits::~IdleWaits()
{
    std::vector<maillib::MailOperationRef> running;
    {
        std::lock_guard lock(m_mutex);
        for (auto &[key, wait] : m_waits) {
            if (wait.operation)
                running.push_back(wait.operation);
        }
        m_waits.clear();
    }
    for (const auto &operation : running)
        operation->cancel();
}

IdleWaits::Wait *IdleWaits::currentWait(const Request &request)
{
    const auto found = m_waits.find(request.accountKey);
    return found != m_waits.end() && found->second.id == request.id ? &found->second : nullptr;
}

void IdleWaits::endWait(const Request &request)
{
    std::lock_guard lock(m_mutex);
    if (currentWait(request))
        m_waits.erase(request.accountKey);
}

void IdleWaits::idleEnded(const std::shared_ptr<const Request> &request, Status error)
{
    const auto waits = request->waits.lock();
    if (!waits)
        return;
    {
        std::lock_guard lock(waits->m_mutex);
        if (!waits->currentWait(*request))
            return; // replaced by a newer request, which owns the wake-up now
        waits->m_waits.erase(request->accountKey);
    }
    request->wakeUp(error);
}

void IdleWaits::startIdle(const std::shared_ptr<const Request> &request)
{
    const auto waits = request->waits.lock();
    if (!waits)
        return;
    std::lock_guard lock(waits->m_mutex);
    Wait *wait = waits->currentWait(*request);
    if (!wait)
        return;
    const auto session = request->session.lock();
    if (!session) {
        waits->m_waits.erase(request->accountKey);
        return;
    }
    // Started under the lock so that a replacing request finds the operation to cancel;
    // the session never calls back synchronously.
    wait->operation = session->idle(request->serverPath, request->lastKnownUid, {},
                                    [request](Result<maillib::IdleEnd> result) {
                                        // An IDLE that ran for its longest time (RFC 2177 asks for
                                        // renewal within 29 minutes) also wakes the caller:
                                        // renewing it here would miss mail that arrives between
                                        // DONE and the next IDLE, while the caller's sync catches
                                        // it and arms a new wait.
                                        if (!result.ok() && isFailure(result.error()))
                                            idleEnded(request, result.error());
                                        else
                                            idleEnded(request, std::nullopt);
                                    });
}

void IdleWaits::capabilityAnswered(const std::shared_ptr<Request> &request, bool hasIdle)
{
    const auto waits = request->waits.lock();
    if (!waits)
        return;
    {
        std::lock_guard lock(waits->m_mutex);
        if (!waits->currentWait(*request))
            return;
    }
    if (!hasIdle) {
        waits->endWait(*request);
        return;
    }
    platform::DispatchQueue::global(platform::QueuePriority::Default).async([request] {
        // Nothing stored (-1) becomes 4294967295, above every UID: the wait then starts
        // without looking for mail that arrived before it.
        request->lastKnownUid = static_cast<std::uint32_t>(
            highestStoredUid(request->queued, request->localPath, request->address));
        startIdle(request);
    });
}

void IdleWaits::beginIdling(const Session &session, const Account &account,
                            const QString &folderPath, const Context &queued, WakeUp whenNeedsSync)
{
    if (folderPath.isEmpty() || !session)
        return;
    auto request = std::make_shared<Request>();
    request->serverPath = EmailUtilities::encodedForServerFolderPath(folderPath, account);
    if (request->serverPath.isEmpty())
        return;
    request->waits = weak_from_this();
    request->session = session;
    request->queued = queued;
    request->address = account.address();
    request->accountKey = request->address.toLower();
    request->localPath = folderPath;
    request->wakeUp = std::move(whenNeedsSync);
    if (!request->wakeUp)
        request->wakeUp = [](Status) {};

    maillib::MailOperationRef replaced;
    {
        std::lock_guard lock(m_mutex);
        request->id = ++m_lastId;
        Wait &wait = m_waits[request->accountKey];
        replaced = std::move(wait.operation);
        wait = Wait{request->id, nullptr};
        wait.operation = session->capability({}, [request](Result<maillib::Capabilities> answer) {
            capabilityAnswered(request,
                               answer.ok() && answer.value().has(maillib::Capability::Idle));
        });
    }
    // Its completion finds the wait replaced and is dropped; a running IDLE ends at once,
    // freeing the one connection for the new request.
    if (replaced)
        replaced->cancel();
}

bool IdleWaits::isIdlingInAccount(const QString &address) const
{
    std::lock_guard lock(m_mutex);
    return m_waits.count(address.toLower()) > 0;
}

} // namespace tarnwick
