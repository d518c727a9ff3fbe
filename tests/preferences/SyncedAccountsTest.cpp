// The add button with accounts shared by the user's other machines in the sync folder: the
// synced-accounts sheet, its pop-up and password, an account made from a copy through the
// manual checks and the test against the private servers, a copy's certificate flag that
// never skips verification, a Google copy signed in with its title and name, and the basic
// sheet when there is nothing to offer.
#include "mail/AccountCloudCopy.h"
#include "platform/FileCloudKeyValueStore.h"
#include "tests/preferences/AccountSheetsFixture.h"
#include "tests/preferences/GoogleBrowser.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class SyncedAccountsTest : public test::AccountSheetsTest {
protected:
    void SetUp() override
    {
        test::AccountSheetsTest::SetUp();
        if (!servers)
            return;
        ASSERT_TRUE(m_folder.isValid());
        // The coordinator takes the new folder in its own turn.
        const auto before = engine->accountService()->cloudCopy();
        defaults.setValue(QStringLiteral("accountSyncFolder"), m_folder.path());
        ASSERT_TRUE(waitUntil([&] { return engine->accountService()->cloudCopy() != before; }));
    }

    // What another machine copied for a password account on the private servers.
    QVariantMap copyOf(const test::MailUser &who, const QString &title, const QString &name)
    {
        return {{"address", who.address},
                {"name", name},
                {"accountName", title},
                {"server", servers->host()},
                {"port", int(servers->imapsPort())},
                {"username", who.userName},
                {"connectionType", 4},
                {"authType", 999999},
                {"ignoreCert", 0},
                {"smtpServer", servers->host()},
                {"smtpPort", int(servers->submissionPort())},
                {"smtpUsername", who.userName},
                {"smtpConnectionType", 2},
                {"smtpAuthType", 999999},
                {"smtpIgnoreCert", 0}};
    }
    void share(const QString &address, const QVariantMap &settings)
    {
        platform::FileCloudKeyValueStore other(m_folder.path());
        other.setDictionary(settings, AccountCloudCopy::keyForAddress(address));
        ASSERT_TRUE(other.synchronize());
    }
    QStringList popupItems() const
    {
        QStringList items;
        for (int i = 0; i < sheets().popupSyncedAccounts->count(); ++i)
            items.append(sheets().popupSyncedAccounts->itemText(i));
        return items;
    }
    void choose(const QString &title)
    {
        QComboBox *popup = sheets().popupSyncedAccounts;
        const int index = popup->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setCurrentIndex(index);
        Q_EMIT popup->activated(index);
    }
    struct Stored {
        QString address;
        QString name;
        QString accountName;
        bool ignoreCert = false;
        QString pin;
        int authType = 0;
    };
    QList<Stored> stored()
    {
        return readAccounts([](Account &a) {
            return Stored{
                a.address(), a.name(), a.accountName(), a.ignoreCert(), a.imapCertificatePin(),
                a.authType()};
        });
    }

private:
    QTemporaryDir m_folder;
};

// The pop-up offers "Create new account" and then the copies this machine lacks, sorted
// without regard to case; a copy with unsound values is left out. A password copy needs its
// password before Add; Add checks, tests and adds the account with the copy's title and name.
TEST_P(SyncedAccountsTest, APasswordCopyIsAddedWithItsPasswordThroughTheTest)
{
    if (!servers)
        return;
    share(user.address, copyOf(user, QStringLiteral("From Elsewhere"), QStringLiteral("Syd")));
    share(QStringLiteral("apple@example.test"),
          copyOf({QStringLiteral("apple@example.test"), QStringLiteral("apple@example.test"), {}},
                 QStringLiteral("Apple"), QStringLiteral("A")));
    share(QStringLiteral("Google.User@example.test"), {{"address", "Google.User@example.test"},
                                                       {"name", "Gee"},
                                                       {"accountName", "Gmail"},
                                                       {"server", "imap.gmail.com"},
                                                       {"smtpServer", "smtp.gmail.com"}});
    QVariantMap broken = copyOf(user, QStringLiteral("Broken"), QStringLiteral("B"));
    broken.insert("address", "broken@example.test");
    broken.insert("port", QStringLiteral("993"));
    share(QStringLiteral("broken@example.test"), broken);

    pane->addAnAccount();
    ASSERT_TRUE(sheets().accountSheet0->isVisible());
    EXPECT_FALSE(sheets().accountSheet1->isVisible());
    EXPECT_EQ(popupItems(), (QStringList{"Create new account", "apple@example.test",
                                         "Google.User@example.test", user.address}));
    EXPECT_EQ(sheets().iCloudSyncText->text(),
              QStringLiteral("Choose a sync folder in the General pane to add email accounts "
                             "from Tarnwick on your other computers automatically."));
    EXPECT_TRUE(sheets().buttonSyncedAdd->isEnabled());

    choose(user.address);
    EXPECT_TRUE(sheets().fieldSyncedPassword->isVisible());
    EXPECT_EQ(sheets().fieldSyncedPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheets().iCloudSyncText->isVisible());
    EXPECT_FALSE(sheets().buttonSyncedAdd->isEnabled());
    QTest::keyClicks(sheets().fieldSyncedPassword, QStringLiteral("x"));
    EXPECT_TRUE(sheets().buttonSyncedAdd->isEnabled());
    sheets().fieldSyncedPassword->clear();
    EXPECT_FALSE(sheets().buttonSyncedAdd->isEnabled());

    choose(QStringLiteral("Google.User@example.test"));
    EXPECT_FALSE(sheets().fieldSyncedPassword->isVisible());
    EXPECT_EQ(sheets().iCloudSyncText->text(),
              QStringLiteral("Click Next to add this account using Google OAuth"));
    EXPECT_TRUE(sheets().buttonSyncedAdd->isEnabled());

    // A wrong password is the test's credential alert over the sheet, which stays.
    choose(user.address);
    sheets().fieldSyncedPassword->setText(QStringLiteral("wrong"));
    sheets().buttonSyncedAdd->click();
    QMessageBox *refused = waitForAlert();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text(), QStringLiteral("Incorrect Username / Password"));
    EXPECT_EQ(refused->parentWidget(), sheets().accountSheet0);
    press(refused, QStringLiteral("Retype Info"));
    EXPECT_TRUE(sheets().accountSheet0->isVisible());
    EXPECT_TRUE(stored().isEmpty());

    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    sheets().fieldSyncedPassword->setText(user.password);
    sheets().buttonSyncedAdd->click();
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1 || anyAlert(); }, 60s));
    ASSERT_EQ(anyAlert(), nullptr) << anyAlert()->text().toStdString();
    const QList<Stored> records = stored();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().address, user.address);
    EXPECT_EQ(records.first().accountName, QStringLiteral("From Elsewhere"));
    EXPECT_EQ(records.first().name, QStringLiteral("Syd"));
    for (QDialog *sheet : sheets().all())
        EXPECT_FALSE(sheet->isVisible()) << sheet->objectName().toStdString();
    EXPECT_EQ(keychain.readPassword(QStringLiteral("tarnwick"), user.address).value(),
              user.password);

    // Offered no more: this machine has it now.
    pane->addAnAccount();
    EXPECT_FALSE(popupItems().contains(user.address));
    pane->closeAccountSheet(sheets().buttonCancel0);
    EXPECT_TRUE(sheets().popupSyncedAccounts->count() == 0) << "the import state is cleared";
}

// A copy whose certificate flag is set still has its certificate checked: the servers' own
// certificate (its CA trusted here) passes and nothing is pinned; a certificate that fails is
// asked about, and nothing is added unless the user accepts it here.
TEST_P(SyncedAccountsTest, ACopysCertificateFlagNeverSkipsVerification)
{
    if (!servers)
        return;
    QVariantMap flagged = copyOf(user, QStringLiteral("Flagged"), QStringLiteral("F"));
    flagged.insert("ignoreCert", 1);
    flagged.insert("smtpIgnoreCert", 1);
    flagged.insert("server", servers->wrongHostAddress());
    share(user.address, flagged);
    pane->addAnAccount();
    choose(user.address);
    sheets().fieldSyncedPassword->setText(user.password);
    sheets().buttonSyncedAdd->click();
    QMessageBox *question = waitForAlert();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Cannot verify identity of server"));
    press(question, QStringLiteral("Cancel"));
    EXPECT_TRUE(stored().isEmpty());
    pane->closeAccountSheet(sheets().buttonCancel0);

    flagged.insert("server", servers->host());
    share(user.address, flagged);
    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    pane->addAnAccount();
    choose(user.address);
    sheets().fieldSyncedPassword->setText(user.password);
    sheets().buttonSyncedAdd->click();
    EXPECT_TRUE(sheets().imapIgnoreCert->isChecked()) << "the copy's flag is taken";
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1 || anyAlert(); }, 60s));
    ASSERT_EQ(anyAlert(), nullptr) << anyAlert()->text().toStdString();
    const QList<Stored> records = stored();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().pin, QString()) << "nothing accepted here, nothing pinned";
}

// A Google copy signs in with Google on Add and keeps the copy's title and sender name; with
// "Create new account" Add opens the basic sheet; with nothing to offer the add button opens
// the basic sheet at once.
TEST_P(SyncedAccountsTest, AGoogleCopySignsInAndCreateNewOpensTheBasicSheet)
{
    if (!servers)
        return;
    share(QStringLiteral("synced@example.test"), {{"address", "synced@example.test"},
                                                  {"name", "Synced Sender"},
                                                  {"accountName", "From Elsewhere"},
                                                  {"server", "imap.gmail.com"},
                                                  {"port", 993},
                                                  {"smtpServer", "smtp.gmail.com"},
                                                  {"smtpPort", 465}});
    share(user.address, copyOf(user, QStringLiteral("Pw"), QStringLiteral("P")));
    test::GoogleBrowser google(keychain, defaults, *engine, *pane);
    ASSERT_TRUE(google.listening);
    google.grant = true;
    google.provider.email = QStringLiteral("synced@example.test");

    pane->addAnAccount();
    choose(QStringLiteral("Create new account"));
    sheets().buttonSyncedAdd->click();
    EXPECT_TRUE(sheets().accountSheet1->isVisible());
    EXPECT_FALSE(sheets().accountSheet0->isVisible());
    pane->closeAccountSheet(sheets().buttonCancel1);

    QSignalSpy added(pane, &AdvancedPreferencesViewController::accountAdded);
    pane->addAnAccount();
    choose(user.address);
    sheets().fieldSyncedPassword->setText(QStringLiteral("typed first"));
    choose(QStringLiteral("synced@example.test"));
    sheets().buttonSyncedAdd->click();
    ASSERT_TRUE(waitUntil([&] { return added.count() == 1; }, 30s));
    expectOnlyTheSyncedGoogleAccount();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(google.pages.size(), 1);
    EXPECT_FALSE(pane->addingViaIcloudSync());

    const auto before = engine->accountService()->cloudCopy();
    defaults.remove(QStringLiteral("accountSyncFolder"));
    ASSERT_TRUE(waitUntil([&] { return engine->accountService()->cloudCopy() != before; }));
    pane->addAnAccount();
    EXPECT_TRUE(sheets().accountSheet1->isVisible());
    EXPECT_FALSE(sheets().accountSheet0->isVisible());
    pane->closeAccountSheet(sheets().buttonCancel1);
}

INSTANTIATE_TEST_SUITE_P(Layout, SyncedAccountsTest,
                         ::testing::Values(test::NamespaceLayout::Plain), test::layoutName);

} // namespace
} // namespace tarnwick
