// The all-accounts pass, polling, IDLE, network loss and bodies against the private Dovecot.
#include "mail/IMAPService.h"
#include "rules/CategoryType.h"
#include "store/MessageBody.h"
#include "store/Thread.h"
#include "tests/sync/CoordinatorTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>

namespace tarnwick {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::waitUntil;
using namespace std::chrono_literals;

class CoordinatorSyncTest : public test::CoordinatorTest {
protected:
    // One stored Inbox message, so that a wait armed later counts from its UID and mail
    // delivered while the wait is still being set up wakes it at once.
    void seedInbox(int account)
    {
        ASSERT_TRUE(servers->deliver(accounts[account].user, message("Seed")));
        coordinator->syncFolderAtPath("INBOX", accounts[account].record, false);
        ASSERT_TRUE(waitUntil([&] { return storedCount(account, "INBOX") == 1; }, 20s));
        ASSERT_TRUE(waitForQuiet());
        delegate->clear();
    }
};

TEST_P(CoordinatorSyncTest, AllAccountsPassListsFoldersThenInboxesThenTheDelayedStep)
{
    startCoordinator(2);
    if (!coordinator)
        return;
    // 55 messages: the new-mail fetch takes the newest 50, the old-message pass the rest.
    for (int i = 0; i < 55; ++i)
        ASSERT_TRUE(servers->deliver(accounts[0].user, message(QStringLiteral("First %1").arg(i))));
    ASSERT_TRUE(servers->deliver(accounts[1].user, message("Second")));
    ASSERT_TRUE(servers->append(accounts[1].user, serverFolder({"Sent"}), message("Sent one")));
    // A reminder day long past, merged into Past Due by the pass.
    const QString pastDay = serverFolder({"Tarnwick", "ReviewOn", "01022020"});
    ASSERT_TRUE(servers->createFolder(accounts[0].user, pastDay));
    ASSERT_TRUE(servers->append(accounts[0].user, pastDay, message("Overdue")));

    // When the Inbox fetch starts, both folder lists have been stored.
    std::atomic<int> foldersKnownAtInboxStart{-1};
    delegate->onEvent = [&](const test::RecordingDelegate::Event &e) {
        if (e.kind != Kind::WillGet || e.category != CategoryInbox)
            return;
        int known = 0;
        for (int i = 0; i < 2; ++i)
            known += coordinator->folderExistsOnServer(localPath("Tarnwick/SetAside"),
                                                       accounts[i].record);
        foldersKnownAtInboxStart = known;
    };
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, "INBOX") == 55; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return storedCount(1, localPath("Sent")) == 1; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    delegate->onEvent = nullptr;

    EXPECT_EQ(foldersKnownAtInboxStart, 2);
    EXPECT_EQ(storedCount(1, "INBOX"), 1);
    EXPECT_EQ(delegate->count(Kind::WillGet, CategoryInbox, "INBOX", {}), 1);
    EXPECT_EQ(delegate->count(Kind::DidGet, CategoryInbox, "INBOX", {}), 1);
    EXPECT_EQ(coordinator->refreshingCountForKey("INBOX"), 0);
    // The delayed step: Sent and Set Aside fetched 2 s after the Inbox started; Today's
    // reminder folder does not exist, so that sync is refused as cancelled.
    const auto willGets = delegate->eventsOf(Kind::WillGet);
    ASSERT_FALSE(willGets.empty());
    const qint64 inboxStart = willGets.front().atMs;
    for (const int category : {int(CategorySent), int(CategorySetAside)}) {
        SCOPED_TRACE(category);
        int found = 0;
        for (const auto &e : willGets)
            if (e.category == category) {
                ++found;
                EXPECT_GE(e.atMs - inboxStart, 1500);
            }
        EXPECT_EQ(found, 1);
        EXPECT_EQ(delegate->count(Kind::DidGet, category, {}, {}), 1);
    }
    EXPECT_TRUE(waitUntil(
        [&] { return delegate->count(Kind::CancelNew, CategoryTodaysReminders, {}, {}) == 2; }));
    // Both accounts' new Inbox mail went to the shell, from the queued context's queue.
    EXPECT_EQ(delegate->newMessageTotal(), 51);
    for (const auto &e : delegate->eventsOf(Kind::NewMessages))
        EXPECT_FALSE(e.onMainThread);
    EXPECT_TRUE(
        waitUntil([&] { return !servers->folders(accounts[0].user).contains(pastDay); }, 20s));
    EXPECT_EQ(
        servers->uids(accounts[0].user, serverFolder({"Tarnwick", "ReviewOn", "PastDue"})).size(),
        1);
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

// With no account, or no record to act on, there is nothing to ask: each command answers at
// once (later, never inside the call) with success.
TEST_P(CoordinatorSyncTest, NothingToAskStillAnswersOnce)
{
    startCoordinator(0);
    if (!coordinator)
        return;
    using Command = std::function<void(TarnwickService::ErrorCompletion)>;
    const struct {
        const char *name;
        Command start;
    } cases[] = {
        {"folder lists", [&](auto done) { coordinator->getFolders(done); }},
        {"emptying Deleted",
         [&](auto done) { coordinator->permanentlyDeleteAllMessagesInTrash(done); }},
        {"deleting a list that is gone",
         [&](auto done) { coordinator->deleteList(nullptr, done); }},
        {"deleting a folder that is gone",
         [&](auto done) { coordinator->deleteFolder(nullptr, QStringLiteral("Archive"), done); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Status answer = Error{QStringLiteral("test"), 1, QStringLiteral("no answer")};
        c.start([&](Status error) {
            ++calls;
            answer = error;
        });
        EXPECT_EQ(calls, 0) << "answered inside the call";
        ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
        ASSERT_TRUE(waitForQuiet());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(answer, std::nullopt);
    }
}

TEST_P(CoordinatorSyncTest, ADeletedAccountIsSkippedAndTheOthersStillSync)
{
    startCoordinator(2);
    if (!coordinator)
        return;
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Gone")));
    ASSERT_TRUE(servers->deliver(accounts[1].user, message("Kept")));
    onQueued([&] { queued()->deleteObject(accounts[0].record); });
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return storedCount(1, "INBOX") == 1; }, 20s));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_FALSE(coordinator->shouldSyncFolder("INBOX", CategoryInbox, accounts[0].record));
    EXPECT_EQ(delegate->count(Kind::Error), 0);
    EXPECT_EQ(delegate->count(Kind::WillGet, CategoryInbox, "INBOX", {}), 1);
    EXPECT_EQ(delegate->count(Kind::DidGet, CategoryInbox, "INBOX", {}), 1);
}

TEST_P(CoordinatorSyncTest, IdleWakeUpFetchesAtOnceThenInFullAndRearms)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const QString address = accounts[0].address;
    seedInbox(0);
    coordinator->beginPolling();
    EXPECT_TRUE(coordinator->isPolling());
    ASSERT_TRUE(waitUntil([&] { return coordinator->imapService()->isIdlingInAccount(address); }));

    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Wake up")));
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, "INBOX") == 2; }, 20s));
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->count(Kind::WillGet, CategoryInbox, "INBOX", {}) == 2; }, 20s));
    const auto willGets = delegate->eventsOf(Kind::WillGet);
    EXPECT_GE(willGets[1].atMs - willGets[0].atMs, 4500);
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(delegate->newMessageTotal(), 1);
    EXPECT_TRUE(coordinator->imapService()->isIdlingInAccount(address));

    // Arming again replaces the account's wait: the IDLE session keeps one connection. The
    // wake-up's sync may have left a connection still logging in (the one that opens the folder
    // beside the UID list, whose answer no one waits for): the count is taken once it held.
    int connections = servers->connectionCount(accounts[0].user);
    QElapsedTimer held;
    held.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const int now = servers->connectionCount(accounts[0].user);
            if (now != connections) {
                connections = now;
                held.restart();
            }
            return held.elapsed() >= 500;
        },
        10s));
    for (int i = 0; i < 4; ++i)
        coordinator->beginIdling();
    EXPECT_FALSE(
        waitUntil([&] { return servers->connectionCount(accounts[0].user) > connections; }, 2s));
    // A second delivery still wakes the re-armed wait.
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Again")));
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, "INBOX") == 3; }, 20s));
    EXPECT_LE(servers->connectionCount(accounts[0].user), connections + 1);
}

TEST_P(CoordinatorSyncTest, WakeUpWhileAnotherAccountsInboxSyncsIsKept)
{
    startCoordinator(2);
    if (!coordinator)
        return;
    seedInbox(1);
    coordinator->beginIdling();
    ASSERT_TRUE(waitUntil(
        [&] { return coordinator->imapService()->isIdlingInAccount(accounts[1].address); }, 20s));
    // The Inbox key is shared by all accounts: hold it as a running sync of account 1 would.
    coordinator->setRefreshingCount(1, "INBOX-SYNCWRAPPER");
    ASSERT_TRUE(servers->deliver(accounts[1].user, message("Held")));
    // The wake-up came and is held: no sync, and no wait armed again (its unsynced mail
    // would wake it at once, over and over).
    ASSERT_TRUE(waitUntil(
        [&] { return !coordinator->imapService()->isIdlingInAccount(accounts[1].address); }, 20s));
    EXPECT_FALSE(waitUntil([&] { return storedCount(1, "INBOX") > 1; }, 1s));
    EXPECT_FALSE(coordinator->imapService()->isIdlingInAccount(accounts[1].address));
    coordinator->didSyncInCategory(CategoryInbox, "INBOX", accounts[0].address);
    ASSERT_TRUE(waitUntil([&] { return storedCount(1, "INBOX") == 2; }, 20s));
    // The full pass 5 s later arms the wait again.
    EXPECT_TRUE(waitUntil(
        [&] { return coordinator->imapService()->isIdlingInAccount(accounts[1].address); }, 20s));
}

TEST_P(CoordinatorSyncTest, PollTickSyncsEveryAccountAndRearmsIdle)
{
    startCoordinator(2);
    if (!coordinator)
        return;
    coordinator->beginPolling();
    coordinator->beginPolling();
    EXPECT_TRUE(coordinator->isPolling());
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Tick 1")));
    ASSERT_TRUE(servers->deliver(accounts[1].user, message("Tick 2")));
    coordinator->fireTimer();
    ASSERT_TRUE(waitUntil(
        [&] { return storedCount(0, "INBOX") == 1 && storedCount(1, "INBOX") == 1; }, 20s));
    ASSERT_TRUE(waitForQuiet());
    for (const auto &account : accounts)
        EXPECT_TRUE(coordinator->imapService()->isIdlingInAccount(account.address));
}

TEST_P(CoordinatorSyncTest, OfflineRefusesAndDropsEverythingUntilTheNetworkReturns)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    coordinator->beginPolling();
    ASSERT_TRUE(waitUntil([&] { return servers->connectionCount(accounts[0].user) == 1; }, 20s));

    network.set(false);
    EXPECT_FALSE(coordinator->isPolling());
    EXPECT_EQ(delegate->count(Kind::CancelAll), 1);
    ASSERT_EQ(delegate->count(Kind::Error), 1);
    EXPECT_EQ(delegate->eventsOf(Kind::Error)[0].title, "No Internet Connection");
    EXPECT_TRUE(countersAtZero());
    EXPECT_TRUE(waitUntil([&] { return servers->connectionCount(accounts[0].user) == 0; }, 20s));

    delegate->clear();
    EXPECT_FALSE(coordinator->syncFolderAtPath("INBOX", CategoryInbox, accounts[0].record, 0, true,
                                               true, false, false));
    const auto errors = delegate->eventsOf(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_TRUE(errors[0].error);
    EXPECT_EQ(errors[0].error->domain, "world");
    EXPECT_EQ(errors[0].error->code, 200);
    EXPECT_EQ(errors[0].error->description,
              "An internet connection is needed to get new messages.");
    EXPECT_EQ(errors[0].title, "No internet");
    EXPECT_FALSE(errors[0].detail);
    EXPECT_TRUE(waitUntil([&] { return delegate->count(Kind::CancelNew) == 1; }));
    EXPECT_TRUE(countersAtZero());

    network.set(true);
    EXPECT_TRUE(coordinator->isPolling());
    EXPECT_TRUE(waitUntil([&] { return servers->connectionCount(accounts[0].user) == 1; }, 20s));
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Back online")));
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, "INBOX") == 1; }, 20s));
    ASSERT_TRUE(waitForQuiet());
}

TEST_P(CoordinatorSyncTest, RedownloadClearsAndFetchesEveryBodyOfTheThread)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const QString root =
        QStringLiteral("root-%1@example.test").arg(GetParam() == test::NamespaceLayout::Plain);
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Plan", root)));
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Re: Plan", "r1-" + root, root)));
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Re: Plan", "r2-" + root, root)));
    coordinator->syncFolderAtPath("INBOX", accounts[0].record, false);
    ASSERT_TRUE(waitUntil([&] { return storedBodies(0, "INBOX") == 3; }, 20s));
    ASSERT_TRUE(waitForQuiet());

    // Spoil the stored bodies, so that only a fresh fetch can bring the server's text back.
    Thread *thread = onQueued([&]() -> Thread * {
        Folder *folder =
            DataStoreService::folderForPath("INBOX", accounts[0].record, false, queued());
        Thread *found = nullptr;
        for (Message *m : folder->messages()) {
            found = m->thread();
            m->messageBody()->setBody(QStringLiteral("stale"));
            m->messageBody()->setHtmlBody(QStringLiteral("stale"));
        }
        return found;
    });
    ASSERT_TRUE(thread);
    ASSERT_EQ(onQueued([&] { return int(thread->messages().size()); }), 3);
    store()->saveChangesToMoc(queued());

    coordinator->redownloadContentsOfThreads({thread});
    const auto freshBodies = [&] {
        return onQueued([&] {
            int fresh = 0;
            for (Message *m : thread->messages())
                fresh += m->messageBody() && m->messageBody()->body().contains("Body of");
            return fresh;
        });
    };
    ASSERT_TRUE(waitUntil([&] { return freshBodies() == 3; }, 20s));
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

// Freezes Dovecot while it lives: its master and every process the master started, each by
// its own pid (never a group). Frozen, the server accepts nothing and answers nothing, as a
// server that died mid-sync does. Thawed again however the test ends.
class FrozenDovecot {
public:
    explicit FrozenDovecot(const test::MailServers &servers)
    {
        QFile pidFile(servers.directory() + "/dovecot/run/master.pid");
        qint64 master = 0;
        if (pidFile.open(QIODevice::ReadOnly))
            master = pidFile.readAll().trimmed().toLongLong();
        if (master <= 1)
            return;
        m_pids.append(master);
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid || pid <= 1)
                continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid ...": the command may hold spaces, so read after ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[1].toLongLong() == master)
                m_pids.append(pid);
        }
        for (qint64 pid : std::as_const(m_pids))
            ::kill(pid_t(pid), SIGSTOP);
    }
    ~FrozenDovecot() { thaw(); }
    bool frozen() const { return !m_pids.isEmpty(); }
    void thaw()
    {
        for (qint64 pid : std::as_const(m_pids))
            ::kill(pid_t(pid), SIGCONT);
        m_pids.clear();
    }

private:
    QList<qint64> m_pids;
};

TEST_P(CoordinatorSyncTest, ServerLostMidSyncReportsOnceAndLeavesNoCounter)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    accountService().setSessionTimeout(3s);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(servers->deliver(accounts[0].user, message(QStringLiteral("Lost %1").arg(i))));
    ASSERT_TRUE(coordinator->syncFolderAtPath("INBOX", CategoryInbox, accounts[0].record, 0, true,
                                              true, true, true));
    FrozenDovecot frozen(*servers);
    ASSERT_TRUE(frozen.frozen());
    const bool reported = waitUntil([&] { return delegate->count(Kind::Error) > 0; }, 30s);
    const bool quiet = waitForQuiet(30s);
    frozen.thaw();
    ASSERT_TRUE(reported);
    ASSERT_TRUE(quiet);
    // Nothing more comes in for the lost sync.
    EXPECT_FALSE(waitUntil([&] { return delegate->count(Kind::Error) > 1; }, 2s));
    const auto errors = delegate->eventsOf(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].title == "Could not download new messages" ||
                errors[0].title == "Could not download old messages")
        << errors[0].title.toStdString();
    EXPECT_EQ(errors[0].detail, "In folder INBOX, account Account 1");
    EXPECT_EQ(delegate->count(Kind::WillGet), delegate->count(Kind::DidGet));

    // The server is back: the next sync completes.
    delegate->clear();
    coordinator->syncFolderAtPath("INBOX", accounts[0].record, true);
    ASSERT_TRUE(waitUntil([&] { return storedCount(0, "INBOX") == 20; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

TEST_P(CoordinatorSyncTest, FailedBodiesAfterNewMailReportOnceAndCountOnce)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    // Large bodies, so that most are still being fetched when the new mail is reported.
    QByteArray body;
    for (int line = 0; line < 8000; ++line)
        body += "Filler line " + QByteArray::number(line) + " of a long message body.\r\n";
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(
            servers->deliver(accounts[0].user, message(QStringLiteral("Large %1").arg(i)) + body));
    // Once the new mail is reported, the server loses every message: the bodies still to
    // come fail one by one after the fetch has ended.
    std::atomic<bool> expunged{false};
    const QString config = servers->directory() + "/dovecot/dovecot.conf";
    const QString userName = accounts[0].user.userName;
    delegate->onEvent = [&](const test::RecordingDelegate::Event &e) {
        if (e.kind != Kind::NewMessages || expunged.exchange(true))
            return;
        QProcess::execute("doveadm",
                          {"-c", config, "expunge", "-u", userName, "mailbox", "INBOX", "all"});
    };
    coordinator->syncFolderAtPath("INBOX", accounts[0].record, false);
    ASSERT_TRUE(waitUntil([&] { return expunged.load(); }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] { return coordinator->imapService()->currentlyGettingContentsForMessages().isEmpty(); },
        60s));
    ASSERT_TRUE(waitForQuiet());
    delegate->onEvent = nullptr;
    if (storedBodies(0, "INBOX") == 30)
        GTEST_SKIP() << "every body arrived before the server lost the messages";
    const auto errors = delegate->eventsOf(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Could not download new messages");
    EXPECT_EQ(delegate->count(Kind::WillGet), 1);
    EXPECT_EQ(delegate->count(Kind::DidGet), 1);
    EXPECT_TRUE(countersAtZero());
}

TEST_P(CoordinatorSyncTest, GuardSeesARunningSyncWhateverFormThePathIsIn)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const QString generic = QStringLiteral("Projects/Tarn");
    const QString local = localPath(generic);
    ASSERT_TRUE(servers->createFolder(accounts[0].user, serverFolder({"Projects", "Tarn"})));
    coordinator->getFolders({});
    ASSERT_TRUE(
        waitUntil([&] { return coordinator->folderExistsOnServer(local, accounts[0].record); }));
    // A sync of the folder under its generic key, as the counters keep it.
    coordinator->willSyncInCategory(0, generic, accounts[0].address);
    ASSERT_TRUE(
        waitUntil([&] { return !coordinator->shouldSyncFolder(local, 0, accounts[0].record); }));
    EXPECT_FALSE(coordinator->shouldSyncFolder(generic, 0, accounts[0].record));
    EXPECT_FALSE(
        coordinator->syncFolderAtPath(local, 0, accounts[0].record, 0, true, false, false, false));
    EXPECT_FALSE(coordinator->syncFolderAtPath(generic, 0, accounts[0].record, 0, true, false,
                                               false, false));
    // A sync without new-message fetch is never refused by this guard.
    EXPECT_TRUE(
        coordinator->syncFolderAtPath(local, 0, accounts[0].record, 0, false, false, true, false));
    coordinator->didSyncInCategory(0, generic, accounts[0].address);
    ASSERT_TRUE(waitForQuiet());
    // The coordinator's own polling may start a pass over the folder right after the quiet
    // moment; the guard must clear once that is over too.
    EXPECT_TRUE(
        waitUntil([&] { return coordinator->shouldSyncFolder(local, 0, accounts[0].record); }));
}

// The window asks whether a folder can be synced on every switch to it; the answer must not
// wait for the background context, which a long save can hold.
TEST_P(CoordinatorSyncTest, TheWindowLearnsAFolderIsOnTheServerWhileTheBackgroundIsBusy)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const QString local = localPath(QStringLiteral("Receipts"));
    ASSERT_TRUE(servers->createFolder(accounts[0].user, serverFolder({"Receipts"})));
    coordinator->getFolders({});
    ASSERT_TRUE(
        waitUntil([&] { return coordinator->folderExistsOnServer(local, accounts[0].record); }));
    ASSERT_TRUE(waitForQuiet());

    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::atomic<bool> holding = false;
    std::atomic<bool> released = false;
    queued()->perform([&holding, held] {
        holding = true;
        held.wait();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    // Let go after a while in any case, so that an answer that waits comes late, not never.
    std::thread releaser([&] {
        std::this_thread::sleep_for(5s);
        released = true;
        release.set_value();
    });
    EXPECT_TRUE(coordinator->folderExistsOnServer(local, accounts[0].record));
    EXPECT_FALSE(coordinator->folderExistsOnServer(localPath(QStringLiteral("Nowhere")),
                                                   accounts[0].record));
    EXPECT_FALSE(released.load()) << "the answers waited for the background context";
    releaser.join();
}

// Dovecot lists the parent of a folder made on its own as \Noselect: a node of the tree that
// cannot be opened, so never synced ("The folder does not exist on the server" otherwise).
TEST_P(CoordinatorSyncTest, ANoselectParentIsKeptButNeverSynced)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const QString child = localPath(QStringLiteral("Shelf/Child"));
    const QString parent = localPath(QStringLiteral("Shelf"));
    ASSERT_TRUE(servers->createFolder(accounts[0].user, serverFolder({"Shelf", "Child"})));
    coordinator->getFolders({});
    ASSERT_TRUE(
        waitUntil([&] { return coordinator->folderExistsOnServer(child, accounts[0].record); }));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_FALSE(coordinator->folderExistsOnServer(parent, accounts[0].record));
    EXPECT_EQ(storedCount(0, parent), 0);
    EXPECT_FALSE(
        coordinator->syncFolderAtPath(parent, 0, accounts[0].record, 0, true, true, true, true));
    EXPECT_TRUE(
        coordinator->syncFolderAtPath(child, 0, accounts[0].record, 0, true, true, true, true));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CoordinatorSyncTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
