// The full sidebar with accounts on the test Dovecot, in both namespace layouts: the folder
// trees the server's folders give, deleting a list on the server, and the spinners of a sync.
#include "SidebarSupport.h"
#include "facade/AccountFacade.h"
#include "mail/AccountService.h"
#include "rules/EmailUtilities.h"
#include "store/DataStoreService.h"
#include "store/ReviewList.h"
#include "tests/support/LayoutServerTest.h"
#include "widgets/TWProgressIndicator.h"

#include <QPushButton>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Reads reachability through a pointer to the test's own flag, so flipping that flag takes effect
// on the next query. The flag has to outlive the engine that owns this object.
class SwitchedNetwork final : public platform::NetworkReachability {
public:
    explicit SwitchedNetwork(const bool *online)
        : m_online(online)
    {
    }
    bool isReachable() const override { return *m_online; }
    // Drops the callback, so a flipped flag announces nothing by itself; the test calls
    // reachabilityChanged() on the engine to make it look again.
    void start(Changed) override {}

private:
    const bool *m_online;
};

class SidebarServerTest : public test::LayoutServerTest {
protected:
    // The fixture goes before the engine because its shell works on that engine by reference. On a
    // failure the last 3000 characters of the server log are attached first.
    void TearDown() override
    {
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        fixture.reset();
        test::retireEngine(engine);
    }

    // The fixture (whose data home holds the store) and one account per name.
    bool prepare(const QStringList &names, bool syncs)
    {
        startServers();
        if (!servers)
            return false;
        engine = std::make_unique<TarnwickService>(std::make_unique<SwitchedNetwork>(&online));
        // Shorter than the 60 s waits below, so a session that hangs can time out within one of
        // them.
        engine->accountService()->setSessionTimeout(20s);
        // The fixture comes before createAccounts(), which opens the store in the fixture's data
        // home. The engine is handed over as a function, called when the shell asks for it.
        fixture = std::make_unique<test::SidebarFixture>(
            [this]() -> TarnwickService & { return *engine; }, syncs);
        fixture->shell.setup.extraCaFile = servers->caFile();
        for (const QString &name : names) {
            users.append(servers->addUser(name.toLower()));
            if (users.last().address.isEmpty())
                return false;
        }
        createAccounts(names);
        // A failed ASSERT in addAccount() only leaves that helper, so the result is gathered here.
        // On false the test must return at once.
        return !HasFatalFailure();
    }

    // Writes the accounts through a short-lived engine with a store stack of its own, so they are
    // already in the store when the shell launches. That engine is retired while the stack still
    // exists. Entries of `users` and `names` pair up by index.
    void createAccounts(const QStringList &names)
    {
        StoreStack stack;
        auto setup = test::makeEngine();
        setup->setManagedObjectContext(stack.managedObjectContext());
        setup->dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());
        for (int i = 0; i < names.size(); ++i)
            addAccount(*setup, users[i], names[i]);
        test::retireEngine(setup);
    }

    // The test server's CA file is set before the account is created, which needs it to connect.
    // The user's name serves for both name arguments of passwordAccount().
    void addAccount(TarnwickService &on, const test::MailUser &user, const QString &name)
    {
        AccountFacade accounts(on);
        accounts.trustExtraCaFile(servers->caFile());
        ASSERT_TRUE(test::createdAccount(accounts,
                                         test::passwordAccount(*servers, user, name, name)));
    }

    test::SidebarFixture &f() { return *fixture; }

    // Declared before `engine`, whose network object points here, so it is destroyed after it.
    bool online = true;
    QList<test::MailUser> users;
    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<test::SidebarFixture> fixture;
};

TEST_P(SidebarServerTest, AccountsShowTheServersFoldersWithoutOurOwn)
{
    // Syncing is on here: the list's launch sync is what brings the server's folders into the
    // sidebar.
    if (!prepare({"Work", "Home"}, true))
        return;
    const test::MailUser &work = users[0];
    // Work, Work/A and Work/A/x are each created, while for Private/B only the leaf is. Private is
    // thus a mere path component, and its row is expected to have no record.
    for (const QStringList &path : {QStringList{"Work"}, QStringList{"Work", "A"},
                                    QStringList{"Work", "A", "x"}, QStringList{"Private", "B"}})
        ASSERT_TRUE(servers->createFolder(work, servers->folderName(path)));
    ASSERT_TRUE(servers->createFolder(work, servers->folderName({"Tarnwick", "SetAside"})));
    f().launch();
    if (HasFatalFailure())
        return;

    const QString xPath = servers->folderName({"Work", "A", "x"});
    // Looks the row up afresh on each poll instead of keeping a pointer across tree changes. The
    // path is compared too, since a title alone does not say where a folder sits.
    const auto findX = [&]() -> const SidebarItem * {
        const SidebarItem *x = f().find("x");
        return x && x->path == xPath ? x : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return findX() != nullptr; }, 60s));
    EXPECT_EQ(f().groupTitles(SidebarOutlineModel::Accounts), (QStringList{"Work", "Home"}));

    const SidebarItem *a = findX()->parent;
    EXPECT_EQ(a->title, "A");
    EXPECT_EQ(a->path, servers->folderName({"Work", "A"}));
    const SidebarItem *workNode = a->parent;
    EXPECT_EQ(workNode->title, "Work");
    EXPECT_FALSE(workNode->record.isNull());
    const SidebarItem *privateNode = f().find("Private");
    ASSERT_TRUE(privateNode);
    EXPECT_TRUE(privateNode->record.isNull());
    EXPECT_EQ(f().titles(privateNode), QStringList{"B"});
    // The account and its top folder are both titled Work. find() tests a row before its children,
    // so it returns the account, as the kind check confirms.
    const SidebarItem *accountRow = f().find("Work");
    ASSERT_EQ(accountRow->kind, SidebarItem::Kind::Account);
    if (GetParam() == test::NamespaceLayout::InboxPrefixed) {
        // Every user folder sits under the Inbox's node.
        ASSERT_EQ(f().titles(accountRow), QStringList{"INBOX"});
        EXPECT_EQ(workNode->parent->title, "INBOX");
        EXPECT_EQ(workNode->parent->path, "INBOX");
    } else {
        EXPECT_EQ(workNode->parent, accountRow);
    }
    // These folders were on the server before the launch, so their absence from a filled tree
    // means they were left out.
    EXPECT_EQ(f().find("Tarnwick"), nullptr);
    EXPECT_EQ(f().find("SetAside"), nullptr);

    // An account added while the sidebar shows goes below the ones listed.
    const test::MailUser later = servers->addUser(QStringLiteral("attic"));
    // Goes through the running engine, not a short-lived one as in prepare(), so the sidebar has
    // to pick up the change while it is open.
    addAccount(*engine, later, "Attic");
    ASSERT_TRUE(
        waitUntil([&] { return f().groupTitles(SidebarOutlineModel::Accounts).size() == 3; }, 30s));
    EXPECT_EQ(f().groupTitles(SidebarOutlineModel::Accounts),
              (QStringList{"Work", "Home", "Attic"}));
}

TEST_P(SidebarServerTest, ConfirmingTheDeletionDeletesTheListOnTheServer)
{
    if (!prepare({"Lister"}, false))
        return;
    const test::MailUser &user = users[0];
    // The server's own spelling of the two paths, which depends on the layout. It is needed to
    // create the folders and later to find them in the server's listing.
    const QString incomplete =
        servers->folderName({"Tarnwick", "ReviewLists", "Errands", "Incomplete"});
    const QString completed =
        servers->folderName({"Tarnwick", "ReviewLists", "Errands", "Completed"});
    ASSERT_TRUE(servers->createFolder(user, incomplete));
    ASSERT_TRUE(servers->createFolder(user, completed));
    f().launch();
    if (HasFatalFailure())
        return;
    // With the launch sync off, nothing else has asked for the folders, so the test fetches them
    // itself before it makes the list.
    std::optional<Status> listed;
    engine->getFolders([&](Status status) { listed = status; });
    ASSERT_TRUE(waitUntil([&] { return listed.has_value(); }, 60s));
    // The path here is written with slashes in both layouts, unlike the server names above.
    DataStoreService::createReviewListWithPath(
        QStringLiteral("Tarnwick/ReviewLists/Errands/Incomplete"), engine->managedObjectContext());
    engine->managedObjectContext()->processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return f().find("Errands"); }));

    f().click(f().find("Errands"));
    ASSERT_EQ(f().selectedTitle(), "Errands");
    // The key only opens the popover; the deletion starts with the click on its confirm button.
    QTest::keyClick(&f().outline(), Qt::Key_Delete);
    TWPopoverView *popover = f().sidebar->popoverViewController();
    ASSERT_TRUE(popover && popover->isShown());
    QTest::mouseClick(popover->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(popover->isShown());

    ASSERT_TRUE(waitUntil([&] { return f().selectedTitle() == "Inbox"; }));
    ASSERT_TRUE(waitUntil(
        [&] {
            // Asks the server again on each poll, as the popover closes before the folders are
            // gone. Both must disappear, not just one.
            const QStringList folders = servers->folders(user);
            return !folders.contains(incomplete) && !folders.contains(completed);
        },
        60s))
        << servers->folders(user).join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return !f().find("Errands"); }));
}

TEST_P(SidebarServerTest, TheInboxRowSpinsWhileTheAccountsSyncAndNothingSpinsOffline)
{
    if (!prepare({"Spinner"}, false))
        return;
    f().launch();
    if (HasFatalFailure())
        return;
    const auto inboxSpins = [&] {
        TWProgressIndicator *spinner = f().sidebar->spinnerForKey("INBOX");
        return spinner && spinner->isVisible() && spinner->isAnimating();
    };
    // Whether the Inbox row spun right up to the Inbox's did-get.
    std::optional<bool> spunUntilDidGet;
    // The thread list hears a did-get before the sidebar, so the spinner is sampled before the
    // sidebar can react. The `!` tests whether a value is held, not the value: a first sample of
    // false is kept and not overwritten by a later true.
    f().shell.threadList->beforeSidebarDidGet = [&](const CategoryReport &report) {
        if (report.category == 1 && !spunUntilDidGet)
            spunUntilDidGet = inboxSpins();
    };
    engine->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return spunUntilDidGet.has_value(); }, 60s));
    EXPECT_TRUE(*spunUntilDidGet);
    ASSERT_TRUE(waitUntil([&] { return !f().sidebar->spinnerForKey("INBOX"); }));

    // Both steps are needed: the flag changes the answer, and the call makes the engine ask for
    // it.
    online = false;
    engine->reachabilityChanged();
    QStringList &progress = f().shell.progress.calls;
    // Removes the reports of the online sync, whose willGet entries would otherwise match below.
    progress.clear();
    engine->syncAllAccounts();
    // Success here means the wait runs out, so a passing run spends the full second watching for a
    // spinner or a will-get.
    EXPECT_FALSE(
        waitUntil([&] { return inboxSpins() || !progress.filter("willGet").isEmpty(); }, 1s));
}

// Runs each test above once per namespace layout, with the layout's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, SidebarServerTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
