/*
 * Checks how Once and Operation deliver a completion: the first answer claims it, it runs later on
 * the queue named by ReplyTo, and it is dropped if its receiver has gone. A test answers from
 * threads or directly, then turns the main loop or flushes the reply queue so that a second
 * delivery would be counted too.
 */
#include "platform/Operation.h"

#include "tests/support/Wait.h"

#include <QObject>

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using tarnwick::Error;
using tarnwick::platform::DispatchQueue;
using tarnwick::platform::Once;
using tarnwick::platform::Operation;
using tarnwick::platform::ReplyTo;
using tarnwick::platform::SerialQueue;
using tarnwick::test::waitUntil;

namespace {

// Lets everything queued on the main thread so far run.
void drainMain()
{
    bool drained = false;
    DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained; }));
}

} // namespace

// Racing answers from several threads and a cancel: one completion, on the named queue,
// never inside a call.
TEST(Operation, TheFirstAnswerWinsAndArrivesLaterOnTheNamedQueue)
{
    SerialQueue replies(QStringLiteral("test.replies"));
    std::atomic<int> calls{0};
    std::atomic<bool> onReplies{false};
    std::atomic<int> answered{-1};
    Once<int> done(ReplyTo(replies), [&](int which) {
        ++calls;
        onReplies = replies.isCurrent();
        answered = which;
    });
    std::thread racers[4];
    for (int i = 0; i < 4; ++i)
        racers[i] = std::thread([done, i] { done(i); });
    for (std::thread &racer : racers)
        racer.join();
    // The racers have joined, so one of 0 to 3 already holds the completion and this late answer
    // is turned away.
    EXPECT_FALSE(done(99));
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    // An empty sync waits for what was queued before it, so a second delivery would have raised
    // calls by now.
    replies.sync([] {});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onReplies.load());
    EXPECT_GE(answered.load(), 0);
    EXPECT_LT(answered.load(), 4);
}

TEST(Operation, ACompletionOfAGoneCallerOrQueueIsDropped)
{
    int calls = 0;
    auto guard = std::make_unique<QObject>();
    Once<> guarded(ReplyTo::main(guard.get()), [&] { ++calls; });
    // The answer is accepted while the guard lives; delivery is still pending when guard.reset()
    // runs, and is then dropped.
    EXPECT_TRUE(guarded());
    EXPECT_EQ(calls, 0) << "ran inside the call";
    guard.reset();
    drainMain();
    EXPECT_EQ(calls, 0);

    std::optional<ReplyTo> toGone;
    {
        SerialQueue gone(QStringLiteral("test.gone"));
        toGone.emplace(gone);
    }
    Once<> late(*toGone, [&] { ++calls; });
    // Claiming still succeeds without a queue; only the delivery is lost.
    EXPECT_TRUE(late());
    drainMain();
    EXPECT_EQ(calls, 0);
}

TEST(Operation, CancelCompletesOnceWithTheOwnersErrorAndStopsTheWork)
{
    const Error stopped{QStringLiteral("test"), 7, QStringLiteral("stopped")};
    auto operation = std::make_shared<Operation>(ReplyTo::main(), stopped);
    std::optional<Error> delivered;
    int deliveries = 0;
    std::atomic<bool> hooked{false};
    // The operation stores this handler, so a shared pointer in it would keep the operation alive
    // for ever.
    operation->setFailure([&, weak = std::weak_ptr<Operation>(operation)](Error error) {
        if (const auto op = weak.lock())
            op->post([&, error] {
                ++deliveries;
                delivered = error;
            });
    });
    operation->setCancelHook([&] { hooked = true; });
    std::thread([operation] { operation->cancel(); }).join();
    EXPECT_TRUE(hooked.load());
    EXPECT_TRUE(operation->isCancelled());
    // The work's own late answer finds the completion claimed.
    EXPECT_FALSE(operation->claim());
    // Code 8 arrives after cancel() has claimed the completion with code 7 and must not be
    // delivered.
    operation->fail(Error{QStringLiteral("test"), 8, QStringLiteral("late")});
    ASSERT_TRUE(waitUntil([&] { return deliveries > 0; }));
    drainMain();
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(delivered, stopped);
}
