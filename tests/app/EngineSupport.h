#pragma once

// A coordinator of the test's own for the shell (the network always up), and accounts made
// the way the account pane makes them, before the shell starts.

#include "facade/AccountFacade.h"
#include "mail/AccountService.h"
#include "platform/NetworkReachability.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/support/MailServers.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

class AlwaysOnline final : public platform::NetworkReachability {
public:
    bool isReachable() const override { return true; }
    void start(Changed) override {}
};

inline std::unique_ptr<TarnwickService> makeEngine()
{
    auto engine = std::make_unique<TarnwickService>(std::make_unique<AlwaysOnline>());
    engine->accountService()->setSessionTimeout(std::chrono::seconds(20));
    return engine;
}

// Lets the coordinator's work drain and drops its connections before it goes.
inline void retireEngine(std::unique_ptr<TarnwickService> &engine)
{
    if (!engine)
        return;
    engine->setDelegate({});
    if (engine->dataStoreService() && engine->managedObjectContext())
        engine->dataStoreService()->saveMainAndWait(std::chrono::seconds(20));
    engine->accountService()->clearSessions();
    engine.reset();
}

// The account the account pane makes for `user` on the test servers.
inline AccountFacade::PasswordAccount passwordAccount(const MailServers &servers,
                                                      const MailUser &user, const QString &name,
                                                      const QString &accountName)
{
    AccountFacade::PasswordAccount account;
    account.address = user.address;
    account.name = name;
    account.accountName = accountName;
    account.host = servers.host();
    account.imapPort = servers.imapsPort();
    account.smtpPort = servers.submissionPort();
    account.username = user.userName;
    account.password = user.password;
    return account;
}

// Creates the account through the facade and waits for its answer.
inline ::testing::AssertionResult createdAccount(AccountFacade &accounts,
                                                 const AccountFacade::PasswordAccount &account)
{
    std::optional<Status> outcome;
    accounts.createPasswordAccount(account, [&](Status status) { outcome = status; });
    if (!waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60)))
        return ::testing::AssertionFailure() << account.address.toStdString() << ": no answer";
    if (*outcome)
        return ::testing::AssertionFailure()
               << account.address.toStdString() << ": " << (*outcome)->description.toStdString();
    return ::testing::AssertionSuccess();
}

// Creates one account per user in the store of the current data home, through the facade.
inline void createAccounts(const MailServers &servers, const QList<MailUser> &users)
{
    StoreStack stack;
    auto engine = makeEngine();
    const auto main = stack.managedObjectContext();
    ASSERT_TRUE(main);
    engine->setManagedObjectContext(main);
    engine->dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());
    AccountFacade accounts(*engine);
    accounts.trustExtraCaFile(servers.caFile());
    int index = 0;
    for (const MailUser &user : users) {
        ++index;
        ASSERT_TRUE(createdAccount(
            accounts, passwordAccount(servers, user, QStringLiteral("Tester %1").arg(index),
                                      QStringLiteral("Account %1").arg(index))));
    }
    EXPECT_EQ(accounts.imapAccountAddresses().size(), users.size());
    retireEngine(engine);
}

} // namespace tarnwick::test
