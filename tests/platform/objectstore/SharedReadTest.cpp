// Reads share the chain: a read of one thread never waits for a read of another, whichever
// contexts of the chain they start from, while a change to a layer still waits for every
// read of it and is then seen whole.
#include "ContextPrivate.h"
#include "TestModel.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

qint64 messagesIn(ManagedObjectContext &context)
{
    auto n = context.count(FetchRequest(QStringLiteral("Message")));
    return n ? n.value() : -1;
}

ObjectID insertMessage(ManagedObjectContext &context, int uid)
{
    ManagedObject *m = context.insertObject(QStringLiteral("Message"));
    m->setValue(QStringLiteral("uid"), uid);
    m->setValue(QStringLiteral("subject"), QStringLiteral("message %1").arg(uid));
    return m->objectID();
}

// Holds a read of the queued context's whole chain (queued, main, root and the file) on a
// thread of its own until released, or for 10 s at most so that a wait shows as a failure.
class HeldRead {
public:
    explicit HeldRead(Stack &s)
        : m_thread([this, &s] {
            ReadScope scope(s.queued->d());
            m_held = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_release.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_releasedByDeadline = !m_release.load();
        })
    {
        tarnwick::test::waitUntil([this] { return m_held.load(); });
    }
    ~HeldRead() { release(); }
    // Whether the hold ended because it was released, not at its deadline.
    bool release()
    {
        m_release = true;
        if (m_thread.joinable())
            m_thread.join();
        return !m_releasedByDeadline;
    }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    bool m_releasedByDeadline = false;
    std::thread m_thread;
};

Stack stackWithMessagesInFile(const QString &path)
{
    Stack s = Stack::open(path, 2, ConcurrencyType::PrivateQueue);
    s.main->performAndWait([&] {
        for (int uid = 1; uid <= 3; ++uid)
            insertMessage(*s.main, uid);
    });
    EXPECT_FALSE(s.writeMainToFile());
    return s;
}

} // namespace

TEST(ObjectStoreSharedReads, ReadsOfOtherThreadsGoOnWhileOneHoldsTheChain)
{
    struct Reader {
        const char *name;
        std::function<qint64(Stack &)> read;
    };
    const Reader readers[] = {
        {"a sibling's fetch",
         [](Stack &s) {
             auto sibling = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main,
                                                              QStringLiteral("sibling"));
             qint64 n = -1;
             sibling->performAndWait([&] { n = messagesIn(*sibling); });
             return n;
         }},
        {"the parent's own fetch",
         [](Stack &s) {
             qint64 n = -1;
             s.main->performAndWait([&] { n = messagesIn(*s.main); });
             return n;
         }},
        {"the root's record",
         [](Stack &s) {
             qint64 n = -1;
             s.writer->performAndWait([&] {
                 auto all = s.writer->fetch(FetchRequest(QStringLiteral("Message")));
                 n = all ? all.value().size() : -1;
                 if (n > 0 && all.value().first()->value(QStringLiteral("subject")).isNull())
                     n = -2;
             });
             return n;
         }},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        QTemporaryDir dir;
        Stack s = stackWithMessagesInFile(dir.filePath(QStringLiteral("shared.sqlite")));
        HeldRead held(s);
        std::atomic<qint64> got{-1};
        std::thread other([&] { got = reader.read(s); });
        const bool answeredWhileHeld =
            tarnwick::test::waitUntil([&] { return got.load() != -1; }, std::chrono::seconds(5));
        EXPECT_TRUE(held.release());
        other.join();
        EXPECT_TRUE(answeredWhileHeld) << "the read waited for the other thread's";
        EXPECT_EQ(got.load(), 3);
    }
}

// A child's save into the main context changes the main context's layer: it waits until the
// read is done, and the read, looking twice, sees the same view both times.
TEST(ObjectStoreSharedReads, AChangeWaitsForTheReadsOfItsLayerAndLandsWhole)
{
    QTemporaryDir dir;
    Stack s = stackWithMessagesInFile(dir.filePath(QStringLiteral("shared.sqlite")));
    auto sibling = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main,
                                                     QStringLiteral("sibling"));
    sibling->performAndWait([&] {
        for (int uid = 10; uid < 20; ++uid)
            insertMessage(*sibling, uid);
    });

    std::atomic<bool> holding{false}, release{false}, savedWhileHeld{false}, saved{false};
    qint64 before = -1, after = -1;
    s.queued->perform([&] {
        ReadScope scope(s.queued->d());
        before = messagesIn(*s.queued);
        holding = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        savedWhileHeld = saved.load();
        after = messagesIn(*s.queued);
    });
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return holding.load(); }));
    std::thread saver([&] {
        sibling->performAndWait([&] { EXPECT_FALSE(sibling->save()); });
        saved = true;
    });
    EXPECT_FALSE(
        tarnwick::test::waitUntil([&] { return saved.load(); }, std::chrono::milliseconds(200)));
    release = true;
    saver.join();
    s.queued->performAndWait([] {});
    EXPECT_FALSE(savedWhileHeld.load());
    EXPECT_EQ(before, 3);
    EXPECT_EQ(after, 3);
    qint64 now = -1;
    s.queued->performAndWait([&] { now = messagesIn(*s.queued); });
    EXPECT_EQ(now, 13);
}

// The lock's own turns: a thread that already reads reads again without waiting, even behind
// a waiting write (which would otherwise wait for it: neither would move); and a write that
// has waited past its lead holds new readers back, so a stream of reads cannot starve it.
TEST(ObjectStoreSharedReads, ANestedReadNeverWaitsAndAWaitingWriteGetsItsTurn)
{
    LayerLock lock;
    std::atomic<int> readersIn{0};
    std::atomic<bool> stop{false}, written{false};
    // Two readers whose holds overlap without end: the lock always has a reader in it.
    const auto overlapping = [&](int offset) {
        return std::thread([&, offset] {
            std::this_thread::sleep_for(std::chrono::milliseconds(offset));
            while (!stop.load()) {
                std::shared_lock read(lock);
                ++readersIn;
                {
                    // Nested, while the writer may be waiting.
                    std::shared_lock again(lock);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
                --readersIn;
            }
        });
    };
    std::thread first = overlapping(0);
    std::thread second = overlapping(2);
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return readersIn.load() > 0; }));
    std::thread writer([&] {
        std::lock_guard write(lock);
        EXPECT_EQ(readersIn.load(), 0);
        written = true;
    });
    const bool writeHadItsTurn =
        tarnwick::test::waitUntil([&] { return written.load(); }, std::chrono::seconds(5));
    stop = true;
    first.join();
    second.join();
    writer.join();
    EXPECT_TRUE(writeHadItsTurn);

    // A write may read what it changes.
    std::lock_guard write(lock);
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}
