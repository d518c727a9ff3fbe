/*
 * Files a sent message in the account's Sent folder on the IMAP server and ties the local copy to
 * the UID it gets there. First attempts and retries both go through start(), which finds the
 * account and a session, and then appendWithSession(), which creates an unconfirmed folder,
 * appends, clears the mark and schedules a follow-up fetch. Unfinished work is recorded twice:
 * m_pending holds this run's failures with their bytes, while the appendPending mark in the store
 * outlives the run. m_running holds the copies in flight, so a path that ends an attempt has to
 * pass through settled() or failed(), or that copy could not be started again.
 */
#include "mail/SentFolderAppender.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "mail/SMTPServiceCoordinator.h"
#include "maillib/mime/MessageHeader.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "platform/objectstore/Predicate.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageBody.h"

#include <QDebug>

#include <algorithm>
#include <chrono>

namespace tarnwick {

namespace {

constexpr int sentCategory = 4;
constexpr int followUpBatchSize = 5;
// Counted from the server's answer to the APPEND, not from its start.
constexpr std::chrono::milliseconds followUpDelay{500};

} // namespace

// The guard watches the service, not this object: the service owns the appender, so a live service
// stands for a live `this` in the callbacks that check it.
SentFolderAppender::SentFolderAppender(SMTPService &service, FailureReport report)
    : m_service(service)
    , m_report(std::move(report))
    , m_guard(&service)
{
}

// UID 120 gives 118, so 119 and 120 are both in reach; UID 2 gives 0, which is raised to 1. The
// cast to a signed type comes before the subtraction, because 1 - 2 in quint32 would wrap to
// 4294967295.
qint64 SentFolderAppender::followUpStartUid(quint32 appendedUid)
{
    return std::max<qint64>(qint64(appendedUid) - 2, 1);
}

// A copy that no longer exists does not stop the append, since the bytes come with the call; it
// only means that there is no record to mark or to give a UID.
void SentFolderAppender::append(platform::ObjectID sentCopy, const QByteArray &data,
                                Account *account, const QString &folderPath)
{
    DataStoreService *store = m_service.dataStoreService();
    if (!store || !m_service.imapService() || !m_service.emailService() ||
        !m_service.accountService()) {
        qWarning() << "No datastore or imap service in smtp service is set";
        return;
    }
    const auto queued = store->queuedManagedObjectContext();
    if (!queued || !account)
        return;
    // The account is kept by address, not by pointer, so that a retry looks it up again and
    // notices when it has been removed meanwhile.
    Pending pending{sentCopy, data, QString(), folderPath};
    // Waiting is required here: the block writes to locals by reference, and start() needs the
    // address it fills in.
    queued->performAndWait([&] {
        pending.accountAddress = account->address();
        // Saved with the copy before the server is asked (see start()).
        if (auto *copy = dynamic_cast<Message *>(queued->existingObject(sentCopy)))
            copy->setAppendPending(true);
    });
    start(pending, true);
}

// Works in two passes: this run's failures at once from memory, then the copies marked in the
// store when the store answers.
void SentFolderAppender::retryPending()
{
    // The list is emptied before the loop because start() can fail within the call, through
    // noSession(), and failed() then appends to m_pending. Such an entry waits for the next retry
    // instead of changing the list being walked.
    const QList<Pending> pending = std::exchange(m_pending, {});
    QSet<platform::ObjectID> known;
    for (const Pending &entry : pending) {
        known.insert(entry.sentCopy);
        start(entry, false);
    }
    // The store answers later: waiting for the queued context here held the main thread (a
    // filter switch starts a full sync) for as long as a sync kept that queue busy.
    readStoredPending([this, known](const QList<Pending> &stored) {
        for (const Pending &entry : stored) {
            // Both tests are needed. A copy from the first pass still carries its mark in the
            // store, and if it has already failed again it is no longer in m_running, so only
            // `known` keeps it from a second start in the same retry. m_running covers an append
            // begun elsewhere, such as a first attempt.
            if (!known.contains(entry.sentCopy) && !m_running.contains(entry.sentCopy))
                start(entry, false);
        }
    });
}

// `done` is not called at all without a context or when the fetch fails. The marks stay in the
// store, so a later retry can read them again.
void SentFolderAppender::readStoredPending(std::function<void(const QList<Pending> &)> done) const
{
    DataStoreService *store = m_service.dataStoreService();
    const auto queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!queued)
        return;
    // This block runs on the context's queue and so leaves m_pending and m_running alone; `done`
    // is only carried along, to be called on the main thread.
    queued->perform([queued, guard = m_guard, done = std::move(done)] {
        QList<Pending> found;
        auto marked = queued->fetch(platform::FetchRequest(
            Message::entityName(),
            platform::Predicate::compare(QStringLiteral("appendPending"),
                                         platform::Predicate::Op::Equal, true)));
        if (!marked) {
            qWarning().noquote() << "Sent copies waiting for the server could not be read:"
                                 << marked.error().description;
            return;
        }
        // The account and the path come from the folder the copy lies in, because the copy itself
        // only carries the mark. Without a folder, account or body there is nothing to append, or
        // nowhere to append it, and the copy is passed over.
        for (platform::ManagedObject *record : marked.value()) {
            const auto *copy = dynamic_cast<const Message *>(record);
            const Folder *folder = copy ? copy->folder() : nullptr;
            const Account *account = folder ? folder->account() : nullptr;
            const MessageBody *body = copy ? copy->messageBody() : nullptr;
            if (!account || !body)
                continue;
            const QByteArray data = body->original().toUtf8();
            if (data.isEmpty()) {
                qWarning() << "a Sent copy waiting for the server has no stored original";
                continue;
            }
            found.append({copy->objectID(), data, account->address(), folder->path()});
        }
        platform::DispatchQueue::main().async(guard, [done, found] { done(found); });
    });
}

// Ends an attempt without queueing another in this run. A null ID was never inserted, and removing
// it does nothing.
void SentFolderAppender::settled(const Pending &pending)
{
    m_running.remove(pending.sentCopy);
}

// Keeps the bytes for the next retry and leaves the mark in the store untouched. Only a first
// failure reaches the report callback; later ones go to the log, so repeated syncs do not report
// the same message again.
void SentFolderAppender::failed(const Pending &pending, bool firstAttempt, const Error &error)
{
    // The copy must leave m_running here, or the next retry would take it off m_pending and then
    // turn back at the duplicate check in start().
    settled(pending);
    m_pending.append(pending);
    if (firstAttempt && m_report)
        m_report(error);
    else
        qWarning() << "appending a sent message to" << pending.folderPath
                   << "failed again:" << error.description;
}

void SentFolderAppender::start(const Pending &pending, bool firstAttempt)
{
    // Null IDs are not tracked: two messages without a copy would share the same ID and block each
    // other.
    if (!pending.sentCopy.isNull()) {
        if (m_running.contains(pending.sentCopy))
            return;
        m_running.insert(pending.sentCopy);
    }
    DataStoreService *store = m_service.dataStoreService();
    IMAPService *imap = m_service.imapService();
    AccountService *accounts = m_service.accountService();
    // Ends with settled(), not failed(): nothing is reported or kept in memory, and a mark already
    // in the store stays for a later retry.
    if (!store || !imap || !m_service.emailService() || !accounts) {
        qWarning() << "No datastore or imap service in smtp service is set";
        settled(pending);
        return;
    }
    const auto queued = store->queuedManagedObjectContext();
    Account *account = queued ? accounts->accountForAddress(pending.accountAddress) : nullptr;
    if (!account) {
        // The account was removed, and its Sent folder with it.
        qWarning() << "no account left to append a sent message for";
        settled(pending);
        return;
    }

    // Plain values are read from the records on their queue, so that the session lookup on the
    // main thread need not touch the records.
    SessionCache::AccountFields fields;
    QString serverPath;
    bool confirmed = false;
    queued->performAndWait([&] {
        fields = SessionCache::AccountFields::of(*account);
        serverPath = EmailUtilities::encodedForServerFolderPath(pending.folderPath, *account);
        Folder *folder =
            DataStoreService::folderForPath(pending.folderPath, account, false, queued);
        // A missing folder record counts as unconfirmed, which leads to the folder being created
        // before the append.
        confirmed = folder && folder->confirmedExistsOnServer();
    });
    // A session at hand appends now; an OAuth account whose token is being refreshed appends
    // when the refresh answers.
    if (const auto session = accounts->sessionForAccount(fields)) {
        appendWithSession(pending, firstAttempt, session, serverPath, confirmed, account);
        return;
    }
    // With other kinds of login there is no token refresh to wait for, so a missing session is a
    // failure now.
    if (fields.authType != int(maillib::AuthType::XOAuth2)) {
        noSession(pending, firstAttempt);
        return;
    }
    accounts->requestSession(fields, platform::ReplyTo::main(m_guard),
                             [this, pending, firstAttempt, serverPath, confirmed,
                              account](std::shared_ptr<maillib::ImapSession> session) {
                                 if (session)
                                     appendWithSession(pending, firstAttempt, session, serverPath,
                                                       confirmed, account);
                                 else
                                     noSession(pending, firstAttempt);
                             });
}

// Takes the same route as a refused APPEND, so the message is kept for a retry.
void SentFolderAppender::noSession(const Pending &pending, bool firstAttempt)
{
    failed(pending, firstAttempt,
           maillib::mailError(maillib::ErrorCode::Authentication,
                              QStringLiteral("The account has no stored password.")));
}

void SentFolderAppender::appendWithSession(const Pending &pending, bool firstAttempt,
                                           const std::shared_ptr<maillib::ImapSession> &session,
                                           const QString &serverPath, bool confirmed,
                                           Account *account)
{
    // The services are fetched again because a token refresh may lie between start() and this
    // call.
    DataStoreService *store = m_service.dataStoreService();
    IMAPService *imap = m_service.imapService();
    const auto queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!imap || !queued) {
        qWarning() << "No datastore or imap service in smtp service is set";
        settled(pending);
        return;
    }
    // The Sent copy reaches the store file before the server is asked for anything.
    store->saveChangesToMoc(queued);

    QPointer<QObject> guard = m_guard;
    // Held as a function because it runs either at once or after the folder has been created.
    auto appendNow = [this, guard, pending, firstAttempt, session, serverPath, account, queued,
                      store] {
        if (!guard)
            return;
        maillib::OperationOptions options;
        options.guard = guard;
        session->appendMessage(
            serverPath, pending.data, maillib::MessageFlagSeen, options,
            [this, guard, pending, firstAttempt, session, account, queued,
             store](Result<maillib::AppendResult> answer) {
                if (!answer.ok()) {
                    failed(pending, firstAttempt, answer.error());
                    return;
                }
                const quint32 uid = answer.value().uid;
                queued->perform([queued, id = pending.sentCopy, uid] {
                    if (auto *copy = dynamic_cast<Message *>(queued->existingObject(id))) {
                        // UID 0 means the server named none, so the copy keeps the UID it has. The
                        // mark is cleared all the same: the message is on the server, and a retry
                        // would file it twice.
                        if (uid != 0)
                            copy->setUid(uid);
                        copy->setAppendPending(false);
                    }
                });
                store->saveChangesToMoc(queued);
                // Comes after the block that clears the mark has been posted, so that the copy
                // does not leave m_running while that change has yet to be asked for.
                settled(pending);
                platform::DispatchQueue::main().after(followUpDelay, [this, guard, session, account,
                                                                      uid, pending] {
                    if (!guard)
                        return;
                    IMAPService *imap = m_service.imapService();
                    if (uid == 0 || !imap) {
                        // Without APPENDUID there is no UID to start from.
                        if (SMTPServiceCoordinator *coordinator = m_service.emailService())
                            coordinator->syncCategory(sentCategory, followUpBatchSize, false);
                        return;
                    }
                    // For an appended UID of 120 the fetch starts from 118. If it brings nothing,
                    // the Sent category is synced instead, as it is when the UID is unknown.
                    imap->getNewMessagesSinceUid(
                        followUpStartUid(uid), session, pending.folderPath, followUpBatchSize,
                        account,
                        [this, guard](QList<platform::ObjectID> newMessages) {
                            if (!guard || !newMessages.isEmpty())
                                return;
                            if (SMTPServiceCoordinator *coordinator = m_service.emailService())
                                coordinator->syncCategory(sentCategory, followUpBatchSize, false);
                        },
                        [](Status error) {
                            if (isFailure(error))
                                qWarning() << "fetching the Sent folder after an append failed:"
                                           << error->description;
                        });
                });
            });
    };

    if (confirmed) {
        appendNow();
        return;
    }
    imap->createFolderWithPath(
        pending.folderPath, account, session, queued, [store, queued, appendNow](Status error) {
            // A failed creation does not end the attempt. The APPEND is tried anyway, and its own
            // result decides between success and a retry.
            if (isFailure(error))
                qWarning() << "creating the Sent folder failed:" << error->description;
            store->saveChangesToMoc(queued);
            appendNow();
        });
}

} // namespace tarnwick
