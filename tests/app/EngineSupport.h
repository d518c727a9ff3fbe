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
        AccountFacade::PasswordAccount account;
        account.address = user.address;
        account.name = QStringLiteral("Tester %1").arg(index);
        account.accountName = QStringLiteral("Account %1").arg(index);
        account.host = servers.host();
        account.imapPort = servers.imapsPort();
        account.smtpPort = servers.submissionPort();
        account.username = user.userName;
        account.password = user.password;
        std::optional<Status> outcome;
        accounts.createPasswordAccount(account, [&](Status status) { outcome = status; });
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60)));
        ASSERT_EQ(*outcome, std::nullopt)
            << user.address.toStdString() << ": " << (*outcome)->description.toStdString();
    }
    EXPECT_EQ(accounts.imapAccountAddresses().size(), users.size());
    retireEngine(engine);
}

} // namespace tarnwick::test
