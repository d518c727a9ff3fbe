#include "sync/SyncScheduler.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "sync/AccountFacts.h"
#include "sync/Deletions.h"
#include "sync/EngineServices.h"
#include "sync/FolderSync.h"

namespace tarnwick {

namespace {

QList<Account *> accountList(AccountService *service)
{
    if (!service)
        return {};
    const auto accounts = service->imapAccounts();
    return accounts ? accounts->values() : QList<Account *>();
}

} // namespace

SyncScheduler::SyncScheduler(EngineServices &services, FolderSync &folders, Deletions &deletions)
    : m_services(services)
    , m_folders(folders)
    , m_deletions(deletions)
{
}

void SyncScheduler::syncAllAccounts()
{
    if (m_services.isStoppedForQuit())
        return;
    // Sent copies whose append failed earlier get their next chance with every full pass.
    if (m_services.smtpService())
        m_services.smtpService()->retryPendingAppends();
    const EngineServices::Life life = m_services.life();
    getFolders([this, life](Status) {
        const auto alive = life.lock();
        if (!alive)
            return;
        syncCategory(CategoryInbox, 0, true);
        // Right after the Inbox syncs have started, before the delayed step.
        coalescePastDue();
    });
}

void SyncScheduler::getFolders(ErrorCompletion completion)
{
    auto done = std::make_shared<platform::Once<Status>>(
        platform::ReplyTo::main(), completion ? std::move(completion) : [](Status) {});
    const EngineServices::Life life = m_services.life();
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    const DataStoreService::Context queued = store ? store->queuedManagedObjectContext() : nullptr;
    if (!queued || !m_services.imapService() || !m_services.accountService()) {
        (*done)(IMAPService::error(IMAPService::ErrorCode::NoStore));
        return;
    }
    // Read once for the pass: the session requests below need no record.
    QList<AccountFacts> asked;
    for (Account *account : accountList(m_services.accountService().get())) {
        AccountFacts facts = AccountFacts::of(account);
        if (!facts.recordDeleted)
            asked.append(std::move(facts));
    }
    if (asked.isEmpty()) {
        (*done)(std::nullopt);
        return;
    }
    auto pending = std::make_shared<int>(int(asked.size()));
    for (const AccountFacts &facts : std::as_const(asked)) {
        auto answered = [this, life, pending, done](Status) {
            // A failed list does not stop the pass; the folder sync's guards deal with
            // folders that could not be confirmed.
            if (--*pending > 0)
                return;
            (*done)(std::nullopt);
            const auto alive = life.lock();
            if (alive && m_services.dataStoreService())
                m_services.dataStoreService()->detectDeletedLists();
        };
        // The session comes on the queued context's queue, which owns the record the list
        // updates; an OAuth account's once its token refresh has answered.
        m_services.accountService()->requestSession(
            facts.serverFields, platform::ReplyTo(queued->queue()),
            [imap = m_services.imapService(), account = facts.record,
             answered = std::move(answered)](IMAPService::Session session) {
                imap->getFoldersInAccount(account, session, answered);
            });
    }
}

void SyncScheduler::syncCategoryInAllAccounts(int category, int batchSize, bool fetchNew,
                                              bool recent, bool all, bool old,
                                              const std::optional<QSet<QString>> &only)
{
    // Categories without a folder of their own start nothing.
    for (Account *account : accountList(m_services.accountService().get())) {
        const AccountFacts facts = AccountFacts::of(account);
        if (only && !only->contains(facts.emailAddress))
            continue;
        const auto path = EmailUtilities::folderPathForCategory(category, facts);
        if (path && !path->isEmpty())
            m_folders.syncFolderAtPath(*path, category, account, batchSize, fetchNew, recent, all,
                                       old);
    }
}

void SyncScheduler::syncCategory(int category, int batchSize, bool syncOldMessages)
{
    const bool s = syncOldMessages;
    const auto inAllAccounts = [this, batchSize](int c, bool fetchNew, bool recent, bool all,
                                                 bool old) {
        syncCategoryInAllAccounts(c, batchSize, fetchNew, recent, all, old);
    };
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    switch (category) {
    case CategoryInbox: {
        inAllAccounts(CategoryInbox, true, true, false, false);
        // The old-message pass is the second half of the Inbox syncs just started. An account
        // added meanwhile has had no new-mail fetch yet: a pass that stored its headers first
        // would leave that fetch nothing new, and its newest messages without bodies.
        QSet<QString> started;
        for (Account *account : accountList(m_services.accountService().get()))
            started.insert(AccountFacts::of(account).emailAddress);
        const EngineServices::Life life = m_services.life();
        platform::delay(2.0,
                        [this, life, inAllAccounts, s, batchSize, started = std::move(started)] {
                            const auto alive = life.lock();
                            if (!alive)
                                return;
                            inAllAccounts(CategoryTodaysReminders, true, true, false, false);
                            inAllAccounts(CategorySent, true, false, false, false);
                            inAllAccounts(CategorySetAside, true, false, false, false);
                            if (s)
                                syncCategoryInAllAccounts(CategoryInbox, batchSize, false, false,
                                                          true, true, started);
                        });
        break;
    }
    case CategoryTodaysReminders:
        inAllAccounts(CategoryTodaysReminders, true, s, s, s);
        inAllAccounts(CategoryPastDue, true, true, true, false);
        break;
    case CategoryUpcomingReminders: {
        inAllAccounts(CategoryUpcomingReminders, true, s, s, s);
        if (!store)
            break;
        for (Account *account : accountList(m_services.accountService().get())) {
            const AccountFacts facts = AccountFacts::of(account);
            const DataStoreService::Context main = store->mainMoc();
            QStringList paths;
            const auto collect = [&] {
                for (Folder *folder :
                     store->allReminderFoldersForAccount(facts.emailAddress, true, false))
                    paths.append(folder->path());
            };
            if (main)
                main->performAndWait(collect);
            for (const QString &path : paths)
                m_folders.syncFolderAtPath(path, CategoryUpcomingReminders, account, 0, true, false,
                                           false, false);
        }
        break;
    }
    default:
        inAllAccounts(category, true, s, s, s);
        break;
    }
}

void SyncScheduler::coalescePastDue()
{
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    if (!store)
        return;
    for (Account *account : accountList(m_services.accountService().get())) {
        const AccountFacts facts = AccountFacts::of(account);
        QList<Folder *> pastDays;
        if (const DataStoreService::Context main = store->mainMoc()) {
            main->performAndWait([&] {
                pastDays = store->allReminderFoldersForAccount(facts.emailAddress, false, true);
            });
        }
        // An account that never named its Past Due folder uses the default one; an empty
        // target would send the reminders to the Complete folder instead.
        const QString pastDue =
            EmailUtilities::folderPathForCategory(CategoryPastDue, facts).value_or(QString());
        if (pastDue.isEmpty())
            continue;
        for (Folder *folder : pastDays)
            m_deletions.deleteFolder(folder, pastDue, {});
    }
}

} // namespace tarnwick
