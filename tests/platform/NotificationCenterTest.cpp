/*
 * Checks who gets a posted notice, on which thread and in what order, and that removing an
 * observer or destroying the centre stops delivery. An observer without a queue is called inside
 * post(); one with a queue gets its notice later as work on that queue. Tests of the queued kind
 * therefore drain the queue with an empty sync(), or wait for main-queue deliveries with
 * waitUntil(), before they look at results. Where deliveries must still be waiting when something
 * is removed, a Gate holds the queue: block, post, remove, open, drain.
 */
#include "platform/NotificationCenter.h"

#include "platform/Dispatch.h"
#include "tests/support/Wait.h"

#include <QThread>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using tarnwick::platform::DispatchQueue;
using tarnwick::platform::Notice;
using tarnwick::platform::NotificationCenter;
using tarnwick::platform::ObserverToken;
using tarnwick::platform::SerialQueue;
using tarnwick::test::waitUntil;

namespace {

// Holds a serial queue's thread until opened, so that deliveries pile up behind it.
class Gate {
public:
    // Returns at once; it is the queue's own thread that waits. The queued item uses this object,
    // so the gate has to be opened and the queue drained before the gate goes away. Nothing closes
    // it again, so each gate serves once.
    void block(DispatchQueue &queue)
    {
        queue.async([this] {
            std::unique_lock lock(m_mutex);
            // The condition covers a gate opened before the item starts, as well as spurious
            // wake-ups.
            m_opened.wait(lock, [this] { return m_open; });
        });
    }
    void open()
    {
        {
            // Changed under the mutex, so that the waiter cannot miss it between testing m_open
            // and going to sleep.
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

} // namespace

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrder)
{
    NotificationCenter center;
    int senderA = 0, senderB = 0;
    std::vector<QString> calls;
    center.addObserver(QStringLiteral("Changed"), nullptr, nullptr,
                       [&](const Notice &n) { calls.push_back(QStringLiteral("any-sender")); });
    center.addObserver(QStringLiteral("Changed"), &senderA, nullptr,
                       [&](const Notice &n) { calls.push_back(QStringLiteral("from-a")); });
    // An empty name takes every notice, and a null sender accepts any sender.
    center.addObserver(QString(), nullptr, nullptr,
                       [&](const Notice &n) { calls.push_back(QStringLiteral("all:") + n.name); });
    center.addObserver(QStringLiteral("Other"), nullptr, nullptr,
                       [&](const Notice &n) { calls.push_back(QStringLiteral("other")); });

    center.post(QStringLiteral("Changed"), &senderA);
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("any-sender"), QStringLiteral("from-a"),
                                           QStringLiteral("all:Changed")}));
    calls.clear();
    center.post(QStringLiteral("Changed"), &senderB);
    EXPECT_EQ(calls,
              (std::vector<QString>{QStringLiteral("any-sender"), QStringLiteral("all:Changed")}));
    calls.clear();
    center.post(QStringLiteral("Unobserved"));
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("all:Unobserved")}));
}

TEST(NotificationCenter, ObserversWithoutAQueueRunOnThePostingThreadBeforePostReturns)
{
    NotificationCenter center;
    int sender = 0;
    QThread *ranOn = nullptr;
    Notice received;
    center.addObserver(QStringLiteral("Tick"), nullptr, nullptr, [&](const Notice &n) {
        ranOn = QThread::currentThread();
        received = n;
    });
    QThread *poster = nullptr;
    std::thread([&] {
        poster = QThread::currentThread();
        center.post(QStringLiteral("Tick"), &sender, {{QStringLiteral("count"), 3}});
        // Tested on the posting thread right after post(), when an observer handed to another
        // thread or run later could still be missing.
        EXPECT_EQ(ranOn, poster);
    }).join();
    EXPECT_EQ(ranOn, poster);
    EXPECT_EQ(received.name, QStringLiteral("Tick"));
    EXPECT_EQ(received.sender, &sender);
    EXPECT_EQ(received.userInfo.value(QStringLiteral("count")).toInt(), 3);
}

TEST(NotificationCenter, QueuedObserversRunLaterOnTheirQueueInPostOrder)
{
    NotificationCenter center;
    SerialQueue queue(QStringLiteral("test.notices"));
    std::mutex mutex;
    std::vector<int> serialOrder;
    std::vector<int> mainOrder;
    bool wrongQueue = false;
    center.addObserver(QStringLiteral("N"), nullptr, &queue, [&](const Notice &n) {
        std::lock_guard lock(mutex);
        wrongQueue |= !queue.isCurrent();
        serialOrder.push_back(n.userInfo.value(QStringLiteral("i")).toInt());
    });
    center.addObserver(QStringLiteral("N"), nullptr, &DispatchQueue::main(), [&](const Notice &n) {
        wrongQueue |= !DispatchQueue::main().isCurrent();
        mainOrder.push_back(n.userInfo.value(QStringLiteral("i")).toInt());
    });

    for (int i = 0; i < 20; ++i)
        center.post(QStringLiteral("N"), nullptr, {{QStringLiteral("i"), i}});
    // The test is itself on the main thread, so even an observer whose queue is the current one
    // must not be called directly.
    EXPECT_TRUE(mainOrder.empty()) << "delivered inside post()";
    queue.sync([] {});
    ASSERT_TRUE(waitUntil([&] { return mainOrder.size() == 20; }));

    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    std::lock_guard lock(mutex);
    EXPECT_EQ(serialOrder, expected);
    EXPECT_EQ(mainOrder, expected);
    EXPECT_FALSE(wrongQueue);
}

TEST(NotificationCenter, ObserversMayRemoveAndPostDuringDelivery)
{
    NotificationCenter center;
    ObserverToken second;
    int firstCalls = 0, secondCalls = 0, selfCalls = 0, nestedCalls = 0;
    ObserverToken self;
    center.addObserver(QStringLiteral("N"), nullptr, nullptr, [&](const Notice &) {
        ++firstCalls;
        // This runs before the second observer is reached, so the removal must count for the
        // notice in progress too. On the second post the token is already removed and the call
        // does nothing.
        center.removeObserver(second);
        // Posts from inside a delivery, so the centre may not hold a non-recursive lock while it
        // calls observers.
        center.post(QStringLiteral("Nested"));
    });
    second = center.addObserver(QStringLiteral("N"), nullptr, nullptr,
                                [&](const Notice &) { ++secondCalls; });
    self = center.addObserver(QStringLiteral("N"), nullptr, nullptr, [&](const Notice &) {
        ++selfCalls;
        // Removes the handler that is running, which has to stay alive until it returns.
        center.removeObserver(self);
    });
    center.addObserver(QStringLiteral("Nested"), nullptr, nullptr,
                       [&](const Notice &) { ++nestedCalls; });

    center.post(QStringLiteral("N"));
    center.post(QStringLiteral("N"));
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(secondCalls, 0) << "removed by an earlier observer of the same notice";
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(nestedCalls, 2);
}

TEST(NotificationCenter, RemovalCancelsDeliveriesStillWaitingOnTheQueue)
{
    NotificationCenter center;
    SerialQueue queue(QStringLiteral("test.cancel"));
    std::atomic<int> calls{0};
    ObserverToken token = center.addObserver(QStringLiteral("N"), nullptr, &queue,
                                             [&](const Notice &) { calls.fetch_add(1); });
    Gate gate;
    // The gate goes in before the posts, so that both deliveries are still waiting when the token
    // is removed.
    gate.block(queue);
    center.post(QStringLiteral("N"));
    center.post(QStringLiteral("N"));
    center.removeObserver(token);
    gate.open();
    // Has to follow open(): with the gate closed this call would wait for ever.
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 0);
}

TEST(NotificationCenter, RemovalFromAnotherThreadStopsDeliveriesWhilePostingGoesOn)
{
    NotificationCenter center;
    SerialQueue queue(QStringLiteral("test.race"));
    std::atomic<int> queuedCalls{0};
    std::atomic<int> directCalls{0};
    ObserverToken queued = center.addObserver(QStringLiteral("N"), nullptr, &queue,
                                              [&](const Notice &) { queuedCalls.fetch_add(1); });
    ObserverToken direct = center.addObserver(QStringLiteral("N"), nullptr, nullptr,
                                              [&](const Notice &) { directCalls.fetch_add(1); });
    constexpr int kPosters = 4;
    std::atomic<bool> stop{false};
    // Completed posts per thread: once each has finished a post begun after the removal,
    // no post that began before it can still be inside an observer.
    std::atomic<int> rounds[kPosters] = {};
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) {
        posters.emplace_back([&, i] {
            while (!stop.load()) {
                center.post(QStringLiteral("N"));
                rounds[i].fetch_add(1);
            }
        });
    }
    // Makes sure that both kinds of delivery are in full swing when the removal comes.
    ASSERT_TRUE(waitUntil([&] { return queuedCalls.load() > 100 && directCalls.load() > 100; }));

    std::thread([&] {
        center.removeObserver(queued);
        center.removeObserver(direct);
    }).join();
    int roundsAtRemoval[kPosters];
    for (int i = 0; i < kPosters; ++i)
        roundsAtRemoval[i] = rounds[i].load();
    // Two more rounds, because the first to finish may have begun before the removal. With 57 at
    // the snapshot, the 58th post may have been under way, while the 59th began after it.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < kPosters; ++i) {
            if (rounds[i].load() < roundsAtRemoval[i] + 2)
                return false;
        }
        return true;
    }));
    // Runs deliveries that were queued before the removal took hold, so that the counts read next
    // are final.
    queue.sync([] {});
    const int queuedAfterRemoval = queuedCalls.load();
    const int directAfterRemoval = directCalls.load();

    // Goes on posting up to 200 rounds past the snapshot, to give a removed observer ample chance
    // to be called wrongly.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < kPosters; ++i) {
            if (rounds[i].load() < roundsAtRemoval[i] + 200)
                return false;
        }
        return true;
    }));
    stop = true;
    // Posting ends before the last drain, so nothing can be queued behind it.
    for (std::thread &t : posters)
        t.join();
    queue.sync([] {});
    EXPECT_EQ(queuedCalls.load(), queuedAfterRemoval);
    EXPECT_EQ(directCalls.load(), directAfterRemoval);
}

TEST(NotificationCenter, TokensAreDistinctAndRemovalReleasesTheHandler)
{
    NotificationCenter first, second;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    ObserverToken a = first.addObserver(QStringLiteral("N"), nullptr, nullptr,
                                        [captured](const Notice &) { ++*captured; });
    // From here the handler holds the sole strong reference, so watch shows whether the handler
    // still exists.
    captured.reset();
    ObserverToken b =
        second.addObserver(QStringLiteral("N"), nullptr, nullptr, [](const Notice &) {});
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(ObserverToken().isValid());
    EXPECT_FALSE(first.addObserver(QStringLiteral("N"), nullptr, nullptr, {}).isValid());

    second.removeObserver(a); // belongs to the other centre: ignored
    first.post(QStringLiteral("N"));
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(*watch.lock(), 1);

    first.removeObserver(a);
    // A second removal and an invalid token are both ignored.
    first.removeObserver(a);
    first.removeObserver(ObserverToken());
    EXPECT_TRUE(watch.expired());
}

TEST(NotificationCenter, DestroyedCentreLeavesQueuedDeliveriesHarmless)
{
    SerialQueue queue(QStringLiteral("test.gone"));
    std::atomic<int> calls{0};
    Gate gate;
    gate.block(queue);
    {
        // The centre is destroyed while its delivery still waits behind the gate; the queue and
        // calls outlive it.
        NotificationCenter center;
        center.addObserver(QStringLiteral("N"), nullptr, &queue,
                           [&](const Notice &) { calls.fetch_add(1); });
        center.post(QStringLiteral("N"));
    }
    gate.open();
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 0);
}

TEST(NotificationCenter, DefaultCentreIsOneInstance)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
