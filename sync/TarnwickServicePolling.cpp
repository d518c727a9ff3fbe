// Polling every 300 s and IDLE on every account's Inbox.
#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickService.h"
#include "sync/TarnwickServiceSyncState.h"

#include <QTimer>

namespace tarnwick {

namespace {

constexpr int kPollIntervalMs = 300 * 1000;
const QString kSyncWrapper = QStringLiteral("syncWrapper");
const QString kMoving = QStringLiteral("moving");

} // namespace

void TarnwickService::beginPolling()
{
    finalSetup();
    // Sent copies an earlier run could not append to the server wait in the store.
    if (m_smtpService)
        m_smtpService->retryPendingAppends();
    beginIdling();
    if (m_pollingTimer) {
        m_pollingTimer->stop();
        m_pollingTimer.reset();
    }
    m_pollingTimer = std::make_unique<QTimer>();
    m_pollingTimer->setInterval(kPollIntervalMs);
    std::weak_ptr<TarnwickService *> life = m_life;
    QObject::connect(m_pollingTimer.get(), &QTimer::timeout, m_pollingTimer.get(), [life] {
        if (const auto self = life.lock())
            (*self)->fireTimer();
    });
    m_pollingTimer->start();
}

void TarnwickService::finalSetup()
{
    if (!m_accountService)
        return;
    const auto accounts = m_accountService->imapAccounts();
    if (!accounts || accounts->isEmpty())
        return;
    platform::UserDefaults &defaults = m_accountService->userDefaults();
    const QString key = AccountService::defaultSendFromKey;
    const QVariant current = defaults.value(key);
    if (current.isValid() && current.typeId() == QMetaType::QString &&
        !current.toString().isEmpty())
        return;
    // The map's own key order decides which account that is.
    defaults.setValue(key, accounts->keys().constLast());
}

void TarnwickService::fireTimer()
{
    syncAllAccounts();
    beginIdling();
}

bool TarnwickService::isPolling() const
{
    return m_pollingTimer && m_pollingTimer->isActive();
}

void TarnwickService::beginIdling()
{
    if (!m_accountService || !m_imapService || !m_dataStoreService)
        return;
    const DataStoreService::Context queued = m_dataStoreService->queuedManagedObjectContext();
    const auto accounts = m_accountService->imapAccounts();
    if (!queued || !accounts)
        return;
    std::weak_ptr<TarnwickService *> life = m_life;
    // An account whose wake-up waits for the Inbox key is armed again after that sync: armed
    // now, its unsynced mail would wake it at once, over and over, while the key is busy.
    const QSet<QString> waiting = syncState().pendingInboxWakeUps;
    for (Account *account : accounts->values()) {
        // The record is read on its own queue; the service replaces a wait the account
        // already has, so arming again never adds a connection.
        queued->perform([life, account, waiting, accountService = m_accountService,
                         imap = m_imapService] {
            if (account->isDeleted() || (!account->isInserted() &&
                                         !account->context()->existingObject(account->objectID())))
                return;
            const QString address = account->address();
            if (waiting.contains(address.toLower()))
                return;
            imap->beginIdling(accountService->sessionForIdlingAndMovingInAccount(*account),
                              *account, account->inboxFolderPath(), [life, address](Status error) {
                                  if (const auto self = life.lock())
                                      SyncState::wakeUp(**self, address, error);
                              });
        });
    }
}

void TarnwickService::SyncState::wakeUp(TarnwickService &self, const QString &address,
                                        const Status &error)
{
    if (error || !self.m_accountService)
        return;
    Account *account = self.m_accountService->accountForAddress(address);
    const AccountFacts facts = AccountFacts::of(account);
    if (!self.shouldSyncFolder(facts.inbox, CategoryInbox, account)) {
        // The Inbox key is shared by all accounts: a wake-up of this account while another
        // account's Inbox syncs would be lost, so it waits for that sync to end.
        if (account && !facts.recordDeleted && !facts.emailAddress.isEmpty())
            self.syncState().pendingInboxWakeUps.insert(address.toLower());
        self.beginIdling();
        return;
    }
    self.syncFolderAtPath(facts.inbox, CategoryInbox, account, 0, true, true, false, false);
    std::weak_ptr<TarnwickService *> life = self.m_life;
    platform::delay(5.0, [life, address] {
        const auto coordinator = life.lock();
        if (!coordinator || !(*coordinator)->m_accountService)
            return;
        TarnwickService &me = **coordinator;
        Account *again = me.m_accountService->accountForAddress(address);
        if (again)
            me.syncFolderAtPath(AccountFacts::of(again).inbox, CategoryInbox, again, 0, true, true,
                                true, true);
        me.beginIdling();
    });
}

void TarnwickService::SyncState::runPendingWakeUps(TarnwickService &self)
{
    SyncState &state = self.syncState();
    if (state.pendingInboxWakeUps.isEmpty())
        return;
    const QString inbox = EmailUtilities::keyForCategory(CategoryInbox, QString(), QString());
    if (self.refreshingCountForKey(inbox) > 0 ||
        self.refreshingCountForKey(
            EmailUtilities::keyForCategory(CategoryInbox, QString(), QString(), kMoving)) > 0 ||
        self.refreshingCountForKey(
            EmailUtilities::keyForCategory(CategoryInbox, QString(), QString(), kSyncWrapper)) > 0)
        return;
    const QSet<QString> waiting = std::exchange(state.pendingInboxWakeUps, {});
    for (const QString &address : waiting)
        wakeUp(self, address, std::nullopt);
}

} // namespace tarnwick
