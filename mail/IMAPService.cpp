/*
 * Entry point for the IMAP operations of an account. Work such as fetching, moving and searching
 * is passed on to helper classes together with the service itself, through which they reach the
 * data store and the bookkeeping kept here. That bookkeeping is in State: the folder each session
 * is syncing and the keys of the bodies being fetched, both behind one mutex. It works in pairs: a
 * caller that gets true from a begin call owes the matching end call. Header and body fetches
 * called without a context take one from the data store, or pass on an empty one when no store is
 * set.
 */
#include "IMAPService.h"

#include "mail/BodyBatches.h"
#include "mail/IdleWaits.h"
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
    // Is never locked to reach the session; it serves for comparing and for asking whether the
    // session has expired.
    std::weak_ptr<maillib::ImapSession> session;

    bool operator==(const SessionIdentity &other) const
    {
        // Two pointers are the same when neither is ordered before the other by control block.
        // This still tells sessions apart after they are gone, whereas comparing the results of
        // lock() would make all expired ones equal, as each gives null. Keys made from null
        // sessions do equal one another.
        return !session.owner_before(other.session) && !other.session.owner_before(session);
    }
};

} // namespace

// State that calls from different threads share. Both containers are read and changed only with
// the mutex held. The mutex is not recursive, so a method that holds it must not call another one
// that takes it.
struct IMAPService::State {
    mutable std::mutex mutex;
    // One entry per session, with the path of the folder it is syncing as the value.
    TWOrderedDictionary<SessionIdentity, QString> currentlySyncingFolderForSession;
    // A set: a body pass holds thousands of keys and releases them a batch at a time.
    QSet<QString> currentlyGettingContentsForMessages;
};

IMAPService::IMAPService(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
    , m_idleWaits(std::make_shared<IdleWaits>())
{
}

IMAPService::~IMAPService() = default;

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

// Builds the error for a code, with the code's number and a fixed text under the service's error
// domain.
Error IMAPService::error(ErrorCode code)
{
    switch (code) {
    case ErrorCode::NoSession:
        return {QString(errorDomain), int(code),
                QStringLiteral("The account cannot log in to its mail server.")};
    case ErrorCode::NoFolder:
        return {QString(errorDomain), int(code), QStringLiteral("There is no such folder.")};
    case ErrorCode::NoAccount:
        return {QString(errorDomain), int(code), QStringLiteral("The account is gone.")};
    case ErrorCode::NoStore:
        // Leaves the switch for the return below, which also answers for a value outside the
        // listed codes, so that each path returns an error.
        break;
    }
    return {QString(errorDomain), int(ErrorCode::NoStore),
            QStringLiteral("The mail store is not available.")};
}

// Reports a result through the main queue instead of calling back at once, so the caller can
// finish its own work before the completion runs. An empty completion is accepted and queues
// nothing.
void IMAPService::completeLater(const StatusCompletion &completion, Status result) const
{
    if (!completion)
        return;
    // The const_cast is needed because this method is const and the QPointer takes a pointer to a
    // non-const object. Completion and result are held by the block, since the parameters are gone
    // by the time it runs.
    platform::DispatchQueue::main().async(
        QPointer<QObject>(const_cast<IMAPService *>(this)),
        [completion, result = std::move(result)] { completion(result); });
}

void IMAPService::beginIdling(const Session &session, const Account &account,
                              const QString &folderPath, WakeUp whenNeedsSync)
{
    // Without a data store the wait is still started, with an empty context.
    m_idleWaits->beginIdling(session, account, folderPath,
                             m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext()
                                                : DataStoreService::Context(),
                             std::move(whenNeedsSync));
}

void IMAPService::restartExistingIdleOperations() {}

void IMAPService::interruptIdleForAccount(const QString &) {}

bool IMAPService::isIdlingInAccount(const QString &address) const
{
    return m_idleWaits->isIdlingInAccount(address);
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
    // Uses the store's context for headers, which is a different call from the one that supplies
    // the context for bodies further down.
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

// Fetches one body as a pass with a single UID, so the size limit of BodyBatches holds here too.
// The header is optional and is read only during this call: its UID and size are taken out before
// the fetch starts. The unnamed bool has no effect.
void IMAPService::fetchContentsForSession(const Session &session, const QString &folderPath,
                                          const maillib::MessageHeader *header, qint64 uid,
                                          bool urgent, bool, Account *account,
                                          const Context &context, ContentsCompletion completion)
{
    // The whole message is always fetched (the store decides which attachments to keep),
    // unless it is larger than the download limit.
    const quint32 which = header ? header->uid : quint32(uid);
    // The header's UID wins over the parameter: with a header for UID 120 and uid 7, message 120
    // is fetched. Without a header, uid is cut to 32 bits, the width of an IMAP UID.
    BodyBatches::Sizes sizes;
    // A size of 0 or less is left out, so that the message counts as one of unknown size and not
    // as one known to be empty.
    if (header && header->size > 0)
        sizes.insert(which, header->size);
    BodyBatches::fetch(*this, session, folderPath, {which}, urgent, account, context,
                       std::move(completion), sizes);
}

void IMAPService::fetchContentsForSession(const Session &session, const QString &folderPath,
                                          const maillib::MessageHeader &header, Account *account,
                                          const Context &context, ContentsCompletion completion)
{
    // Not urgent, unlike the calls that take a list of UIDs.
    fetchContentsForSession(session, folderPath, &header, header.uid, false, false, account,
                            context, std::move(completion));
}

void IMAPService::getMessageContentsWithUids(const QList<quint32> &uids, const Session &session,
                                             const QString &folderPath, Account *account,
                                             const Context &context, ContentsCompletion completion,
                                             const QHash<quint32, qint64> &sizes)
{
    // Urgency is asked for whatever the number of UIDs; BodyBatches grants it only to a pass that
    // fits in one batch.
    BodyBatches::fetch(*this, session, folderPath, uids, true, account, context,
                       std::move(completion), sizes);
}

void IMAPService::getMessageContentsWithUids(const QList<quint32> &uids, const Session &session,
                                             const QString &folderPath, Account *account,
                                             ContentsCompletion completion,
                                             const QHash<quint32, qint64> &sizes)
{
    // Takes the store's context for bodies; the completion then runs on that context's queue for
    // the messages of a batch.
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

// As above, with a second callback, ended, that is handed on beside the completion.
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
    // False goes with an explicit list: the messages to move are those given.
    ServerMoves::moveFromFolder(*this, messages, false, fromFolderPath, toFolderPath, flags,
                                session, account, std::move(completion));
}

void IMAPService::moveAllMessagesInFolder(const QString &fromFolderPath,
                                          const QString &toFolderPath, const Session &session,
                                          Account *account, StatusCompletion completion)
{
    // The empty list goes with true, which stands for the whole folder; the flags are 0.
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

// Claims a folder for a session and answers false when that session is already syncing this same
// folder. Another folder is accepted and takes the place of the earlier one. Test and entry happen
// under one lock, so two threads cannot both claim the same folder for one session.
bool IMAPService::beginSyncingFolder(const Session &session, const QString &folderPath)
{
    std::lock_guard lock(m_state->mutex);
    auto &table = m_state->currentlySyncingFolderForSession;
    const SessionIdentity key{session};
    // A session without an entry gives an empty optional, which equals no path, not even an empty
    // one.
    if (table.objectForKey(key) == folderPath)
        return false;
    // Entries of sessions that no longer exist can never be asked about again.
    const std::vector<SessionIdentity> keys = table.allKeys();
    // Runs from the end because a removal moves the later entries down. With entries 0, 1 and 2
    // and entry 1 expired, removing 1 turns 2 into 1, but 2 has been looked at already, and the
    // indexes still to come match the copied keys.
    for (int i = table.count() - 1; i >= 0; --i) {
        if (keys[static_cast<std::size_t>(i)].session.expired())
            table.removeObjectAtIndex(i);
    }
    table.setObject(folderPath, key);
    return true;
}

// Only a snapshot, as the lock is released before the comparison. To start a sync, rely on the
// answer of beginSyncingFolder instead.
bool IMAPService::isSyncingFolder(const Session &session, const QString &folderPath) const
{
    return syncingFolderForSession(session) == folderPath;
}

void IMAPService::endSyncingFolder(const Session &session, const QString &folderPath)
{
    std::lock_guard lock(m_state->mutex);
    auto &table = m_state->currentlySyncingFolderForSession;
    const int index = table.indexOfKey(SessionIdentity{session});
    // Removes the entry only while it still names this folder. If a session began INBOX and then
    // Archive, the late end of INBOX finds Archive here and leaves it in place.
    if (table.objectAtIndex(index) == folderPath)
        table.removeObjectAtIndex(index);
}

// Answers with a copy made under the lock, or with an empty optional when the session has no
// entry.
std::optional<QString> IMAPService::syncingFolderForSession(const Session &session) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->currentlySyncingFolderForSession.objectForKey(SessionIdentity{session});
}

// Names one body by account address, local folder path and UID. The begin and end calls compare
// plain text, so both sides must build the key here from the same values. UID 42 in INBOX ends in
// "Fp: INBOX; Uid: 42".
QString IMAPService::contentsKey(const QString &address, const QString &folderPath, qint64 uid)
{
    // One arg() call: a "%1" inside the path must stay text, not take the UID.
    return QStringLiteral("Ac: %1; Fp: %2; Uid: %3").arg(address, folderPath, QString::number(uid));
}

// Claims a body and answers false when someone else holds it. Testing and inserting are one step
// under the lock, so of two threads asking for the same key only one gets true.
bool IMAPService::beginGettingContents(const QString &key)
{
    std::lock_guard lock(m_state->mutex);
    auto &running = m_state->currentlyGettingContentsForMessages;
    const qsizetype before = running.size();
    running.insert(key);
    // The set ignores a duplicate, so growth tells whether the key was new: from 3 keys to 4 means
    // claimed, still 3 means already being fetched.
    return running.size() != before;
}

// Ending a key that is not held changes nothing.
void IMAPService::endGettingContents(const QString &key)
{
    std::lock_guard lock(m_state->mutex);
    m_state->currentlyGettingContentsForMessages.remove(key);
}

// Releases a whole batch under one lock, so that other threads see either the full batch still
// held or none of it.
void IMAPService::endGettingContents(const QStringList &keys)
{
    std::lock_guard lock(m_state->mutex);
    for (const QString &key : keys)
        m_state->currentlyGettingContentsForMessages.remove(key);
}

// A copy for the caller to keep; it does not follow later changes, and its order is that of the
// hash set and means nothing.
QStringList IMAPService::currentlyGettingContentsForMessages() const
{
    std::lock_guard lock(m_state->mutex);
    return QStringList(m_state->currentlyGettingContentsForMessages.cbegin(),
                       m_state->currentlyGettingContentsForMessages.cend());
}

} // namespace tarnwick
