// The Accounts pane's list half against the private Dovecot and Postfix in both namespace
// layouts: the list and its selection, edits saved as they are typed, folder choices, the
// namespace sheet, removal with its alert and progress sheet, and the convert button's rule.
#include "app/RemovingSheet.h"
#include "preferences/AccountListModel.h"
#include "preferences/AliasTableViewController.h"
#include "rules/CategoryType.h"
#include "store/Folder.h"
#include "tests/preferences/AccountSheetsFixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class AccountsPaneTest : public test::AccountSheetsTest {
protected:
    // Home (the fixture's user) and Work, listed.
    void addHomeAndWork()
    {
        work = servers->addUser(QStringLiteral("work"));
        homeId = addAccount(user, QStringLiteral("Home"), QStringLiteral("Hannah Home"));
        workId = addAccount(work, QStringLiteral("Work"), QStringLiteral("Walter Work"));
        ASSERT_FALSE(homeId.isNull());
        ASSERT_FALSE(workId.isNull());
        ASSERT_TRUE(waitUntil([&] { return pane->accounts().size() == 2; }, 20s));
    }

    // A stored value of the account as the engine's queued context reads it.
    template<class F>
    auto stored(platform::ObjectID id, F read)
    {
        const DataStoreService::Context queued = store()->queuedManagedObjectContext();
        decltype(read(std::declval<Account &>())) value{};
        queued->performAndWait([&] {
            if (auto *account = dynamic_cast<Account *>(queued->existingObject(id)))
                value = read(*account);
        });
        return value;
    }

    // Typed at once, as a paste is: every change of the field is an edit of its own.
    void typeInto(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->setText(text);
        Q_EMIT field->textEdited(text);
    }

    test::MailUser work;
    platform::ObjectID homeId;
    platform::ObjectID workId;
};

// Work comes before Home (titles descending); an account without an address is not listed;
// with nothing selected the picture shows and delete is off; selecting shows the details.
TEST_P(AccountsPaneTest, TheListShowsTitlesDescendingAndTheSelectionShowsTheDetails)
{
    if (!servers)
        return;
    addHomeAndWork();
    main->performAndWait([&] {
        auto *nameless = insertRecord<Account>(*main);
        nameless->setAccountName(QStringLiteral("Zed"));
    });
    store()->saveChangesToMainMoc();
    QTest::qWait(300);
    EXPECT_EQ(pane->accounts(), (QStringList{work.address, user.address}));
    const QAbstractItemModel *model = pane->tableView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Work"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Home"));

    EXPECT_EQ(pane->selectedRow(), -1);
    EXPECT_FALSE(pane->buttonDeleteAccount()->isEnabled());
    EXPECT_TRUE(pane->blankStateImageView()->isVisible());
    EXPECT_FALSE(pane->basicInfoBox()->isVisible());
    EXPECT_FALSE(pane->imapBox()->isVisible());

    const QRect row = pane->tableView()->visualRect(model->index(0, 0));
    QTest::mouseClick(pane->tableView()->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(pane->selectedAccount(), workId);
    EXPECT_TRUE(pane->buttonDeleteAccount()->isEnabled());
    EXPECT_FALSE(pane->blankStateImageView()->isVisible());
    EXPECT_TRUE(pane->basicInfoBox()->isVisible());
    EXPECT_TRUE(pane->smtpBox()->isVisible());
    EXPECT_EQ(pane->textFieldAccountTitle()->text(), QStringLiteral("Work"));
    EXPECT_EQ(pane->textFieldFromName()->text(), QStringLiteral("Walter Work"));
    EXPECT_EQ(sheets().imapHost->text(), servers->host()) << "the manual sheet is filled";
    EXPECT_EQ(sheets().smtpPort->text(), QString::number(servers->submissionPort()));

    // The list keeps its width when the window grows.
    window->resize(1100, 700);
    QTest::qWait(50);
    auto *split = pane->findChild<QSplitter *>(QStringLiteral("accountsSplitView"));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->widget(0)->width(), AdvancedPreferencesViewController::kListWidth)
        << split->sizes().value(0) << " " << window->width();

    pane->selectRow(-1);
    EXPECT_FALSE(pane->buttonDeleteAccount()->isEnabled());
    EXPECT_TRUE(pane->blankStateImageView()->isVisible());
}

// On Work: another account's title changes nothing, its own in other letters renames it; the
// sender name is saved as typed; a Sent choice is stored and every account's folders are
// asked for again (a folder made on the server since shows up in the choices).
TEST_P(AccountsPaneTest, EditsAreSavedAsTypedAndAFolderChoiceFetchesTheFolders)
{
    if (!servers)
        return;
    addHomeAndWork();
    std::optional<Status> listed;
    engine->getFolders([&](Status s) { listed = s; });
    ASSERT_TRUE(waitUntil([&] { return listed.has_value(); }, 60s));
    pane->selectRow(pane->accounts().indexOf(work.address));
    ASSERT_EQ(pane->selectedAccount(), workId);

    typeInto(pane->textFieldAccountTitle(), QStringLiteral("Home"));
    QTest::qWait(100);
    EXPECT_EQ(stored(workId, [](Account &a) { return a.accountName(); }), QStringLiteral("Work"));
    typeInto(pane->textFieldAccountTitle(), QStringLiteral("work"));
    ASSERT_TRUE(waitUntil(
        [&] { return stored(workId, [](Account &a) { return a.accountName(); }) == "work"; }));
    EXPECT_TRUE(waitUntil(
        [&] { return pane->tableView()->model()->index(0, 0).data().toString() == "work"; }));
    EXPECT_EQ(pane->selectedAccount(), workId) << "still selected after the list changed";

    typeInto(pane->textFieldFromName(), QStringLiteral("Walter W. Work  "));
    ASSERT_TRUE(waitUntil(
        [&] { return stored(workId, [](Account &a) { return a.name(); }) == "Walter W. Work"; }));
    EXPECT_EQ(pane->textFieldFromName()->text(), QStringLiteral("Walter W. Work  "))
        << "the field keeps what is being typed";

    const QString receipts = servers->folderName({QStringLiteral("Receipts")});
    ASSERT_TRUE(servers->createFolder(work, receipts));
    const QStringList sent = pane->selectedAccountFolderPaths(CategorySent);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_FALSE(sent.contains(receipts));
    const QString archive = servers->folderName({QStringLiteral("Archive")});
    ASSERT_TRUE(sent.contains(archive)) << sent.join(u'|').toStdString();
    QComboBox *popup = pane->folderPopup(CategorySent);
    const int index = popup->findText(archive);
    ASSERT_GE(index, 0);
    popup->setCurrentIndex(index);
    Q_EMIT popup->activated(index);
    EXPECT_EQ(stored(workId, [](Account &a) { return a.sentFolderPath(); }), archive);
    ASSERT_TRUE(waitUntil(
        [&] { return pane->selectedAccountFolderPaths(CategorySent).contains(receipts); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return !main->hasChanges(); }));
}

// The namespace sheet, reached from the manual sheet of an edited account: a prefix without
// the delimiter gets it, an empty delimiter is "/"; a prefix that ends with it is kept.
TEST_P(AccountsPaneTest, TheNamespaceSheetStoresThePrefixWithItsDelimiter)
{
    if (!servers)
        return;
    addHomeAndWork();
    pane->selectRow(pane->accounts().indexOf(work.address));
    pane->editAccountServerSettings();
    EXPECT_EQ(sheets().fieldAddress->text(), work.address);
    EXPECT_TRUE(sheets().fieldPassword->text().isEmpty());
    EXPECT_EQ(sheets().imapPort->text(), QString::number(servers->imapsPort()));
    EXPECT_EQ(sheets().imapConnectionType->currentText(), QStringLiteral("TLS / SSL"));
    pane->skipToAdvanced(sheets().buttonAdvanced2);
    ASSERT_TRUE(sheets().accountSheet3->isVisible());
    ASSERT_TRUE(sheets().buttonNamespace->isVisible());

    struct Case {
        QString prefix;
        QString delimiter;
        QString storedPrefix;
        QString storedDelimiter;
    };
    const Case cases[] = {{"INBOX", "", "INBOX/", "/"}, {"INBOX.", ".", "INBOX.", "."}};
    for (const Case &c : cases) {
        pane->editAccountServerSettings();
        pane->skipToAdvanced(sheets().buttonAdvanced2);
        sheets().buttonNamespace->click();
        ASSERT_TRUE(sheets().namespaceSheet->isVisible());
        EXPECT_FALSE(sheets().accountSheet3->isVisible());
        sheets().fieldNamespacePrefix->setText(c.prefix);
        sheets().fieldNamespaceDelimiter->setText(c.delimiter);
        sheets().buttonSaveNamespace->click();
        EXPECT_EQ(stored(workId, [](Account &a) { return a.namespacePrefix(); }), c.storedPrefix);
        EXPECT_EQ(stored(workId, [](Account &a) { return a.namespaceDelimiter(); }),
                  c.storedDelimiter);
        EXPECT_EQ(pane->selectedAccountNamespacePrefix(), c.storedPrefix);
        for (QDialog *sheet : sheets().all())
            EXPECT_FALSE(sheet->isVisible()) << sheet->objectName().toStdString();
        EXPECT_TRUE(sheets().fieldAddress->text().isEmpty()) << "the sheets were reset";
    }
    // Back returns to the manual sheet without storing.
    pane->editAccountServerSettings();
    pane->skipToAdvanced(sheets().buttonAdvanced2);
    sheets().buttonNamespace->click();
    sheets().fieldNamespacePrefix->setText(QStringLiteral("Other"));
    sheets().buttonCancelNamespace->click();
    EXPECT_TRUE(sheets().accountSheet3->isVisible());
    EXPECT_EQ(stored(workId, [](Account &a) { return a.namespacePrefix(); }),
              QStringLiteral("INBOX."));
    pane->closeAccountSheet(sheets().buttonCancel1);
}

// Delete asks first; "Do not delete" keeps everything; "Delete" shows the progress sheet
// until the list loses the account, and the account's records and keychain items are gone.
TEST_P(AccountsPaneTest, DeletingAsksThenRemovesTheAccountItsRecordsAndItsSecrets)
{
    if (!servers)
        return;
    addHomeAndWork();
    const int itemsBefore = keychain.itemCount();
    ASSERT_GE(itemsBefore, 4);
    pane->selectRow(pane->accounts().indexOf(user.address));

    pane->buttonDeleteAccount()->click();
    QMessageBox *alert = waitForAlert(5s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Delete account %1?").arg(user.address));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Are you sure you want to delete this account? All of the account's "
                             "folders and messages will be erased from your computer."));
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(buttonTitles(alert), (QStringList{"Delete", "Do not delete"}));
    press(alert, QStringLiteral("Do not delete"));
    QTest::qWait(500);
    EXPECT_EQ(pane->removingAccountSheet(), nullptr);
    EXPECT_EQ(pane->accounts().size(), 2);

    QList<Status> ended;
    QObject::connect(pane, &AdvancedPreferencesViewController::removalEnded, pane,
                     [&](const Status &s) { ended.append(s); });
    bool sheetShown = false;
    QObject::connect(pane, &AdvancedPreferencesViewController::removingSheetPresented, pane,
                     [&](RemovingSheet *sheet) {
                         sheetShown = sheet->isVisible() && sheet->isModal();
                         EXPECT_EQ(sheet->parentWidget(), window.get());
                         EXPECT_EQ(sheet->label()->text(),
                                   QStringLiteral("Deleting account and freeing up disk space "
                                                  "(this may take a few minutes)..."));
                         EXPECT_EQ(sheet->size(), QSize(300, 100));
                         EXPECT_EQ(pane->accounts().size(), 2) << "shown before the deletion";
                     });
    pane->buttonDeleteAccount()->click();
    alert = waitForAlert(5s);
    ASSERT_TRUE(alert);
    press(alert, QStringLiteral("Delete"));
    EXPECT_EQ(pane->accounts().size(), 2) << "the deletion waits for the alert to go";
    ASSERT_TRUE(waitUntil([&] { return sheetShown; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return pane->accounts() == QStringList{work.address}; }, 30s));
    EXPECT_EQ(pane->removingAccountSheet(), nullptr) << "ends with the list's change";
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 30s));
    EXPECT_EQ(ended.first(), std::nullopt);
    EXPECT_EQ(anyAlert(), nullptr);
    EXPECT_EQ(keychain.itemCount(), itemsBefore - 2);
    EXPECT_FALSE(keychain.readPassword(QStringLiteral("tarnwick"), user.address).ok());
    EXPECT_FALSE(keychain.readPassword(QStringLiteral("tarnwickSMTP"), user.address).ok());
    EXPECT_TRUE(stored(homeId, [](Account &a) { return a.address(); }).isEmpty());
    EXPECT_FALSE(pane->buttonDeleteAccount()->isEnabled()) << "the deleted account was selected";
}

// An account that is gone by the time the deletion runs: the list never changes, yet the
// sheet ends and the failure is said.
TEST_P(AccountsPaneTest, DeletingAnAccountAlreadyGoneEndsTheSheetAndSaysSo)
{
    if (!servers)
        return;
    addHomeAndWork();
    pane->selectRow(pane->accounts().indexOf(user.address));
    QList<Status> ended;
    QObject::connect(pane, &AdvancedPreferencesViewController::removalEnded, pane,
                     [&](const Status &s) { ended.append(s); });
    pane->buttonDeleteAccount()->click();
    QMessageBox *alert = waitForAlert(5s);
    ASSERT_TRUE(alert);
    // Removed elsewhere while the question is up.
    std::optional<Status> elsewhere;
    AccountFacade(*engine).removeAccount(user.address, [&](Status s) { elsewhere = s; });
    ASSERT_TRUE(waitUntil([&] { return elsewhere.has_value(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return pane->accounts().size() == 1; }, 30s));
    press(alert, QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 30s));
    const Status failed = ended.first();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(pane->removingAccountSheet(), nullptr);
    QMessageBox *said = waitForAlert(5s);
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text(), QStringLiteral("The account could not be deleted"));
    EXPECT_EQ(said->informativeText(), failed->description);
    press(said, QStringLiteral("Okay"));
    EXPECT_EQ(pane->accounts(), QStringList{work.address});
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccountsPaneTest, test::allLayouts(), test::layoutName);

class ConvertButtonTest : public AccountsPaneTest {};

// The convert button: a password account on Google's servers offers it; an account signed in
// with Google, or on other servers, does not. Records only: no server is asked.
TEST_P(ConvertButtonTest, OnlyAPasswordAccountOnGooglesServersOffersIt)
{
    if (!servers)
        return;
    struct Case {
        const char *address;
        const char *imap;
        const char *smtp;
        int authType;
        bool offered;
    };
    const Case cases[] = {
        {"password@gmail.test", "imap.gmail.com", "smtp.gmail.com", 2, true},
        {"oauth@gmail.test", "imap.gmail.com", "smtp.gmail.com", 256, false},
        {"elsewhere@example.test", "imap.example.test", "smtp.example.test", 2, false},
        {"half@gmail.test", "imap.gmail.com", "smtp.example.test", 2, false},
    };
    QHash<QString, platform::ObjectID> ids;
    main->performAndWait([&] {
        for (const Case &c : cases) {
            auto *account = insertRecord<Account>(*main);
            account->setAddress(QString::fromLatin1(c.address));
            account->setAccountName(QString::fromLatin1(c.address));
            account->setServer(QString::fromLatin1(c.imap));
            account->setSmtpServer(QString::fromLatin1(c.smtp));
            account->setAuthType(c.authType);
            ids.insert(QString::fromLatin1(c.address), account->objectID());
        }
    });
    store()->saveChangesToMainMoc();
    ASSERT_TRUE(waitUntil([&] { return pane->accounts().size() == 4; }));
    for (const Case &c : cases) {
        pane->selectRow(pane->accounts().indexOf(QString::fromLatin1(c.address)));
        ASSERT_EQ(pane->selectedAccount(), ids.value(QString::fromLatin1(c.address)));
        EXPECT_EQ(pane->buttonConvertToOauth()->isVisible(), c.offered) << c.address;
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, ConvertButtonTest, ::testing::Values(test::NamespaceLayout::Plain),
                         test::layoutName);

} // namespace
} // namespace tarnwick
