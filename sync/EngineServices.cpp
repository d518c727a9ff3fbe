/*
 * Holds the services of one coordinator and keeps their links to each other current. The services
 * know one another by plain pointers, so each setter passes the new one to those already present
 * and they can arrive in almost any order. Work that comes back later goes through the weak life
 * token and does nothing once the coordinator has retired. At the end, shutDown drains the queued
 * context around the release of the mail services.
 */
#include "sync/EngineServices.h"

#include "mail/AccountService.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/Dispatch.h"
#include "rules/CategoryType.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickService.h"

namespace tarnwick {

// The view is built from the token, so m_life must stay declared before m_lifeView; members are
// initialized in declaration order.
EngineServices::EngineServices(TarnwickService &coordinator)
    : m_life(std::make_shared<TarnwickService *>(&coordinator))
    , m_lifeView(m_life)
{
}

// Defined here because destroying the serial queue's unique_ptr needs the complete type, which the
// header only declares.
EngineServices::~EngineServices() = default;

void EngineServices::onMain(std::function<void()> work) const
{
    // The token is checked when the work runs, not when it is posted, so work already waiting is
    // dropped after retire().
    platform::DispatchQueue::main().async([life = life(), work = std::move(work)] {
        if (const auto alive = life.lock())
            work();
    });
}

void EngineServices::setSendingCoordinator(std::shared_ptr<SMTPServiceCoordinator> sending)
{
    // Only stored: an SMTP service that is already set does not receive it, which is why this call
    // comes first.
    m_sending = std::move(sending);
}

void EngineServices::setAccountService(std::shared_ptr<AccountService> service)
{
    m_accountService = std::move(service);
    if (m_accountService)
        m_accountService->setDataStoreService(m_dataStoreService.get());
    if (m_imapService)
        m_imapService->setAccountService(m_accountService.get());
    if (m_smtpService)
        m_smtpService->setAccountService(m_accountService.get());
    if (m_dataStoreService) {
        // Held weakly so that the store does not keep a replaced account service alive; once it is
        // gone the provider answers with an empty list.
        std::weak_ptr<AccountService> accounts = m_accountService;
        m_dataStoreService->setAccountAddressesProvider([accounts] {
            const auto service = accounts.lock();
            return service ? service->imapAccountAddressesArray() : QStringList();
        });
    }
}

void EngineServices::setImapService(std::shared_ptr<IMAPService> service)
{
    m_imapService = std::move(service);
    if (!m_imapService)
        return;
    m_imapService->setDataStoreService(m_dataStoreService.get());
    m_imapService->setAccountService(m_accountService.get());
    if (m_smtpService)
        m_smtpService->setImapService(m_imapService.get());
}

void EngineServices::setSmtpService(std::shared_ptr<SMTPService> service)
{
    m_smtpService = std::move(service);
    if (!m_smtpService)
        return;
    // Services not set yet are passed as null here, and their own setters fill them in later.
    m_smtpService->setAccountService(m_accountService.get());
    m_smtpService->setImapService(m_imapService.get());
    m_smtpService->setDataStoreService(m_dataStoreService.get());
    m_smtpService->setEmailService(m_sending);
}

void EngineServices::setDataStoreService(std::shared_ptr<DataStoreService> service)
{
    m_dataStoreService = std::move(service);
    if (m_accountService)
        m_accountService->setDataStoreService(m_dataStoreService.get());
    if (m_imapService)
        m_imapService->setDataStoreService(m_dataStoreService.get());
    if (m_smtpService)
        m_smtpService->setDataStoreService(m_dataStoreService.get());
    if (m_dataStoreService) {
        // Setting the same account service again gives the new store its address provider, which
        // is installed nowhere else.
        setAccountService(m_accountService);
        // Messages the user completed just before the last quit are completed now.
        Life life = m_lifeView;
        m_dataStoreService->setCompleteMessagesHandler([life](const QList<Message *> &messages) {
            if (const auto alive = life.lock())
                (*alive)->moveMessages(messages, int(CategoryArchive));
        });
    }
}

std::shared_ptr<TarnwickServiceDelegate> EngineServices::delegate() const
{
    // Guards the weak pointer against a setDelegate on another thread. The caller gets a strong
    // reference, so the delegate outlives the call made on it.
    std::lock_guard lock(m_delegateLock);
    return m_delegate.lock();
}

void EngineServices::setDelegate(std::weak_ptr<TarnwickServiceDelegate> delegate)
{
    std::lock_guard lock(m_delegateLock);
    m_delegate = std::move(delegate);
}

platform::SerialQueue &EngineServices::serialQueue()
{
    // The once flag stays used after stopSerialQueue(), so the queue is not made a second time and
    // must not be asked for after that.
    platform::dispatchOnce(m_serialQueueOnce, [this] {
        m_serialQueue = std::make_unique<platform::SerialQueue>(QStringLiteral("coordinator"));
    });
    return *m_serialQueue;
}

void EngineServices::stopSerialQueue()
{
    m_serialQueue.reset();
}

void EngineServices::shutDown()
{
    const Context queued =
        m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext() : nullptr;
    // Work on the queued context hands on to more work there (a reconciliation's next step);
    // the steps that need the network wait for the main thread, which is here, so a few
    // rounds end the chains. The services that post into the store go before the store.
    for (int round = 0; queued && round < 3; ++round)
        queued->performAndWait([] {});
    m_smtpService.reset();
    m_imapService.reset();
    // Waits once more for whatever the two services still posted while they were being released.
    if (queued)
        queued->performAndWait([] {});
}

} // namespace tarnwick
