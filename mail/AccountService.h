#pragma once

#include "mail/AccountDirectory.h"
#include "mail/AccountSettings.h"
#include "mail/KeychainPasswords.h"
#include "mail/MailSessionProvider.h"
#include "mail/SessionCache.h"
#include "platform/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::maillib {
class SmtpSession;
}

namespace tarnwick::platform {
class Keychain;
class ManagedObjectContext;
class OAuth2Client;
class UserDefaults;
} // namespace tarnwick::platform

namespace tarnwick {

class AccountCloudCopy;
class DataStoreService;

// The one object that knows the mail accounts: the directory of account records, their
// creation and removal, their passwords and their cached mail sessions. A thin facade over
// AccountDirectory, AccountCreation, KeychainPasswords and SessionCache; lives as long as the
// application. The directory and session operations are safe from any thread (records are
// read on their context's queue); creation runs on the main thread. Sessions are asked for
// asynchronously (an OAuth account's after its token refresh answers); nothing here waits
// for another thread.
class AccountService final : public MailSessionProvider {
public:
    static constexpr QLatin1String defaultSendFromKey{"defaultSendFrom"};

    // Null defaults mean the application's shared settings.
    explicit AccountService(platform::Keychain &keychain = platform::Keychain::shared(),
                            platform::UserDefaults *defaults = nullptr);
    ~AccountService() override;
    AccountService(const AccountService &) = delete;
    AccountService &operator=(const AccountService &) = delete;

    void setDataStoreService(DataStoreService *store);
    DataStoreService *dataStoreService() const { return m_store; }
    // Not owned; set before the first OAuth account needs a session.
    void setOAuthClient(platform::OAuth2Client *client);
    // The copy of the account settings shared with the user's other machines; without one
    // nothing is copied or offered. It may be replaced at any time, from the main thread:
    // work under way keeps the copy it started with.
    void setCloudCopy(std::shared_ptr<AccountCloudCopy> cloudCopy);
    std::shared_ptr<AccountCloudCopy> cloudCopy() const;
    platform::UserDefaults &userDefaults() const { return *m_defaults; }
    platform::Keychain &keychain() const { return m_keychain; }

    // ---- Directory ----
    std::optional<AccountDirectory::Accounts> imapAccounts() { return m_directory.imapAccounts(); }
    AccountDirectory &directory() { return m_directory; }
    QStringList imapAccountAddressesArray() { return m_directory.imapAccountAddressesArray(); }
    Account *accountForAddress(const QString &address)
    {
        return m_directory.accountForAddress(address);
    }
    Account *accountForAddressOrAlias(const QString &addressOrAlias)
    {
        return m_directory.accountForAddressOrAlias(addressOrAlias);
    }
    Account *accountForAlias(const QString &alias) { return m_directory.accountForAlias(alias); }
    std::optional<QString> fromNameForAddressOrAlias(const QString &addressOrAlias)
    {
        return m_directory.fromNameForAddressOrAlias(addressOrAlias);
    }
    QString signatureForAddressOrAlias(const QString &addressOrAlias)
    {
        return m_directory.signatureForAddressOrAlias(addressOrAlias);
    }
    QStringList fromAddressesAndAliases() { return m_directory.fromAddressesAndAliases(); }
    QList<Account *> accountsWithTitle(const QString &title)
    {
        return m_directory.accountsWithTitle(title);
    }
    QString replyFromAddressForThread(const Thread *thread)
    {
        return m_directory.replyFromAddressForThread(thread);
    }
    // Writes the cloud copy of each account that has none yet.
    void icloudSync(const AccountDirectory::Accounts &accounts);
    // Address -> settings of every cloud-copied account this machine lacks (read after a
    // synchronisation of the shared store); empty without a copy. Another machine wrote
    // these: callers check every value before they use it.
    QVariantMap accountsFromIcloudSync();

    // ---- Passwords ----
    std::optional<QString> passwordForAccount(const QString &address) const;
    std::optional<QString> passwordForSMTPAccount(const QString &address) const;
    // An error means failure. A changed password drops the account's sessions.
    Status setPassword(const QString &password, const QString &address);
    Status setPasswordForSMTPAccount(const QString &password, const QString &address);

    // ---- Creation and removal ----
    // The record in the queued context, or null when a password could not be stored.
    Account *createAccount(const AccountSettings &settings, Account *updateAccount);
    Account *createAccountUsingOAuth(const OAuthAccountSettings &settings, Account *updateAccount);
    // True when there is no such account; false when the removal has been started. `done`
    // (may be empty) runs once, posted to the main thread, in every case: with an error when
    // there was no account to remove or the removal could not be saved.
    using Removed = std::function<void(Status error)>;
    bool removeAccountWithAddress(const QString &address, Removed done = {});
    bool removeAccountWithAddress(const QString &address,
                                  const std::shared_ptr<platform::ManagedObjectContext> &moc,
                                  Removed done = {});

    // ---- Sessions ----
    void requestSession(const SessionCache::AccountFields &account, platform::ReplyTo reply,
                        SessionReady done) override;
    void requestSessionForIdlingAndMoving(const SessionCache::AccountFields &account,
                                          platform::ReplyTo reply, SessionReady done) override;
    void requestSmtpSession(const SessionCache::AccountFields &account, platform::ReplyTo reply,
                            std::function<void(std::shared_ptr<maillib::SmtpSession>)> done);
    std::shared_ptr<maillib::ImapSession> sessionForAccount(const Account &account) override;
    std::shared_ptr<maillib::ImapSession>
    sessionForIdlingAndMovingInAccount(const Account &account) override;
    std::shared_ptr<maillib::SmtpSession> smtpSessionForAccount(const Account &account);
    // The same from fields read earlier on the record's queue.
    std::shared_ptr<maillib::ImapSession>
    sessionForAccount(const SessionCache::AccountFields &account);
    std::shared_ptr<maillib::SmtpSession>
    smtpSessionForAccount(const SessionCache::AccountFields &account);
    // Fresh sessions, not cached. `certificatePin` empty: the certificate is checked; else
    // only a leaf of that fingerprint is accepted.
    std::shared_ptr<maillib::ImapSession> sessionForUsername(const QString &username,
                                                             const QString &password,
                                                             const QString &hostname, quint16 port,
                                                             int connectionType, int authType,
                                                             const QString &certificatePin);
    std::shared_ptr<maillib::SmtpSession>
    smtpSessionForUsername(const QString &username, const QString &password,
                           const QString &hostname, quint16 port, int connectionType, int authType,
                           const QString &certificatePin);
    void clearSessions();
    // See SessionCache::closeImapSessions.
    void closeImapSessions(bool closed);
    // Further trusted CAs and a shorter network time-out for every session (tests).
    void setSessionExtraCaFile(const QString &pemFile);
    void setSessionTimeout(std::chrono::seconds timeout);

    // See AccountDirectory::saveQueued.
    void saveQueuedContext();
    // A forced write of the store file, counted until it has finished.
    void forceStoreWrite();
    // Forced writes started here that have not finished yet.
    bool hasPendingStoreWrites() const { return m_pendingWrites->load() > 0; }
    std::weak_ptr<int> lifeToken() const { return m_life; }

private:
    friend class AccountCreation;

    platform::Keychain &m_keychain;
    platform::UserDefaults *m_defaults;
    DataStoreService *m_store = nullptr;
    mutable std::mutex m_cloudCopyMutex;
    std::shared_ptr<AccountCloudCopy> m_cloudCopy;
    KeychainPasswords m_passwords;
    AccountDirectory m_directory;
    SessionCache m_sessions;
    // Blocks queued for later hold it weakly and do nothing once the service is gone.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    // Shared with the write completions, which may outlive the service.
    std::shared_ptr<std::atomic<int>> m_pendingWrites = std::make_shared<std::atomic<int>>(0);
};

} // namespace tarnwick
