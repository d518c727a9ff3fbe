#include "IMAPService.h"

#include "mail/BodyBatches.h"
#include "mail/BodyFetch.h"
#include "mail/MailSessionProvider.h"
#include "mail/NewMailFetch.h"
#include "mail/ServerFolders.h"
#include "mail/ServerMoves.h"
#include "mail/ServerSearch.h"
#include "mail/UidReconciliation.h"
#include "maillib/mime/MessageHeader.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "rules/TWOrderedDictionary.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Message.h"

#include <QSet>

#include <map>
#include <mutex>

namespace tarnwick {

namespace {

// A session compared by identity. The table must not keep a dropped session (and its
// connections) alive, and a new session at a reused address must not inherit an entry, so
// the key is the session's control block, held weakly.
struct SessionIdentity {
    std::weak_ptr<maillib::ImapSession> session;

    bool operator==(const SessionIdentity &other) const
    {
        return !session.owner_before(other.session) && !other.session.owner_before(session);
    }
};

// The highest UID stored for the folder (local form) of the account, leaving out messages
// whose move is still running; -1 when there is none. Blocks until the queued context
// answers.
qint64 highestStoredUid(const DataStoreService::Context &queued, const QString &localPath,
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

struct IMAPService::State {
    struct IdleWait {
        quint64 id = 0;
        // The capability request or the IDLE that currently stands for the wait.
        maillib::MailOperationRef operation;
    };

    mutable std::mutex mutex;
    TWOrderedDictionary<SessionIdentity, QString> currentlySyncingFolderForSession;
    // A set: a body pass holds thousands of keys and releases them a batch at a time.
    QSet<QString> currentlyGettingContentsForMessages;
    // By lower-cased account address; an entry lives from the request until its wake-up.
    std::map<QString, IdleWait> idleWaits;
    quint64 lastIdleId = 0;
};

namespace {

// One IDLE request, from the capability check to the wake-up.
struct IdleRequest {
    std::weak_ptr<IMAPService::State> state;
    std::weak_ptr<maillib::ImapSession> session;
    DataStoreService::Context queued;
    QString accountKey;
    QString address;
    QString localPath;
    QString serverPath;
    IMAPService::WakeUp wakeUp;
    quint64 id = 0;
    std::uint32_t lastKnownUid = 0;
};
using IdleRequestRef = std::shared_ptr<const IdleRequest>;

// Under the state's lock.
IMAPService::State::IdleWait *currentWait(IMAPService::State &state, const IdleRequest &request)
{
    const auto found = state.idleWaits.find(request.accountKey);
    return found != state.idleWaits.end() && found->second.id == request.id ? &found->second
                                                                            : nullptr;
}

void endWait(IMAPService::State &state, const IdleRequest &request)
{
    std::lock_guard lock(state.mutex);
    if (currentWait(state, request))
        state.idleWaits.erase(request.accountKey);
}

void idleEnded(const IdleRequestRef &request, const Result<maillib::IdleEnd> &result)
{
    const auto state = request->state.lock();
    if (!state)
        return;
    {
        std::lock_guard lock(state->mutex);
        if (!currentWait(*state, *request))
            return; // replaced by a newer request, which owns the wake-up now
        state->idleWaits.erase(request->accountKey);
    }
    // An IDLE that ran for its longest time (RFC 2177 asks for renewal within 29 minutes)
    // also wakes the caller: renewing it here would miss mail that arrives between DONE and
    // the next IDLE, while the caller's sync catches it and arms a new wait.
    if (!result.ok() && isFailure(result.error()))
        request->wakeUp(result.error());
    else
        request->wakeUp(std::nullopt);
}

void startIdle(const IdleRequestRef &request)
{
    const auto state = request->state.lock();
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    IMAPService::State::IdleWait *wait = currentWait(*state, *request);
    if (!wait)
        return;
    const auto session = request->session.lock();
    if (!session) {
        state->idleWaits.erase(request->accountKey);
        return;
    }
    // Started under the lock so that a replacing request finds the operation to cancel;
    // the session never calls back synchronously.
    wait->operation =
        session->idle(request->serverPath, request->lastKnownUid, {},
                      [request](Result<maillib::IdleEnd> result) { idleEnded(request, result); });
}

void capabilityAnswered(const std::shared_ptr<IdleRequest> &request,
                        const Result<maillib::Capabilities> &answer)
{
    const auto state = request->state.lock();
    if (!state)
        return;
    {
        std::lock_guard lock(state->mutex);
        if (!currentWait(*state, *request))
            return;
    }
    if (!answer.ok() || !answer.value().has(maillib::Capability::Idle)) {
        endWait(*state, *request);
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

} // namespace

IMAPService::IMAPService(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
}

IMAPService::~IMAPService()
{
    std::vector<maillib::MailOperationRef> running;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto &[key, wait] : m_state->idleWaits) {
            if (wait.operation)
                running.push_back(wait.operation);
        }
        m_state->idleWaits.clear();
    }
    for (const auto &operation : running)
        operation->cancel();
}

void IMAPService::setDataStoreService(DataStoreService *service)
{
    m_dataStoreService = service;
}

DataStoreService *IMAPService::dataStoreService() const
{
    return m_dataStoreService;
}

void IMAPService::setAccountService(MailSessionProvider *service)
{
    m_accountService = service;
}

MailSessionProvider *IMAPService::accountService() const
{
    return m_accountService;
}

void IMAPService::beginIdling(const Session &session, const Account &account,
                              const QString &folderPath, WakeUp whenNeedsSync)
{
    if (folderPath.isEmpty() || !session)
        return;
    auto request = std::make_shared<IdleRequest>();
    request->serverPath = EmailUtilities::encodedForServerFolderPath(folderPath, account);
    if (request->serverPath.isEmpty())
        return;
    request->state = m_state;
    request->session = session;
    request->queued = m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext()
                                         : DataStoreService::Context();
    request->address = account.address();
    request->accountKey = request->address.toLower();
    request->localPath = folderPath;
    request->wakeUp = std::move(whenNeedsSync);
    if (!request->wakeUp)
        request->wakeUp = [](Status) {};

    maillib::MailOperationRef replaced;
    {
        std::lock_guard lock(m_state->mutex);
        request->id = ++m_state->lastIdleId;
        State::IdleWait &wait = m_state->idleWaits[request->accountKey];
        replaced = std::move(wait.operation);
        wait = State::IdleWait{request->id, nullptr};
        wait.operation = session->capability({}, [request](Result<maillib::Capabilities> answer) {
            capabilityAnswered(request, answer);
        });
    }
    // Its completion finds the wait replaced and is dropped; a running IDLE ends at once,
    // freeing the one connection for the new request.
    if (replaced)
        replaced->cancel();
}

void IMAPService::restartExistingIdleOperations() {}

void IMAPService::interruptIdleForAccount(const QString &) {}

bool IMAPService::isIdlingInAccount(const QString &address) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->idleWaits.count(address.toLower()) > 0;
}

void IMAPService::getNewMessagesSinceUid(qint64 sinceUid, const Session &session,
                                         const QString &folderPath, int batchSize, Account *account,
                                         NewMessages completion, StatusCompletion error)
{
    NewMailFetch::getNewMessages(*this, sinceUid, session, folderPath, batchSize, account,
                                 std::move(completion), std::move(error));
}

void IMAPService::getMessagesHeadersWithUIDs(const maillib::IndexSet &uids, const Session &session,
                                             const QString &folderPath, Account *account,
                                             StatusCompletion completion)
{
    getMessagesHeadersWithUIDs(uids, session, folderPath, account,
                               m_dataStoreService ? m_dataStoreService->fetchHeadersContext()
                                                  : Context(),
                               std::move(completion));
}

void IMAPService::getMessagesHeadersWithUIDs(const maillib::IndexSet &uids, const Session &session,
                                             const QString &folderPath, Account *account,
                                             const Context &context, StatusCompletion completion)
{
    NewMailFetch::getHeaders(*this, uids, session, folderPath, account, context,
                             std::move(completion));
}

void IMAPService::syncUidsSinceUid(qint64 sinceUid, const Session &session,
                                   const QString &folderPath, Account *account, bool fetchOld,
                                   StatusCompletion completion)
{
    UidReconciliation::syncUids(*this, sinceUid, session, folderPath, account, fetchOld,
                                std::move(completion));
}

void IMAPService::fetchContentsForSession(const Session &session, const QString &folderPath,
                                          const maillib::MessageHeader *header, qint64 uid,
                                          bool urgent, bool, Account *account,
                                          const Context &context, ContentsCompletion completion)
{
    // The whole message is always fetched; the store decides which attachments to keep.
    const quint32 which = header ? header->uid : quint32(uid);
    BodyFetch::fetchContents(*this, session, folderPath, which, urgent, account, context,
                             std::move(completion));
}

void IMAPService::fetchContentsForSession(const Session &session, const QString &folderPath,
                                          const maillib::MessageHeader &header, Account *account,
                                          const Context &context, ContentsCompletion completion)
{
    fetchContentsForSession(session, folderPath, &header, header.uid, false, false, account,
                            context, std::move(completion));
}

void IMAPService::getMessageContentsWithUids(const QList<quint32> &uids, const Session &session,
                                             const QString &folderPath, Account *account,
                                             const Context &context, ContentsCompletion completion,
                                             const QHash<quint32, qint64> &sizes)
{
    BodyBatches::fetch(*this, session, folderPath, uids, true, account, context,
                       std::move(completion), sizes);
}

void IMAPService::getMessageContentsWithUids(const QList<quint32> &uids, const Session &session,
                                             const QString &folderPath, Account *account,
                                             ContentsCompletion completion,
                                             const QHash<quint32, qint64> &sizes)
{
    getMessageContentsWithUids(uids, session, folderPath, account,
                               m_dataStoreService ? m_dataStoreService->fetchContentsContext()
                                                  : Context(),
                               std::move(completion), sizes);
}

void IMAPService::getFoldersInAccount(Account *account, const Session &session,
                                      StatusCompletion completion)
{
    ServerFolders::getFolders(*this, account, session, std::move(completion));
}

void IMAPService::createFolderWithPath(const QString &folderPath, Account *account,
                                       const Session &session, const Context &context,
                                       StatusCompletion completion)
{
    ServerFolders::createFolder(*this, folderPath, account, session, context,
                                std::move(completion));
}

void IMAPService::deleteFolderWithPath(const QString &folderPath, Account *account,
                                       const Session &session, const Context &context,
                                       StatusCompletion completion)
{
    ServerFolders::deleteFolder(*this, folderPath, account, session, context,
                                std::move(completion));
}

void IMAPService::searchForSubject(const ServerSearchQuery &query, Account *account,
                                   const QString &folderPath, const Session &session,
                                   StatusCompletion completion)
{
    ServerSearch::search(*this, query, account, folderPath, session, std::move(completion));
}

void IMAPService::moveMessages(const QList<Message *> &messages, const QString &folderPath,
                               quint32 flags, const Session &session, Account *account,
                               StatusCompletion completion)
{
    ServerMoves::moveMessages(*this, messages, folderPath, flags, session, account,
                              std::move(completion));
}

void IMAPService::moveMessages(const QList<Message *> &messages, const QString &folderPath,
                               quint32 flags, const Session &session, Account *account,
                               StatusCompletion completion, std::function<void()> ended)
{
    ServerMoves::moveMessages(*this, messages, folderPath, flags, session, account,
                              std::move(completion), std::move(ended));
}

void IMAPService::moveMessages(const QList<Message *> &messages, const QString &fromFolderPath,
                               const QString &toFolderPath, quint32 flags, const Session &session,
                               Account *account, StatusCompletion completion)
{
    ServerMoves::moveFromFolder(*this, messages, false, fromFolderPath, toFolderPath, flags,
                                session, account, std::move(completion));
}

void IMAPService::moveAllMessagesInFolder(const QString &fromFolderPath,
                                          const QString &toFolderPath, const Session &session,
                                          Account *account, StatusCompletion completion)
{
    ServerMoves::moveFromFolder(*this, {}, true, fromFolderPath, toFolderPath, 0, session, account,
                                std::move(completion));
}

void IMAPService::permanentlyDeleteAllMessagesInFolderPath(const QString &folderPath,
                                                           Account *account, const Session &session,
                                                           StatusCompletion completion)
{
    ServerMoves::permanentlyDeleteAll(*this, folderPath, account, session, std::move(completion));
}

void IMAPService::markMessagesAsSeen(const maillib::IndexSet &uids, const QString &folderPath,
                                     Account *account, const Session &session,
                                     StatusCompletion completion)
{
    ServerMoves::markAsSeen(*this, uids, folderPath, account, session, std::move(completion));
}

bool IMAPService::beginSyncingFolder(const Session &session, const QString &folderPath)
{
    std::lock_guard lock(m_state->mutex);
    auto &table = m_state->currentlySyncingFolderForSession;
    const SessionIdentity key{session};
    if (table.objectForKey(key) == folderPath)
        return false;
    // Entries of sessions that no longer exist can never be asked about again.
    const std::vector<SessionIdentity> keys = table.allKeys();
    for (int i = table.count() - 1; i >= 0; --i) {
        if (keys[static_cast<std::size_t>(i)].session.expired())
            table.removeObjectAtIndex(i);
    }
    table.setObject(folderPath, key);
    return true;
}

bool IMAPService::isSyncingFolder(const Session &session, const QString &folderPath) const
{
    return syncingFolderForSession(session) == folderPath;
}

void IMAPService::endSyncingFolder(const Session &session, const QString &folderPath)
{
    std::lock_guard lock(m_state->mutex);
    auto &table = m_state->currentlySyncingFolderForSession;
    const int index = table.indexOfKey(SessionIdentity{session});
    if (table.objectAtIndex(index) == folderPath)
        table.removeObjectAtIndex(index);
}

std::optional<QString> IMAPService::syncingFolderForSession(const Session &session) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->currentlySyncingFolderForSession.objectForKey(SessionIdentity{session});
}

QString IMAPService::contentsKey(const QString &address, const QString &folderPath, qint64 uid)
{
    // One arg() call: a "%1" inside the path must stay text, not take the UID.
    return QStringLiteral("Ac: %1; Fp: %2; Uid: %3").arg(address, folderPath, QString::number(uid));
}

bool IMAPService::beginGettingContents(const QString &key)
{
    std::lock_guard lock(m_state->mutex);
    auto &running = m_state->currentlyGettingContentsForMessages;
    const qsizetype before = running.size();
    running.insert(key);
    return running.size() != before;
}

void IMAPService::endGettingContents(const QString &key)
{
    std::lock_guard lock(m_state->mutex);
    m_state->currentlyGettingContentsForMessages.remove(key);
}

void IMAPService::endGettingContents(const QStringList &keys)
{
    std::lock_guard lock(m_state->mutex);
    for (const QString &key : keys)
        m_state->currentlyGettingContentsForMessages.remove(key);
}

QStringList IMAPService::currentlyGettingContentsForMessages() const
{
    std::lock_guard lock(m_state->mutex);
    return QStringList(m_state->currentlyGettingContentsForMessages.cbegin(),
                       m_state->currentlyGettingContentsForMessages.cend());
}

} // namespace tarnwick
