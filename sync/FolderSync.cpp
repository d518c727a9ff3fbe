/*
 * Syncs one mail folder as a chain of asynchronous steps that share one Run object.
 * syncFolderAtPath() checks whether the sync may start and queues it; the serial queue then
 * obtains a session, fetches new messages and passes on to reconcile(), which compares stored UIDs
 * with the server in one or two passes. Counter reports mark the beginning and end of the sync and
 * of the fetch, and the same counters let shouldSyncFolder() turn away a folder that is already
 * busy. Steps that run later lock the services' life before they use the FolderSync.
 */
#include "sync/FolderSync.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "sync/AccountFacts.h"
#include "sync/ConnectionState.h"
#include "sync/EngineServices.h"
#include "sync/RefreshCounters.h"
#include "sync/SyncErrors.h"

#include <algorithm>
#include <atomic>

namespace tarnwick {

namespace {

QString inFolderLine(const QString &localPath, const QString &accountName)
{
    return QStringLiteral("In folder %1, account %2").arg(localPath, accountName);
}

} // namespace

// What one sync carries from step to step. The callbacks hold it by shared_ptr, so it lasts as
// long as the last of them. `owner` is a plain pointer and may be followed only while `life`
// locks.
struct FolderSync::Run {
    EngineServices::Life life;
    FolderSync *owner = nullptr;
    int category = 0;
    AccountFacts account;
    QString localPath;
    QString genericPath;
    int batchSize = 0;
    bool fetchNew = false;
    bool recent = false;
    bool all = false;
    bool old = false;
    AfterNewMessages custom;
    // Read once at the start and sent with each report, so that all reports of one sync carry the
    // same value.
    quint64 epoch = 0;
    // Set by the fetch step, on the serial queue, before any callback can run.
    QString path;
    IMAPService::Session session;
    // The fetch may call back once more per failed body after it ended: its end is counted
    // once, and at most one failure is reported.
    std::atomic<bool> ended{false};
    std::atomic<bool> reported{false};

    void report(RefreshCounters::Report which) const
    {
        // Once the services are gone there is nobody to count for, and the report is dropped.
        if (const auto alive = life.lock())
            owner->m_counters.queueReport(which, category, genericPath, account.emailAddress,
                                          epoch);
    }
    void reportError(const Status &error, const QString &title)
    {
        // exchange() returns the old value: the first caller gets false and goes on, later ones
        // return here, even on another thread.
        if (reported.exchange(true))
            return;
        const auto alive = life.lock();
        // Quitting closed the connections under this sync on purpose.
        if (!alive || owner->m_services.isStoppedForQuit())
            return;
        if (const auto shell = owner->m_services.delegate())
            shell->tarnwickServiceError(error, title, inFolderLine(localPath, account.accountName));
    }
};

FolderSync::FolderSync(EngineServices &services, RefreshCounters &counters,
                       const ConnectionState &connection)
    : m_services(services)
    , m_counters(counters)
    , m_connection(connection)
{
}

// Returns true once the sync is queued, which says nothing about its outcome. When it returns
// false the custom completion is not called; a refusal is told to the counters as a cancel, while
// a stop for quit is not.
bool FolderSync::syncFolderAtPath(const QString &folderPath, int category, Account *account,
                                  int batchSize, bool fetchNewMessages,
                                  bool deleteRecentOldMessages, bool deleteOldMessages,
                                  bool fetchOldMessages, AfterNewMessages customCompletionAfterNew)
{
    if (m_services.isStoppedForQuit())
        return false;
    auto run = std::make_shared<Run>();
    run->life = m_services.life();
    run->owner = this;
    run->category = category;
    // The account's fields are copied now, so the later steps read them from the Run.
    run->account = AccountFacts::of(account);
    run->localPath = EmailUtilities::folderPath(folderPath, run->account);
    run->genericPath = EmailUtilities::standardizedFolderPath(run->localPath, run->account);
    run->batchSize = batchSize;
    run->fetchNew = fetchNewMessages;
    run->recent = deleteRecentOldMessages;
    run->all = deleteOldMessages;
    run->old = fetchOldMessages;
    run->custom = std::move(customCompletionAfterNew);
    const QString address = run->account.emailAddress;

    // Used before WillSync has been reported, so it cancels at the counters directly instead of
    // sending a DidSync that would have no partner.
    const auto refuse = [&] {
        m_counters.didCancelNewMessagesInCategory(category, run->genericPath, address);
        return false;
    };
    // Only a sync that fetches new mail is held back by one already running; a call that just
    // reconciles passes.
    if (fetchNewMessages && !shouldSyncFolder(run->localPath, category, account))
        return refuse();
    // The Inbox is taken to exist, so it can sync before its folder has been confirmed in the
    // store.
    if (run->localPath != run->account.inbox && !folderExistsOnServer(run->localPath, account))
        return refuse();
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    // The block holds its own reference to the store, so the store lives until the block has run.
    if (category == CategoryInbox && store) {
        // The launch clean-up goes first, offline too.
        m_services.serialQueue().async([store] { store->clearTemporarySettings(); });
    }
    if (!m_connection.isConnected()) {
        if (const auto shell = m_services.delegate())
            shell->tarnwickServiceError(
                SyncErrors::offline(
                    QStringLiteral("An internet connection is needed to get new messages.")),
                QStringLiteral("No internet"), std::nullopt);
        return refuse();
    }
    // Must come before the first report, which sends it along.
    run->epoch = m_counters.epoch();
    run->report(RefreshCounters::Report::WillSync);
    // WillSync is reported before the step is queued, so that no DidSync can be reported ahead of
    // it.
    m_services.serialQueue().async([run] {
        if (const auto alive = run->life.lock())
            run->owner->fetchStep(run);
    });
    return true;
}

// Resolves the folder path and asks for a session. WillSync has been reported by now, so each way
// out from here on needs its one DidSync, or the folder would go on counting as busy.
void FolderSync::fetchStep(const std::shared_ptr<Run> &run)
{
    using Report = RefreshCounters::Report;
    run->path = EmailUtilities::folderPath(run->localPath, run->account);
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    const DataStoreService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (run->path.isEmpty() || !queued || !m_services.imapService() ||
        !m_services.accountService()) {
        run->report(Report::DidSync);
        return;
    }
    // The session comes on this queue from the fields read when the sync started; nothing
    // here waits for it, so a token refresh (which needs the main thread) never holds a queue
    // the main thread may be waiting for.
    m_services.accountService()->requestSession(run->account.serverFields,
                                                platform::ReplyTo(m_services.serialQueue()),
                                                [run](IMAPService::Session session) {
                                                    // Stored before the next step, which reads the
                                                    // session from the Run.
                                                    run->session = std::move(session);
                                                    if (const auto alive = run->life.lock())
                                                        run->owner->fetchWithSession(run);
                                                });
}

// Looks up the store and the IMAP service again, because time has passed while the session was
// requested. Then it either fetches new messages or goes straight to the completion.
void FolderSync::fetchWithSession(const std::shared_ptr<Run> &run)
{
    using Report = RefreshCounters::Report;
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    const DataStoreService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!queued || !m_services.imapService()) {
        run->report(Report::DidSync);
        return;
    }
    Account *account = run->account.record;
    // Nothing to fetch: the sync is reported as done before any reconciling, which the counters do
    // not cover. The missing list tells the receiver that no fetch took place, unlike an empty
    // list.
    if (!run->fetchNew) {
        run->report(Report::DidSync);
        if (run->custom)
            run->custom(std::nullopt, false);
        else
            reconcile(run, std::nullopt, false);
        return;
    }

    run->report(Report::WillGet);
    // The highest UID already stored is where the fetch of newer messages starts.
    const qint64 highest = store->highestUidForFolder(run->path, account);
    // A custom completion takes the place of reconcile(); whoever passes one decides what happens
    // after the new mail.
    auto succeeded = [run](QList<platform::ObjectID> newMessages) {
        if (run->ended.exchange(true))
            return;
        run->report(Report::DidGet);
        run->report(Report::DidSync);
        if (run->custom) {
            run->custom(newMessages, false);
            return;
        }
        if (const auto alive = run->life.lock())
            run->owner->reconcile(run, newMessages, false);
    };
    // May run again for a failed body after the fetch has ended. Only the first end closes the
    // counters and calls the custom completion, but a later failure can still be the first one
    // shown to the user. No reconciling follows a failed fetch.
    auto failed = [run](Status error) {
        const bool first = !run->ended.exchange(true);
        if (first) {
            run->report(Report::DidGet);
            run->report(Report::DidSync);
        }
        if (isFailure(error))
            run->reportError(error, QStringLiteral("Could not download new messages"));
        if (first && run->custom)
            run->custom(QList<platform::ObjectID>(), false);
    };
    queued->perform([imap = m_services.imapService(), run, highest, account,
                     succeeded = std::move(succeeded), failed = std::move(failed)] {
        imap->getNewMessagesSinceUid(highest, run->session, run->path, run->batchSize, account,
                                     succeeded, failed);
    });
}

// First announces new Inbox messages, then compares UIDs with the server. With the recent check
// asked for and more than 50 stored messages, it covers the newest 50 first and, if all or old
// messages are wanted too, calls itself once more for the whole folder.
void FolderSync::reconcile(const std::shared_ptr<Run> &run,
                           std::optional<QList<platform::ObjectID>> newMessages, bool secondPass)
{
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    const DataStoreService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!queued)
        return;
    queued->perform([run, queued, newMessages = std::move(newMessages), secondPass] {
        // Held until the block ends, so `self` stays valid throughout.
        const auto life = run->life.lock();
        if (!life)
            return;
        FolderSync &self = *run->owner;
        // The second pass hands over no list, so the delegate is not told twice.
        if (run->path == run->account.inbox && newMessages && !newMessages->isEmpty()) {
            // The delegate is told about this queue's own records, the only place to read them.
            QList<Message *> records;
            for (const platform::ObjectID &id : std::as_const(*newMessages)) {
                if (auto *message = dynamic_cast<Message *>(queued->existingObject(id)))
                    records.append(message);
            }
            const auto shell = self.m_services.delegate();
            if (shell && !records.isEmpty())
                shell->newIncompleteMessagesReceived(records);
        }
        // Without any of the three flags the announcement above was the only task.
        if (!run->recent && !run->all && !run->old)
            return;
        const QString moving = EmailUtilities::keyForCategory(
            run->category, run->genericPath, run->account.emailAddress, RefreshCounters::moving);
        // While messages are being moved in this folder the UID comparison is left out altogether,
        // second pass included.
        if (self.m_counters.refreshingCountForKey(moving) > 0)
            return;

        // Stands for the whole folder; only a first pass with the recent check can raise it.
        qint64 startUid = 1;
        if (run->recent && !secondPass) {
            if (Folder *folder = DataStoreService::folderForPath(run->path, run->account.record,
                                                                 false, queued)) {
                // Sorted upwards below: with 120 stored UIDs the start is element 70 counted from
                // 0, which leaves 50 UIDs at or above it.
                QList<quint32> uids;
                for (Message *message : folder->messages())
                    uids.append(message->uid());
                std::sort(uids.begin(), uids.end());
                // The 50th newest stored message: 51 is the least count that moves the start.
                if (uids.size() >= 51)
                    startUid = uids.at(uids.size() - 50);
            }
        }
        // Old messages are asked for only by a pass over the whole folder. With 120 stored
        // messages and both flags set, the first pass sends false and the second true.
        const bool fetchOld = startUid <= 1 ? run->old : false;
        auto finished = [run, startUid](Status error) {
            // A server fault met by the new-mail fetch too is reported once per sync.
            if (isFailure(error))
                run->reportError(error, QStringLiteral("Could not download old messages"));
            // Follows a partial pass even when that one failed. The second pass keeps startUid at
            // 1, so this test fails there and the recursion ends.
            if (startUid > 1 && (run->all || run->old)) {
                if (const auto alive = run->life.lock())
                    run->owner->reconcile(run, std::nullopt, true);
            }
        };
        self.m_services.imapService()->syncUidsSinceUid(startUid, run->session, run->path,
                                                        run->account.record, fetchOld, finished);
    });
}

// Starts the same folder for each IMAP account. The results are ignored, so a refusal for one
// account does not stop the others, and without an account service nothing happens. The single
// flag switches all three kinds of old-message work.
void FolderSync::syncFolderAtPath(const QString &folderPath, bool syncOldMessages)
{
    const auto accounts =
        m_services.accountService() ? m_services.accountService()->imapAccounts() : std::nullopt;
    const QList<Account *> all = accounts ? accounts->values() : QList<Account *>();
    for (Account *account : all)
        syncFolderAtPath(folderPath, CategoryNone, account, 0, true, syncOldMessages,
                         syncOldMessages, syncOldMessages);
}

void FolderSync::syncFolderAtPath(const QString &folderPath, Account *account, bool syncOldMessages)
{
    syncFolderAtPath(folderPath, CategoryNone, account, 0, true, syncOldMessages, syncOldMessages,
                     syncOldMessages);
}

// True when the account is usable and none of three counters is above zero for the folder: its
// plain refresh, a move, and the sync wrapper.
bool FolderSync::shouldSyncFolder(const QString &folderPath, int category, Account *account) const
{
    const AccountFacts facts = AccountFacts::of(account);
    if (!account || facts.recordDeleted || facts.emailAddress.isEmpty())
        return false;
    // Every key of a folder is built from its generic form, whatever form the caller holds,
    // so that a prefixed server's local and generic paths name one sync.
    const QString generic = EmailUtilities::standardizedFolderPath(
        EmailUtilities::folderPath(folderPath, facts), facts);
    const QString address = facts.emailAddress;
    // Without a type this asks about the plain refresh key, with one about the key of that type.
    const auto busy = [&](const std::optional<QString> &type) {
        const QString key = type ? EmailUtilities::keyForCategory(category, generic, address, *type)
                                 : EmailUtilities::keyForCategory(category, generic, address);
        return m_counters.refreshingCountForKey(key) > 0;
    };
    return !busy(std::nullopt) && !busy(RefreshCounters::moving) &&
           !busy(RefreshCounters::syncWrapper);
}

// Answers from the stored folder record without asking the server; a folder missing from the
// store, or not yet confirmed, counts as absent.
bool FolderSync::folderExistsOnServer(const QString &folderPath, Account *account) const
{
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    if (!account || !store)
        return false;
    // A \Noselect folder is listed but cannot be opened: there is nothing to sync.
    const auto syncable = [](const Folder *folder) {
        return folder && folder->confirmedExistsOnServer() && !folder->noSelect();
    };
    // Asked from the window, the main context answers: waiting for the background context
    // there holds the window for as long as a save in flight takes. It is behind that context
    // by one merge at most, and a refresh refused or sent for a folder the moment it changed
    // only waits for the next one.
    const DataStoreService::Context main = store->mainMoc();
    if (main && platform::DispatchQueue::main().isCurrent())
        return syncable(DataStoreService::folderForPath(folderPath, account, false, main));
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    if (!queued)
        return false;
    bool exists = false;
    // Blocks until the lookup is done, which is why the lambda may write to the local `exists` by
    // reference.
    queued->performAndWait([&] {
        exists = syncable(DataStoreService::folderForPath(folderPath, account, false, queued));
    });
    return exists;
}

} // namespace tarnwick
