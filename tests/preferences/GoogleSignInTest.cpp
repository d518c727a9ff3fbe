// Google sign-in that does not start from the typed address: converting a listed password
// account, and a Google account offered by the synced accounts. The browser is the local
// provider's; the accounts live in a real store next to the private mail servers.
#include "tests/preferences/AccountSheetsFixture.h"
#include "tests/preferences/GoogleBrowser.h"

#include <QLabel>
#include <QSignalSpy>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class GoogleSignInTest : public test::AccountSheetsTest {
protected:
    struct Stored {
        platform::ObjectID id;
        QString address;
        QString name;
        QString accountName;
        int authType = 0;
        int smtpAuthType = 0;
        QString server;
    };
    QList<Stored> stored()
    {
        return readAccounts([](Account &a) {
            return Stored{a.objectID(), a.address(),      a.name(),  a.accountName(),
                          a.authType(), a.smtpAuthType(), a.server()};
        });
    }
};

// The convert button signs the selected password account in: a refusal changes nothing;
// the grant that follows turns the same record into an OAuth account under the signed-in
// address, keeping its sender name and title, and the button goes away. Nothing was typed
// into the basic sheet, so the browser gets no login hint.
TEST_P(GoogleSignInTest, ConvertingAPasswordAccountSignsTheSameRecordIn)
{
    if (!servers)
        return;
    const platform::ObjectID account = addAccountFromManualSheet();
    ASSERT_FALSE(account.isNull());
    test::GoogleBrowser google(keychain, defaults, *engine, *pane);
    ASSERT_TRUE(google.listening);
    google.provider.email = QStringLiteral("signed.in@example.test");

    // A password account on Google's servers, as the list shows it: the button is offered.
    const DataStoreService::Context queued = store()->queuedManagedObjectContext();
    queued->performAndWait([&] {
        auto *record = static_cast<Account *>(queued->existingObject(account));
        record->setServer(QStringLiteral("imap.gmail.com"));
        record->setSmtpServer(QStringLiteral("smtp.gmail.com"));
    });
    engine->accountService()->saveQueuedContext();
    ASSERT_TRUE(waitUntil([&] { return pane->accounts() == QStringList{user.address}; }));
    pane->selectRow(0);
    ASSERT_TRUE(pane->buttonConvertToOauth()->isVisible());
    pane->buttonConvertToOauth()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return sheets().authorizedLabel->text() == QStringLiteral("Authorization Failed."); },
        30s));
    EXPECT_EQ(sheets().buttonNext1->text(), QStringLiteral("Try Again"));
    QList<Stored> records = stored();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().address, user.address);
    EXPECT_NE(records.first().authType, 256);
    EXPECT_TRUE(pane->buttonConvertToOauth()->isVisible());

    google.grant = true;
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    pane->buttonConvertToOauth()->click();
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1; }, 30s));
    records = stored();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().id, account);
    EXPECT_EQ(records.first().address, QStringLiteral("signed.in@example.test"));
    EXPECT_EQ(records.first().name, QStringLiteral("Sheet User"));
    EXPECT_EQ(records.first().accountName, QStringLiteral("Sheets"));
    EXPECT_EQ(records.first().authType, 256);
    EXPECT_EQ(records.first().smtpAuthType, 256);
    EXPECT_EQ(records.first().server, QStringLiteral("imap.gmail.com"));
    EXPECT_FALSE(pane->buttonConvertToOauth()->isVisible());
    EXPECT_EQ(sheets().buttonNext1->text(), QStringLiteral("Next"));

    ASSERT_EQ(google.pages.size(), 2);
    for (const QUrl &page : google.pages)
        EXPECT_FALSE(page.toEncoded().contains("login_hint")) << page.toEncoded().toStdString();
    EXPECT_TRUE(google.provider.problems.isEmpty())
        << google.provider.problems.join(u'|').toStdString();
}

// An account removed while its sign-in ran is not added again as a new one.
TEST_P(GoogleSignInTest, AConvertedAccountThatIsGoneIsNotAddedAnew)
{
    if (!servers)
        return;
    const platform::ObjectID account = addAccountFromManualSheet();
    ASSERT_FALSE(account.isNull());
    test::GoogleBrowser google(keychain, defaults, *engine, *pane);
    ASSERT_TRUE(google.listening);
    google.grant = true;
    pane->setSelectedAccount(account);
    // The browser answers only after the account is gone.
    bool removed = false;
    google.beforeAnswer = [&] {
        const DataStoreService::Context queued = store()->queuedManagedObjectContext();
        queued->performAndWait([&] {
            if (platform::ManagedObject *record = queued->existingObject(account))
                queued->deleteObject(record);
        });
        removed = true;
    };
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    pane->didPressConvertToOauth(pane->buttonConvertToOauth());
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1; }, 30s));
    EXPECT_TRUE(removed);
    EXPECT_TRUE(stored().isEmpty());
}

// A Google account offered by the synced accounts keeps the sender name and title it had
// elsewhere; the full reset after it ends the synced adding.
TEST_P(GoogleSignInTest, ASyncedGoogleAccountKeepsItsNameAndTitle)
{
    if (!servers)
        return;
    test::GoogleBrowser google(keychain, defaults, *engine, *pane);
    ASSERT_TRUE(google.listening);
    google.grant = true;
    google.provider.email = QStringLiteral("synced@example.test");

    pane->setAddingViaIcloudSync(QStringLiteral("Synced Sender"), QStringLiteral("From Elsewhere"));
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    pane->startOAuth2(QStringLiteral("synced@example.test"));
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1; }, 30s));
    expectOnlyTheSyncedGoogleAccount();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(pane->addingViaIcloudSync());
    ASSERT_EQ(google.pages.size(), 1);
    EXPECT_FALSE(google.pages.first().toEncoded().contains("login_hint"));
}

INSTANTIATE_TEST_SUITE_P(Layout, GoogleSignInTest,
                         ::testing::Values(tarnwick::test::NamespaceLayout::Plain),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
