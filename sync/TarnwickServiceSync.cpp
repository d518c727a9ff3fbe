// The sync order of accounts and categories, and the folder sync every sync ends in.
#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "sync/SyncErrors.h"
#include "sync/TarnwickService.h"
#include "sync/TarnwickServiceSyncState.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Extra key parts for the counters that shouldSyncFolder reads: a folder has a plain key, one
// marked for moves and one marked for the sync wrapper. The polling source builds its Inbox keys
// from the same two strings, so a change here must be made there too.
const QString kSyncWrapper = QStringLiteral("syncWrapper");
const QString kMoving = QStringLiteral("moving");

// A missing service or account map gives an empty list, so the loops over accounts below simply do
// nothing and need no checks of their own.
QList<Account *> accountList(AccountService *service)
{
    if (!service)
        return {};
    const auto accounts = service->imapAccounts();
    return accounts ? accounts->values() : QList<Account *>();
}

QString inFolderLine(const QString &localPath, const QString &accountName)
{
    return QStringLiteral("In folder %1, account %2").arg(localPath, accountName);
}

} // namespace

// State of one folder sync, from the guards in syncFolderAtPath through the fetch to the last
// reconcile pass. The steps and callbacks share it by shared_ptr and outlive the call that made
// it. The coordinator is held weakly, so a late callback finds it gone instead of keeping it
// alive.
struct TarnwickService::SyncState::FolderSync {
    std::weak_ptr<TarnwickService *> life;
    int category = 0;
    AccountFacts account;
    QString localPath;
    QString genericPath;
    int batchSize = 0;
    bool fetchNew = false;
    // Makes the first reconcile pass start near the newest stored mail instead of at UID 1.
    bool recent = false;
    // With either this or `old` set, a pass that began above UID 1 is followed by one over the
    // full range.
    bool all = false;
    bool old = false;
    // When set, it takes the place of reconcile: the caller gets the fetch result and the
    // old-message passes do not run.
    AfterNewMessages custom;
    // Counter epoch at the start of the sync, handed along with each report so that those from
    // before a wipe can be told apart.
    quint64 epoch = 0;
    // Set by the fetch step, on the serial queue, before any callback can run.
    QString path;
    IMAPService::Session session;
    // The fetch may call back once more per failed body after it ended: its end is counted
    // once, and at most one failure is reported.
    std::atomic<bool> ended{false};
    std::atomic<bool> reported{false};

    // Uses the generic path, because the counter keys that shouldSyncFolder looks up are built
    // from that form.
    void report(SyncState::Report which) const
    {
        if (const auto self = life.lock())
            queueReport(**self, which, category, genericPath, account.emailAddress, epoch);
    }
    void reportError(const Status &error, const QString &title)
    {
        // The exchange lets one caller through even if callbacks overlap. The new-mail fetch and
        // both reconcile passes share the flag, so a failure in one silences those that follow in
        // the same sync.
        if (reported.exchange(true))
            return;
        const auto self = life.lock();
        if (!self)
            return;
        if (const auto shell = (*self)->delegate())
            shell->tarnwickServiceError(error, title, inFolderLine(localPath, account.accountName));
    }
};

// ---- Sync order

void TarnwickService::syncAllAccounts()
{
    syncAllAccountsOverride(false);
}

void TarnwickService::syncAllAccountsOverride(bool)
{
    // Sent copies whose append failed earlier get their next chance with every full pass.
    if (m_smtpService)
        m_smtpService->retryPendingAppends();
    std::weak_ptr<TarnwickService *> life = m_life;
    // The rest of the pass waits for the folder lists, since syncFolderAtPath refuses a folder
    // other than the Inbox until its stored record is confirmed on the server.
    getFolders([life](Status) {
        const auto self = life.lock();
        if (!self)
            return;
        (*self)->syncCategory(CategoryInbox, true);
        // Right after the Inbox syncs have started, before the delayed step.
        (*self)->coalescePastDue();
    });
}

void TarnwickService::getFolders(ErrorCompletion completion)
{
    // Counts the accounts still to answer. With three accounts the first two answers leave 2 and 1
    // and return; the third reaches 0 and runs the completion once.
    auto pending = std::make_shared<int>(0);
    auto done = std::make_shared<ErrorCompletion>(std::move(completion));
    std::weak_ptr<TarnwickService *> life = m_life;
    const DataStoreService::Context queued =
        m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext() : nullptr;
    // Nothing has been asked yet, so the completion is not called on this path.
    if (!queued || !m_imapService)
        return;
    for (Account *account : accountList(m_accountService.get())) {
        // Skipped before it is counted: a deleted record gets no request, and counting it would
        // keep the total from reaching zero.
        if (AccountFacts::of(account).recordDeleted)
            continue;
        ++*pending;
        auto answered = [life, pending, done](Status) {
            // A failed list does not stop the pass; the folder sync's guards deal with
            // folders that could not be confirmed.
            if (--*pending > 0)
                return;
            const auto self = life.lock();
            if (!self)
                return;
            if (*done)
                (*done)(std::nullopt);
            // Looks for deleted lists once per round, after the last account has answered and the
            // completion has started its own work.
            if ((*self)->m_dataStoreService)
                (*self)->m_dataStoreService->detectDeletedLists();
        };
        // The session and the service read the record on its own queue.
        queued->perform([accounts = m_accountService, imap = m_imapService, account,
                         answered = std::move(answered)] {
            imap->getFoldersInAccount(account, accounts->sessionForAccount(*account), answered);
        });
    }
}

void TarnwickService::SyncState::syncCategoryInAllAccounts(TarnwickService &self, int category,
                                                           int batchSize, bool fetchNew,
                                                           bool recent, bool all, bool old)
{
    // Categories without a folder of their own start nothing.
    for (Account *account : accountList(self.m_accountService.get())) {
        // The path depends on the account, as each may name its folders differently. A refused
        // sync in one account does not stop the loop for the others.
        const auto path =
            EmailUtilities::folderPathForCategory(category, AccountFacts::of(account));
        if (path && !path->isEmpty())
            self.syncFolderAtPath(*path, category, account, batchSize, fetchNew, recent, all, old);
    }
}

void TarnwickService::syncCategory(int category, bool syncOldMessages)
{
    syncCategory(category, 0, syncOldMessages);
}

void TarnwickService::syncCategory(int category, int batchSize, bool syncOldMessages)
{
    // Short name for the flag tables below, whose columns are: fetch new mail, reconcile the
    // recent window, reconcile the full range, fetch old mail.
    const bool s = syncOldMessages;
    const auto inAllAccounts = [this, batchSize](int c, bool fetchNew, bool recent, bool all,
                                                 bool old) {
        SyncState::syncCategoryInAllAccounts(*this, c, batchSize, fetchNew, recent, all, old);
    };
    switch (category) {
    case CategoryInbox: {
        // New Inbox mail comes first and alone; the other folders and the long Inbox pass wait two
        // seconds so that they queue up behind it.
        inAllAccounts(CategoryInbox, true, true, false, false);
        std::weak_ptr<TarnwickService *> life = m_life;
        platform::delay(2.0, [life, batchSize, s] {
            const auto self = life.lock();
            if (!self)
                return;
            // Capturing `self` by reference is fine because this lambda is called only inside the
            // delayed block, where the lock keeps the coordinator's handle valid.
            const auto later = [&self, batchSize](int c, bool fetchNew, bool recent, bool all,
                                                  bool old) {
                SyncState::syncCategoryInAllAccounts(**self, c, batchSize, fetchNew, recent, all,
                                                     old);
            };
            later(CategoryTodaysReminders, true, true, false, false);
            later(CategorySent, true, false, false, false);
            later(CategorySetAside, true, false, false, false);
            // Asks for no new mail, which also skips the shouldSyncFolder guard, so this pass is
            // not refused when the first Inbox fetch is still counted. Without `recent` it covers
            // the range from UID 1 in a single pass.
            if (s)
                later(CategoryInbox, false, false, true, true);
        });
        break;
    }
    case CategoryTodaysReminders:
        inAllAccounts(CategoryTodaysReminders, true, s, s, s);
        // Past Due is reconciled over its full range whatever the caller asked, but without
        // fetching old mail.
        inAllAccounts(CategoryPastDue, true, true, true, false);
        break;
    case CategoryUpcomingReminders: {
        inAllAccounts(CategoryUpcomingReminders, true, s, s, s);
        if (!m_dataStoreService)
            break;
        for (Account *account : accountList(m_accountService.get())) {
            const AccountFacts facts = AccountFacts::of(account);
            const Context main = m_dataStoreService->mainMoc();
            QStringList paths;
            // Folder records are read on the main context's queue and only their paths leave the
            // block, so the syncs below do not touch the records.
            const auto collect = [&] {
                for (Folder *folder : m_dataStoreService->allReminderFoldersForAccount(
                         facts.emailAddress, true, false))
                    paths.append(folder->path());
            };
            if (main)
                main->performAndWait(collect);
            // Fetches new mail only: with the other three flags off, reconcile stops before it
            // compares stored messages with the server.
            for (const QString &path : paths)
                syncFolderAtPath(path, CategoryUpcomingReminders, account, 0, true, false, false,
                                 false);
        }
        break;
    }
    default:
        // With `s` false this is a plain fetch of new mail; with `s` true the recent window is
        // reconciled first and the full range after it.
        inAllAccounts(category, true, s, s, s);
        break;
    }
}

void TarnwickService::coalescePastDue()
{
    if (!m_dataStoreService)
        return;
    for (Account *account : accountList(m_accountService.get())) {
        const AccountFacts facts = AccountFacts::of(account);
        QList<Folder *> pastDays;
        if (const Context main = m_dataStoreService->mainMoc()) {
            // The list is filled before the loop below deletes anything, so deleting a folder
            // cannot disturb the lookup. Without a main context it stays empty and the account is
            // passed over.
            main->performAndWait([&] {
                pastDays = m_dataStoreService->allReminderFoldersForAccount(facts.emailAddress,
                                                                            false, true);
            });
        }
        // An account that never named its Past Due folder uses the default one; an empty
        // target would send the reminders to the Complete folder instead.
        const QString pastDue =
            EmailUtilities::folderPathForCategory(CategoryPastDue, facts).value_or(QString());
        if (pastDue.isEmpty())
            continue;
        // Past Due is given as the target, so the reminders of the removed day folders end up
        // there.
        for (Folder *folder : pastDays)
            deleteFolder(folder, pastDue, {});
    }
}

// ---- Folder sync

bool TarnwickService::syncFolderAtPath(const QString &folderPath, int category, Account *account,
                                       int batchSize, bool fetchNewMessages,
                                       bool deleteRecentOldMessages, bool deleteOldMessages,
                                       bool fetchOldMessages,
                                       AfterNewMessages customCompletionAfterNew)
{
    auto sync = std::make_shared<SyncState::FolderSync>();
    sync->life = m_life;
    sync->category = category;
    sync->account = AccountFacts::of(account);
    // The local form serves comparisons with the account's Inbox and server lookups, the generic
    // form serves counter keys and reports. The generic path is derived from the local one, so
    // callers may pass either.
    sync->localPath = EmailUtilities::folderPath(folderPath, sync->account);
    sync->genericPath = EmailUtilities::standardizedFolderPath(sync->localPath, sync->account);
    sync->batchSize = batchSize;
    sync->fetchNew = fetchNewMessages;
    sync->recent = deleteRecentOldMessages;
    sync->all = deleteOldMessages;
    sync->old = fetchOldMessages;
    sync->custom = std::move(customCompletionAfterNew);
    const QString address = sync->account.emailAddress;

    // Each refusal is announced as a cancel and returns false. The guards all run before WillSync
    // is reported, so a refused sync has no count to give back.
    const auto refuse = [&] {
        didCancelNewMessagesInCategory(category, sync->genericPath, address);
        return false;
    };
    // Checked only when new mail is wanted: a reconcile-only sync may start while a fetch of the
    // same folder is running.
    if (fetchNewMessages && !shouldSyncFolder(sync->localPath, category, account))
        return refuse();
    // The Inbox is exempt, so it can sync before any folder list has confirmed it.
    if (sync->localPath != sync->account.inbox && !folderExistsOnServer(sync->localPath, account))
        return refuse();
    if (category == CategoryInbox && m_dataStoreService) {
        // The launch clean-up goes first, offline too.
        serialQueue().async([store = m_dataStoreService] { store->clearTemporarySettings(); });
    }
    if (!m_connected) {
        if (const auto shell = delegate())
            shell->tarnwickServiceError(
                SyncErrors::offline(
                    QStringLiteral("An internet connection is needed to get new messages.")),
                QStringLiteral("No internet"), std::nullopt);
        return refuse();
    }
    // Must be read before the first report, which already passes it on. If the counters are wiped
    // later, the remaining reports of this sync are dropped together.
    sync->epoch = syncState().counterEpoch.load();
    sync->report(SyncState::Report::WillSync);
    // The serial queue puts the fetch behind syncs and moves queued earlier, so it sees the store
    // as they left it.
    serialQueue().async([sync] {
        if (const auto self = sync->life.lock())
            SyncState::fetchStep(**self, sync);
    });
    // True means the sync was queued; the fetch itself may still fail later.
    return true;
}

void TarnwickService::SyncState::fetchStep(TarnwickService &self,
                                           const std::shared_ptr<FolderSync> &sync)
{
    sync->path = EmailUtilities::folderPath(sync->localPath, sync->account);
    const DataStoreService::Context queued =
        self.m_dataStoreService ? self.m_dataStoreService->queuedManagedObjectContext() : nullptr;
    // WillSync has been reported by now, so even this early exit has to send DidSync or the count
    // would stay raised.
    if (sync->path.isEmpty() || !queued || !self.m_imapService || !self.m_accountService) {
        sync->report(Report::DidSync);
        return;
    }
    // Sessions are built from the record, which is read on its own queue. Never the other
    // way round: the queued context does not wait for this queue.
    Account *account = sync->account.record;
    const auto accounts = self.m_accountService;
    // Waits, because the session must be in place before either the fetch or the reconcile step
    // uses it. Both use this same one.
    queued->performAndWait([&] { sync->session = accounts->sessionForAccount(*account); });

    // No fetch means no WillGet to balance, so DidSync alone closes the sync. The custom
    // completion gets nullopt here, which sets it apart from the empty list a failed fetch
    // delivers.
    if (!sync->fetchNew) {
        sync->report(Report::DidSync);
        if (sync->custom)
            sync->custom(std::nullopt, false);
        else
            reconcile(self, sync, std::nullopt, false);
        return;
    }

    sync->report(Report::WillGet);
    // The highest UID already stored for the folder is the point after which the server is asked
    // for new mail.
    const qint64 highest = self.m_dataStoreService->highestUidForFolder(sync->path, account);
    // Closes the counts from the inside out, DidGet then DidSync, mirroring the order in which
    // they were opened, and only then hands the messages on.
    auto succeeded = [sync](QList<Message *> newMessages) {
        if (sync->ended.exchange(true))
            return;
        sync->report(Report::DidGet);
        sync->report(Report::DidSync);
        if (sync->custom) {
            sync->custom(newMessages, false);
            return;
        }
        if (const auto self = sync->life.lock())
            reconcile(**self, sync, newMessages, false);
    };
    // May run after `succeeded`. If a fetch ends well and two bodies then fail, `first` is false
    // both times, so the counts stay untouched; the first failure is reported and the second is
    // swallowed by reportError. A failed fetch does not go on to reconcile.
    auto failed = [sync](Status error) {
        const bool first = !sync->ended.exchange(true);
        if (first) {
            sync->report(Report::DidGet);
            sync->report(Report::DidSync);
        }
        if (isFailure(error))
            sync->reportError(error, QStringLiteral("Could not download new messages"));
        if (first && sync->custom)
            sync->custom(QList<Message *>(), false);
    };
    queued->perform([imap = self.m_imapService, sync, highest, account,
                     succeeded = std::move(succeeded), failed = std::move(failed)] {
        imap->getNewMessagesSinceUid(highest, sync->session, sync->path, sync->batchSize, account,
                                     succeeded, failed);
    });
}

void TarnwickService::SyncState::reconcile(TarnwickService &self,
                                           const std::shared_ptr<FolderSync> &sync,
                                           std::optional<QList<Message *>> newMessages,
                                           bool secondPass)
{
    const DataStoreService::Context queued =
        self.m_dataStoreService ? self.m_dataStoreService->queuedManagedObjectContext() : nullptr;
    if (!queued)
        return;
    // The coordinator is looked up again inside the block, since it may be gone by the time the
    // context's queue gets to it.
    queued->perform([sync, queued, newMessages = std::move(newMessages), secondPass] {
        const auto life = sync->life.lock();
        if (!life)
            return;
        TarnwickService &coordinator = **life;
        // The second pass hands in nullopt, so new Inbox mail is announced once per sync.
        if (sync->path == sync->account.inbox && newMessages && !newMessages->isEmpty()) {
            if (const auto shell = coordinator.delegate())
                shell->newIncompleteMessagesReceived(*newMessages);
        }
        if (!sync->recent && !sync->all && !sync->old)
            return;
        const QString moving = EmailUtilities::keyForCategory(sync->category, sync->genericPath,
                                                              sync->account.emailAddress, kMoving);
        // Checked in each pass, because a move can begin between the first and the second. While
        // one is counted for this folder, the pass is dropped rather than postponed.
        if (coordinator.refreshingCountForKey(moving) > 0)
            return;

        qint64 startUid = 1;
        if (sync->recent && !secondPass) {
            if (Folder *folder = DataStoreService::folderForPath(sync->path, sync->account.record,
                                                                 false, queued)) {
                QList<quint32> uids;
                for (Message *message : folder->messages())
                    uids.append(message->uid());
                std::sort(uids.begin(), uids.end());
                // The 50th newest stored message: 51 is the least count that moves the start.
                if (uids.size() >= 51)
                    startUid = uids.at(uids.size() - 50);
            }
        }
        // Old mail is fetched only by a pass over the full range; a windowed pass leaves it to its
        // follow-up.
        const bool fetchOld = startUid <= 1 ? sync->old : false;
        auto finished = [sync, startUid](Status error) {
            // A server fault met by the new-mail fetch too is reported once per sync.
            if (isFailure(error))
                sync->reportError(error, QStringLiteral("Could not download old messages"));
            // Goes ahead even when the windowed pass failed. The second pass keeps startUid at 1,
            // so this condition is false when it finishes and the chain ends.
            if (startUid > 1 && (sync->all || sync->old)) {
                if (const auto self = sync->life.lock())
                    reconcile(**self, sync, std::nullopt, true);
            }
        };
        coordinator.m_imapService->syncUidsSinceUid(startUid, sync->session, sync->path,
                                                    sync->account.record, fetchOld, finished);
    });
}

void TarnwickService::syncFolderAtPath(const QString &folderPath, bool syncOldMessages)
{
    syncFolderAtPath(folderPath, CategoryNone, syncOldMessages);
}

void TarnwickService::syncFolderAtPath(const QString &folderPath, int, bool syncOldMessages)
{
    // One flag drives all three old-message settings: false fetches new mail only, true adds the
    // windowed pass and then the full one.
    for (Account *account : accountList(m_accountService.get()))
        syncFolderAtPath(folderPath, CategoryNone, account, 0, true, syncOldMessages,
                         syncOldMessages, syncOldMessages);
}

// Same flag mapping as the all-accounts form, for a caller that already knows the account.
void TarnwickService::syncFolderAtPath(const QString &folderPath, Account *account,
                                       bool syncOldMessages)
{
    syncFolderAtPath(folderPath, CategoryNone, account, 0, true, syncOldMessages, syncOldMessages,
                     syncOldMessages);
}

bool TarnwickService::shouldSyncFolder(const QString &folderPath, int category,
                                       Account *account) const
{
    const AccountFacts facts = AccountFacts::of(account);
    // An account that is missing, deleted or without an address is never ready to sync; the
    // address is also part of the keys below.
    if (!account || facts.recordDeleted || facts.emailAddress.isEmpty())
        return false;
    // Every key of a folder is built from its generic form, whatever form the caller holds,
    // so that a prefixed server's local and generic paths name one sync.
    const QString generic = EmailUtilities::standardizedFolderPath(
        EmailUtilities::folderPath(folderPath, facts), facts);
    const QString address = facts.emailAddress;
    // The folder is free only if none of its three counters is above zero, so a running fetch,
    // move or sync each blocks a new one.
    return refreshingCountForKey(EmailUtilities::keyForCategory(category, generic, address)) <= 0 &&
           refreshingCountForKey(
               EmailUtilities::keyForCategory(category, generic, address, kMoving)) <= 0 &&
           refreshingCountForKey(
               EmailUtilities::keyForCategory(category, generic, address, kSyncWrapper)) <= 0;
}

// Answers from the stored folder record, without asking the server, so the result is as fresh as
// the last folder list. It blocks the caller until the queued context has done the lookup.
bool TarnwickService::folderExistsOnServer(const QString &folderPath, Account *account) const
{
    if (!account || !m_dataStoreService)
        return false;
    const DataStoreService::Context queued = m_dataStoreService->queuedManagedObjectContext();
    if (!queued)
        return false;
    bool exists = false;
    queued->performAndWait([&] {
        // A path with no stored folder counts as missing, just like one that is stored but not
        // confirmed.
        Folder *folder = DataStoreService::folderForPath(folderPath, account, false, queued);
        // A \Noselect folder is listed but cannot be opened: there is nothing to sync.
        exists = folder && folder->confirmedExistsOnServer() && !folder->noSelect();
    });
    return exists;
}

} // namespace tarnwick
