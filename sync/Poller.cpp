#include "sync/Poller.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "platform/Operation.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "sync/AccountFacts.h"
#include "sync/EngineServices.h"
#include "sync/FolderSync.h"
#include "sync/RefreshCounters.h"
#include "sync/SyncScheduler.h"

#include <QTimer>

namespace tarnwick {

namespace {

constexpr int kPollIntervalMs = 300 * 1000;

// On the record's queue: whether the account is still there (neither deleted here nor gone
// since it was saved).
bool holdsRecord(platform::ManagedObjectContext &queued, Account *account)
{
    return !account->isDeleted() &&
           (account->isInserted() || queued.existingObject(account->objectID()));
}

} // namespace

Poller::Poller(EngineServices &services, RefreshCounters &counters, FolderSync &folders,
               SyncScheduler &scheduler)
    : m_services(services)
    , m_counters(counters)
    , m_folders(folders)
    , m_scheduler(scheduler)
{
}

Poller::~Poller() = default;

void Poller::beginPolling()
{
    finalSetup();
    // Sent copies an earlier run could not append to the server wait in the store.
    if (const auto &smtp = m_services.smtpService())
        smtp->retryPendingAppends();
    beginIdling();
    stop();
    m_pollingTimer = std::make_unique<QTimer>();
    m_pollingTimer->setInterval(kPollIntervalMs);
    const EngineServices::Life life = m_services.life();
    QObject::connect(m_pollingTimer.get(), &QTimer::timeout, m_pollingTimer.get(), [this, life] {
        if (const auto alive = life.lock())
            fireTimer();
    });
    m_pollingTimer->start();
}

void Poller::stop()
{
    if (m_pollingTimer) {
        m_pollingTimer->stop();
        m_pollingTimer.reset();
    }
}

void Poller::finalSetup()
{
    const std::shared_ptr<AccountService> &accountService = m_services.accountService();
    if (!accountService)
        return;
    const auto accounts = accountService->imapAccounts();
    if (!accounts || accounts->isEmpty())
        return;
    platform::UserDefaults &defaults = accountService->userDefaults();
    const QString key = AccountService::defaultSendFromKey;
    const QVariant current = defaults.value(key);
    if (current.isValid() && current.typeId() == QMetaType::QString &&
        !current.toString().isEmpty())
        return;
    // The map's own key order decides which account that is.
    defaults.setValue(key, accounts->keys().constLast());
}

void Poller::fireTimer()
{
    m_scheduler.syncAllAccounts();
    beginIdling();
}

bool Poller::isPolling() const
{
    return m_pollingTimer && m_pollingTimer->isActive();
}

void Poller::beginIdling()
{
    if (m_services.isStoppedForQuit())
        return;
    const std::shared_ptr<AccountService> &accountService = m_services.accountService();
    const std::shared_ptr<IMAPService> &imapService = m_services.imapService();
    const std::shared_ptr<DataStoreService> &store = m_services.dataStoreService();
    if (!accountService || !imapService || !store)
        return;
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    const auto accounts = accountService->imapAccounts();
    if (!queued || !accounts)
        return;
    const EngineServices::Life life = m_services.life();
    // An account whose wake-up waits for the Inbox key is armed again after that sync: armed
    // now, its unsynced mail would wake it at once, over and over, while the key is busy.
    const QSet<QString> waiting = m_pendingInboxWakeUps;
    for (Account *account : accounts->values()) {
        // The record is read on its own queue; the service replaces a wait the account
        // already has, so arming again never adds a connection. The session comes back to
        // that queue, an OAuth account's once its token refresh has answered.
        queued->perform([this, life, account, waiting, accountService, imap = imapService, queued] {
            if (!holdsRecord(*queued, account))
                return;
            const QString address = account->address();
            if (waiting.contains(address.toLower()))
                return;
            accountService->requestSessionForIdlingAndMoving(
                SessionCache::AccountFields::of(*account), platform::ReplyTo(queued->queue()),
                [this, life, account, imap, queued, address](IMAPService::Session session) {
                    // The account may have gone while the session was built.
                    if (!life.lock() || !holdsRecord(*queued, account))
                        return;
                    imap->beginIdling(session, *account, account->inboxFolderPath(),
                                      [this, life, address](Status error) {
                                          if (const auto alive = life.lock())
                                              wakeUp(address, error);
                                      });
                });
        });
    }
}

void Poller::wakeUp(const QString &address, const Status &error)
{
    if (error || !m_services.accountService())
        return;
    Account *account = m_services.accountService()->accountForAddress(address);
    const AccountFacts facts = AccountFacts::of(account);
    if (!m_folders.shouldSyncFolder(facts.inbox, CategoryInbox, account)) {
        // The Inbox key is shared by all accounts: a wake-up of this account while another
        // account's Inbox syncs would be lost, so it waits for that sync to end.
        if (account && !facts.recordDeleted && !facts.emailAddress.isEmpty())
            m_pendingInboxWakeUps.insert(address.toLower());
        beginIdling();
        return;
    }
    m_folders.syncFolderAtPath(facts.inbox, CategoryInbox, account, 0, true, true, false, false);
    const EngineServices::Life life = m_services.life();
    platform::delay(5.0, [this, life, address] {
        const auto alive = life.lock();
        if (!alive || !m_services.accountService())
            return;
        Account *again = m_services.accountService()->accountForAddress(address);
        if (again)
            m_folders.syncFolderAtPath(AccountFacts::of(again).inbox, CategoryInbox, again, 0, true,
                                       true, true, true);
        beginIdling();
    });
}

void Poller::runPendingWakeUps()
{
    if (m_pendingInboxWakeUps.isEmpty())
        return;
    const auto busy = [this](const std::optional<QString> &type) {
        const QString key =
            type ? EmailUtilities::keyForCategory(CategoryInbox, QString(), QString(), *type)
                 : EmailUtilities::keyForCategory(CategoryInbox, QString(), QString());
        return m_counters.refreshingCountForKey(key) > 0;
    };
    if (busy(std::nullopt) || busy(RefreshCounters::moving) || busy(RefreshCounters::syncWrapper))
        return;
    const QSet<QString> waiting = std::exchange(m_pendingInboxWakeUps, {});
    for (const QString &address : waiting)
        wakeUp(address, std::nullopt);
}

void Poller::disconnect()
{
    if (m_services.accountService())
        m_services.accountService()->clearSessions();
    m_counters.wipe();
    m_pendingInboxWakeUps.clear();
    const auto shell = m_services.delegate();
    if (shell) {
        shell->didCancelOperations();
        shell->tarnwickServiceError(std::nullopt, QStringLiteral("No Internet Connection"),
                                    QStringLiteral("No new messages will be downloaded, and "
                                                   "messages cannot be moved until an internet "
                                                   "connection is re-established"));
    }
    stop();
}

void Poller::reconnect()
{
    beginPolling();
}

} // namespace tarnwick
