/*
 * Starts the whole application shell over a real engine and store, then compares the steps it
 * traced and the pane calls it logged with what a launch should do. One fixture runs each of its
 * tests once per server layout, with accounts made on test mail servers; the other launches with
 * no server and no account, for store failure, first launch, full screen and saving. In both, the
 * engine has to exist before the shell is made, because the shell gets it through a callback, and
 * the shell is torn down before the engine. Since sync, window state and server changes arrive
 * later, most such checks poll with a time limit.
 */
#include "EngineSupport.h"
#include "ShellFixture.h"
#include "facade/EngineBoundary.h"
#include "mail/IMAPService.h"
#include "platform/ApplicationFiles.h"
#include "platform/UndoManager.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/LayoutServerTest.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::Predicate;
using test::waitUntil;

// Each call puts a fresh UUID in the Message-ID, so two mails with the same recipient and subject
// still count as different messages. The three values go in with a single arg() call, which
// replaces all places in one pass: a subject that itself contains "%3" stays as written.
QByteArray mail(const QString &to, const QString &subject)
{
    return QStringLiteral("From: Sender <sender@example.test>\r\nTo: %1\r\nSubject: %2\r\n"
                          "Message-ID: <%3@example.test>\r\n"
                          "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n")
        .arg(to, subject, QUuid::createUuid().toString(QUuid::WithoutBraces))
        .toUtf8();
}

// Keychain items are named by address and the test processes share one keyring: each
// process makes addresses of its own.
QString unique(const QString &name)
{
    // In a process with id 4321, "launcha" becomes "launcha4321". Two calls with the same name in
    // one process give the same address, so each user in these tests has a base name of its own.
    return name + QString::number(QCoreApplication::applicationPid());
}

QString storePath()
{
    // Built from the same directory and file name functions that the store code offers, so the
    // file can be opened beside the running application to see what has reached the disk.
    return QDir(platform::applicationFilesDirectory()).filePath(StoreStack::storeFileName());
}

// The steps of `expected` appear in `trace` in this order (others may come between).
::testing::AssertionResult inOrder(const QStringList &trace, const QStringList &expected)
{
    // First position of the trace that is still open for matching; everything before it has been
    // used up or passed over.
    qsizetype at = 0;
    for (const QString &step : expected) {
        const qsizetype found = trace.indexOf(step, at);
        if (found < 0)
            return ::testing::AssertionFailure()
                   << "\"" << step.toStdString()
                   << "\" missing or out of order in: " << trace.join(", ").toStdString();
        // Going one past the match means a step listed twice must occur twice. For the trace a, b,
        // a the list a, a matches at 0 and 2, while b, b fails, because after the match at 1 the
        // search goes on from 2. An empty list succeeds.
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

// The steps of a launch that finds its store and at least one account, in the order they must
// come. The contexts are set before polling begins, and polling begins before the panes are
// loaded. A new launch step breaks nothing here, since inOrder() passes over entries it was not
// asked for; moving or renaming one of these does.
const QStringList kLoadSteps{"applicationWillFinishLaunching",
                             "applicationDidFinishLaunching",
                             "continueLaunching",
                             "start",
                             "load",
                             "makeDefaultMailApp",
                             "sharedManager",
                             "setManagedObjectContext",
                             "setPrivateWriterContext",
                             "setDelegate",
                             "beginPolling",
                             "threadList",
                             "sidebar",
                             "reader",
                             "composeControllers",
                             "openSources",
                             "preferencesWindowController",
                             "notificationDelegate"};

class LaunchTest : public test::LayoutServerTest {
protected:
    void TearDown() override
    {
        // The end of the server log is added to a failed test only, and while the servers still
        // exist. The null check covers a test that returned early because startServers() gave it
        // none.
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        // The shell goes first: its setup holds a callback that returns a reference to *engine,
        // which must not outlive the engine.
        shell.reset();
        test::retireEngine(engine);
    }

    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<test::ShellFixture> shell;
};

TEST_P(LaunchTest, StartsInOrderAndFillsEveryInboxWithIdleOnEach)
{
    // startServers() can leave `servers` null. Leaving a helper does not end the test that called
    // it, so the test has to check and return by itself.
    startServers();
    if (!servers)
        return;
    shell = std::make_unique<test::ShellFixture>();
    // Two accounts, so that a launch which syncs or idles on just one of them fails the checks
    // below.
    const QList<test::MailUser> users{servers->addUser(unique("launcha")),
                                      servers->addUser(unique("launchb"))};
    // Both messages are on the server before the launch, so the launch's own sync has to find
    // them; nothing is delivered later.
    for (const auto &user : users)
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(servers->deliver(user, mail(user.address, QStringLiteral("Hi %1").arg(i))));
    test::createAccounts(*servers, users);
    // A fatal assertion inside createAccounts() returns only from that helper. Without this check
    // the test would go on and launch without the accounts it needs.
    if (HasFatalFailure())
        return;

    engine = test::makeEngine();
    // The callback looks up `engine` each time it is called, so it hands out whatever the fixture
    // holds at that moment. It must be set before make().
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->setup.extraCaFile = servers->caFile();
    shell->make();
    // Connected after make(), which creates the delegate, and before launch(), so that errors
    // raised during the launch itself also fail the test. The report's error is optional, hence
    // the empty text when there is none.
    QObject::connect(&shell->delegate().boundary(), &EngineBoundary::engineError,
                     [](const ErrorReport &report) {
                         ADD_FAILURE() << "engine error: " << report.title.toStdString() << " "
                                       << (report.error ? report.error->description.toStdString()
                                                        : std::string());
                     });
    shell->launch();

    EXPECT_TRUE(inOrder(shell->steps(), kLoadSteps));
    // Accounts exist, so the launch has no reason to send the user to the Accounts pane.
    EXPECT_FALSE(shell->steps().contains("openAccountsPane"));
    // The call log mixes the panes' own calls with the "step" entries, so it can show what the
    // step list alone cannot: the reader is collapsed before launching continues, and cleared only
    // after the onboarding step.
    EXPECT_TRUE(inOrder(shell->log.calls,
                        {"reader.collapse 1", "step continueLaunching", "threadList.load",
                         "sidebar.load", "reader.engine", "openSources", "preferences.build",
                         "step notificationDelegate", "step onboarding", "reader.clear"}));
    EXPECT_TRUE(shell->window().isVisible());
    EXPECT_TRUE(shell->window().centralWidget()->isVisible());

    // The stand-in thread list's one full sync fills both Inboxes, and the file gets them.
    const auto main = shell->delegate().managedObjectContext();
    ASSERT_TRUE(main);
    // Both conditions are needed. Each account has a folder called INBOX, so the path alone would
    // count all four messages instead of the two that belong to this user.
    auto inInbox = [](const test::MailUser &user) {
        return Predicate::andOf(
            {Predicate::compare("folder.account.address", Predicate::Op::Equal, user.address),
             Predicate::compare("folder.path", Predicate::Op::Equal, "INBOX")});
    };
    auto stored = [&](const test::MailUser &user) {
        const auto counted =
            main->count(platform::FetchRequest(Message::entityName(), inInbox(user)));
        // A failed count gives -1, which never equals the expected 2, so the wait goes on and the
        // failure message shows the -1.
        return counted ? counted.value() : -1;
    };
    EXPECT_TRUE(waitUntil([&] { return stored(users[0]) == 2 && stored(users[1]) == 2; }, 60s))
        << stored(users[0]) << " and " << stored(users[1]);
    // Until now the messages are only known to be in the main context. This pushes them through to
    // the file and waits, so that the count from the file below is not a race.
    ASSERT_EQ(engine->dataStoreService()->saveMainAndWait(20s), std::nullopt);
    test::FileReader file(storePath());
    ASSERT_TRUE(file.isOpen());
    for (const auto &user : users)
        EXPECT_EQ(file.count("Message", inInbox(user)), 2) << user.address.toStdString();
    for (const auto &user : users) {
        // Idling is the engine's own view of the account; the connection count that follows is the
        // server's, and confirms that a connection is really open.
        EXPECT_TRUE(
            waitUntil([&] { return engine->imapService()->isIdlingInAccount(user.address); }, 30s))
            << user.address.toStdString();
        EXPECT_GE(servers->connectionCount(user), 1);
    }
    EXPECT_TRUE(engine->isPolling());
}

TEST_P(LaunchTest, TheEditMenuUndoesAMoveAndOffersItsRedoOnce)
{
    startServers();
    if (!servers)
        return;
    shell = std::make_unique<test::ShellFixture>();
    const test::MailUser user = servers->addUser(unique("editmenu"));
    // The parent comes before its child, and folderName() turns the path parts into the name this
    // layout uses on the server, so the test never spells out a delimiter or prefix.
    for (const QStringList &path : {QStringList{"Tarnwick"}, QStringList{"Tarnwick", "SetAside"}})
        ASSERT_TRUE(servers->createFolder(user, servers->folderName(path)));
    ASSERT_TRUE(servers->deliver(user, mail(user.address, "Set me aside")));
    const QString setAside = servers->folderName({"Tarnwick", "SetAside"});
    test::createAccounts(*servers, {user});
    if (HasFatalFailure())
        return;
    engine = test::makeEngine();
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->setup.extraCaFile = servers->caFile();
    shell->make();
    shell->launch();

    const auto main = shell->delegate().managedObjectContext();
    ASSERT_TRUE(main);
    QList<Message *> inbox;
    // The message must have been synced before it can be moved. Each attempt starts from an empty
    // list, so the size is that of the latest fetch alone, and a failed fetch simply means another
    // try. The cast holds because the request names the Message entity.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto fetched = main->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare("folder.path", Predicate::Op::Equal, "INBOX")));
            inbox.clear();
            if (fetched)
                for (auto *record : fetched.value())
                    inbox.append(static_cast<Message *>(record));
            return inbox.size() == 1;
        },
        60s));
    QAction *undo = shell->window().undoAction();
    QAction *redoMove = shell->window().redoMoveAction();
    // Nothing has been undone yet, so there is no move to repeat.
    EXPECT_FALSE(redoMove->isEnabled());

    // With 2 as the second argument the message ends up in SetAside, which the wait below reads
    // from the server rather than from the local store.
    engine->moveMessages(inbox, 2);
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, setAside).size() == 1; }, 60s));
    // Waited for separately: the message being in its new folder on the server does not yet mean
    // that the engine has registered the undo.
    ASSERT_TRUE(waitUntil([&] { return engine->undoManager().canUndo(); }, 30s));
    shell->delegate().validateEditMenu();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redoMove->isEnabled());

    undo->trigger();
    // There is no validateEditMenu() call before this wait, so the redo entry has to come on by
    // itself as a result of the undo.
    ASSERT_TRUE(waitUntil([&] { return redoMove->isEnabled(); }, 60s));
    EXPECT_EQ(redoMove->text(), "Redo Move to SetAside");
    // The enabled menu entry alone does not prove that the message left the folder, so the server
    // is asked as well. It also gives the redo below a clean start: the one message found
    // afterwards must be the one moved again.
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, setAside).isEmpty(); }, 60s));

    redoMove->trigger();
    // The redo is offered once: using it switches the entry off, and the validation at the end of
    // the test must not bring it back.
    EXPECT_TRUE(waitUntil([&] { return !redoMove->isEnabled(); }));
    EXPECT_TRUE(waitUntil([&] { return servers->uids(user, setAside).size() == 1; }, 60s));
    // The repeated move is undoable again once it has finished.
    EXPECT_TRUE(waitUntil([&] { return engine->undoManager().canUndo(); }, 30s));
    shell->delegate().validateEditMenu();
    EXPECT_FALSE(redoMove->isEnabled());
    EXPECT_TRUE(undo->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LaunchTest, test::allLayouts(), test::layoutName);

class LaunchWithoutServersTest : public ::testing::Test {
protected:
    // The order is spelled out because the members are declared the other way round here: left to
    // the destructor, the engine would go before the shell that refers to it.
    void TearDown() override
    {
        shell.reset();
        test::retireEngine(engine);
    }
    // May be called again within a test once the old shell and engine are gone. It makes a new
    // engine but keeps the ShellFixture, and with it the stored settings.
    void launch()
    {
        engine = test::makeEngine();
        shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell->make();
        shell->launch();
    }

    // Made along with the fixture and not in launch(), so that a test can put values in the
    // defaults before the launch reads them.
    std::unique_ptr<test::ShellFixture> shell = std::make_unique<test::ShellFixture>();
    std::unique_ptr<TarnwickService> engine;
};

TEST_F(LaunchWithoutServersTest, AFileWhereTheFolderBelongsStopsLoadButNotTheWindow)
{
    const QString folder = platform::applicationFilesDirectory();
    // Only the parent is created: for /a/b/c that is /a/b. The last part has to stay free, since
    // the file takes its place below.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile plain(folder);
    // Opening for writing creates an empty file under the exact name the application wants for its
    // folder.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    launch();

    const QString domain = StoreStack::errorDomain();
    // Fatal, because the lines below index both entries. The particular cause is reported first,
    // then the general failure to start the store.
    ASSERT_EQ(shell->alerts->errors.size(), 2);
    EXPECT_EQ(shell->alerts->errors[0].domain, domain);
    EXPECT_EQ(shell->alerts->errors[0].code, StoreStack::kFileInPlaceOfFolderError);
    EXPECT_EQ(shell->alerts->errors[1].domain, domain);
    EXPECT_EQ(shell->alerts->errors[1].code, StoreStack::kStoreStartError);

    const QStringList steps = shell->steps();
    EXPECT_TRUE(inOrder(steps, {"load", "sharedManager", "noStore", "openAccountsPane"}));
    // Each of these steps needs the store's context, so none may run when the store did not start.
    for (const char *skipped : {"setManagedObjectContext", "setDelegate", "beginPolling",
                                "threadList", "sidebar", "composeControllers"})
        EXPECT_FALSE(steps.contains(skipped)) << skipped;
    EXPECT_FALSE(shell->log.contains("threadList.load"));
    EXPECT_FALSE(shell->log.contains("sidebar.load"));
    EXPECT_TRUE(shell->log.contains("preferences.open 1"));
    EXPECT_FALSE(engine->isPolling());
    EXPECT_TRUE(shell->window().isVisible());
    EXPECT_TRUE(shell->window().threadListPane()->isVisible());
}

TEST_F(LaunchWithoutServersTest, AFirstLaunchAsksForAnAccountAndWelcomesOnce)
{
    launch();
    EXPECT_TRUE(inOrder(shell->log.calls, {"step notificationDelegate", "preferences.open 1",
                                           "step onboarding", "reader.clear"}));
    ASSERT_TRUE(shell->delegate().onboardingWindow());
    EXPECT_TRUE(shell->delegate().onboardingWindow()->isVisible());
    // Showing the welcome does not yet count as having shown it; the flag is stored when the
    // window closes.
    EXPECT_FALSE(shell->defaults->boolValue("hasShownOnboarding7"));

    shell->delegate().onboardingWindow()->close();
    EXPECT_TRUE(shell->defaults->boolValue("hasShownOnboarding7"));
    // The delegate lets go of the window some time after close() returns, so this is waited for.
    EXPECT_TRUE(waitUntil([&] { return !shell->delegate().onboardingWindow(); }));

    // The next launch with the same settings shows no welcome.
    shell->shell.reset();
    // Just the inner shell and the engine are replaced. The ShellFixture and its defaults stay,
    // which is how the stored flag reaches the second launch.
    test::retireEngine(engine);
    launch();
    EXPECT_FALSE(shell->steps().contains("onboarding"));
    EXPECT_FALSE(shell->delegate().onboardingWindow());
}

TEST_F(LaunchWithoutServersTest, FullScreenFollowsTheWindowUntilQuitting)
{
    shell->defaults->setValue("fullScreen", true);
    launch();
    EXPECT_TRUE(shell->steps().contains("enterFullScreen"));
    EXPECT_TRUE(waitUntil([&] { return shell->window().isFullScreen(); }));

    // Leaving full screen by hand is remembered...
    shell->window().showNormal();
    // The window system reports a change of state later, so the setting follows showNormal() with
    // a delay.
    EXPECT_TRUE(waitUntil([&] { return !shell->defaults->boolValue("fullScreen"); }));
    shell->window().showFullScreen();
    // Puts the stored value back to true, so that the last check can tell a remembered value from
    // an overwritten one.
    EXPECT_TRUE(waitUntil([&] { return shell->defaults->boolValue("fullScreen"); }));

    // ...but not once quitting has begun: the window leaves full screen as it closes.
    shell->delegate().stopTrackingFullScreen();
    shell->window().showNormal();
    // Waits for the window itself first. Checked any sooner, the setting would still be true
    // simply because the change had not happened yet.
    ASSERT_TRUE(waitUntil([&] { return !shell->window().isFullScreen(); }));
    EXPECT_TRUE(shell->defaults->boolValue("fullScreen"));
}

TEST_F(LaunchWithoutServersTest, SaveHandsTheWindowsChangesOnAndEndedSheetsGo)
{
    launch();
    const auto main = engine->managedObjectContext();
    ASSERT_TRUE(main);
    auto *account = insertRecord<Account>(*main);
    account->setAddress(QStringLiteral("saved@example.test"));
    // The new record is an unsaved change; without one, the check after the save would pass even
    // if the action did nothing.
    ASSERT_TRUE(main->hasChanges());

    shell->window().saveAction()->trigger();
    EXPECT_FALSE(main->hasChanges());
    EXPECT_TRUE(shell->alerts->errors.isEmpty());
    // The queued context reads through the main one: the writer side is what must hold it.
    const auto writer = engine->dataStoreService()->privateWriterContext();
    // Stays -1 if the fetch fails, which tells a failure from an empty store.
    int seen = -1;
    // The writer is read on its own queue. The call returns only after the block has run, so the
    // block can fill a local variable by reference.
    writer->performAndWait([&] {
        auto fetched = writer->fetch(platform::FetchRequest(Account::entityName()));
        seen = fetched ? int(fetched.value().size()) : -1;
    });
    EXPECT_EQ(seen, 1);

    // The dialog lives on the stack and belongs to this test, so ending the sheet may hide it but
    // must not delete it.
    QDialog sheet(&shell->window());
    sheet.open();
    ASSERT_TRUE(sheet.isVisible());
    shell->delegate().didEndSheet(&sheet, QDialog::Accepted, {});
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
} // namespace tarnwick
