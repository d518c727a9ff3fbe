#pragma once

// The General and Signatures panes over a real store and coordinator, with accounts made in
// the store directly (a keychain in memory, no server asked), on the virtual display.

#include "facade/AccountFacade.h"
#include "mail/AccountService.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QWidget>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

class PanesTest : public ::testing::Test {
protected:
    class Online final : public platform::NetworkReachability {
    public:
        bool isReachable() const override { return true; }
        void start(Changed) override {}
    };

    void SetUp() override
    {
        stack = std::make_unique<StoreStack>();
        ASSERT_TRUE(stack->managedObjectContext());
        engine = std::make_unique<TarnwickService>(std::make_unique<Online>());
        engine->setAccountService(std::make_shared<AccountService>(keychain, &defaults));
        engine->setManagedObjectContext(stack->managedObjectContext());
        engine->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
    }

    void TearDown() override
    {
        window.reset();
        if (engine) {
            engine->dataStoreService()->saveMainAndWait(std::chrono::seconds(20));
            engine->accountService()->clearSessions();
            engine.reset();
        }
        stack.reset();
    }

    // An account in the store, as the sheets would leave it; no server is asked.
    platform::ObjectID addAccount(const QString &address, const QString &title)
    {
        AccountSettings s;
        s.address = address;
        s.name = title + QStringLiteral(" Sender");
        s.accountName = title;
        s.imapHost = s.smtpHost = QStringLiteral("127.0.0.2");
        s.imapPort = 993;
        s.smtpPort = 587;
        s.imapUsername = s.smtpUsername = address;
        s.imapPassword = s.smtpPassword = QStringLiteral("secret");
        s.imapConnectionType = 4;
        s.smtpConnectionType = 2;
        s.imapAuthType = s.smtpAuthType = 2;
        s.namespaceDelimiter = QStringLiteral("/");
        Account *made = engine->accountService()->createAccount(s, nullptr);
        EXPECT_TRUE(made);
        return AccountFacade(*engine).accountForAddress(address);
    }

    // The stored signature of an address or alias entry.
    QString storedSignature(const QString &entry)
    {
        return engine->accountService()->signatureForAddressOrAlias(entry);
    }

    ScopedDataHome home;
    MemoryKeychain keychain;
    platform::UserDefaults defaults{QString()};
    std::unique_ptr<StoreStack> stack;
    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<QWidget> window;
};

} // namespace tarnwick::test
