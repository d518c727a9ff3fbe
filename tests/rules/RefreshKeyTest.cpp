/*
 * Checks the keys built from a category, a folder and an account, and the grouping of messages by
 * folder or account. The key tests compare literal results, first without and then with a type
 * that is added as a suffix. The grouping tests use a fake message with only a folder and an
 * account, and look at the order within the groups as well as at the messages that must be left
 * out.
 */
#include "rules/EmailUtilities.h"

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

TEST(RefreshKeyTest, KeysOfCategoriesListsAndFolders)
{
    struct Case {
        // Category 0 leaves the key to the folder and account. Any other value decides alone, so
        // CategoryInbox with the folder "Work" still gives "INBOX".
        int category;
        const char *folder;
        const char *account;
        const char *key;
    };
    // Both halves of a review list share one key: "Incomplete" or "Completed" is cut off and the
    // account is left out. The dotted form keeps its last part but also omits the account.
    // "reviewlists/Home" is treated as an ordinary folder and gets the account. Without a folder
    // the key is empty, even if there is an account.
    const Case cases[] = {
        {CategoryInbox, "Work", "ann@example.test", "INBOX"},
        {CategorySetAside, "", "", "SET ASIDE"},
        {CategoryTodaysReminders, "", "", "TODAY'S REMINDERS"},
        {CategoryUpcomingReminders, "", "", "UPCOMING REMINDERS"},
        {CategoryNexil, "", "", "NEXIL"},
        {23, "Work", "ann@example.test", ""}, // no title, no key
        {0, "Tarnwick/ReviewLists/Groceries/Incomplete", "ann@example.test",
         "TARNWICK/REVIEWLISTS/GROCERIES"},
        {0, "Tarnwick/ReviewLists/Groceries/Completed", "", "TARNWICK/REVIEWLISTS/GROCERIES"},
        {0, "INBOX.Tarnwick.ReviewLists.Groceries.Incomplete", "ann@example.test",
         "INBOX.TARNWICK.REVIEWLISTS.GROCERIES.INCOMPLETE"},
        {0, "Work", "Ann@Example.test", "WORK - ANN@EXAMPLE.TEST"},
        {0, "Work", "", "WORK"},
        {0, "", "ann@example.test", ""},
        {0, "", "", ""},
        {0, "reviewlists/Home", "ann@example.test", "REVIEWLISTS/HOME - ANN@EXAMPLE.TEST"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EmailUtilities::keyForCategory(c.category, QString::fromUtf8(c.folder),
                                                 QString::fromUtf8(c.account)),
                  QString::fromUtf8(c.key))
            << c.category << " " << c.folder;
    }
}

TEST(RefreshKeyTest, TypedKeys)
{
    const QString none;
    // The type follows a hyphen and is put in capitals like the rest of the key.
    EXPECT_EQ(
        EmailUtilities::keyForCategory(CategorySetAside, none, none, QStringLiteral("syncWrapper")),
        QStringLiteral("SET ASIDE-SYNCWRAPPER"));
    EXPECT_EQ(EmailUtilities::keyForCategory(CategoryInbox, none, none, QStringLiteral("moving")),
              QStringLiteral("INBOX-MOVING"));
    // A null type adds no hyphen, so the key equals the untyped one.
    EXPECT_EQ(EmailUtilities::keyForCategory(CategorySetAside, none, none, QString()),
              QStringLiteral("SET ASIDE"));
    EXPECT_EQ(EmailUtilities::keyForCategory(0, QStringLiteral("Work"),
                                             QStringLiteral("ann@example.test"),
                                             QStringLiteral("moving")),
              QStringLiteral("WORK - ANN@EXAMPLE.TEST-MOVING"));
}

// The anonymous namespace keeps this type apart from the one of the same name in MailKindTest.cpp.
struct FakeMessage final : MessageInterface {
    FakeMessage(QString folder, QString account)
        : folder(std::move(folder))
        , account(std::move(account))
    {
    }
    QString folderPath() const override { return folder; }
    QString folderAccountAddress() const override { return account; }
    QString folder;
    QString account;
};

TEST(MessageGroupingTest, GroupsKeepInputOrderAndSkipMessagesWithoutKey)
{
    // The folders and accounts overlap crosswise: a1 and a2 share a folder but not an account,
    // while b1 and a2 share an account but not a folder. The two groupings therefore have to
    // differ.
    const auto a1 = std::make_shared<FakeMessage>("INBOX", "ann@example.test");
    const auto b1 = std::make_shared<FakeMessage>("Work", "bob@example.test");
    const auto a2 = std::make_shared<FakeMessage>("INBOX", "bob@example.test");
    // Has neither folder nor account, so it is missing from both groupings, as is the null pointer
    // at the end of the list.
    const auto orphan = std::make_shared<FakeMessage>("", "");
    const auto noAccount = std::make_shared<FakeMessage>("Work", "");
    const std::vector<std::shared_ptr<FakeMessage>> messages = {a1, b1,        orphan,
                                                                a2, noAccount, nullptr};

    const auto byFolder = EmailUtilities::messagesByFromFolder(messages);
    ASSERT_EQ(byFolder.size(), 2u);
    EXPECT_EQ(byFolder.at("INBOX"), (std::vector{a1, a2}));
    EXPECT_EQ(byFolder.at("Work"), (std::vector{b1, noAccount}));

    const auto byAccount = EmailUtilities::messagesByAccountAddress(messages);
    ASSERT_EQ(byAccount.size(), 2u);
    // The message without an account is left out here, although it was grouped by its folder
    // above.
    EXPECT_EQ(byAccount.at("ann@example.test"), (std::vector{a1}));
    EXPECT_EQ(byAccount.at("bob@example.test"), (std::vector{b1, a2}));

    // Raw pointers work the same way and keep the caller's type.
    const std::vector<const FakeMessage *> raw = {a2.get(), a1.get()};
    const auto rawGroups = EmailUtilities::messagesByFromFolder(raw);
    EXPECT_EQ(rawGroups.at("INBOX"), (std::vector<const FakeMessage *>{a2.get(), a1.get()}));
    EXPECT_TRUE(EmailUtilities::messagesByFromFolder(std::vector<FakeMessage *>{}).empty());
}

} // namespace
} // namespace tarnwick
