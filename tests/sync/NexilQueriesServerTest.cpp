// The Nexil tab queries over mail synced from the private Dovecot in both namespace layouts:
// a thread counts once, today's reminder folder is found by its generic path only, and a
// thread hidden while it moves drops out of every query and comes back when the server
// refuses the move.
#include "CoordinatorTest.h"
#include "platform/Calendar.h"
#include "store/CoreDataStack.h"
#include "store/Message.h"
#include "store/TarnwickExtensionService.h"
#include "store/Thread.h"

#include <QUuid>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;
using Threads = TarnwickExtensionService::Threads;

// Seeds mail on a test server, syncs it through the coordinator into the main store, saves that
// store, and then asks the extension service for thread counts and lists. The service reads
// through its own stack, statistics, and not through the main context, so a change made on the
// main side has to be saved with writeFile before a query is expected to show it. Each test calls
// start first, because the other helpers need the user, the coordinator and the store stack it
// sets up.
class NexilQueriesServerTest : public test::CoordinatorTest {
protected:
    void start()
    {
        // Without a coordinator the rest of start cannot run. A return or a fatal assertion here
        // leaves only this helper, which is why each test checks the coordinator again after
        // calling start.
        startCoordinator(1);
        if (!coordinator)
            return;
        user = accounts[0].user;
        statistics.setStoreStack(stack.get());
        bool listed = false;
        coordinator->getFolders([&](Status) { listed = true; });
        ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
        ASSERT_TRUE(waitForQuiet());
    }

    void TearDown() override
    {
        // The empty block does no work of its own; waiting for it gives the statistics context its
        // turn before the base class takes down what the tests share.
        if (auto context = statistics.managedObjectContext())
            context->performAndWait([] {});
        CoordinatorTest::TearDown();
    }

    QString serverOf(const QString &generic) const { return serverFolder(generic.split(u'/')); }

    // Puts the messages on the server, syncs the folder and writes the store file.
    void seed(const QString &generic, const QList<QByteArray> &messages)
    {
        // Two names for one folder are in play: the server name is used to append, the local path
        // to sync and to count stored messages.
        const QString local = localPath(generic);
        for (const QByteArray &m : messages)
            ASSERT_TRUE(servers->append(user, serverOf(generic), m));
        // The count is taken before the sync is requested, so a folder that already holds mail
        // works too: 0 stored plus 4 new waits for exactly 4.
        const int expected = storedCount(0, local) + int(messages.size());
        coordinator->syncFolderAtPath(local, accounts[0].record, false);
        ASSERT_TRUE(waitUntil([&] { return storedCount(0, local) == expected; }, 30s));
        ASSERT_TRUE(waitForQuiet());
        writeFile();
    }

    // Puts many messages on the server at once and syncs the folder.
    void seedMany(const QString &generic, const QList<QByteArray> &messages)
    {
        const QString local = localPath(generic);
        QList<test::MailServers::StoredMessage> stored;
        for (const QByteArray &m : messages)
            stored.append({serverOf(generic), m});
        ASSERT_TRUE(servers->import(user, stored));
        // The folder list is fetched again before syncing, since the import may have brought in a
        // folder that the listing in start did not see.
        bool listed = false;
        coordinator->getFolders([&](Status) { listed = true; });
        ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
        const int expected = storedCount(0, local) + int(messages.size());
        coordinator->syncFolderAtPath(local, accounts[0].record, true);
        ASSERT_TRUE(waitUntil([&] { return storedCount(0, local) == expected; }, 60s));
        ASSERT_TRUE(waitForQuiet());
        writeFile();
    }

    // A message of its own thread dated `date`.
    static QByteArray dated(const QString &subject, const QDateTime &date)
    {
        // A fresh Message-ID and no In-Reply-To or References header keep each message from being
        // joined to another thread. The Date header carries whole seconds, which is fine enough
        // for the one-second boundary tested below.
        return "From: Sender <sender@example.test>\r\nTo: someone@example.test\r\nSubject: " +
               subject.toUtf8() + "\r\nMessage-ID: <" +
               QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
               "@example.test>\r\nDate: " + date.toString(Qt::RFC2822Date).toUtf8() +
               "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody\r\n";
    }

    QString subjectOf(Thread *thread) const
    {
        // A missing thread or primary message gives an empty subject. Call this inside the block
        // of the context that owns the thread.
        Message *primary = thread ? thread->primaryMessage() : nullptr;
        return primary ? primary->subject() : QString();
    }

    void writeFile() { ASSERT_EQ(store()->saveMainAndWait(20s), std::nullopt); }

    Threads ask(const std::function<Threads()> &query)
    {
        Threads answer;
        // The query runs on the statistics context's own queue. Thread pointers in the answer
        // still belong to that context, so outside the block use only the counts and the list
        // size.
        statistics.managedObjectContext()->performAndWait([&] { answer = query(); });
        return answer;
    }
    qint64 newToday()
    {
        const QDateTime today = platform::Calendar::startOfDay(platform::Calendar::now());
        return ask([&] { return service.threadsInCategorySince(1, today, false); }).count;
    }

    platform::ObjectID threadOf(const QString &messageId)
    {
        // Returns an object ID, not a pointer, so the result can be kept after the block ends. It
        // stays null when the fetch fails, finds no message, or the message has no thread.
        platform::ObjectID id;
        main->performAndWait([&] {
            const auto found = main->fetch(platform::FetchRequest(
                Message::entityName(),
                platform::Predicate::compare(QStringLiteral("messageId"),
                                             platform::Predicate::Op::Equal, messageId)));
            if (found && !found.value().isEmpty())
                if (Thread *thread = static_cast<Message *>(found.value().first())->thread())
                    id = thread->objectID();
        });
        return id;
    }

    test::MailUser user;
    CoreDataStack statistics;
    // The lambda looks the context up when it is called, so the store stack can be set later, in
    // start. Keep statistics declared before service, so that it is destroyed after it.
    TarnwickExtensionService service{[this] { return statistics.managedObjectContext(); }};
};

TEST_P(NexilQueriesServerTest, SyncedThreadsCountOnceAndAHiddenThreadReturnsAfterARefusedMove)
{
    start();
    if (!coordinator)
        return;
    // r1 refers to root and r2 to r1, so three messages form one thread and "Other" a second: four
    // messages, a count of 2.
    seed("INBOX", {message("Plan", "root@example.test"),
                   message("Re: Plan", "r1@example.test", "root@example.test"),
                   message("Re: Plan", "r2@example.test", "r1@example.test"), message("Other")});
    const QDateTime today = platform::Calendar::startOfDay(platform::Calendar::now());
    const Threads listed = ask([&] { return service.threadsInCategorySince(1, today, true); });
    EXPECT_EQ(listed.count, 2);
    EXPECT_EQ(newToday(), 2);

    const platform::ObjectID planThread = threadOf("root@example.test");
    ASSERT_FALSE(planThread.isNull());
    // A move the server refuses (a target folder it cannot create) and one that stops before
    // the server (offline) both give the thread back.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "refused by the server");
        ASSERT_TRUE(TarnwickExtensionService::hideThreadWhileMoving(planThread, *store()));
        writeFile();
        EXPECT_EQ(newToday(), 1);

        QList<Message *> plan;
        main->performAndWait([&] {
            if (auto *thread = dynamic_cast<Thread *>(main->existingObject(planThread)))
                plan = thread->messages();
        });
        ASSERT_EQ(plan.size(), 3);
        // The delegate's error count is compared with this starting value, so errors from earlier
        // steps cannot satisfy the wait below.
        const int errors = delegate->count(test::RecordingDelegate::Kind::Error);
        int completions = 0;
        network.set(!offline);
        if (offline)
            coordinator->moveMessages(plan, CategorySetAside, [&](Status) { ++completions; });
        else
            coordinator->moveMessages(plan,
                                      QStringLiteral("Tarnwick/") + QString(300, QLatin1Char('x')),
                                      [&](Status) { ++completions; });
        if (!offline)
            ASSERT_TRUE(waitUntil(
                [&] { return delegate->count(test::RecordingDelegate::Kind::Error) > errors; },
                60s));
        ASSERT_TRUE(waitForQuiet());
        // The thread is given back on the main side, so each poll saves again before asking;
        // without the save inside the loop the query could keep reading the older file.
        EXPECT_TRUE(waitUntil(
            [&] {
                writeFile();
                return newToday() == 2;
            },
            20s));
        network.set(true);
    }
}

TEST_P(NexilQueriesServerTest, TodaysRemindersMatchTheGenericPathOnly)
{
    start();
    if (!coordinator)
        return;
    const QString due =
        EmailUtilities::folderPathForReviewOnDate(platform::Calendar::now()).value();
    // seed does not list folders, so this new one is created and listed before it is called.
    ASSERT_TRUE(servers->createFolder(user, serverOf(due)));
    bool listed = false;
    coordinator->getFolders([&](Status) { listed = true; });
    ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
    ASSERT_TRUE(waitForQuiet());
    seed(due, {message("Call back"), message("Pay the invoice")});

    const Threads threads = ask([&] { return service.todaysReminderThreads(true); });
    const Threads counted = ask([&] { return service.todaysReminderThreads(false); });
    EXPECT_EQ(counted.count, threads.threads.size());
    // Under a namespace prefix the stored path is not the generic one.
    EXPECT_EQ(counted.count, servers->prefix().isEmpty() ? 2 : 0);
}

TEST_P(NexilQueriesServerTest, PastDueListsTwiceTheLimitNewestFirstAndTheThresholdSecondCounts)
{
    start();
    if (!coordinator)
        return;
    // The messages lie a minute apart, so the number in the subject follows the date: "Due 000" is
    // the oldest and "Due 249" the newest, about four hours later.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-30);
    QList<QByteArray> pastDue;
    for (int i = 0; i < 250; ++i)
        pastDue.append(
            dated(QStringLiteral("Due %1").arg(i, 3, 10, QLatin1Char('0')), base.addSecs(60 * i)));
    seedMany(QStringLiteral("Tarnwick/ReviewOn/PastDue"), pastDue);

    QStringList subjects;
    qint64 listedCount = 0;
    statistics.managedObjectContext()->performAndWait([&] {
        // A limit of 99 yields 198 threads. Newest first, they run from 249 down to 250 - 198 =
        // 52, hence "Due 052" at the end. Subjects are read inside the block because the threads
        // belong to this context.
        const Threads listed = service.threadsInCategory(11, 99, true);
        listedCount = listed.count;
        for (Thread *thread : listed.threads)
            subjects.append(subjectOf(thread));
    });
    EXPECT_EQ(listedCount, 198);
    ASSERT_EQ(subjects.size(), 198);
    EXPECT_EQ(subjects.first(), QStringLiteral("Due 249"));
    EXPECT_EQ(subjects.last(), QStringLiteral("Due 052"));
    // The count without a list is capped in the same way: 198, not 250.
    EXPECT_EQ(ask([&] { return service.threadsInCategory(11, 99, false); }).count, 198);

    // Mail dated at the first second of the day counts as today's; a second earlier does not.
    const QDateTime today = platform::Calendar::startOfDay(platform::Calendar::now());
    seedMany(QStringLiteral("INBOX"), {dated(QStringLiteral("At midnight"), today),
                                       dated(QStringLiteral("Before"), today.addSecs(-1))});
    EXPECT_EQ(newToday(), 1);
}

// Runs every test above once for each layout, which is why expectations that depend on the
// namespace prefix ask the server for it.
INSTANTIATE_TEST_SUITE_P(Layouts, NexilQueriesServerTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
