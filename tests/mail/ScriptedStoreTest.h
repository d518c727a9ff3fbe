/*
 * Points XDG_DATA_HOME at a temporary folder, saves one account in a store there, and lets a test
 * play an IMAP conversation from a script over loopback. SetUp builds store, service and account;
 * the test then calls start, which makes the server and the session, and hands that session to the
 * service. TearDown drops the service and the session before it reads the server's failures, and
 * the store last.
 */
#pragma once

#include "mail/IMAPService.h"
#include "maillib/net/ImapSession.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "tests/maillib/net/ScriptedServer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

// An IMAP service over a real store (in this test's own data folder) and a scripted server
// for what real servers will not do; the account is saved in the main context.
class ScriptedStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Kept apart from the value so that TearDown can tell a variable set to nothing from a
        // missing one.
        hadHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        previousHome = qgetenv("XDG_DATA_HOME");
        // Must precede the first managedObjectContext call; the stack member is already
        // constructed by now.
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("share")).toUtf8());
        main = stack.managedObjectContext();
        ASSERT_TRUE(main);
        store = std::make_unique<DataStoreService>();
        store->setManagedObjectContext(main);
        store->setPrivateWriterContext(stack.privateWriterContext());
        service = std::make_unique<IMAPService>();
        service->setDataStoreService(store.get());
        account = insertRecord<Account>(*main);
        account->setAddress(QStringLiteral("ann@example.test"));
        account->setNamespaceDelimiter(QStringLiteral("/"));
        ASSERT_EQ(main->save(), std::nullopt);
    }

    void TearDown() override
    {
        // The log has to be taken before the session is reset below.
        if (HasFailure() && session)
            ADD_FAILURE() << "protocol log:\n" << session->protocolLog().toStdString();
        // The service was given a plain pointer to the store, so it goes before the store does.
        service.reset();
        session.reset();
        if (server) {
            EXPECT_TRUE(server->failures().isEmpty())
                << server->failures().join(u'\n').toStdString();
        }
        if (store) {
            // The block is empty because only the wait on this context matters, before the store
            // is destroyed.
            store->queuedManagedObjectContext()->performAndWait([] {});
            store.reset();
        }
        if (hadHome)
            qputenv("XDG_DATA_HOME", previousHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    void start(const QString &script)
    {
        // The server comes first because its port goes into the settings.
        server = std::make_unique<ScriptedServer>(QStringList{script});
        maillib::ServerSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server->port();
        settings.userName = QStringLiteral("ann");
        settings.password = QStringLiteral("s3cret-pw");
        settings.connectionType = maillib::ConnectionType::Clear;
        settings.authType = maillib::AuthType::ServerDefault;
        settings.timeout = std::chrono::seconds(5);
        session = std::make_shared<maillib::ImapSession>(settings, 1);
    }

    // Declared before the stack, hence destroyed after it: the folder is removed last.
    QTemporaryDir home;
    bool hadHome = false;
    QByteArray previousHome;
    StoreStack stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<DataStoreService> store;
    std::unique_ptr<IMAPService> service;
    Account *account = nullptr;
    std::unique_ptr<ScriptedServer> server;
    std::shared_ptr<maillib::ImapSession> session;
};

} // namespace tarnwick::test
