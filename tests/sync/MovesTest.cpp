// Moves, undo and redo, list and folder deletion, emptying Deleted and marking as read through
// the coordinator, against the private Dovecot in both namespace layouts; what the server
// holds is read through doveadm, as a second client sees it.
#include "maillib/net/ImapSession.h"
#include "platform/UndoManager.h"
#include "rules/CategoryType.h"
#include "store/ReviewList.h"
#include "store/StatsService.h"
#include "store/Thread.h"
#include "sync/AnalyticsSender.h"
#include "sync/RedoMenuItem.h"
#include "tests/maillib/net/NetTestSupport.h"
#include "tests/sync/CoordinatorTest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::waitUntil;
using namespace std::chrono_literals;

// Serves as the local and as the server's name: the tests pass it unchanged to both sides, in
// either layout.
const QString kInbox = QStringLiteral("INBOX");

// Stands in for the menu item and keeps what the coordinator last set. It starts as the disabled
// "Redo" that the item must return to once a redo is used up.
struct FakeRedoItem final : RedoMenuItem {
    QString title = QStringLiteral("Redo");
    bool enabled = false;
    void setTitle(const QString &text) override { title = text; }
    void setEnabled(bool on) override { enabled = on; }
};

// Keeps the event names in the order they are sent, so a test sees both a missing event and a
// doubled one.
struct FakeAnalytics final : AnalyticsSender {
    QStringList events;
    void sendEvent(const QString &name) override { events.append(name); }
};

// Every call of a move's completion.
struct Completions {
    std::vector<Status> calls;
    // The returned function writes into this object, which must therefore stay in place until the
    // move has ended.
    TarnwickService::ErrorCompletion callback()
    {
        return [this](Status error) { calls.push_back(error); };
    }
    int count() const { return int(calls.size()); }
    // A Status may hold an error of code 0, which is success; only other codes are counted.
    int failures() const
    {
        int n = 0;
        for (const Status &call : calls)
            n += call && call->code != 0;
        return n;
    }
};

// A test calls start(), fills folders with seed(), asks the coordinator for a move and waits for
// its completion. It then compares three views: the server's, the main context's records and the
// coordinator's counters.
class MovesTest : public test::CoordinatorTest {
protected:
    void SetUp() override
    {
        // The completed-per-day counter lives in the application's settings: keep them here.
        static QTemporaryDir config;
        // The directory is static, so all tests of one run share these settings and the counter in
        // them. A test must compare with the value it found, not with zero.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }

    // Called by each test and not from SetUp, because one test needs an account without the
    // Tarnwick folders.
    void start(bool tarnwickFolders = true)
    {
        startCoordinator(1, tarnwickFolders);
        // Returning here leaves only this helper, so each test looks at `coordinator` again before
        // it goes on.
        if (!coordinator)
            return;
        user = accounts[0].user;
        address = accounts[0].address;
        coordinator->setRedoMoveMenuItem(&redo);
        coordinator->setAnalyticsSender(&analytics);
        listFolders();
    }

    void TearDown() override
    {
        // The fakes are members of this class and are destroyed before the base class's members,
        // so they are taken from the coordinator first.
        if (coordinator) {
            coordinator->setRedoMoveMenuItem(nullptr);
            coordinator->setAnalyticsSender(nullptr);
        }
        CoordinatorTest::TearDown();
    }

    // Stores the messages on the server and syncs the folder (local path) into the store.
    void seed(const QString &localFolder, const QStringList &subjects)
    {
        // The server's name depends on the layout: prefix and separator differ, while the tests
        // think in local paths.
        const QString server = EmailUtilities::encodedForServerFolderPath(
            localFolder, servers->prefix(), QString(servers->separator()));
        for (const QString &subject : subjects)
            ASSERT_TRUE(servers->append(user, server, message(subject)));
        // Counted first, so that a folder which already holds messages can be seeded again.
        const int before = storedCount(0, localFolder);
        const int expected = before + int(subjects.size());
        coordinator->syncFolderAtPath(localFolder, accounts[0].record, false);
        ASSERT_TRUE(waitUntil([&] { return storedCount(0, localFolder) == expected; }, 30s));
        ASSERT_TRUE(waitForQuiet());
        // The moves read the main context, which gets the queued context's save a moment later.
        ASSERT_TRUE(waitUntil([&] { return records(localFolder).size() == expected; }, 30s));
    }

    // Folders made directly on the server are unknown to the store until the list is read, so
    // tests call this after createFolder. It waits for the answer and does not look at its Status.
    void listFolders()
    {
        bool listed = false;
        coordinator->getFolders([&](Status) { listed = true; });
        ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
        ASSERT_TRUE(waitForQuiet());
    }

    // The folder's messages as the main context (the thread list's) sees them, by UID.
    QList<Message *> records(const QString &localFolder) const
    {
        // The result belongs to the main context and can be handed straight to a move. A fetch
        // that fails gives an empty list, which the callers see as a wrong count.
        QList<Message *> found;
        main->performAndWait([&] {
            using platform::Predicate;
            const auto fetched = main->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal,
                                   localFolder) &&
                    Predicate::compare(QStringLiteral("folder.account.address"),
                                       Predicate::Op::Equal, address),
                {{QStringLiteral("uid"), true}}));
            if (fetched)
                for (auto *record : fetched.value())
                    found.append(static_cast<Message *>(record));
        });
        return found;
    }
    // Sorted, so the result can be compared directly with the list of UIDs read from the server.
    static QList<quint32> uidsOf(const QList<Message *> &messages)
    {
        QList<quint32> uids;
        for (const Message *m : messages)
            uids.append(m->uid());
        std::sort(uids.begin(), uids.end());
        return uids;
    }
    // Null when the main context has no such folder yet; callers check for that or wait.
    Folder *mainFolder(const QString &localFolder) const
    {
        Folder *found = nullptr;
        main->performAndWait([&] {
            // A record belongs to one context, so the account is first exchanged for the main
            // context's own.
            Account *account = DataStoreService::makeSafe(accounts[0].record, main);
            found = DataStoreService::folderForPath(localFolder, account, false, main);
        });
        return found;
    }

    // What the thread list does before it asks for a move.
    static void hide(const QList<Message *> &messages)
    {
        // This leaves a mark in the sequence number; the tests take 0 there to mean that the
        // thread shows again.
        for (Message *m : messages)
            m->setHideWhileMoving(true);
    }

    // How many moves the coordinator still counts for a target. A category is looked up without an
    // address. Category 0 stands for a folder given by its path, and there the account's address
    // is part of the key.
    int moving(int category, const QString &genericFolder = {}) const
    {
        return coordinator->refreshingCountForKey(EmailUtilities::keyForCategory(
            category, genericFolder, category ? QString() : address, QStringLiteral("moving")));
    }
    // The move's counters are down and no step is still queued.
    bool settled(const QList<std::pair<int, QString>> &keys)
    {
        // Both conditions are needed: counters may be down while a step is still queued. The short
        // limit on the quiet wait lets the counters be looked at again within the thirty seconds.
        return waitUntil(
            [&] {
                for (const auto &[category, folder] : keys)
                    if (moving(category, folder) != 0)
                        return false;
                return waitForQuiet(5s);
            },
            30s);
    }

    // Tests write folders with '/', and this turns them into the server's name for the layout
    // being run.
    QString serverOf(const QString &generic) const { return serverFolder(generic.split(u'/')); }

    // Copies of the first account's values, set by start(); the tests here use that account alone.
    test::MailUser user;
    QString address;
    FakeRedoItem redo;
    FakeAnalytics analytics;
};

TEST_P(MovesTest, SetAsideCreatesTheFolderThenUndoAndRedoFollowTheMessages)
{
    // Without the Tarnwick folders, so the move has to create its target first.
    start(false);
    if (!coordinator)
        return;
    seed(kInbox, {"One", "Two", "Three"});
    const QString setAside = serverOf("Tarnwick/SetAside");
    ASSERT_FALSE(servers->folders(user).contains(setAside));
    // Another client's message, flagged \Deleted but not expunged by it.
    const auto theirs = servers->append(user, kInbox, message("Theirs"), {"\\Deleted"});
    // Appended after the sync: the server now holds four messages and the store three. The
    // difference shows below which messages the move touches.
    ASSERT_TRUE(theirs);
    const QList<Message *> inbox = records(kInbox);
    ASSERT_EQ(inbox.size(), 3);
    hide(inbox);

    Completions done;
    coordinator->moveMessages(inbox, CategorySetAside, done.callback());
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
    EXPECT_EQ(done.failures(), 0);
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {CategorySetAside, {}}}));

    EXPECT_TRUE(servers->folders(user).contains(setAside));
    const QList<quint32> copies = servers->uids(user, setAside);
    EXPECT_EQ(copies.size(), 3);
    // The move may remove only its own UIDs. A plain expunge would also take this message, since
    // it is flagged \Deleted.
    EXPECT_EQ(servers->uids(user, kInbox), QList<quint32>{*theirs});
    const QList<Message *> filed = records(localPath("Tarnwick/SetAside"));
    // The filed records must carry the UIDs the server gave the copies; a later undo or flag
    // change addresses the messages by them.
    EXPECT_EQ(uidsOf(filed), copies);
    for (const Message *m : filed) {
        // Neither the move's mark nor the hiding mark may remain, or the messages would stay out
        // of sight in their new folder.
        EXPECT_TRUE(m->moved().isEmpty());
        EXPECT_EQ(m->sequenceNumber(), 0);
    }
    EXPECT_EQ(coordinator->undoManager().undoActionName(), QStringLiteral("Move to SetAside"));
    EXPECT_EQ(analytics.events, QStringList{QStringLiteral("Set Aside")});
    EXPECT_FALSE(coordinator->redoAvailable());

    // The undo is a move of its own that runs on after this call; that a redo is offered tells
    // that it is done.
    coordinator->undoManager().undo();
    ASSERT_TRUE(waitUntil([&] { return coordinator->redoAvailable(); }, 30s));
    EXPECT_EQ(redo.title, QStringLiteral("Redo Move to SetAside"));
    EXPECT_TRUE(redo.enabled);
    EXPECT_FALSE(coordinator->undoManager().canUndo()) << "an undo registers no new undo";
    EXPECT_TRUE(servers->uids(user, setAside).isEmpty());
    // The three that came back and the other client's. The store below still has three, as it
    // never learned of the fourth.
    EXPECT_EQ(servers->uids(user, kInbox).size(), 4);
    EXPECT_EQ(records(kInbox).size(), 3);
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {CategorySetAside, {}}}));

    coordinator->redoLastMove();
    // The menu item goes back at once, before the repeated move has finished, so the same redo
    // cannot be chosen twice.
    EXPECT_EQ(redo.title, QStringLiteral("Redo"));
    EXPECT_FALSE(redo.enabled);
    EXPECT_FALSE(coordinator->redoAvailable());
    ASSERT_TRUE(waitUntil([&] { return coordinator->undoManager().canUndo(); }, 30s));
    EXPECT_EQ(coordinator->undoManager().undoActionName(), QStringLiteral("Move to SetAside"));
    EXPECT_EQ(servers->uids(user, setAside).size(), 3);
    EXPECT_EQ(servers->uids(user, kInbox), QList<quint32>{*theirs});
    // The set-aside folder is asked for by its path here, with category 0, and not by its category
    // as before.
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {0, "Tarnwick/SetAside"}}));
    EXPECT_EQ(delegate->count(Kind::Error), 0);
}

TEST_P(MovesTest, CompletingAddsSeenAndCountsTheMessagesForToday)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Done 1", "Done 2"});
    // Earlier tests of this run may have counted messages for today already.
    const qint64 before = StatsService::totalCompletedCountToday(platform::UserDefaults::shared());

    Completions done;
    coordinator->moveMessages(records(kInbox), CategoryArchive, done.callback());
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
    EXPECT_EQ(done.failures(), 0);

    const QString archive = serverOf("Archive");
    const QList<quint32> copies = servers->uids(user, archive);
    ASSERT_EQ(copies.size(), 2);
    // The flags are added without waiting for the answer.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (quint32 uid : copies)
                if (!servers->flags(user, archive, uid).contains(QStringLiteral("\\Seen")))
                    return false;
            return true;
        },
        10s));
    EXPECT_EQ(StatsService::totalCompletedCountToday(platform::UserDefaults::shared()), before + 2);
    // The statistics learn of it from the coordinator's report.
    EXPECT_EQ(delegate->total(Kind::Completed), 2);
    // The undo step carries the folder's name and the event below the category's; here both are
    // "Archive", while for setting aside they differ.
    EXPECT_EQ(coordinator->undoManager().undoActionName(), QStringLiteral("Move to Archive"));
    EXPECT_EQ(analytics.events, QStringList{QStringLiteral("Archive")});
    EXPECT_TRUE(settled({{CategoryInbox, {}}, {CategoryArchive, {}}}));
}

TEST_P(MovesTest, UndoPutsEachMessageBackIntoItsOwnFolder)
{
    start();
    if (!coordinator)
        return;
    // The folder is made on the server and then listed, so that the store knows it before seed()
    // syncs it.
    ASSERT_TRUE(servers->createFolder(user, serverOf("Work")));
    listFolders();
    seed(kInbox, {"From the Inbox"});
    seed(localPath("Work"), {"From Work 1", "From Work 2"});
    // The Work messages last, so that "the folder of the last message" would be Work.
    const QList<Message *> both = records(kInbox) + records(localPath("Work"));
    ASSERT_EQ(both.size(), 3);

    Completions done;
    coordinator->moveMessages(both, CategorySetAside, done.callback());
    // A move is split by source folder: three messages from two folders give two completions.
    ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }, 30s)) << "one per source folder";
    EXPECT_EQ(done.failures(), 0);
    ASSERT_TRUE(waitForQuiet());
    ASSERT_EQ(servers->uids(user, serverOf("Tarnwick/SetAside")).size(), 3);

    // One undo has two destinations. They are waited for separately, because the two moves end
    // independently.
    coordinator->undoManager().undo();
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, kInbox).size() == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, serverOf("Work")).size() == 2; }, 30s));
    EXPECT_TRUE(servers->uids(user, serverOf("Tarnwick/SetAside")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return records(localPath("Work")).size() == 2; }, 30s));
    EXPECT_EQ(records(kInbox).size(), 1);
    EXPECT_TRUE(settled({{CategoryInbox, {}}, {CategorySetAside, {}}, {0, "Work"}}));

    // The redo repeats both undo moves as one action, with one undo step.
    ASSERT_TRUE(waitUntil([&] { return coordinator->redoAvailable(); }, 10s));
    // The redo moves messages that lie in two folders again, yet the single undo() below must
    // bring all three back to where they were.
    coordinator->redoLastMove();
    ASSERT_TRUE(waitUntil(
        [&] { return servers->uids(user, serverOf("Tarnwick/SetAside")).size() == 3; }, 30s));
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {0, "Tarnwick/SetAside"}, {0, "Work"}}));
    coordinator->undoManager().undo();
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, serverOf("Work")).size() == 2; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, kInbox).size() == 1; }, 30s));
    EXPECT_TRUE(settled({{CategoryInbox, {}}, {CategorySetAside, {}}, {0, "Work"}}));
}

// Where each kind of target sends a thread, and which copies get \Seen.
TEST_P(MovesTest, ListsRemindersAndCategoriesOfListMessagesPickTheirFolders)
{
    start();
    if (!coordinator)
        return;
    const QString incomplete = "Tarnwick/ReviewLists/Errands/Incomplete";
    const QString completed = "Tarnwick/ReviewLists/Errands/Completed";
    ReviewList *list = nullptr;
    // The list starts out marked as deleted; the end of the test checks that moving mail to it
    // removes the mark.
    main->performAndWait([&] {
        list = DataStoreService::createReviewListWithPath(incomplete, main);
        list->setDeletedString(QStringLiteral("YES123"));
    });
    ASSERT_TRUE(list);
    store()->saveChangesToMainMoc();
    seed(kInbox, {"Groceries"});

    // Step by step, each from wherever the previous step left the thread.
    const QDate day = QDate::currentDate().addDays(3);
    // One move: how it is asked for, the generic folder the message must reach, whether this move
    // adds \Seen, and the event it sends.
    struct Step {
        const char *name;
        std::function<void(const QList<Message *> &, TarnwickService::ErrorCompletion)> move;
        QString folder; // generic
        bool seen;
        QString event;
    };
    const Step steps[] = {
        {"to the list",
         [&](const QList<Message *> &m, auto done) { coordinator->moveMessages(m, list, done); },
         incomplete, false, "List"},
        {"completing a list message",
         [&](const QList<Message *> &m, auto done) {
             // The same category goes to Archive from the Inbox; for a message in a review list it
             // means the list's own Completed folder.
             coordinator->moveMessages(m, CategoryArchive, done);
         },
         completed, true, "Archive"},
        {"a list message to the Inbox",
         [&](const QList<Message *> &m, auto done) {
             // Likewise the Inbox as target puts a completed list message back among the list's
             // incomplete ones.
             coordinator->moveMessages(m, CategoryInbox, done);
         },
         incomplete, false, "Inbox"},
        {"to a reminder day",
         [&](const QList<Message *> &m, auto done) { coordinator->moveMessages(m, day, done); },
         *EmailUtilities::folderPathForReviewOnDate(day.startOfDay()), false, "Upcoming Reminders"},
        {"to a folder ending in Completed",
         [&](const QList<Message *> &m, auto done) {
             // The folder is an ordinary one given by its path; its last part alone makes the move
             // add \Seen.
             coordinator->moveMessages(m, QStringLiteral("Projects/Completed"), done);
         },
         "Projects/Completed", true, "Folder"},
    };
    QString from = kInbox;
    // The steps give false, true, false, false, true, so from the second on the flag is expected
    // even where a step does not add it.
    bool everSeen = false;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        analytics.events.clear();
        Completions done;
        // The records are fetched afresh from the folder the last step filled, so each step moves
        // what the store holds there now.
        step.move(records(from), done.callback());
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
        EXPECT_EQ(done.failures(), 0);
        ASSERT_TRUE(waitForQuiet());
        const QString server = serverOf(step.folder);
        const QList<quint32> uids = servers->uids(user, server);
        // The first UID is read right below, so the test cannot go on with an empty folder.
        ASSERT_EQ(uids.size(), 1);
        // \Seen stays with a message once added.
        everSeen = everSeen || step.seen;
        EXPECT_TRUE(waitUntil(
            [&] {
                // Waiting for equality covers both directions: the flag may still be on its way,
                // or must not be there.
                return servers->flags(user, server, uids[0]).contains(QStringLiteral("\\Seen")) ==
                       everSeen;
            },
            10s));
        EXPECT_EQ(records(localPath(step.folder)).size(), 1);
        EXPECT_EQ(analytics.events, QStringList{step.event});
        from = localPath(step.folder);
    }
    bool live = false;
    main->performAndWait([&] { live = list->deletedString().isEmpty(); });
    EXPECT_TRUE(live) << "moving to a deleted list makes it live again";
}

TEST_P(MovesTest, RefusedCreateRetriesFourTimesThenReportsAndPutsTheRecordsBack)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Stay 1", "Stay 2"});
    // After the failure the same UIDs must still be there: messages that left and came back would
    // have new ones.
    const QList<quint32> before = servers->uids(user, kInbox);
    // A component longer than any file name the server's storage accepts.
    const QString target = QStringLiteral("Tarnwick/") + QString(300, QLatin1Char('x'));
    const QList<Message *> inbox = records(kInbox);
    hide(inbox);

    Completions done;
    coordinator->moveMessages(inbox, target, done.callback());
    // The error is reported only after the last retry, so this waits longer than the other tests
    // do.
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::Error) == 1; }, 60s));
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {0, target}}));
    // The first attempt and four retries, and each of them calls the completion.
    EXPECT_EQ(done.count(), 5);
    EXPECT_EQ(done.failures(), 5);
    const auto report = delegate->eventsOf(Kind::Error).front();
    EXPECT_EQ(report.title, QStringLiteral("Could not move message"));
    // The report names the folder as the server knows it, so the expected text is built for the
    // layout being run.
    EXPECT_EQ(report.detail, QStringLiteral("Messages in account %1, folder %2 could not be moved")
                                 .arg(address, EmailUtilities::encodedForServerFolderPath(
                                                   localPath(target), servers->prefix(),
                                                   QString(servers->separator()))));
    EXPECT_EQ(servers->uids(user, kInbox), before);
    const QList<Message *> back = records(kInbox);
    EXPECT_EQ(uidsOf(back), before);
    // The messages were hidden before the move; with both marks gone they show in the Inbox again.
    for (const Message *m : back) {
        EXPECT_TRUE(m->moved().isEmpty());
        EXPECT_EQ(m->sequenceNumber(), 0);
    }
    // A move that failed leaves nothing to undo and sends no event.
    EXPECT_FALSE(coordinator->undoManager().canUndo());
    EXPECT_TRUE(analytics.events.isEmpty());

    // Once reported, the next failure is reported at its first result.
    Completions again;
    coordinator->moveMessages(records(kInbox), target, again.callback());
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::Error) == 2; }, 30s));
    EXPECT_TRUE(settled({{CategoryInbox, {}}, {0, target}}));
    // One result and no retries this time, unlike the five above.
    EXPECT_EQ(again.count(), 1);
}

TEST_P(MovesTest, MessagesAlreadyBeingMovedLeaveNoCounterRaised)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Busy 1", "Busy 2"});
    const QList<Message *> inbox = records(kInbox);

    Completions first;
    Completions second;
    // The two calls follow each other without waiting, so the second finds the messages still held
    // by the first.
    coordinator->moveMessages(inbox, CategorySetAside, first.callback());
    // The same thread once more before the first move has reached the server: the IMAP
    // service leaves the messages to the running move and answers nothing for them.
    coordinator->moveMessages(inbox, CategoryArchive, second.callback());
    ASSERT_TRUE(waitUntil([&] { return first.count() == 1; }, 30s));
    // The Archive counter must come down although the second move never answers; otherwise that
    // folder would count as busy for good.
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {CategorySetAside, {}}, {CategoryArchive, {}}}));
    EXPECT_EQ(second.count(), 0);
    EXPECT_EQ(servers->uids(user, serverOf("Tarnwick/SetAside")).size(), 2);
    EXPECT_TRUE(servers->uids(user, serverOf("Archive")).isEmpty());
}

// Requests that stop before the server: the thread shows again, nothing stays counted, no
// completion.
TEST_P(MovesTest, RequestsThatStopEarlyShowTheThreadAgain)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Hidden 1", "Hidden 2"});
    const QList<Message *> inbox = records(kInbox);

    struct Row {
        const char *name;
        bool offline;
        int category;
    };
    // A category that has no folder to move to, and a real one asked for while offline.
    for (const Row &row : {Row{"category without a folder", false, CategoryCompose},
                           Row{"offline", true, CategorySetAside}}) {
        SCOPED_TRACE(row.name);
        delegate->clear();
        // Hidden anew in each round, as the round before has shown the messages again.
        hide(inbox);
        if (row.offline)
            network.set(false);
        Completions done;
        coordinator->moveMessages(inbox, row.category, done.callback());
        // The sequence numbers tell when the request has given up, since no completion is called
        // that could be waited for.
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const Message *m : inbox)
                    if (m->sequenceNumber() != 0)
                        return false;
                return true;
            },
            10s));
        EXPECT_TRUE(waitForQuiet());
        EXPECT_EQ(done.count(), 0);
        EXPECT_EQ(moving(CategoryInbox), 0);
        // The server is read directly, so this holds while the engine is told that it is offline.
        EXPECT_EQ(servers->uids(user, kInbox).size(), 2);
        // Title and description must both match. The request without a folder may report something
        // else, but not a missing connection.
        int noInternet = 0;
        for (const auto &e : delegate->eventsOf(Kind::Error))
            noInternet += e.title == QStringLiteral("No internet") &&
                          e.error->description ==
                              QStringLiteral("An internet connection is needed to move messages.");
        EXPECT_EQ(noInternet, row.offline ? 1 : 0);
        // The network is part of the fixture, so it is put back before the next round.
        network.set(true);
    }
}

// The parent Dovecot lists as \Noselect for a folder made on its own holds no messages: a
// move there stops at once and shows the thread again.
TEST_P(MovesTest, AnAnsweredFolderListIsInTheMainContextAlready)
{
    // The move checks above read the folders from the main context as soon as the list has
    // answered.
    start();
    if (!coordinator)
        return;
    // A folder the store cannot know yet, so finding it below proves that this very list brought
    // it.
    ASSERT_TRUE(servers->createFolder(user, serverOf(QStringLiteral("Shelf/Child"))));
    const QString child = localPath("Shelf/Child");
    // Empty until the list has answered; after that it tells whether the folder was there.
    std::optional<bool> seen;
    coordinator->getFolders([&](Status) {
        bool found = false;
        // The fetch runs inside the answer itself. Looking only after a wait would hide a save
        // that reaches the main context late.
        main->performAndWait([&] {
            using platform::Predicate;
            const auto fetched = main->fetch(platform::FetchRequest(
                Folder::entityName(),
                Predicate::compare(QStringLiteral("path"), Predicate::Op::Equal, child) &&
                    Predicate::compare(QStringLiteral("account.address"), Predicate::Op::Equal,
                                       address)));
            found = fetched && fetched.value().size() == 1;
        });
        seen = found;
    });
    ASSERT_TRUE(waitUntil([&] { return seen.has_value(); }, 30s));
    EXPECT_TRUE(*seen);
}

TEST_P(MovesTest, AFolderThatCannotHoldMessagesIsNoMoveTarget)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Stays"});
    // Only the child is asked for; "Shelf" comes into being as its parent.
    ASSERT_TRUE(servers->createFolder(user, serverOf(QStringLiteral("Shelf/Child"))));
    listFolders();
    const QList<Message *> inbox = records(kInbox);
    hide(inbox);
    Completions done;
    coordinator->moveMessages(inbox, QStringLiteral("Shelf"), done.callback());
    // Showing the thread again is the only sign that the move has stopped, as the completion stays
    // silent.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const Message *m : inbox)
                if (m->sequenceNumber() != 0)
                    return false;
            return true;
        },
        10s));
    EXPECT_TRUE(waitForQuiet());
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(servers->uids(user, kInbox).size(), 1);
    EXPECT_EQ(uidsOf(records(kInbox)).size(), 1);
}

TEST_P(MovesTest, DeletingAListEmptiesItsFoldersIntoCompleteAndRemovesThem)
{
    start();
    if (!coordinator)
        return;
    const QString incomplete = "Tarnwick/ReviewLists/Home/Incomplete";
    ASSERT_TRUE(servers->createFolder(user, serverOf(incomplete)));
    listFolders();
    seed(localPath(incomplete), {"Paint", "Shelves", "Garden"});
    ReviewList *list = nullptr;
    // Listing or syncing the folder may have made the list's record already, so a new one is made
    // only if there is none.
    main->performAndWait([&] {
        list = DataStoreService::existingReviewListWithPath(incomplete, main);
        if (!list)
            list = DataStoreService::createReviewListWithPath(incomplete, main);
    });
    ASSERT_TRUE(list);
    store()->saveChangesToMainMoc();

    Completions done;
    coordinator->deleteList(list, done.callback());
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
    // The message after << is built only when the check fails, and then the call holds an error to
    // describe.
    EXPECT_EQ(done.failures(), 0) << done.calls.front()->description.toStdString();
    // The mail is kept: it is filed as completed before the folders go.
    EXPECT_EQ(servers->uids(user, serverOf("Archive")).size(), 3);
    EXPECT_TRUE(waitUntil(
        [&] {
            // Looks for the list's name anywhere in a path, which covers its root as well as the
            // folders below it.
            for (const QString &folder : servers->folders(user))
                if (folder.contains(QStringLiteral("Home")))
                    return false;
            return true;
        },
        10s))
        << servers->folders(user).join(u',').toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            bool deleted = false;
            main->performAndWait([&] {
                // The record stays and carries the deleted mark, so the list can be made live
                // again later; it must not be left hidden.
                deleted = list->deletedString() == QStringLiteral("YES123") && list->hidden() == 0;
            });
            return deleted;
        },
        10s));
    EXPECT_TRUE(waitForQuiet());
}

TEST_P(MovesTest, AListWhoseMessagesCannotMoveStaysWithItsFolders)
{
    start();
    if (!coordinator)
        return;
    const QString root = "Tarnwick/ReviewLists/Work";
    const QString incomplete = root + "/Incomplete";
    // The root is created explicitly, so that its survival can be checked by name below.
    ASSERT_TRUE(servers->createFolder(user, serverOf(root)));
    ASSERT_TRUE(servers->createFolder(user, serverOf(incomplete)));
    listFolders();
    // One message that cannot be moved is enough to stop the whole deletion.
    seed(localPath(incomplete), {"Report"});
    // A Complete folder the server refuses to create.
    const QString refused = localPath(QStringLiteral("Tarnwick/") + QString(300, QLatin1Char('x')));
    // Changed on the queued context and then saved; the wait below makes sure the main context has
    // the new path before the deletion starts.
    onQueued([&] { accounts[0].record->setCompleteFolderPath(refused); });
    store()->saveChangesToMoc(queued());
    ASSERT_TRUE(waitUntil(
        [&] {
            QString seen;
            main->performAndWait([&] {
                seen = DataStoreService::makeSafe(accounts[0].record, main)->completeFolderPath();
            });
            return seen == refused;
        },
        10s));
    ReviewList *list = nullptr;
    main->performAndWait([&] {
        list = DataStoreService::existingReviewListWithPath(incomplete, main);
        if (!list)
            list = DataStoreService::createReviewListWithPath(incomplete, main);
    });
    ASSERT_TRUE(list);
    store()->saveChangesToMainMoc();

    Completions done;
    coordinator->deleteList(list, done.callback());
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
    EXPECT_EQ(done.failures(), 1);
    ASSERT_TRUE(waitForQuiet());
    // The message is still in its folder, and the folders are still there, because nothing is
    // removed unless the mail has gone first.
    EXPECT_EQ(servers->uids(user, serverOf(incomplete)).size(), 1);
    EXPECT_TRUE(servers->folders(user).contains(serverOf(root)));
    EXPECT_TRUE(waitUntil(
        [&] {
            // The record too must be as before: not marked as deleted and not hidden.
            bool live = false;
            main->performAndWait(
                [&] { live = list->deletedString().isEmpty() && list->hidden() == 0; });
            return live;
        },
        10s));
}

TEST_P(MovesTest, PastReminderDaysAreMergedIntoPastDue)
{
    start();
    if (!coordinator)
        return;
    // Two days back, so that the day is past whatever the hour at which the test runs.
    const auto pastDay =
        EmailUtilities::folderPathForReviewOnDate(QDateTime::currentDateTime().addDays(-2));
    ASSERT_TRUE(pastDay);
    ASSERT_TRUE(servers->createFolder(user, serverOf(*pastDay)));
    // These messages are never synced to the store, so the merge has to move what the server holds
    // and not only the messages the store knows.
    for (const char *subject : {"Call back", "Reply"})
        ASSERT_TRUE(servers->append(user, serverOf(*pastDay), message(subject)));
    listFolders();
    // The merge reads the main context, which learns of the folder list a moment later.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The folder must be known and also confirmed on the server before the merge is asked
            // for.
            const Folder *day = mainFolder(localPath(*pastDay));
            return day && day->confirmedExistsOnServer() > 0;
        },
        10s));

    coordinator->coalescePastDue();
    const QString pastDue = serverOf("Tarnwick/ReviewOn/PastDue");
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, pastDue).size() == 2; }, 30s));
    // The day's folder goes only after its two messages have arrived in PastDue.
    EXPECT_TRUE(
        waitUntil([&] { return !servers->folders(user).contains(serverOf(*pastDay)); }, 10s));
    EXPECT_TRUE(waitForQuiet());
}

// Mail another client delivers while a whole folder is being emptied stays in that folder,
// which is then kept.
TEST_P(MovesTest, MailArrivingWhileAFolderIsEmptiedStaysAndKeepsTheFolder)
{
    start();
    if (!coordinator)
        return;
    ASSERT_TRUE(servers->createFolder(user, serverOf("Work")));
    listFolders();
    // The account's own session, whose sent commands show below how far the move has come.
    const auto session =
        onQueued([&] { return accountService().sessionForAccount(*accounts[0].record); });
    ASSERT_TRUE(session);
    // Run for the Inbox and for an ordinary folder, since deleteFolder is asked to empty either.
    for (const QString &generic : {kInbox, QStringLiteral("Work")}) {
        SCOPED_TRACE(generic.toStdString());
        const QString server = generic == kInbox ? kInbox : serverOf(generic);
        const QString archive = serverOf("Archive");
        // The archive keeps the mail of the first round, so the second counts from what it finds
        // there.
        const int archived = int(servers->uids(user, archive).size());
        for (const char *subject : {"Old 1", "Old 2"})
            ASSERT_TRUE(servers->append(user, server, message(subject)));
        Folder *folder = mainFolder(generic == kInbox ? kInbox : localPath(generic));
        ASSERT_TRUE(folder);
        // Set by hand, so that the folder counts as being on the server without a further listing.
        main->performAndWait([&] { folder->setConfirmedExistsOnServer(true); });

        // Earlier syncs may have searched already, so only a rise above this number belongs to the
        // move.
        const int searches = test::commandsSent(*session, QStringLiteral("UID SEARCH .*"));
        Completions done;
        coordinator->deleteFolder(folder, localPath("Archive"), done.callback());
        // Delivered once the move has fixed its UID set; the delivery blocks the main thread,
        // where the move's next step would start.
        ASSERT_TRUE(waitUntil(
            [&] {
                return test::commandsSent(*session, QStringLiteral("UID SEARCH .*")) > searches;
            },
            30s));
        const auto late = servers->append(user, server, message("Late"));
        ASSERT_TRUE(late);
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
        // The failure is the answer to a folder that was kept; the two old messages have been
        // moved all the same, as the next checks show.
        EXPECT_EQ(done.failures(), 1);
        EXPECT_EQ(servers->uids(user, server), QList<quint32>{*late});
        EXPECT_EQ(servers->uids(user, archive).size(), archived + 2);
        EXPECT_TRUE(servers->folders(user).contains(server));
    }
}

TEST_P(MovesTest, EmptyingDeletedAndMarkingAsRead)
{
    start();
    if (!coordinator)
        return;
    const QString trash = localPath("Trash");
    seed(trash, {"Gone 1", "Gone 2"});
    Completions emptied;
    // The wait on the server's side comes with the completion; the store's records may go a little
    // later, so they are waited for separately.
    coordinator->permanentlyDeleteAllMessagesInTrash(emptied.callback());
    ASSERT_TRUE(waitUntil([&] { return emptied.count() == 1; }, 30s));
    EXPECT_EQ(emptied.failures(), 0);
    EXPECT_TRUE(servers->uids(user, serverOf("Trash")).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return storedCount(0, trash) == 0; }, 10s));

    seed(kInbox, {"Unread 1", "Unread 2", "Read"});
    QList<Message *> inbox = records(kInbox);
    ASSERT_EQ(inbox.size(), 3);
    // Changed in the store only: the server has no \Seen for this message. That is what lets the
    // last check tell a skipped message from one sent again.
    inbox.last()->setIsUnread(false);
    for (Message *m : inbox.mid(0, 2))
        m->setIsUnread(true);
    // A count to compare with, since the syncs above have asked for writes too.
    const quint64 writesBefore = store()->writeMarkCount();
    coordinator->markMessagesAsSeen(inbox);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Message *m : inbox.mid(0, 2))
                if (!servers->flags(user, kInbox, m->uid()).contains(QStringLiteral("\\Seen")))
                    return false;
            return true;
        },
        30s));
    for (const Message *m : inbox)
        EXPECT_FALSE(m->isUnread());
    EXPECT_FALSE(
        servers->flags(user, kInbox, inbox.last()->uid()).contains(QStringLiteral("\\Seen")))
        << "a message already read is not sent again";
    // Marking as read must also ask for the store to be written, or the change could be lost on
    // quitting.
    EXPECT_GT(store()->writeMarkCount(), writesBefore);
}

// A thread the user completed just before quitting (marked, not yet moved) is completed on
// the server by the next launch's clean-up.
TEST_P(MovesTest, AnInboxCleanUpInAMovesFirstSecondKeepsTheThreadHidden)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Quick one", "Quick two"});
    const QList<Message *> inbox = records(kInbox);
    ASSERT_EQ(inbox.size(), 2);
    hide(inbox);
    // Saved so that the mark leaves the main context; the clean-up and the checks below see it
    // through the queued one.
    ASSERT_EQ(main->save(), std::nullopt);

    Completions done;
    coordinator->moveMessages(inbox, CategorySetAside, done.callback());
    // An Inbox sync starting now begins with the clean-up of marks an earlier run left.
    store()->clearTemporarySettings();
    const auto queued = store()->queuedManagedObjectContext();
    // Empty blocks that are waited for: work already in the queue, the clean-up's steps included,
    // gets its turn before the checks.
    for (int i = 0; i < 3; ++i)
        queued->performAndWait([] {});
    queued->performAndWait([&] {
        for (const Message *given : inbox) {
            // The queued context has its own copy of each message, found by the id that both
            // share.
            const auto *seen = dynamic_cast<Message *>(queued->existingObject(given->objectID()));
            ASSERT_TRUE(seen);
            // Hidden by its mark until the move files it, then by the move's own.
            EXPECT_TRUE(seen->sequenceNumber() != 0 || seen->moved() == QStringLiteral("YES"))
                << seen->subject().toStdString();
        }
    });

    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 30s));
    EXPECT_EQ(done.failures(), 0);
    ASSERT_TRUE(settled({{CategoryInbox, {}}, {CategorySetAside, {}}}));
    const QList<Message *> filed = records(localPath("Tarnwick/SetAside"));
    ASSERT_EQ(filed.size(), 2);
    for (const Message *m : filed) {
        EXPECT_TRUE(m->moved().isEmpty());
        EXPECT_EQ(m->sequenceNumber(), 0);
    }
    // Once the move has ended, its records are held no more: a clean-up clears a mark.
    main->performAndWait([&] { filed.first()->setSequenceNumber(1); });
    ASSERT_EQ(main->save(), std::nullopt);
    EXPECT_TRUE(waitUntil(
        [&] {
            // Asked for at each attempt: the move may let go of its records a moment after its
            // completion, and a clean-up before that would leave the mark.
            store()->clearTemporarySettings();
            for (int i = 0; i < 3; ++i)
                queued->performAndWait([] {});
            // Starts at -1, so a record that cannot be found is not taken for a cleared mark.
            int mark = -1;
            queued->performAndWait([&] {
                if (const auto *seen =
                        dynamic_cast<Message *>(queued->existingObject(filed.first()->objectID())))
                    mark = seen->sequenceNumber();
            });
            return mark == 0;
        },
        10s));
}

TEST_P(MovesTest, MessagesMarkedForCompletionAreCompletedAtLaunch)
{
    start();
    if (!coordinator)
        return;
    seed(kInbox, {"Finish me"});
    const QList<Message *> inbox = records(kInbox);
    ASSERT_EQ(inbox.size(), 1);
    // The value matters: the clean-up only clears the 1 in the test above, while a 2 makes it
    // complete the message.
    main->performAndWait([&] { inbox.first()->setSequenceNumber(2); });
    ASSERT_EQ(main->save(), std::nullopt);

    // The call a launch would make. No move is asked for here, so whatever reaches the archive
    // comes from the clean-up.
    store()->clearTemporarySettings();
    const QString archive = serverOf("Archive");
    ASSERT_TRUE(waitUntil([&] { return servers->uids(user, archive).size() == 1; }, 30s));
    EXPECT_TRUE(waitUntil([&] { return servers->uids(user, kInbox).isEmpty(); }, 10s));
    EXPECT_TRUE(settled({{CategoryInbox, {}}, {CategoryArchive, {}}}));
}

// Each test runs once per namespace layout, and the layout's name becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, MovesTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
