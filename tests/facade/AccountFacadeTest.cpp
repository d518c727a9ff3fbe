// The accounts other machines share, as the windows get them: each entry checked before it is
// offered, and the shared folder followed by the coordinator from the setting that names it,
// at launch and whenever it changes. No server: accounts are made in the store directly.
#include "facade/AccountFacade.h"

#include "mail/AccountCloudCopy.h"
#include "mail/AccountService.h"
#include "platform/FileCloudKeyValueStore.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::waitUntil;

// A complete password-account entry under the keys a shared folder uses. The soundness test
// changes one key of it at a time, and SyncFolderTest writes it into folders as another machine's
// entry. It holds no password. The numbers mix forms on purpose: port is an integer and smtpPort a
// double.
QVariantMap passwordCopy(const QString &address)
{
    return {{"address", address},
            {"name", "Pat Example"},
            {"accountName", "Elsewhere"},
            {"server", "imap.example.test"},
            {"port", 993},
            {"username", address},
            {"connectionType", 4},
            {"authType", 2},
            {"ignoreCert", 0},
            {"smtpServer", "smtp.example.test"},
            {"smtpPort", 587.0},
            {"smtpUsername", address},
            {"smtpConnectionType", 2},
            {"smtpAuthType", 2},
            {"smtpIgnoreCert", 1}};
}

// Another machine wrote the entry: a value of the wrong type or out of range leaves the entry
// out, whatever the others hold.
TEST(AccountFacadeTest, AnEntryIsOfferedOnlyWhenEveryValueIsSound)
{
    const QString address = QStringLiteral("pat@example.test");
    // The unchanged entry has to pass first. Otherwise a refusal in the table below could come
    // from the base entry instead of the one value that the row changes.
    const auto sound = AccountFacade::importableAccount(address, passwordCopy(address));
    ASSERT_TRUE(sound.has_value());
    EXPECT_EQ(sound->port, 993);
    EXPECT_EQ(sound->smtpPort, 587) << "a whole number written as a double";
    EXPECT_EQ(sound->connectionType, 4);
    EXPECT_FALSE(sound->ignoreCert);
    EXPECT_TRUE(sound->smtpIgnoreCert);
    EXPECT_FALSE(sound->isGoogle);

    // A row replaces one value of a sound entry. An invalid QVariant means the key is removed
    // instead, whereas QString() makes a valid QVariant, so "empty host" tests a key that is
    // present with nothing in it.
    struct Case {
        const char *what;
        const char *key;
        QVariant value;
        bool offered;
    };
    // Type and range are both checked: 587.0 passes as a whole number but 993.5 does not, and 0
    // and 70000 fall outside the port range. The accepted rows mark the limits of strictness: a
    // boolean may stand for a 0 or 1 flag, letter case in the address is ignored, an unknown
    // connection type such as 64 is let through, and the name may be missing.
    const Case cases[] = {
        {"port as text", "port", QStringLiteral("993"), false},
        {"port zero", "port", 0, false},
        {"port past 65535", "port", 70000, false},
        {"port with a fraction", "port", 993.5, false},
        {"no port", "port", QVariant(), false},
        {"no SMTP port", "smtpPort", QVariant(), false},
        {"host with a space", "server", QStringLiteral("imap.example.test evil"), false},
        {"host with a line break", "smtpServer", QStringLiteral("smtp\n.example.test"), false},
        {"empty host", "server", QString(), false},
        {"host as a number", "server", 12, false},
        {"name as a list", "name", QStringList{"a"}, false},
        {"title with a control character", "accountName", QStringLiteral("A\x01"), false},
        {"connection type as text", "connectionType", QStringLiteral("4"), false},
        {"negative auth type", "authType", -2, false},
        {"flag of 2", "ignoreCert", 2, false},
        {"flag as a boolean", "ignoreCert", true, true},
        {"another machine's address in the entry", "address", QStringLiteral("someone@else.test"),
         false},
        {"the address in other letters", "address", QStringLiteral("PAT@example.test"), true},
        {"a connection type our table lacks", "connectionType", 64, true},
        {"no name", "name", QVariant(), true},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row keeps one row's bad value from spoiling the next.
        QVariantMap entry = passwordCopy(address);
        if (c.value.isValid())
            entry.insert(QString::fromLatin1(c.key), c.value);
        else
            entry.remove(QString::fromLatin1(c.key));
        EXPECT_EQ(AccountFacade::importableAccount(address, entry).has_value(), c.offered)
            << c.what;
    }
    // The key and the entry agree here, so the refusal comes from the address having no at sign,
    // not from a mismatch between the two.
    EXPECT_FALSE(AccountFacade::importableAccount(QStringLiteral("no-at-sign"),
                                                  passwordCopy(QStringLiteral("no-at-sign"))));

    // Google's own servers: the ports are Google's, not the entry's.
    QVariantMap google = {{"address", "g@gmail.test"},
                          {"name", "Gee"},
                          {"accountName", "Mail"},
                          {"server", "imap.gmail.com"},
                          {"smtpServer", "smtp.gmail.com"}};
    // This entry has no port and is still accepted, while the "no port" row above was refused for
    // a password account.
    const auto signIn = AccountFacade::importableAccount(QStringLiteral("g@gmail.test"), google);
    ASSERT_TRUE(signIn.has_value());
    EXPECT_TRUE(signIn->isGoogle);
    google.insert("port", QStringLiteral("nine"));
    EXPECT_FALSE(AccountFacade::importableAccount(QStringLiteral("g@gmail.test"), google))
        << "a port that is there must still be sound";
}

class SyncFolderTest : public ::testing::Test {
protected:
    // The account service gets a pointer to the same defaults the tests write to, which is how a
    // changed folder setting can reach it. The engine has its accounts before launch() gives it a
    // store.
    void SetUp() override
    {
        ASSERT_TRUE(m_folders.isValid());
        engine = std::make_unique<TarnwickService>();
        accounts = std::make_shared<AccountService>(keychain, &defaults);
        engine->setAccountService(accounts);
    }
    // The order matters: pending saves finish while the contexts exist, then the engine goes
    // before the account service and the store stack it was given. Left to the destructors, the
    // temporary folders would go first and the stack before the account service.
    void TearDown() override
    {
        // A test that never called launch() has no context and nothing to save.
        if (engine && engine->managedObjectContext())
            engine->dataStoreService()->saveMainAndWait(std::chrono::seconds(20));
        engine.reset();
        accounts.reset();
        stack.reset();
    }
    // Kept out of SetUp so that a test can choose the folder, and look at what is offered, before
    // the engine has a store.
    void launch()
    {
        stack = std::make_unique<StoreStack>();
        ASSERT_TRUE(stack->managedObjectContext());
        engine->setManagedObjectContext(stack->managedObjectContext());
        engine->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
    }
    // Creates the directory as well as naming it; asking again for the same name is harmless,
    // since mkpath succeeds on an existing directory.
    QString folder(const QString &name) const
    {
        const QString path = QDir(m_folders.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // What another machine leaves in a shared folder.
    void share(const QString &in, const QString &address)
    {
        // A second store object on the same directory plays the other machine. The key is derived
        // from the address, and synchronize() has to succeed before the entry can count as shared.
        platform::FileCloudKeyValueStore other(in);
        other.setDictionary(passwordCopy(address), AccountCloudCopy::keyForAddress(address));
        ASSERT_TRUE(other.synchronize());
    }
    // A new facade is made on each call, so a polling test sees the present state. Sorting lets
    // the result be compared with a fixed list.
    QStringList offered()
    {
        QStringList addresses;
        for (const auto &account : AccountFacade(*engine).importableAccounts())
            addresses.append(account.address);
        addresses.sort();
        return addresses;
    }

    // Members are destroyed in reverse order, so the data home, the keychain and the defaults
    // outlive the services declared after them that use them.
    test::ScopedDataHome home;
    test::MemoryKeychain keychain;
    platform::UserDefaults defaults{QString()};
    std::shared_ptr<AccountService> accounts;
    std::unique_ptr<StoreStack> stack;
    std::unique_ptr<TarnwickService> engine;

private:
    QTemporaryDir m_folders;
};

TEST_F(SyncFolderTest, TheCoordinatorFollowsTheFolderTheSettingNames)
{
    const QString first = folder(QStringLiteral("first"));
    const QString second = folder(QStringLiteral("second"));
    share(first, QStringLiteral("one@example.test"));
    share(second, QStringLiteral("two@example.test"));
    // A broken entry beside a sound one.
    {
        platform::FileCloudKeyValueStore other(second);
        QVariantMap broken = passwordCopy(QStringLiteral("bad@example.test"));
        broken.insert("port", QStringLiteral("993; rm -rf"));
        other.setDictionary(broken, AccountCloudCopy::keyForAddress("bad@example.test"));
        ASSERT_TRUE(other.synchronize());
    }

    defaults.setValue(QStringLiteral("accountSyncFolder"), first);
    EXPECT_TRUE(offered().isEmpty()) << "nothing is shared before launch";
    // The setting was written before this, so the folder is expected to be followed as part of
    // launching, with no wait.
    launch();
    EXPECT_EQ(offered(), QStringList{QStringLiteral("one@example.test")});

    AccountSettings mine;
    mine.address = QStringLiteral("me@example.test");
    mine.name = QStringLiteral("Me");
    mine.accountName = QStringLiteral("Mine");
    // A loopback address, so this account's connections stay on the machine.
    mine.imapHost = mine.smtpHost = QStringLiteral("127.0.0.2");
    mine.imapPort = 993;
    mine.smtpPort = 587;
    mine.imapUsername = mine.smtpUsername = mine.address;
    mine.imapPassword = mine.smtpPassword = QStringLiteral("secret");
    mine.imapConnectionType = 4;
    mine.smtpConnectionType = 2;
    mine.imapAuthType = mine.smtpAuthType = 2;
    mine.namespaceDelimiter = QStringLiteral("/");
    // Created while the first folder is still the chosen one. Its copy in the second folder can
    // therefore come from the later switch.
    ASSERT_TRUE(accounts->createAccount(mine, nullptr));
    accounts->imapAccounts();

    defaults.setValue(QStringLiteral("accountSyncFolder"), second);
    // The exact match checks three things at once: two@ is offered, one@ from the old folder is
    // gone and the broken entry is left out. The change is followed some time after the setting is
    // written, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return offered() == QStringList{"two@example.test"}; }))
        << offered().join(u' ').toStdString();
    // This machine's account is copied into the folder chosen now, without its password.
    platform::FileCloudKeyValueStore seen(second);
    ASSERT_TRUE(seen.synchronize());
    const QVariantMap copied = seen.dictionary(AccountCloudCopy::keyForAddress(mine.address));
    // This also proves that the entry exists. On an empty map the loop below would find no
    // password simply because there is nothing to look at.
    EXPECT_EQ(copied.value("accountName").toString(), QStringLiteral("Mine"));
    // Looks at the values whatever their keys, so a password stored under an unexpected name would
    // be caught too.
    for (const QVariant &value : copied)
        EXPECT_NE(value.toString(), QStringLiteral("secret"));

    defaults.remove(QStringLiteral("accountSyncFolder"));
    // With no folder named, the offers must become empty again, as they were before launch.
    ASSERT_TRUE(waitUntil([&] { return offered().isEmpty(); }));
}

} // namespace
} // namespace tarnwick
