/*
 * Passes account work on to the directory, password, session and creation objects, and adds the
 * few steps that tie them together. A freshly built directory cache starts a cloud copy, a changed
 * password drops the sessions of its address, and a forced store write is counted until its
 * completion runs. The store pointer is kept here and handed to the directory too, so
 * setDataStoreService has to come first: until then cloud copying and forced writes do nothing.
 * Code that uses the cloud copy first takes its own shared pointer to it under a mutex.
 */
#include "mail/AccountService.h"

#include "mail/AccountCloudCopy.h"
#include "mail/AccountCreation.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/UserDefaults.h"
#include "store/Account.h"
#include "store/DataStoreService.h"

#include <QDebug>
#include <QSet>

namespace tarnwick {

// m_sessions is built from m_passwords, so the class must go on declaring m_passwords first:
// members are initialised in the order of their declaration, whatever the order of this list.
AccountService::AccountService(platform::Keychain &keychain, platform::UserDefaults *defaults)
    : m_keychain(keychain)
    , m_defaults(defaults ? defaults : &platform::UserDefaults::shared())
    , m_passwords(keychain)
    , m_sessions(m_passwords)
{
    // The bare `this` holds because the directory is a member and goes away with the service. The
    // callback must stay outside the directory's lock, since icloudSync waits for the queued
    // context's queue, where other work may want that lock.
    m_directory.setAfterBuild(
        [this](const AccountDirectory::Accounts &accounts) { icloudSync(accounts); });
}

AccountService::~AccountService() = default;

void AccountService::setDataStoreService(DataStoreService *store)
{
    m_store = store;
    m_directory.setDataStoreService(store);
}

void AccountService::setOAuthClient(platform::OAuth2Client *client)
{
    m_sessions.setOAuthClient(client);
}

void AccountService::setCloudCopy(std::shared_ptr<AccountCloudCopy> cloudCopy)
{
    {
        // This scope has to close before icloudSync runs: that calls cloudCopy(), which takes the
        // same non-recursive mutex and would deadlock.
        std::lock_guard lock(m_cloudCopyMutex);
        m_cloudCopy = std::move(cloudCopy);
    }
    // Accounts known already are copied into the new store now, not at the next rebuild.
    if (const auto accounts = m_directory.cachedAccounts())
        icloudSync(*accounts);
}

std::shared_ptr<AccountCloudCopy> AccountService::cloudCopy() const
{
    // The shared pointer is copied while the lock is held, so the caller's object stays alive even
    // if setCloudCopy replaces the member a moment later.
    std::lock_guard lock(m_cloudCopyMutex);
    return m_cloudCopy;
}

QVariantMap AccountService::accountsFromIcloudSync()
{
    const std::shared_ptr<AccountCloudCopy> copy = cloudCopy();
    if (!copy)
        return {};
    // Addresses go in lower-cased, the form of the directory's keys, so two spellings that differ
    // only in case make one entry.
    QSet<QString> local;
    for (const QString &address : imapAccountAddressesArray())
        local.insert(address.toLower());
    return copy->importableAccounts(local);
}

void AccountService::icloudSync(const AccountDirectory::Accounts &accounts)
{
    const std::shared_ptr<AccountCloudCopy> copy = cloudCopy();
    if (!copy || !m_store || accounts.isEmpty())
        return;
    const DataStoreService::Context queued = m_store->queuedManagedObjectContext();
    if (!queued)
        return;
    // The records are gathered and written on their context's queue. performAndWait returns only
    // after the block has run, which is what allows it to capture `accounts` and `copy` by
    // reference.
    queued->performAndWait([&] {
        QList<const Account *> records;
        for (const Account *account : accounts)
            records.append(account);
        copy->writeMissingCopies(records);
    });
}

void AccountService::saveQueuedContext()
{
    m_directory.saveQueued();
}

void AccountService::forceStoreWrite()
{
    if (!m_store)
        return;
    // Counted up before the write starts, so that a completion arriving at once cannot take the
    // count below zero. Two calls in a row give 2, and each completion takes one off. Without a
    // store the method has returned already, so no count is left standing.
    const auto pending = m_pendingWrites;
    ++*pending;
    m_store->saveMainOverride(true, [pending] { --*pending; });
}

std::optional<QString> AccountService::passwordForAccount(const QString &address) const
{
    return m_passwords.passwordForAccount(address);
}

std::optional<QString> AccountService::passwordForSMTPAccount(const QString &address) const
{
    return m_passwords.passwordForSMTPAccount(address);
}

Status AccountService::setPassword(const QString &password, const QString &address)
{
    // Read before the write, because afterwards the old password is gone and a change could not be
    // told from a repeat.
    const std::optional<QString> before = m_passwords.passwordForAccount(address);
    Status status = m_passwords.setPassword(password, address);
    // An empty Status means success. With "a" stored, writing "b" drops the sessions, while
    // writing "a" again or failing to write keeps them. A missing password compares as an empty
    // one, so storing an empty password where there was none drops nothing.
    if (!status && before.value_or(QString()) != password)
        m_sessions.dropSessions(address);
    return status;
}

Status AccountService::setPasswordForSMTPAccount(const QString &password, const QString &address)
{
    const std::optional<QString> before = m_passwords.passwordForSMTPAccount(address);
    Status status = m_passwords.setPasswordForSMTPAccount(password, address);
    // The same test as in setPassword, but against the SMTP password. dropSessions is given the
    // address alone, with no protocol, so both setters make the identical call.
    if (!status && before.value_or(QString()) != password)
        m_sessions.dropSessions(address);
    return status;
}

Account *AccountService::createAccount(const AccountSettings &settings, Account *updateAccount)
{
    // The AccountCreation object lives for this one call only; as a friend class it may use the
    // service's private members.
    return AccountCreation(*this).createAccount(settings, updateAccount);
}

Account *AccountService::createAccountUsingOAuth(const OAuthAccountSettings &settings,
                                                 Account *updateAccount)
{
    return AccountCreation(*this).createAccountUsingOAuth(settings, updateAccount);
}

bool AccountService::removeAccountWithAddress(const QString &address, Removed done)
{
    // Without a store an empty context is passed on instead of returning here, so that the promise
    // to run `done` in every case is kept in one place, AccountCreation.
    return removeAccountWithAddress(
        address, m_store ? m_store->mainMoc() : DataStoreService::Context(), std::move(done));
}

bool AccountService::removeAccountWithAddress(
    const QString &address, const std::shared_ptr<platform::ManagedObjectContext> &moc,
    Removed done)
{
    return AccountCreation(*this).removeAccount(address, moc, std::move(done));
}

void AccountService::requestSession(const SessionCache::AccountFields &account,
                                    platform::ReplyTo reply, SessionReady done)
{
    // The kind is all that separates this from requestSessionForIdlingAndMoving, so the two must
    // not be swapped.
    m_sessions.requestSession(account, SessionCache::Kind::Imap, std::move(reply), std::move(done));
}

void AccountService::requestSessionForIdlingAndMoving(const SessionCache::AccountFields &account,
                                                      platform::ReplyTo reply, SessionReady done)
{
    m_sessions.requestSession(account, SessionCache::Kind::Idle, std::move(reply), std::move(done));
}

void AccountService::requestSmtpSession(
    const SessionCache::AccountFields &account, platform::ReplyTo reply,
    std::function<void(std::shared_ptr<maillib::SmtpSession>)> done)
{
    m_sessions.requestSmtpSession(account, std::move(reply), std::move(done));
}

std::shared_ptr<maillib::ImapSession> AccountService::sessionForAccount(const Account &account)
{
    return m_sessions.sessionForAccount(account);
}

std::shared_ptr<maillib::ImapSession>
AccountService::sessionForIdlingAndMovingInAccount(const Account &account)
{
    return m_sessions.sessionForIdlingAndMovingInAccount(account);
}

std::shared_ptr<maillib::SmtpSession> AccountService::smtpSessionForAccount(const Account &account)
{
    return m_sessions.smtpSessionForAccount(account);
}

std::shared_ptr<maillib::ImapSession>
AccountService::sessionForAccount(const SessionCache::AccountFields &account)
{
    return m_sessions.sessionForAccount(account);
}

std::shared_ptr<maillib::SmtpSession>
AccountService::smtpSessionForAccount(const SessionCache::AccountFields &account)
{
    return m_sessions.smtpSessionForAccount(account);
}

namespace {

// Both protocols take their settings in this one form. The two type numbers are cast as they come,
// so callers must pass values of maillib::ConnectionType and maillib::AuthType.
maillib::ServerSettings serverSettings(const QString &username, const QString &password,
                                       const QString &hostname, quint16 port, int connectionType,
                                       int authType, const QString &certificatePin)
{
    maillib::ServerSettings settings;
    settings.host = hostname;
    settings.port = port;
    settings.userName = username;
    settings.password = password;
    settings.connectionType = maillib::ConnectionType(connectionType);
    settings.authType = maillib::AuthType(authType);
    settings.certificatePin = certificatePin;
    return settings;
}

} // namespace

std::shared_ptr<maillib::ImapSession>
AccountService::sessionForUsername(const QString &username, const QString &password,
                                   const QString &hostname, quint16 port, int connectionType,
                                   int authType, const QString &certificatePin)
{
    // The password comes from the argument and not from the keychain, so settings can be tried
    // before any account record or stored password exists.
    return m_sessions.sessionFor(serverSettings(username, password, hostname, port, connectionType,
                                                authType, certificatePin));
}

std::shared_ptr<maillib::SmtpSession>
AccountService::smtpSessionForUsername(const QString &username, const QString &password,
                                       const QString &hostname, quint16 port, int connectionType,
                                       int authType, const QString &certificatePin)
{
    return m_sessions.smtpSessionFor(serverSettings(username, password, hostname, port,
                                                    connectionType, authType, certificatePin));
}

void AccountService::clearSessions()
{
    m_sessions.clearSessions();
}

void AccountService::closeImapSessions(bool closed)
{
    m_sessions.closeImapSessions(closed);
}

void AccountService::setSessionExtraCaFile(const QString &pemFile)
{
    m_sessions.setExtraCaFile(pemFile);
}

void AccountService::setSessionTimeout(std::chrono::seconds timeout)
{
    m_sessions.setTimeout(timeout);
}

} // namespace tarnwick
