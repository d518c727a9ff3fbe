/*
 * Runs MxLookup against name servers of the test's own, through the system resolver. A restart
 * before main() preloads the wrapper, then SetUp() starts dnsmasq, points the resolver at it and
 * waits for a first answer, in that order. The tests cover the blocking lookup() and the
 * asynchronous start(), which hands its result to a queue, including time-outs, late answers and a
 * guard that is gone.
 */
#include "platform/MxLookup.h"

#include "tests/platform/LocalDns.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

// Set during static initialisation, before main(). A successful restart replaces the process and
// does not return, so false means that it failed.
const bool underWrapper = test::reexecUnderResolvWrapper();

// Answers from a dnsmasq of the test's own, reached through the system resolver.
class MxLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(underWrapper);
        ASSERT_TRUE(m_dir.isValid());
        if (geteuid() != 0)
            GTEST_SKIP() << "The resolver's name server port 53 needs root";
        const QString address = test::privateLoopbackAddress(1);
        // The backup exchanger (preference 20) comes first in the answer.
        ASSERT_TRUE(m_dns.start({QStringLiteral("example.test,primary.example.test,10"),
                                 QStringLiteral("example.test,backup.example.test,20"),
                                 QStringLiteral("ready.test,mx.ready.test,10")},
                                address));
        ASSERT_TRUE(test::useNameServer(m_dir, address));
        // A started process need not be listening yet, so a name of its own is looked up until it
        // is answered.
        ASSERT_TRUE(test::waitUntil([] {
            return MxLookup::lookup(QStringLiteral("ready.test")).has_value();
        })) << m_dns.output().toStdString();
    }

    QTemporaryDir m_dir;
    test::LocalDns m_dns;
};

TEST_F(MxLookupTest, ListsExchangersInAnswerOrder)
{
    MxLookup::Hosts hosts = MxLookup::lookup(QStringLiteral("example.test"));
    ASSERT_TRUE(hosts.has_value());
    // The answer's order is kept: sorting by preference would put the primary, with 10, before the
    // backup, with 20.
    EXPECT_EQ(*hosts, (QStringList{QStringLiteral("backup.example.test"),
                                   QStringLiteral("primary.example.test")}));
}

TEST_F(MxLookupTest, GivesNoneWithoutExchangers)
{
    EXPECT_EQ(MxLookup::lookup(QStringLiteral("nothing-here.test")), std::nullopt);
    EXPECT_EQ(MxLookup::lookup(QString()), std::nullopt);
}

TEST_F(MxLookupTest, AnswersOnTheReplyQueueWithoutBlockingIt)
{
    // The outer optional tells whether the callback has run, the inner one whether the lookup
    // found any exchangers.
    std::optional<MxLookup::Hosts> answer;
    MxLookup::start(QStringLiteral("example.test"), std::chrono::seconds(5), DispatchQueue::main(),
                    nullptr, [&](MxLookup::Hosts hosts) {
                        EXPECT_TRUE(DispatchQueue::main().isCurrent());
                        answer = hosts;
                    });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(answer->value().value(0), QStringLiteral("backup.example.test"));
}

// A name server that never answers: the asynchronous lookup gives none at its time-out while
// the main thread goes on, and the blocking one gives up on its own.
TEST_F(MxLookupTest, ASilentNameServerGivesNone)
{
    // Index 2 keeps it apart from the fixture's server: with process id 4660 the last byte is 162
    // instead of 161.
    const QString address = test::privateLoopbackAddress(2);
    test::SilentDns silent(address);
    // An unbound port could be refused at once, which would fail the lookup without testing the
    // time-out.
    ASSERT_TRUE(silent.isBound());
    ASSERT_TRUE(test::useNameServer(m_dir, address));

    int calls = 0;
    // Starts with a value, so that the std::nullopt expected below must come from the callback.
    MxLookup::Hosts answer = QStringList{QStringLiteral("not called")};
    bool mainQueueRan = false;
    MxLookup::start(QStringLiteral("example.test"), std::chrono::milliseconds(300),
                    DispatchQueue::main(), nullptr, [&](MxLookup::Hosts hosts) {
                        ++calls;
                        answer = hosts;
                    });
    DispatchQueue::main().async([&] { mainQueueRan = true; });
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(mainQueueRan);
    EXPECT_EQ(answer, std::nullopt);

    EXPECT_EQ(MxLookup::lookup(QStringLiteral("example.test"), std::chrono::seconds(1)),
              std::nullopt);
    EXPECT_EQ(calls, 1);
}

// A resolver that does not answer until released: the time-out answers none while the main
// thread keeps running, and the late answer is dropped.
TEST_F(MxLookupTest, ASilentResolverTimesOutOnce)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic_bool resolverFinished{false};
    // Passed to start() in place of the system resolver. It has to run off the main thread, which
    // is the one that later releases it.
    auto resolver = [&](const QString &) -> MxLookup::Hosts {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        resolverFinished = true;
        return QStringList{QStringLiteral("late.example.test")};
    };
    int calls = 0;
    MxLookup::Hosts answer = QStringList{QStringLiteral("not called")};
    bool mainQueueRan = false;
    MxLookup::start(
        QStringLiteral("example.test"), std::chrono::milliseconds(200), DispatchQueue::main(),
        nullptr,
        [&](MxLookup::Hosts hosts) {
            ++calls;
            answer = hosts;
        },
        resolver);
    DispatchQueue::main().async([&] { mainQueueRan = true; });
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(mainQueueRan);
    EXPECT_EQ(answer, std::nullopt);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(test::waitUntil([&] { return resolverFinished.load(); }));
    // Whatever the late answer posts has run once the queue is drained.
    bool drained = false;
    DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(test::waitUntil([&] { return drained; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(MxLookupTest, AGoneGuardDropsTheAnswer)
{
    bool called = false;
    auto *guard = new QObject;
    MxLookup::start(QStringLiteral("example.test"), std::chrono::milliseconds(300),
                    DispatchQueue::main(), guard, [&](MxLookup::Hosts) { called = true; });
    // Deleted on the main thread, before that thread has had a chance to run an answer from its
    // queue.
    delete guard;
    bool later = false;
    // Waits twice the lookup's 300 ms, so that both an answer and the time-out have had time to
    // arrive.
    DispatchQueue::main().after(std::chrono::milliseconds(600), [&] { later = true; });
    ASSERT_TRUE(test::waitUntil([&] { return later; }));
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tarnwick::platform
