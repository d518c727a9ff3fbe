// Refresh counters, their reports and the reaction to network loss, without a mail server.
#include "mail/AccountService.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"
#include "tests/sync/CoordinatorTest.h"

#include <QThread>

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace tarnwick {
namespace {

using Kind = test::RecordingDelegate::Kind;
using test::waitUntil;

// Drives a coordinator that has no accounts and no managed object context: the network state comes
// from the fake switch and the reports land in the recording delegate. Tests call the will/did
// methods directly, as a running sync would, then use settle() before reading counters, because
// those calls take effect later on the main queue.
class CoordinatorCountersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coordinator = std::make_unique<TarnwickService>(test::FakeReachability::make(network));
        coordinator->setDelegate(delegate);
    }
    // Lets every report queued so far run.
    void settle()
    {
        // The marker goes to the main queue behind the reports queued so far, so once it has run,
        // they have run too.
        bool done = false;
        platform::DispatchQueue::main().async([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    int count(const QString &key) const { return coordinator->refreshingCountForKey(key); }

    // Members are destroyed in reverse order, so the coordinator goes first, while the switch and
    // the delegate it was given still exist. Keep it declared last.
    test::FakeReachability::Switch network;
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::unique_ptr<TarnwickService> coordinator;
};

// The Inbox key carries no address, so the three accounts share one counter. The shell hears of
// the step from 0 to 1 and of the return to 0, not of the steps between.
TEST_F(CoordinatorCountersTest, SharedCategoryKeyReportsOnceForEveryAccount)
{
    const QStringList addresses{"a@example.test", "b@example.test", "c@example.test"};
    for (const QString &address : addresses)
        coordinator->willGetNewMessagesInCategory(CategoryInbox, "INBOX", address);
    // Reports change the counters later, never inside the call.
    EXPECT_EQ(count("INBOX"), 0);
    settle();
    EXPECT_EQ(count("INBOX"), 3);
    // Path and address match none of the three fetches, yet the answer is true: the category alone
    // leads to the shared Inbox key.
    EXPECT_TRUE(coordinator->beginObservingCategory(CategoryInbox, "Elsewhere", "x@example.test"));
    coordinator->didGetNewMessagesInCategory(CategoryInbox, "INBOX", addresses[0]);
    coordinator->didGetNewMessagesInCategory(CategoryInbox, "INBOX", addresses[1]);
    settle();
    // Two of three fetches have ended, which leaves the counter at 1: the single start report
    // stands and no end report is due yet.
    EXPECT_EQ(delegate->count(Kind::WillGet), 1);
    EXPECT_EQ(delegate->count(Kind::DidGet), 0);
    coordinator->didGetNewMessagesInCategory(CategoryInbox, "INBOX", addresses[2]);
    settle();
    EXPECT_EQ(count("INBOX"), 0);
    EXPECT_EQ(delegate->count(Kind::DidGet), 1);
    for (const auto &e : delegate->events())
        EXPECT_TRUE(e.onMainThread);
}

TEST_F(CoordinatorCountersTest, DidGetWithoutWillGetStaysAtZeroButDatesTheKey)
{
    EXPECT_FALSE(coordinator->dateLastUpdatedCategory(0, "Work", "a@example.test"));
    coordinator->didGetNewMessagesInCategory(0, "Work", "a@example.test");
    settle();
    EXPECT_EQ(count("WORK - A@EXAMPLE.TEST"), 0);
    // The counter never rose above 0, so there is no end of a fetch to report, although the date
    // below is still set.
    EXPECT_EQ(delegate->count(Kind::DidGet), 0);
    EXPECT_TRUE(coordinator->dateLastUpdatedCategory(0, "Work", "a@example.test"));
    // A finished sync without a new-message fetch dates its key too.
    coordinator->willSyncInCategory(CategorySent, "Sent", "a@example.test");
    coordinator->didSyncInCategory(CategorySent, "Sent", "a@example.test");
    settle();
    EXPECT_EQ(count("SENT-SYNCWRAPPER"), 0);
    EXPECT_TRUE(coordinator->dateLastUpdatedCategory(CategorySent, "x", "b@example.test"));
}

TEST_F(CoordinatorCountersTest, CountIncreasedReturnsTheValueBeforeTheFloor)
{
    // From 0, a change of -1 returns the raw sum -1 while the stored counter stays at 0. The
    // return value thus tells an unmatched decrease (-1) from one that ends the last fetch (0).
    EXPECT_EQ(coordinator->countIncreased(-1, 0, "Work", "a@example.test", std::nullopt), -1);
    EXPECT_EQ(count("WORK - A@EXAMPLE.TEST"), 0);
    // The optional suffix is upper-cased and joined with a hyphen, which makes a counter separate
    // from the plain key: this one reaches 2 while the plain one stays at 0.
    EXPECT_EQ(coordinator->countIncreased(2, 0, "Work", "a@example.test", QString("moving")), 2);
    EXPECT_EQ(count("WORK - A@EXAMPLE.TEST-MOVING"), 2);
    coordinator->setRefreshingCount(5, "ANY");
    EXPECT_EQ(count("ANY"), 5);
}

TEST_F(CoordinatorCountersTest, MovesRaiseAndLowerBothEnds)
{
    coordinator->willMoveMessagesToCategory(CategorySetAside, "Tarnwick/SetAside", CategoryInbox,
                                            "INBOX", "a@example.test");
    settle();
    EXPECT_EQ(count("INBOX-MOVING"), 1);
    // Set Aside is keyed by its category name, not by the path "Tarnwick/SetAside".
    EXPECT_EQ(count("SET ASIDE-MOVING"), 1);
    coordinator->didMoveMessagesToCategory(CategorySetAside, "Tarnwick/SetAside", CategoryInbox,
                                           "INBOX", "a@example.test");
    settle();
    EXPECT_EQ(count("INBOX-MOVING"), 0);
    EXPECT_EQ(count("SET ASIDE-MOVING"), 0);
    // Moves change counters but send the delegate nothing, neither at the start nor at the end.
    EXPECT_TRUE(delegate->events().empty());
}

TEST_F(CoordinatorCountersTest, CancelReportWaitsAndYieldsToANewFetch)
{
    struct Case {
        const char *name;
        bool implemented;
        bool fetchStarts;
        // Number of cancel reports the delegate should hold once the wait is over.
        int expected;
    };
    // In the second case the new fetch raises the counter before the 1.5 s are up, so the cancel
    // report is dropped. In the third the delegate does not implement the report.
    for (const Case &c : {Case{"plain", true, false, 1}, Case{"fetch started", true, true, 0},
                          Case{"not implemented", false, false, 0}}) {
        SCOPED_TRACE(c.name);
        delegate->clear();
        delegate->cancelImplemented = c.implemented;
        const auto started = QDateTime::currentMSecsSinceEpoch();
        coordinator->didCancelNewMessagesInCategory(0, "Work", "a@example.test");
        if (c.fetchStarts)
            coordinator->willGetNewMessagesInCategory(0, "Work", "a@example.test");
        // Past the 1.5 s wait, whatever happened.
        ASSERT_FALSE(waitUntil([&] { return delegate->count(Kind::CancelNew) > c.expected; },
                               std::chrono::milliseconds(1900)));
        // The wait above ends early on a surplus report; this check also catches a missing one.
        EXPECT_EQ(delegate->count(Kind::CancelNew), c.expected);
        if (c.expected) {
            // 1400 rather than 1500 leaves 100 ms for timer inaccuracy.
            EXPECT_GE(delegate->eventsOf(Kind::CancelNew).front().atMs - started, 1400);
        }
        if (c.fetchStarts) {
            // Brings the counter back to 0. Left at 1, it could suppress the next case's report
            // and hide what that case tests.
            coordinator->didGetNewMessagesInCategory(0, "Work", "a@example.test");
            settle();
        }
    }
}

TEST_F(CoordinatorCountersTest, NetworkLossWipesCountersOnceAndReturnRestartsPolling)
{
    // The first "reachable" notice after start-up changes nothing.
    network.set(true);
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_TRUE(coordinator->isConnected());

    coordinator->willGetNewMessagesInCategory(CategoryInbox, "INBOX", "a@example.test");
    coordinator->willSyncInCategory(CategoryInbox, "INBOX", "a@example.test");
    settle();
    coordinator->beginPolling();
    EXPECT_TRUE(coordinator->isPolling());

    network.set(false);
    // No settle() is needed here: the loss is handled inside network.set(), so counters, polling
    // and reports have changed by the time it returns.
    EXPECT_FALSE(coordinator->isConnected());
    EXPECT_EQ(count("INBOX"), 0);
    EXPECT_EQ(count("INBOX-SYNCWRAPPER"), 0);
    EXPECT_FALSE(coordinator->isPolling());
    EXPECT_EQ(delegate->count(Kind::CancelAll), 1);
    const auto errors = delegate->eventsOf(Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "No Internet Connection");
    // The loss is reported with title and detail text alone, without an error object.
    EXPECT_FALSE(errors[0].error);
    EXPECT_EQ(errors[0].detail, QString("No new messages will be downloaded, and messages cannot "
                                        "be moved until an internet connection is re-established"));

    // A late did-get finds 0, keeps it and reports nothing; a second loss notice is silent.
    coordinator->didGetNewMessagesInCategory(CategoryInbox, "INBOX", "a@example.test");
    settle();
    network.set(false);
    EXPECT_EQ(count("INBOX"), 0);
    EXPECT_EQ(delegate->count(Kind::DidGet), 0);
    EXPECT_EQ(delegate->count(Kind::Error), 1);

    network.set(true);
    EXPECT_TRUE(coordinator->isConnected());
    // Polling runs again without a new beginPolling() call.
    EXPECT_TRUE(coordinator->isPolling());
    EXPECT_EQ(delegate->count(Kind::Error), 1);
}

TEST_F(CoordinatorCountersTest, ReportsToAGoneDelegateAreDropped)
{
    // Drops the last owning reference. The coordinator does not keep its delegate alive, so the
    // reports below find none, while the counters are still kept.
    delegate.reset();
    coordinator->willGetNewMessagesInCategory(CategoryInbox, "INBOX", "a@example.test");
    coordinator->didGetNewMessagesInCategory(CategoryInbox, "INBOX", "a@example.test");
    network.set(false);
    settle();
    EXPECT_FALSE(coordinator->delegate());
    EXPECT_EQ(count("INBOX"), 0);
}

TEST_F(CoordinatorCountersTest, PollingReplacesItsTimerAndStartsNoSync)
{
    coordinator->beginPolling();
    coordinator->beginPolling();
    EXPECT_TRUE(coordinator->isPolling());
    // Without accounts a tick does nothing at all.
    coordinator->fireTimer();
    settle();
    EXPECT_TRUE(delegate->events().empty());
}

// Commands that cannot start (no store yet) still answer, once and later, with why.
TEST_F(CoordinatorCountersTest, CommandsWithoutAStoreAnswerOnceLater)
{
    using Command = std::function<void(TarnwickService::ErrorCompletion)>;
    const struct {
        const char *name;
        Command start;
    } cases[] = {
        {"folder lists", [&](auto done) { coordinator->getFolders(done); }},
        {"emptying Deleted",
         [&](auto done) { coordinator->permanentlyDeleteAllMessagesInTrash(done); }},
        {"deleting a list", [&](auto done) { coordinator->deleteList(nullptr, done); }},
        {"deleting a folder",
         [&](auto done) { coordinator->deleteFolder(nullptr, QStringLiteral("Archive"), done); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // Starts empty, so a call that passes no error fails the ASSERT_TRUE(answer) below.
        Status answer;
        c.start([&](Status error) {
            ++calls;
            answer = error;
        });
        EXPECT_EQ(calls, 0) << "answered inside the call";
        ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
        // Gives a second answer, had one been queued, the chance to run before the calls are
        // counted.
        settle();
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->domain, QString(IMAPService::errorDomain));
        EXPECT_EQ(answer->code, int(IMAPService::ErrorCode::NoStore));
    }
}

// Each thread writes its own array element, and both are joined before the elements are read, so
// the test adds no data race of its own.
TEST(CoordinatorSharedManager, OneInstanceUnderConcurrentFirstCalls)
{
    TarnwickService *seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = &TarnwickService::sharedManager(); });
    std::thread second([&] { seen[1] = &TarnwickService::sharedManager(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &TarnwickService::sharedManager());
    EXPECT_TRUE(seen[0]->isConnected());
}

// Blocks the queued context's queue, then asks for the accounts on this thread. The answer must
// arrive while the queue is still blocked.
TEST(CoordinatorLaunchTest, AccountLookupsDoNotWaitForTheQueuedContext)
{
    // The launch's account lookups run on the main thread while the store's clean-up of an
    // earlier run may hold the queued context for seconds.
    test::ScopedDataHome home;
    ASSERT_TRUE(home.isValid());
    StoreStack stack;
    const auto main = stack.managedObjectContext();
    ASSERT_TRUE(main);
    {
        auto *account = insertRecord<Account>(*main);
        account->setAddress(QStringLiteral("launch@example.test"));
        ASSERT_EQ(main->save(), std::nullopt);
    }
    test::FakeReachability::Switch network;
    TarnwickService coordinator(test::FakeReachability::make(network));
    coordinator.setManagedObjectContext(main);
    coordinator.dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());

    // The future is shared because a plain one would make the lambda holding it impossible to
    // copy.
    std::promise<void> release;
    coordinator.dataStoreService()->queuedManagedObjectContext()->perform(
        [held = release.get_future().share()] { held.wait(); });
    std::atomic<bool> answered{false};
    std::atomic<bool> released{false};
    // Frees the queue after at most 100 x 50 ms = 5 s, so a lookup that does wait gives a failed
    // check instead of a hang. The flag is set before the promise, so a lookup freed by the
    // release finds it already true.
    std::thread deadline([&] {
        for (int i = 0; i < 100 && !answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
        release.set_value();
    });
    const auto accounts = coordinator.accountService()->imapAccounts();
    // Must be read before answered is set: that lets the deadline thread release the queue, and
    // the flag would then be true even for a prompt answer.
    const bool beforeRelease = !released;
    answered = true;
    // Joined before the ASSERT below, which may leave the test early: destroying a thread that is
    // still joinable ends the whole process.
    deadline.join();
    EXPECT_TRUE(beforeRelease);
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->keys(), QList<QString>{QStringLiteral("launch@example.test")});
    // Run while the stack and the temporary data home still exist; both are destroyed when the
    // test returns.
    coordinator.dataStoreService()->saveMainAndWait(std::chrono::seconds(20));
}

} // namespace
} // namespace tarnwick
