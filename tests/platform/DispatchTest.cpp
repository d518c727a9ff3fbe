/*
 * Checks the dispatch queues as a caller sees them: the order and thread that work runs on, how
 * sync() behaves on and off a queue, what becomes of delayed and guarded work, and the nice values
 * of queue threads. The test bodies run on the main thread, so work sent to the main queue gets
 * its turn while waitUntil() waits, not before. An empty sync() on a serial queue runs behind the
 * work already queued and so marks the point after which results can be read.
 */
#include "platform/Dispatch.h"

#include "platform/ThreadPriority.h"
#include "tests/support/Wait.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using tarnwick::platform::DispatchQueue;
using tarnwick::platform::QueuePriority;
using tarnwick::platform::SerialQueue;
using tarnwick::test::waitUntil;

TEST(Dispatch, MainQueueRunsLaterOnTheMainThreadInOrder)
{
    std::vector<int> order;
    bool ranInline = true;
    DispatchQueue::main().async([&] {
        EXPECT_TRUE(DispatchQueue::main().isCurrent());
        EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
        order.push_back(1);
    });
    // Read before the main thread has gone back to its queue: an item run inside async() would
    // already have put 1 in the list.
    ranInline = !order.empty();
    std::thread([&] { DispatchQueue::main().async([&] { order.push_back(2); }); }).join();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_FALSE(ranInline);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Dispatch, SerialQueueRunsOneAtATimeInSubmissionOrder)
{
    SerialQueue queue(QStringLiteral("test.serial"));
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // fetch_add() gives the count before the addition, so anything but 0 means another
            // item is still between here and the fetch_sub() below.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            EXPECT_TRUE(queue.isCurrent());
            EXPECT_EQ(DispatchQueue::current(), &queue);
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(Dispatch, SyncRunsInlineWhenAlreadyOnTheQueue)
{
    SerialQueue queue(QStringLiteral("test.reentrant"));
    bool innerRan = false;
    // The inner call is made on the queue's own thread; if it were queued, it would wait for the
    // outer item, which is waiting for it.
    queue.sync([&] { queue.sync([&] { innerRan = true; }); });
    EXPECT_TRUE(innerRan);

    bool mainRan = false;
    DispatchQueue::main().sync([&] { mainRan = true; });
    EXPECT_TRUE(mainRan);
}

TEST(Dispatch, SyncFromAWorkerOntoTheMainQueueWaitsForTheMainThread)
{
    SerialQueue queue(QStringLiteral("test.to-main"));
    std::atomic<bool> sawMain{false};
    std::atomic<bool> finished{false};
    queue.async([&] {
        DispatchQueue::main().sync([&] { sawMain = QThread::currentThread() == qApp->thread(); });
        finished = true;
    });
    // The worker's sync() needs the main thread to run its closure, so this wait has to keep
    // serving the main queue; blocking here would hold up both.
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }));
    EXPECT_TRUE(sawMain);
}

TEST(Dispatch, GlobalQueuesRunWorkConcurrently)
{
    for (QueuePriority priority : {QueuePriority::Background, QueuePriority::Low,
                                   QueuePriority::Default, QueuePriority::High}) {
        DispatchQueue &queue = DispatchQueue::global(priority);
        EXPECT_EQ(&queue, &DispatchQueue::global(priority));
        // Two items that each wait for the other finish only if they run side by side.
        std::atomic<int> arrived{0};
        std::atomic<int> done{0};
        for (int i = 0; i < 2; ++i) {
            queue.async([&] {
                arrived.fetch_add(1);
                QDeadlineTimer deadline(5s);
                while (arrived.load() < 2 && !deadline.hasExpired())
                    std::this_thread::yield();
                done.fetch_add(1);
            });
        }
        ASSERT_TRUE(waitUntil([&] { return done.load() == 2; }));
        EXPECT_EQ(arrived.load(), 2) << queue.label().toStdString();
    }
}

TEST(Dispatch, DelayedWorkRunsAfterItsDelayInDueOrder)
{
    SerialQueue queue(QStringLiteral("test.after"));
    std::mutex mutex;
    std::vector<int> order;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long long> firstAfterMs{0};
    // Submitted first but due last: going by submission would give {2, 1}, going by due time gives
    // {1, 2}.
    queue.after(120ms, [&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    queue.after(60ms, [&] {
        firstAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        std::lock_guard lock(mutex);
        order.push_back(1);
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 2;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(firstAfterMs.load(), 60);

    bool mainRan = false;
    tarnwick::platform::delay(0.05, [&] {
        EXPECT_TRUE(DispatchQueue::main().isCurrent());
        mainRan = true;
    });
    EXPECT_FALSE(mainRan);
    EXPECT_TRUE(waitUntil([&] { return mainRan; }));
}

TEST(Dispatch, DelayedWorkOfADestroyedQueueIsDropped)
{
    std::atomic<bool> ran{false};
    {
        SerialQueue queue(QStringLiteral("test.gone"));
        queue.after(50ms, [&] { ran = true; });
    }
    // Sleeps well past the 50 ms due time, so that an item that outlived its queue would have
    // shown itself.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(ran);
}

TEST(Dispatch, DestroyingASerialQueueFinishesItsQueuedWork)
{
    std::atomic<int> count{0};
    {
        SerialQueue queue(QStringLiteral("test.drain"));
        for (int i = 0; i < 50; ++i)
            queue.async([&] {
                std::this_thread::sleep_for(100us);
                count.fetch_add(1);
            });
    }
    // Read straight after the destructor with no wait: it must have stayed until the last of the
    // 50 items, at least 5 ms of sleeping in all, was done.
    EXPECT_EQ(count.load(), 50);
}

TEST(Dispatch, GuardedWorkIsSkippedOnceItsGuardIsGone)
{
    auto *alive = new QObject;
    auto *gone = new QObject;
    bool aliveRan = false, goneRan = false;
    DispatchQueue::main().async(alive, [&] { aliveRan = true; });
    DispatchQueue::main().async(gone, [&] { goneRan = true; });
    // Both items are still waiting, as the main thread has not returned to its queue, so the guard
    // goes before its item can run.
    delete gone;
    ASSERT_TRUE(waitUntil([&] { return aliveRan; }));
    // The guarded item was queued after the one just seen; this gives it a further chance to run
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(goneRan);
    delete alive;
}

TEST(Dispatch, DispatchOnceRunsOnceUnderConcurrentFirstCalls)
{
    std::once_flag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { tarnwick::platform::dispatchOnce(flag, [&] { ++runs; }); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 1);
}

namespace {

int niceOfThisThread()
{
    errno = 0;
    // On Linux nice values belong to threads, and PRIO_PROCESS accepts a thread id; the process id
    // would give the main thread's value instead.
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

QString nameOfThisThread()
{
    // Linux thread names hold 15 characters and a terminating null, so a longer label shows up
    // cut, as in global.backgrou below, while test.store fits whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromUtf8(name);
}

} // namespace

TEST(Dispatch, BackgroundQueuesGiveWayWithoutPassingItOnToTheThreadsTheyStart)
{
    // Measured, not taken as 0, because the test program may itself have been started with another
    // nice value.
    const int base = niceOfThisThread();
    struct Seen {
        int nice = 0;
        QString name;
    };
    const auto seenOn = [](const DispatchQueue &queue) {
        Seen seen;
        queue.sync([&] { seen = {niceOfThisThread(), nameOfThisThread()}; });
        return seen;
    };

    const Seen background = seenOn(DispatchQueue::global(QueuePriority::Background));
    EXPECT_GT(background.nice, base);
    EXPECT_EQ(background.name, QStringLiteral("global.backgrou"));
    // The low queue parses a sync's mail: it must not run ahead of the store it feeds.
    EXPECT_GT(seenOn(DispatchQueue::global(QueuePriority::Low)).nice, base);
    EXPECT_EQ(seenOn(DispatchQueue::global(QueuePriority::Default)).nice, base);
    EXPECT_EQ(seenOn(DispatchQueue::global(QueuePriority::High)).nice, base);
    SerialQueue store(QStringLiteral("test.store"), QueuePriority::Background);
    EXPECT_GT(seenOn(store).nice, base);
    EXPECT_EQ(seenOn(store).name, QStringLiteral("test.store"));

    // Made by background work: a queue, and a thread of its own.
    std::unique_ptr<SerialQueue> madeThere;
    Seen started;
    store.sync([&] {
        // On Linux a new thread inherits the nice value of its creator, here the raised one of
        // store's thread, so a thread started plainly from here would not be at base.
        madeThere = std::make_unique<SerialQueue>(QStringLiteral("test.made"));
        tarnwick::platform::startThread([&] { started.nice = niceOfThisThread(); }).join();
    });
    EXPECT_EQ(seenOn(*madeThere).nice, base);
    EXPECT_EQ(started.nice, base);
}
