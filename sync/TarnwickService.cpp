#include "sync/TarnwickService.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "platform/NetworkReachability.h"
#include "platform/UndoManager.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickServiceSyncState.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace tarnwick {

namespace {

const QString kSyncWrapper = QStringLiteral("syncWrapper");
const QString kMoving = QStringLiteral("moving");

} // namespace

AccountFacts AccountFacts::of(Account *account)
{
    AccountFacts facts;
    facts.record = account;
    if (!account)
        return facts;
    auto read = [&] {
        // Deleted here and not yet saved, or gone since (removed and saved).
        facts.recordDeleted =
            account->isDeleted() ||
            (!account->isInserted() && !account->context()->existingObject(account->objectID()));
        facts.emailAddress = account->address();
        facts.accountName = account->accountName();
        facts.inbox = account->inboxFolderPath();
        facts.review = account->reviewFolderPath();
        facts.complete = account->completeFolderPath();
        facts.sent = account->sentFolderPath();
        facts.deleted = account->deletedFolderPath();
        facts.pastDue = account->pastDueFolderPath();
        facts.prefix = account->namespacePrefix();
        facts.delimiter = account->namespaceDelimiter();
    };
    platform::ManagedObjectContext *owner = account->context();
    if (owner)
        owner->performAndWait(read);
    return facts;
}

TarnwickService &TarnwickService::sharedManager()
{
    // Built once, also under concurrent first calls, and kept for the life of the process.
    static TarnwickService *const instance = new TarnwickService();
    return *instance;
}

TarnwickService::TarnwickService(std::unique_ptr<platform::NetworkReachability> reachability)
    : m_sync(std::make_shared<SyncState>())
    , m_life(std::make_shared<TarnwickService *>(this))
{
    m_connected = true;
    m_accountService = std::make_shared<AccountService>();
    m_imapService = std::make_shared<IMAPService>();
    m_dataStoreService = std::make_shared<DataStoreService>();
    m_smtpService = std::make_shared<SMTPService>();
    setAccountService(m_accountService);
    setImapService(m_imapService);
    setDataStoreService(m_dataStoreService);
    setSmtpService(m_smtpService);

    m_refreshingCounts.clear();
    m_refreshedDates.clear();
    m_moveRetryCount = 0;
    m_moveRetryThreshold = 3;
    m_messagesLastMovedInUndo.clear();
    m_messagesLastMovedInUndoFromFolderPath = QString();

    m_undoManager = std::make_shared<platform::UndoManager>();

    // The first call of sharedManager may come from any thread; the QObject services and
    // the system's network watcher belong on the main thread, where their work runs.
    if (QCoreApplication *app = QCoreApplication::instance();
        app && QThread::currentThread() != app->thread()) {
        m_imapService->moveToThread(app->thread());
        m_dataStoreService->moveToThread(app->thread());
        m_smtpService->moveToThread(app->thread());
    }
    std::weak_ptr<TarnwickService *> life = m_life;
    auto watch = [life](TarnwickService &self,
                        std::unique_ptr<platform::NetworkReachability> watcher) {
        self.m_reachability =
            watcher ? std::move(watcher) : platform::NetworkReachability::system();
        self.m_reachability->start([life] {
            if (const auto alive = life.lock())
                (*alive)->reachabilityChanged();
        });
    };
    if (reachability || platform::DispatchQueue::main().isCurrent()) {
        watch(*this, std::move(reachability));
    } else {
        SyncState::onMain(m_life, [watch](TarnwickService &self) { watch(self, nullptr); });
    }
}

TarnwickService::~TarnwickService()
{
    // Queued work holds the life token weakly: from here on it finds the coordinator gone.
    m_life.reset();
    m_pollingTimer.reset();
    m_reachability.reset();
    // Runs what was already submitted, then joins; each task sees the token gone.
    m_serialQueue.reset();
    const Context queued =
        m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext() : nullptr;
    // Work on the queued context hands on to more work there (a reconciliation's next step);
    // the steps that need the network wait for the main thread, which is here, so a few
    // rounds end the chains. The services that post into the store go before the store.
    for (int round = 0; queued && round < 3; ++round)
        queued->performAndWait([] {});
    m_smtpService.reset();
    m_imapService.reset();
    if (queued)
        queued->performAndWait([] {});
}

// ---- Construction, services and network state

void TarnwickService::setManagedObjectContext(Context context)
{
    m_managedObjectContext = context;
    if (m_dataStoreService) {
        m_dataStoreService->setManagedObjectContext(context);
        m_dataStoreService->clearTemporarySettings();
    }
}

TarnwickService::Context TarnwickService::managedObjectContext() const
{
    return m_managedObjectContext;
}

platform::SerialQueue &TarnwickService::serialQueue()
{
    platform::dispatchOnce(m_serialQueueOnce, [this] {
        m_serialQueue = std::make_unique<platform::SerialQueue>(QStringLiteral("coordinator"));
    });
    return *m_serialQueue;
}

AccountService *TarnwickService::accountService() const
{
    return m_accountService.get();
}

IMAPService *TarnwickService::imapService() const
{
    return m_imapService.get();
}

SMTPService *TarnwickService::smtpService() const
{
    return m_smtpService.get();
}

DataStoreService *TarnwickService::dataStoreService() const
{
    return m_dataStoreService.get();
}

// Each setter wires the new service to the others, so that a replaced service (tests give
// their own account service, with its own keychain) is never left half connected.
void TarnwickService::setAccountService(std::shared_ptr<AccountService> service)
{
    m_accountService = std::move(service);
    if (m_accountService)
        m_accountService->setDataStoreService(m_dataStoreService.get());
    if (m_imapService)
        m_imapService->setAccountService(m_accountService.get());
    if (m_smtpService)
        m_smtpService->setAccountService(m_accountService.get());
    if (m_dataStoreService) {
        std::weak_ptr<AccountService> accounts = m_accountService;
        m_dataStoreService->setAccountAddressesProvider([accounts] {
            const auto service = accounts.lock();
            return service ? service->imapAccountAddressesArray() : QStringList();
        });
    }
}

void TarnwickService::setImapService(std::shared_ptr<IMAPService> service)
{
    m_imapService = std::move(service);
    if (!m_imapService)
        return;
    m_imapService->setDataStoreService(m_dataStoreService.get());
    m_imapService->setAccountService(m_accountService.get());
    if (m_smtpService)
        m_smtpService->setImapService(m_imapService.get());
}

void TarnwickService::setSmtpService(std::shared_ptr<SMTPService> service)
{
    m_smtpService = std::move(service);
    if (!m_smtpService)
        return;
    m_smtpService->setAccountService(m_accountService.get());
    m_smtpService->setImapService(m_imapService.get());
    m_smtpService->setDataStoreService(m_dataStoreService.get());
    m_smtpService->setEmailService(smtpServiceCoordinator());
}

void TarnwickService::setDataStoreService(std::shared_ptr<DataStoreService> service)
{
    m_dataStoreService = std::move(service);
    if (m_accountService)
        m_accountService->setDataStoreService(m_dataStoreService.get());
    if (m_imapService)
        m_imapService->setDataStoreService(m_dataStoreService.get());
    if (m_smtpService)
        m_smtpService->setDataStoreService(m_dataStoreService.get());
    if (m_dataStoreService) {
        setAccountService(m_accountService);
        // Messages the user completed just before the last quit are completed now.
        std::weak_ptr<TarnwickService *> life = m_life;
        m_dataStoreService->setCompleteMessagesHandler([life](const QList<Message *> &messages) {
            if (const auto alive = life.lock())
                (*alive)->moveMessages(messages, int(CategoryArchive));
        });
    }
}

std::shared_ptr<TarnwickServiceDelegate> TarnwickService::delegate() const
{
    std::lock_guard lock(m_delegateLock);
    return m_delegate.lock();
}

void TarnwickService::setDelegate(std::weak_ptr<TarnwickServiceDelegate> delegate)
{
    std::lock_guard lock(m_delegateLock);
    m_delegate = std::move(delegate);
}

void TarnwickService::reachabilityChanged()
{
    const bool reachable = !m_reachability || m_reachability->isReachable();
    if (reachable && !m_connected) {
        m_connected = true;
        reconnect();
    } else if (!reachable && m_connected) {
        m_connected = false;
        disconnect();
    }
}

void TarnwickService::disconnect()
{
    if (m_accountService)
        m_accountService->clearSessions();
    {
        std::lock_guard lock(m_countsLock);
        m_refreshingCounts = QHash<QString, int>();
        ++syncState().counterEpoch;
    }
    syncState().pendingInboxWakeUps.clear();
    const auto shell = delegate();
    if (shell) {
        shell->didCancelOperations();
        shell->tarnwickServiceError(std::nullopt, QStringLiteral("No Internet Connection"),
                                    QStringLiteral("No new messages will be downloaded, and "
                                                   "messages cannot be moved until an internet "
                                                   "connection is re-established"));
    }
    if (m_pollingTimer) {
        m_pollingTimer->stop();
        m_pollingTimer.reset();
    }
}

void TarnwickService::reconnect()
{
    beginPolling();
}

TarnwickService::SyncState &TarnwickService::syncState()
{
    return *m_sync;
}

// ---- Refresh counters

void TarnwickService::SyncState::onMain(const std::weak_ptr<TarnwickService *> &life,
                                        std::function<void(TarnwickService &)> work)
{
    platform::DispatchQueue::main().async([life, work = std::move(work)] {
        if (const auto self = life.lock())
            work(**self);
    });
}

void TarnwickService::SyncState::queueReport(TarnwickService &self, Report report, int category,
                                             const QString &folder, const QString &account,
                                             std::optional<quint64> epoch)
{
    onMain(self.m_life, [=](TarnwickService &coordinator) {
        if (epoch && *epoch != coordinator.syncState().counterEpoch.load())
            return;
        const auto shell = coordinator.delegate();
        switch (report) {
        case Report::WillGet:
            if (coordinator.countIncreased(1, category, folder, account, std::nullopt) == 1 &&
                shell)
                shell->willGetNewMessagesInCategory(category, folder, account);
            break;
        case Report::DidGet: {
            {
                std::lock_guard lock(coordinator.m_countsLock);
                coordinator.m_refreshedDates.insert(
                    EmailUtilities::keyForCategory(category, folder, account),
                    QDateTime::currentDateTime());
            }
            if (coordinator.countIncreased(-1, category, folder, account, std::nullopt) == 0 &&
                shell)
                shell->didGetNewMessagesInCategory(category, folder, account);
            runPendingWakeUps(coordinator);
            break;
        }
        case Report::WillSync:
            coordinator.countIncreased(1, category, folder, account, kSyncWrapper);
            break;
        case Report::DidSync: {
            std::lock_guard lock(coordinator.m_countsLock);
            coordinator.m_refreshedDates.insert(
                EmailUtilities::keyForCategory(category, folder, account),
                QDateTime::currentDateTime());
        }
            coordinator.countIncreased(-1, category, folder, account, kSyncWrapper);
            runPendingWakeUps(coordinator);
            break;
        }
    });
}

void TarnwickService::willGetNewMessagesInCategory(int category, const QString &folder,
                                                   const QString &account)
{
    SyncState::queueReport(*this, SyncState::Report::WillGet, category, folder, account);
}

void TarnwickService::didGetNewMessagesInCategory(int category, const QString &folder,
                                                  const QString &account)
{
    SyncState::queueReport(*this, SyncState::Report::DidGet, category, folder, account);
}

void TarnwickService::didCancelNewMessagesInCategory(int category, const QString &folder,
                                                     const QString &account)
{
    std::weak_ptr<TarnwickService *> life = m_life;
    platform::DispatchQueue::main().after(std::chrono::milliseconds(1500), [=] {
        const auto self = life.lock();
        if (!self)
            return;
        TarnwickService &coordinator = **self;
        const QString key = EmailUtilities::keyForCategory(category, folder, account);
        if (coordinator.refreshingCountForKey(key) > 0)
            return;
        const auto shell = coordinator.delegate();
        if (shell && shell->implementsDidCancelNewMessages())
            shell->didCancelNewMessagesInCategory(category, folder, account);
    });
}

void TarnwickService::willSyncInCategory(int category, const QString &folder,
                                         const QString &account)
{
    SyncState::queueReport(*this, SyncState::Report::WillSync, category, folder, account);
}

void TarnwickService::didSyncInCategory(int category, const QString &folder, const QString &account)
{
    SyncState::queueReport(*this, SyncState::Report::DidSync, category, folder, account);
}

void TarnwickService::willMoveMessagesToCategory(int toCategory, const QString &toFolder,
                                                 int fromCategory, const QString &fromFolder,
                                                 const QString &account)
{
    SyncState::onMain(m_life, [=](TarnwickService &self) {
        self.countIncreased(1, toCategory, toFolder, account, kMoving);
        self.countIncreased(1, fromCategory, fromFolder, account, kMoving);
    });
}

void TarnwickService::didMoveMessagesToCategory(int toCategory, const QString &toFolder,
                                                int fromCategory, const QString &fromFolder,
                                                const QString &account)
{
    SyncState::onMain(m_life, [=](TarnwickService &self) {
        self.countIncreased(-1, toCategory, toFolder, account, kMoving);
        self.countIncreased(-1, fromCategory, fromFolder, account, kMoving);
        SyncState::runPendingWakeUps(self);
    });
}

std::optional<QDateTime> TarnwickService::dateLastUpdatedCategory(int category,
                                                                  const QString &folder,
                                                                  const QString &account) const
{
    std::lock_guard lock(m_countsLock);
    const auto found =
        m_refreshedDates.constFind(EmailUtilities::keyForCategory(category, folder, account));
    if (found == m_refreshedDates.cend())
        return std::nullopt;
    return *found;
}

bool TarnwickService::beginObservingCategory(int category, const QString &folder,
                                             const QString &account) const
{
    return refreshingCountForKey(EmailUtilities::keyForCategory(category, folder, account)) > 0;
}

int TarnwickService::refreshingCountForKey(const QString &key) const
{
    std::lock_guard lock(m_countsLock);
    return m_refreshingCounts.value(key, 0);
}

void TarnwickService::setRefreshingCount(int count, const QString &key)
{
    std::lock_guard lock(m_countsLock);
    m_refreshingCounts.insert(key, count);
}

int TarnwickService::countIncreased(int delta, int category, const QString &folder,
                                    const QString &account, const std::optional<QString> &type)
{
    const QString key = type ? EmailUtilities::keyForCategory(category, folder, account, *type)
                             : EmailUtilities::keyForCategory(category, folder, account);
    std::lock_guard lock(m_countsLock);
    const int value = delta + m_refreshingCounts.value(key, 0);
    m_refreshingCounts.insert(key, std::max(value, 0));
    return value;
}

} // namespace tarnwick
