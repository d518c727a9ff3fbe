#pragma once

#include "mail/IMAPService.h"
#include "maillib/net/ImapSession.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "tests/support/LayoutServerTest.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace tarnwick::test {

// An IMAP service over a real store (in this test's own data folder) and a fresh user of the
// layout's private Dovecot, with the account record for that user in the main context.
class ServiceStoreTest : public LayoutServerTest {
protected:
    // Leaves `account` null when the servers are skipped or something failed. The account is
    // saved into the writer context unless `saveAccount` is false (the queued context still
    // sees it unsaved).
    void startStore(const QString &localPart, bool saveAccount = true)
    {
        startServers(false);
        if (!servers)
            return;
        user = servers->addUser(localPart);
        ASSERT_FALSE(user.address.isEmpty());

        ASSERT_TRUE(home.isValid());
        hadHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        previousHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("share")).toUtf8());
        changedHome = true;
        main = stack.managedObjectContext();
        ASSERT_TRUE(main);
        store = std::make_unique<DataStoreService>();
        store->setManagedObjectContext(main);
        store->setPrivateWriterContext(stack.privateWriterContext());
        service = std::make_unique<IMAPService>();
        service->setDataStoreService(store.get());

        Account *created = insertRecord<Account>(*main);
        created->setAddress(user.address);
        created->setNamespacePrefix(servers->prefix());
        created->setNamespaceDelimiter(QString(servers->separator()));
        if (saveAccount) {
            ASSERT_EQ(main->save(), std::nullopt);
        }
        account = created;
    }

    // Dumps the logs of a failed test, then lets the store's queued work finish before the
    // store goes, and gives the data folder back.
    void stopStore()
    {
        if (HasFailure() && session) {
            ADD_FAILURE() << "protocol log (tail):\n"
                          << session->protocolLog().right(6000).toStdString();
            ADD_FAILURE() << "server log (tail):\n"
                          << servers->serverLog().right(4000).toStdString();
        }
        service.reset();
        session.reset();
        if (store) {
            store->queuedManagedObjectContext()->performAndWait([] {});
            store.reset();
        }
        if (changedHome && hadHome)
            qputenv("XDG_DATA_HOME", previousHome);
        else if (changedHome)
            qunsetenv("XDG_DATA_HOME");
    }

    // A one-connection session of the test's user over implicit TLS.
    std::shared_ptr<maillib::ImapSession>
    newSession(std::chrono::seconds timeout = std::chrono::seconds(30)) const
    {
        maillib::ServerSettings settings;
        settings.host = servers->host();
        settings.port = servers->imapsPort();
        settings.userName = user.userName;
        settings.password = user.password;
        settings.extraCaFile = servers->caFile();
        settings.timeout = timeout;
        return std::make_shared<maillib::ImapSession>(settings, 1);
    }

    MailUser user;
    QTemporaryDir home;
    QByteArray previousHome;
    bool hadHome = false;
    bool changedHome = false;
    StoreStack stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<DataStoreService> store;
    std::unique_ptr<IMAPService> service;
    Account *account = nullptr;
    std::shared_ptr<maillib::ImapSession> session;
};

} // namespace tarnwick::test
