/*
 * Checks which account settings reach a shared key-value store and which stored copies are offered
 * for import. The first two tests build account records, pass them to AccountCloudCopy and read
 * the resulting dictionaries back; the third plants dictionaries by hand and asks only for the
 * import list. A copy is found under the text "account-" followed by the address, so the tests
 * depend on that exact key.
 */
#include "mail/AccountCloudCopy.h"

#include "platform/FileCloudKeyValueStore.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/Account.h"
#include "store/StoreModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using platform::ConcurrencyType;
using platform::ManagedObjectContext;

class AccountCloudCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both the store and the shared file are placed in this folder, so the set-up stops here
        // if it could not be made.
        ASSERT_TRUE(m_dir.isValid());
        auto opened = platform::PersistentStoreCoordinator::open(m_dir.filePath("store.storedata"),
                                                                 StoreModel::shared());
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
        m_context = ManagedObjectContext::create(ConcurrencyType::MainQueue, opened.value());
        m_cloud = std::make_unique<platform::FileCloudKeyValueStore>(m_dir.filePath("shared"));
    }

    // Inserts a record without saving it, so copies are made from values held in the context. The
    // signature is left unset on purpose: the first test relies on it being absent from the copy.
    Account *passwordAccount(const QString &address)
    {
        Account *account = insertRecord<Account>(*m_context);
        account->setAddress(address);
        account->setName(QStringLiteral("Mary"));
        account->setServer(QStringLiteral("imap.example.test"));
        account->setPort(993);
        account->setConnectionType(4);
        account->setAuthType(2);
        account->setIgnoreCert(true);
        account->setSmtpServer(QStringLiteral("smtp.example.test"));
        account->setSmtpPort(587);
        account->setSmtpIgnoreCert(false);
        return account;
    }

    // Declared first and so destroyed last: the folder is removed only after the context and the
    // cloud store that use files in it.
    QTemporaryDir m_dir;
    std::shared_ptr<ManagedObjectContext> m_context;
    std::unique_ptr<platform::FileCloudKeyValueStore> m_cloud;
};

TEST_F(AccountCloudCopyTest, CopiesTheSettingsOnceUnderTheAddressAsStored)
{
    Account *account = passwordAccount(QStringLiteral("Mary@Example.test"));
    AccountCloudCopy copy(*m_cloud);
    copy.writeMissingCopies({account});

    const QVariantMap settings = m_cloud->dictionary(QStringLiteral("account-Mary@Example.test"));
    EXPECT_EQ(settings.value("address").toString(), QStringLiteral("Mary@Example.test"));
    EXPECT_EQ(settings.value("server").toString(), QStringLiteral("imap.example.test"));
    EXPECT_EQ(settings.value("port").toInt(), 993);
    // Flags are compared as numbers, true as 1 and false as 0. The second check also shows that a
    // false flag is written, since a missing key would give an invalid value and not 0.
    EXPECT_EQ(settings.value("ignoreCert"), QVariant(qint64(1)));
    EXPECT_EQ(settings.value("smtpIgnoreCert"), QVariant(qint64(0)));
    // Absent values and relationships stay out.
    EXPECT_FALSE(settings.contains("signature"));
    EXPECT_FALSE(settings.contains("folders"));
    EXPECT_FALSE(settings.contains("alias"));

    // A copy that exists is never written again, even when the account changed.
    account->setServer(QStringLiteral("changed.example.test"));
    // A new AccountCloudCopy is used, so the skip has to come from what the cloud store holds and
    // not from anything the first object remembers.
    AccountCloudCopy(*m_cloud).writeMissingCopies({account});
    EXPECT_EQ(m_cloud->dictionary(QStringLiteral("account-Mary@Example.test")).value("server"),
              QStringLiteral("imap.example.test"));
}

// The refresh token of an OAuth account is a secret and never leaves the machine.
TEST_F(AccountCloudCopyTest, AnOAuthCopyCarriesNoRefreshToken)
{
    Account *account = passwordAccount(QStringLiteral("joe@gmail.example"));
    account->setAuthType(256);
    account->setSmtpAuthType(256);
    account->setGeneric2(QStringLiteral("1//refresh-token-secret"));
    AccountCloudCopy(*m_cloud).writeMissingCopies({account});

    const QVariantMap settings = m_cloud->dictionary(QStringLiteral("account-joe@gmail.example"));
    EXPECT_EQ(settings.value("authType").toInt(), 256);
    EXPECT_EQ(settings.value("smtpAuthType").toInt(), 256);
    EXPECT_FALSE(settings.contains("generic2"));
    // The dictionary check covers one key only. Searching the raw file also catches a token
    // written under another name.
    QFile file(m_cloud->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("refresh-token-secret"));
}

TEST_F(AccountCloudCopyTest, ListsOnlyCopiesOfAccountsThisMachineLacks)
{
    m_cloud->setDictionary({{"address", "Here@Example.test"}},
                           QStringLiteral("account-Here@Example.test"));
    m_cloud->setDictionary({{"address", "away@example.test"}},
                           QStringLiteral("account-away@example.test"));
    m_cloud->setDictionary({{"address", "account-odd@example.test"}},
                           QStringLiteral("account-account-odd@example.test"));
    m_cloud->setDictionary({{"generic2", "leaked"}, {"address", "old@example.test"}},
                           QStringLiteral("account-old@example.test"));
    m_cloud->setDictionary({{"x", 1}}, QStringLiteral("unrelated"));
    // The prefix is matched with its case, so this key is passed over just like "unrelated".
    m_cloud->setDictionary({{"x", 1}}, QStringLiteral("Account-capital@example.test"));

    AccountCloudCopy copy(*m_cloud);
    const QVariantMap importable = copy.importableAccounts({QStringLiteral("here@example.test")});
    // A QVariantMap returns its keys sorted, so the expected list is alphabetical and does not
    // depend on the order of the writes above.
    EXPECT_EQ(importable.keys(),
              (QStringList{"account-odd@example.test", "away@example.test", "old@example.test"}));
    EXPECT_EQ(importable.value("away@example.test").toMap().value("address"),
              QStringLiteral("away@example.test"));
    // A token that an older copy may carry is not handed on.
    EXPECT_FALSE(importable.value("old@example.test").toMap().contains("generic2"));
}

} // namespace
} // namespace tarnwick
