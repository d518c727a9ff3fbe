// The Nexil boundary: tab requests return at once while the statistics queue is busy, their
// answers arrive on the main thread as ids, an overtaken answer is dropped, and a pass reports
// every figure as a value.
#include "facade/NexilFacade.h"

#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreModel.h"
#include "store/TarnwickExtensionService.h"
#include "store/Thread.h"
#include "tests/support/Wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <future>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using Tab = NexilFacade::Tab;

namespace {

// Each test gets its own store in a temporary directory, seeded with three threads in one folder.
// The services don't hold a context: they fetch it through lambdas that read the statistics member
// at call time, so a test can block that queue or drop the context after the services exist.
class NexilFacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coordinator = platform::PersistentStoreCoordinator::open(dir.filePath("nexil.storedata"),
                                                                 StoreModel::shared())
                          .value();
        auto writer = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue,
                                                             coordinator);
        Folder *pastDue = insertRecord<Folder>(*writer);
        pastDue->setPath("Tarnwick/ReviewOn/PastDue");
        pastDue->setCategory(11);
        for (int i = 0; i < 3; ++i) {
            Thread *thread = insertRecord<Thread>(*writer);
            thread->setThreadId(QStringLiteral("t%1").arg(i));
            Message *message = insertRecord<Message>(*writer);
            message->setFolder(pastDue);
            message->setThread(thread);
            // The dates run 100, 101, 102 for t0, t1, t2. Prepending each id therefore leaves
            // newestFirst as t2, t1, t0, the order the list answer is compared with.
            message->setSenderDate(100.0 + i);
            thread->setPrimaryMessage(message);
            newestFirst.prepend(thread->objectID());
        }
        // The result of save is false when there is no error. A fatal failure here also keeps the
        // test body from running, so no test starts without the statistics context created next.
        ASSERT_FALSE(writer->save());
        statistics = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue,
                                                            coordinator);
    }

    // Holds the statistics queue until the returned promise is set.
    std::promise<void> holdQueue()
    {
        // The queued closure shares ownership of the future, which therefore outlives this
        // function. The caller must keep the returned promise: destroying it also makes the future
        // ready and releases the queue.
        std::promise<void> gate;
        auto opened = std::make_shared<std::shared_future<void>>(gate.get_future().share());
        statistics->perform([opened] { opened->wait(); });
        return gate;
    }

    // Members are destroyed in reverse order, so the services go first, then the context and the
    // coordinator, and the directory holding the store file goes last.
    QTemporaryDir dir;
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<platform::ManagedObjectContext> statistics;
    QList<platform::ObjectID> newestFirst;
    TarnwickExtensionService queries{[this] { return statistics; }};
    ExtStatsService stats{[this] { return statistics; }, {}};
};

TEST_F(NexilFacadeTest, ABusyQueueNeverHoldsTheMainThreadAndOvertakenAnswersDrop)
{
    NexilFacade facade(queries, stats, nullptr);
    QSignalSpy lists(&facade, &NexilFacade::tabThreads);
    QSignalSpy counts(&facade, &NexilFacade::tabCounts);
    std::promise<void> gate = holdQueue();

    QDeadlineTimer quick(std::chrono::seconds(1));
    // Two requests of each kind are queued behind the gate, so the second of each overtakes the
    // first. The gate is opened further down on this same thread, so a request that waited for the
    // queue would never return.
    facade.requestTabThreads(Tab::NewMessages);
    facade.requestTabCounts();
    facade.requestTabThreads(Tab::PastDue);
    facade.requestTabCounts();
    EXPECT_FALSE(quick.hasExpired());
    QCoreApplication::processEvents();
    EXPECT_EQ(lists.count(), 0);

    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return lists.count() == 1 && counts.count() == 1; }));
    // The wait above ends at the first answer of each kind. This drains the queue behind the
    // earlier work and then delivers what was posted, so a surplus answer would raise the counts
    // checked next.
    statistics->performAndWait([] {});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(lists.count(), 1);
    EXPECT_EQ(lists[0][0].value<Tab>(), Tab::PastDue);
    EXPECT_EQ(lists[0][1].toLongLong(), 3);
    EXPECT_EQ(lists[0][2].value<QList<platform::ObjectID>>(), newestFirst);
    ASSERT_EQ(counts.count(), 1);
    const auto answered = counts[0][0].value<NexilFacade::TabCounts>();
    EXPECT_EQ(answered.counts[int(Tab::PastDue)], 3);
    EXPECT_EQ(answered.counts[int(Tab::NewMessages)], 0);
}

TEST_F(NexilFacadeTest, APassReportsEachFigureThenFinishes)
{
    NexilFacade facade(queries, stats, nullptr);
    QSignalSpy replies(&facade, &NexilFacade::replyTime);
    QSignalSpy received(&facade, &NexilFacade::messagesReceivedPerDay);
    QSignalSpy contacts(&facade, &NexilFacade::topContacts);
    QSignalSpy alerts(&facade, &NexilFacade::alertsChanged);
    QSignalSpy finished(&facade, &NexilFacade::passFinished);
    Qt::HANDLE mainThread = QThread::currentThreadId();
    Qt::HANDLE reportedOn = nullptr;
    QObject::connect(&facade, &NexilFacade::messagesSentPerDay, &facade,
                     [&](qint64) { reportedOn = QThread::currentThreadId(); });

    facade.refreshStatistics();
    // The figures are checked without another wait, so each has to be delivered before
    // passFinished.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(reportedOn, mainThread);
    ASSERT_EQ(replies.count(), 1);
    // The seeded messages carry sender dates but no replies, and the reply time is expected as 0
    // with its unit.
    EXPECT_EQ(replies[0][0].toLongLong(), 0);
    EXPECT_EQ(replies[0][1].toString(), "min");
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(contacts.count(), 1);
    EXPECT_EQ(alerts.count(), 1);
}

// Without a statistics context every answer still comes, empty.
TEST_F(NexilFacadeTest, WithoutAContextAnswersAreEmpty)
{
    // Both lambdas return null from here on, while newestFirst still holds the ids of saved
    // threads.
    statistics.reset();
    NexilFacade facade(queries, stats, nullptr);
    QSignalSpy lists(&facade, &NexilFacade::tabThreads);
    QSignalSpy finished(&facade, &NexilFacade::passFinished);
    facade.requestTabThreads(Tab::Due);
    facade.refreshStatistics();
    ASSERT_TRUE(waitUntil([&] { return lists.count() == 1 && finished.count() == 1; }));
    EXPECT_EQ(lists[0][1].toLongLong(), 0);
    EXPECT_FALSE(facade.hideThreadWhileMoving(newestFirst.first()));
}

// A facade destroyed while its answer is queued is never called.
TEST_F(NexilFacadeTest, AnswersForAGoneFacadeAreDropped)
{
    std::promise<void> gate = holdQueue();
    {
        // The facade leaves this scope while the queue is still held, so its destructor must not
        // wait for the queued work.
        NexilFacade facade(queries, stats, nullptr);
        facade.requestTabThreads(Tab::PastDue);
        facade.refreshStatistics();
    }
    gate.set_value();
    // The abandoned work runs to its end here, and the event calls below deliver whatever it
    // posted. There is no expectation to check: the test passes by getting through these lines.
    statistics->performAndWait([] {});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace
