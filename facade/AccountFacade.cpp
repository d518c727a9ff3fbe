#include "facade/AccountFacade.h"

#include "mail/AccountService.h"
#include "mail/AccountSettings.h"
#include "mail/AccountTester.h"
#include "mail/KeychainPasswords.h"
#include "rules/EmailUtilities.h"
#include "rules/MailProviderDatabase.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickService.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tarnwick {

namespace {

// The mail library's values kept in an account record.
constexpr int kConnectionStartTls = 2;
constexpr int kConnectionTls = 4;
constexpr int kAuthPlain = 2;

Error facadeError(const QString &description)
{
    return Error{QStringLiteral("AccountFacade"), 1, description};
}

} // namespace

AccountFacade::AccountFacade(TarnwickService &engine)
    : m_engine(engine)
{
}

QStringList AccountFacade::imapAccountAddresses() const
{
    AccountService *accounts = m_engine.accountService();
    return accounts ? accounts->imapAccountAddressesArray() : QStringList();
}

void AccountFacade::trustExtraCaFile(const QString &pemFile)
{
    if (AccountService *accounts = m_engine.accountService())
        accounts->setSessionExtraCaFile(pemFile);
}

void AccountFacade::createPasswordAccount(const PasswordAccount &account,
                                          std::function<void(Status)> done)
{
    AccountService *accounts = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!accounts || !store || !m_engine.managedObjectContext()) {
        done(facadeError(QStringLiteral("The store is not open.")));
        return;
    }
    AccountTestRequest request;
    request.address = account.address;
    request.password = account.password;
    request.name = account.name;
    request.accountName = account.accountName;
    // The servers are typed in: no provider's entries are tried, and every error is told.
    request.provider = QStringLiteral("default");
    request.returnAllErrors = true;
    request.imapPassword = account.password;
    request.smtpPassword = account.password;
    request.imapHost = account.host;
    request.imapPort = account.imapPort;
    request.imapUsername = account.username;
    request.imapConnectionType = kConnectionTls;
    request.imapAuthType = kAuthPlain;
    request.smtpHost = account.host;
    request.smtpPort = account.smtpPort;
    request.smtpUsername = account.username;
    request.smtpConnectionType = kConnectionStartTls;
    request.smtpAuthType = kAuthPlain;
    auto tester = std::make_shared<AccountTester>(*accounts);
    tester->testAccount(request, [tester, store,
                                  done = std::move(done)](AccountTestOutcome outcome) {
        if (outcome.account.isNull()) {
            done(outcome.error ? outcome.error
                               : facadeError(QStringLiteral("The account could not be set up (%1).")
                                                 .arg(outcome.stage)));
            return;
        }
        // Creation forces a write of its own; this one is waited for, so that a caller that
        // ends right after finds the account in the file.
        done(store->saveMainAndWait(std::chrono::seconds(20)));
    });
}

Status AccountFacade::forgetPasswords(const QString &address)
{
    return KeychainPasswords().removePasswords(address);
}

} // namespace tarnwick

namespace tarnwick {

QList<AccountFacade::AccountSummary> AccountFacade::accounts() const
{
    QList<AccountSummary> list;
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return list;
    QList<Account *> records;
    for (const QString &address : service->imapAccountAddressesArray()) {
        if (Account *account = service->accountForAddress(address))
            records.append(account);
    }
    store->queuedManagedObjectContext()->performAndWait([&] {
        for (Account *account : records)
            list.append({account->address(), account->name(), account->accountName()});
    });
    std::stable_sort(list.begin(), list.end(),
                     [](const AccountSummary &a, const AccountSummary &b) {
                         return a.accountName.compare(b.accountName, Qt::CaseInsensitive) > 0;
                     });
    return list;
}

std::optional<AccountFacade::AccountSummary> AccountFacade::account(platform::ObjectID id) const
{
    DataStoreService *store = m_engine.dataStoreService();
    if (id.isNull() || !store || !store->queuedManagedObjectContext())
        return std::nullopt;
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    std::optional<AccountSummary> summary;
    queued->performAndWait([&] {
        if (auto *record = dynamic_cast<Account *>(queued->existingObject(id)))
            summary = AccountSummary{record->address(), record->name(), record->accountName()};
    });
    return summary;
}

QString AccountFacade::accountTitleForAlias(const QString &address) const
{
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return QString();
    Account *account = service->accountForAlias(address);
    if (!account)
        return QString();
    QString title;
    store->queuedManagedObjectContext()->performAndWait([&] { title = account->accountName(); });
    return title;
}

bool AccountFacade::accountWithTitleExists(const QString &title) const
{
    AccountService *service = m_engine.accountService();
    return service && !service->accountsWithTitle(title).isEmpty();
}

QString AccountFacade::proposedTitleForAddress(const QString &address) const
{
    const auto title = EmailUtilities::accountTitleForAddress(
        address, [this](const QString &candidate) { return accountWithTitleExists(candidate); });
    return title.value_or(QString());
}

void AccountFacade::testAccount(const SetupRequest &r, std::function<void(SetupOutcome)> done)
{
    AccountService *accounts = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!accounts || !store || !m_engine.managedObjectContext()) {
        SetupOutcome outcome;
        outcome.error = facadeError(QStringLiteral("The store is not open."));
        outcome.stage = QStringLiteral("IMAP");
        done(std::move(outcome));
        return;
    }
    AccountTestRequest request;
    request.address = r.address;
    request.password = r.password;
    request.name = r.name;
    request.accountName = r.accountName;
    request.provider = r.provider;
    request.imapHost = r.imapHost;
    request.imapPort = r.imapPort;
    request.imapUsername = r.imapUsername;
    request.imapPassword = r.imapPassword;
    request.imapConnectionType = r.imapConnectionType;
    request.imapAuthType = r.imapAuthType;
    request.imapIgnoreCert = r.imapIgnoreCert;
    request.smtpHost = r.smtpHost;
    request.smtpPort = r.smtpPort;
    request.smtpUsername = r.smtpUsername;
    request.smtpPassword = r.smtpPassword;
    request.smtpConnectionType = r.smtpConnectionType;
    request.smtpAuthType = r.smtpAuthType;
    request.smtpIgnoreCert = r.smtpIgnoreCert;
    request.certificatePins = r.certificatePins;
    request.returnAllErrors = r.returnAllErrors;
    auto tester = std::make_shared<AccountTester>(*accounts);
    tester->testAccount(request, [tester, store, done = std::move(done)](AccountTestOutcome o) {
        SetupOutcome outcome;
        outcome.error = o.error;
        outcome.account = o.account;
        outcome.folderPaths = o.folderPaths;
        outcome.stage = o.stage;
        outcome.host = o.host;
        outcome.port = o.port;
        if (!o.account.isNull()) {
            const DataStoreService::Context queued = store->queuedManagedObjectContext();
            queued->performAndWait([&] {
                if (auto *account = dynamic_cast<Account *>(queued->existingObject(o.account))) {
                    outcome.hasSentFolder = !account->sentFolderPath().isEmpty();
                    outcome.namespacePrefix = account->namespacePrefix();
                    outcome.namespaceDelimiter = account->namespaceDelimiter();
                }
            });
            // The account is written at once, so that it survives whatever comes next.
            if (Status failed = store->saveMainAndWait(std::chrono::seconds(20)))
                qWarning("the new account could not be written: %s",
                         qPrintable(failed->description));
        }
        // Never inside the caller's call, and never twice.
        done(std::move(outcome));
    });
}

Status AccountFacade::setSentFolderPath(platform::ObjectID id, const QString &localPath)
{
    AccountService *service = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!service || !store || !store->queuedManagedObjectContext())
        return facadeError(QStringLiteral("The store is not open."));
    const DataStoreService::Context queued = store->queuedManagedObjectContext();
    bool found = false;
    queued->performAndWait([&] {
        if (auto *account = dynamic_cast<Account *>(queued->existingObject(id))) {
            account->setSentFolderPath(localPath);
            found = true;
        }
    });
    if (!found)
        return facadeError(QStringLiteral("The account is gone."));
    service->saveQueuedContext();
    return store->saveMainAndWait(std::chrono::seconds(20));
}

void AccountFacade::setOAuthClient(platform::OAuth2Client *client)
{
    if (AccountService *accounts = m_engine.accountService())
        accounts->setOAuthClient(client);
}

Status AccountFacade::createGoogleAccount(const GoogleAccount &google)
{
    AccountService *accounts = m_engine.accountService();
    DataStoreService *store = m_engine.dataStoreService();
    if (!accounts || !store || !m_engine.managedObjectContext())
        return facadeError(QStringLiteral("The store is not open."));
    // Google's servers as the provider list knows them: implicit TLS on both.
    const std::optional<MailProvider> gmail =
        MailProviderDatabase::shared().providerForIdentifier(QStringLiteral("Gmail"));
    if (!gmail || gmail->imapServers.empty() || gmail->smtpServers.empty())
        return facadeError(QStringLiteral("Google's servers are not in the provider list."));
    OAuthAccountSettings settings;
    settings.address = google.address;
    settings.name = google.name;
    settings.accountName = google.accountName;
    settings.imapHost = gmail->imapServers.front().hostname;
    settings.imapPort = gmail->imapServers.front().port;
    settings.imapUsername = google.address;
    settings.refreshToken = google.refreshToken;
    settings.namespacePrefix = QString();
    settings.namespaceDelimiter = QStringLiteral("/");
    settings.smtpHost = gmail->smtpServers.front().hostname;
    settings.smtpPort = gmail->smtpServers.front().port;
    settings.smtpUsername = google.address;
    Account *update = nullptr;
    if (!google.updateAccount.isNull()) {
        const DataStoreService::Context queued = store->queuedManagedObjectContext();
        queued->performAndWait([&] {
            update = dynamic_cast<Account *>(queued->existingObject(google.updateAccount));
        });
        // Adding a second account instead would leave the user with the old one as well.
        if (!update)
            return facadeError(QStringLiteral("The account signed in again no longer exists."));
    }
    if (!accounts->createAccountUsingOAuth(settings, update))
        return facadeError(QStringLiteral("The account could not be created."));
    return store->saveMainAndWait(std::chrono::seconds(20));
}

} // namespace tarnwick
