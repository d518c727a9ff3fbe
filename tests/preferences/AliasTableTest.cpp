// The alias table of the Accounts pane, on accounts made against the private servers: the
// three checks of a typed alias, each with its own alert, a valid edit replacing the alias,
// the blank row, the rows without an account and the sender name an alias takes.
#include "preferences/AliasTableViewController.h"
#include "store/Contact.h"
#include "tests/preferences/AccountSheetsFixture.h"

#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class AliasTableTest : public test::AccountSheetsTest {
protected:
    void SetUp() override
    {
        test::AccountSheetsTest::SetUp();
        if (!servers)
            return;
        other = servers->addUser(QStringLiteral("other"));
        mineId = addAccount(user, QStringLiteral("Mine"), QStringLiteral("Mo Mine"));
        otherId = addAccount(other, QStringLiteral("Other"), QStringLiteral("Otto"));
        ASSERT_FALSE(mineId.isNull());
        ASSERT_FALSE(otherId.isNull());
        ASSERT_FALSE(
            AccountFacade(*engine).addAlias(QStringLiteral("taken@example.test"), otherId));
        ASSERT_TRUE(waitUntil([&] { return pane->accounts().size() == 2; }, 20s));
        table = pane->aliasTableViewController();
    }

    // The alias addresses of an account, as the store holds them.
    QStringList aliasesOf(platform::ObjectID id)
    {
        QStringList list;
        const DataStoreService::Context queued = store()->queuedManagedObjectContext();
        queued->performAndWait([&] {
            if (auto *account = dynamic_cast<Account *>(queued->existingObject(id)))
                for (Contact *c : account->alias())
                    list.append(c->email());
        });
        list.sort();
        return list;
    }

    // Types into the row's address cell, as the table's editor hands it over.
    void typeAddress(int row, const QString &text)
    {
        table->setData(table->index(row, AliasTableViewController::EmailColumn), text);
    }

    // The alerts on screen, oldest first; each is answered.
    QStringList answerAlerts()
    {
        QStringList seen;
        QTest::qWait(50);
        const QList<QMessageBox *> boxes = window->findChildren<QMessageBox *>();
        for (QMessageBox *box : boxes) {
            if (!box->isVisible())
                continue;
            seen.append(box->text() + u'|' + box->informativeText());
            EXPECT_EQ(buttonTitles(box), QStringList{QStringLiteral("Okay")});
            press(box, QStringLiteral("Okay"));
        }
        return seen;
    }

    test::MailUser other;
    platform::ObjectID mineId;
    platform::ObjectID otherId;
    AliasTableViewController *table = nullptr;
};

TEST_P(AliasTableTest, TypedAliasesAreCheckedThenStoredAndTheBlankRowStays)
{
    if (!servers)
        return;
    // No account: no rows, even after the add button.
    table->addRow();
    EXPECT_EQ(table->rowCount(), 0);

    pane->selectRow(pane->accounts().indexOf(user.address));
    ASSERT_EQ(table->selectedAccount(), mineId);
    EXPECT_EQ(table->rowCount(), 1) << "the blank row, once adding";
    EXPECT_EQ(table->adding(), 1);

    struct Case {
        QString typed;
        QStringList alerts;
    };
    const Case refused[] = {
        {user.address,
         {QStringLiteral("Account already exists|An account with the address '%1' already "
                         "exists.")
              .arg(user.address)}},
        {QStringLiteral("taken@example.test"),
         {QStringLiteral("Alias already exists|Address 'taken@example.test' has already been "
                         "added to account 'Other'.")}},
        {QStringLiteral("abc"),
         {QStringLiteral("Not a valid email address|'abc' does not appear to be a valid email "
                         "address.")}},
    };
    for (const Case &c : refused) {
        typeAddress(0, c.typed);
        EXPECT_EQ(answerAlerts(), c.alerts) << c.typed.toStdString();
        EXPECT_TRUE(aliasesOf(mineId).isEmpty()) << c.typed.toStdString();
        EXPECT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->index(0, 0).data().toString(), QString()) << "the row shows as before";
    }

    typeAddress(0, QStringLiteral("first@example.test"));
    EXPECT_TRUE(answerAlerts().isEmpty());
    EXPECT_EQ(aliasesOf(mineId), QStringList{QStringLiteral("first@example.test")});
    ASSERT_EQ(table->rowCount(), 2) << "the alias, then the blank row again";
    EXPECT_EQ(table->addressForAliasAtRow(0), QStringLiteral("first@example.test"));
    EXPECT_EQ(table->index(1, 0).data().toString(), QString());
    // A new alias sends with the account's name, stored as it shows.
    EXPECT_EQ(table->nameForAliasAtRow(0), QStringLiteral("Mo Mine"));

    // Editing an alias to a valid address replaces it.
    typeAddress(0, QStringLiteral("second@example.test"));
    EXPECT_TRUE(answerAlerts().isEmpty());
    EXPECT_EQ(aliasesOf(mineId), QStringList{QStringLiteral("second@example.test")});
    EXPECT_EQ(AccountFacade(*engine).accountTitleForAlias(QStringLiteral("first@example.test")),
              QString());
    EXPECT_EQ(table->rowCount(), 2);

    // The sender name column; the blank row's name is no alias's and is ignored.
    table->setData(table->index(0, AliasTableViewController::NameColumn),
                   QStringLiteral("Second Self"));
    EXPECT_EQ(table->nameForAliasAtRow(0), QStringLiteral("Second Self"));
    table->setData(table->index(1, AliasTableViewController::NameColumn), QStringLiteral("x"));
    EXPECT_EQ(table->rowCount(), 2);

    // Remove works on a selected alias only.
    QPushButton *remove = pane->findChild<QPushButton *>(QStringLiteral("buttonRemoveAlias"));
    ASSERT_TRUE(remove);
    table->tableView()->selectRow(1);
    EXPECT_FALSE(table->aliasIsSelected());
    EXPECT_FALSE(remove->isEnabled());
    table->tableView()->selectRow(0);
    EXPECT_TRUE(table->aliasIsSelected());
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_TRUE(aliasesOf(mineId).isEmpty());
    EXPECT_EQ(table->rowCount(), 1);
}

// An alias stored without a sender name shows the account's name and keeps it from then on;
// the other account's rows are its own.
TEST_P(AliasTableTest, AnAliasWithoutASenderNameTakesTheAccountsName)
{
    if (!servers)
        return;
    pane->selectRow(pane->accounts().indexOf(other.address));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->addressForAliasAtRow(0), QStringLiteral("taken@example.test"));
    EXPECT_EQ(table->index(0, AliasTableViewController::NameColumn).data().toString(),
              QStringLiteral("Otto"));
    ASSERT_TRUE(waitUntil([&] {
        QString name;
        const DataStoreService::Context queued = store()->queuedManagedObjectContext();
        queued->performAndWait([&] {
            if (auto *account = dynamic_cast<Account *>(queued->existingObject(otherId)))
                for (Contact *c : account->alias())
                    name = c->aliasFromName();
        });
        return name == QStringLiteral("Otto");
    }));
    pane->selectRow(pane->accounts().indexOf(user.address));
    EXPECT_EQ(table->rowCount(), 0);

    // The add button of the pane: a blank row to type into, being edited.
    auto *add = pane->findChild<QPushButton *>(QStringLiteral("buttonAddAlias"));
    ASSERT_TRUE(add);
    add->click();
    EXPECT_EQ(table->rowCount(), 1);
    QLineEdit *editor = table->tableView()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Layout, AliasTableTest, ::testing::Values(test::NamespaceLayout::Plain),
                         test::layoutName);

} // namespace
} // namespace tarnwick
