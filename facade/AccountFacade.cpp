#include "facade/AccountFacade.h"

#include "mail/AccountService.h"
#include "mail/AccountSettings.h"
#include "mail/AccountTester.h"
#include "mail/KeychainPasswords.h"
#include "store/DataStoreService.h"
#include "sync/TarnwickService.h"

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
