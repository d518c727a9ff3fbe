#pragma once

#include "sync/TarnwickServiceDelegate.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::platform {
class ManagedObjectContext;
class SerialQueue;
} // namespace tarnwick::platform

namespace tarnwick {

class AccountService;
class DataStoreService;
class IMAPService;
class Message;
class SMTPService;
class SMTPServiceCoordinator;
class TarnwickService;

// The account, IMAP, SMTP and store services of one coordinator, wired to each other, with
// what every part of the coordinator shares: the main context, the delegate, the serial queue
// that takes server work one at a time, and the life token that queued work holds weakly.
// Made and replaced on the main thread; the delegate and the life token may be read from any
// thread.
class EngineServices final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;
    // Locked by queued work: empty once the coordinator is going.
    using Life = std::weak_ptr<TarnwickService *>;

    explicit EngineServices(TarnwickService &coordinator);
    ~EngineServices();
    EngineServices(const EngineServices &) = delete;
    EngineServices &operator=(const EngineServices &) = delete;

    Life life() const { return m_lifeView; }
    // Queued work finds the coordinator gone from here on.
    void retire() { m_life.reset(); }
    // Set while the application quits: no new server work starts, and the failures of the
    // work cut short are not reported. Any thread.
    bool isStoppedForQuit() const { return m_stoppedForQuit.load(); }
    void setStoppedForQuit(bool stopped) { m_stoppedForQuit = stopped; }

    // Runs `work` on the main queue unless the coordinator is gone by then.
    void onMain(std::function<void()> work) const;

    const std::shared_ptr<AccountService> &accountService() const { return m_accountService; }
    const std::shared_ptr<IMAPService> &imapService() const { return m_imapService; }
    const std::shared_ptr<SMTPService> &smtpService() const { return m_smtpService; }
    const std::shared_ptr<DataStoreService> &dataStoreService() const { return m_dataStoreService; }
    // What the SMTP service asks of the coordinator; set before the SMTP service.
    void setSendingCoordinator(std::shared_ptr<SMTPServiceCoordinator> sending);
    // Each setter wires the new service to the others, so that a replaced service (tests give
    // their own account service, with its own keychain) is never left half connected.
    void setAccountService(std::shared_ptr<AccountService> service);
    void setImapService(std::shared_ptr<IMAPService> service);
    void setSmtpService(std::shared_ptr<SMTPService> service);
    void setDataStoreService(std::shared_ptr<DataStoreService> service);

    Context managedObjectContext() const { return m_managedObjectContext; }
    void setManagedObjectContext(Context context) { m_managedObjectContext = std::move(context); }

    std::shared_ptr<TarnwickServiceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TarnwickServiceDelegate> delegate);

    platform::SerialQueue &serialQueue();
    // Runs what was already submitted, then joins.
    void stopSerialQueue();
    // Lets the work on the queued context end, then drops the services that post into the
    // store before the store.
    void shutDown();

private:
    std::shared_ptr<TarnwickService *> m_life;
    std::atomic<bool> m_stoppedForQuit{false};
    // Never written after construction, so any thread may copy it while the token goes.
    const Life m_lifeView;
    std::shared_ptr<SMTPServiceCoordinator> m_sending;
    Context m_managedObjectContext;
    std::shared_ptr<AccountService> m_accountService;
    std::shared_ptr<IMAPService> m_imapService;
    std::shared_ptr<SMTPService> m_smtpService;
    std::shared_ptr<DataStoreService> m_dataStoreService;
    mutable std::mutex m_delegateLock;
    std::weak_ptr<TarnwickServiceDelegate> m_delegate;
    std::unique_ptr<platform::SerialQueue> m_serialQueue;
    std::once_flag m_serialQueueOnce;
};

} // namespace tarnwick
