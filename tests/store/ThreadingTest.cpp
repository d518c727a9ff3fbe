#include "SavingFixture.h"

namespace tarnwick {
namespace {

using maillib::MessageHeader;

QDateTime day(int d)
{
    return QDateTime(QDate(2026, 3, d), QTime(12, 0), Qt::UTC);
}

class ThreadingTest : public test::SavingTest {
protected:
    Thread *threadOf(const QString &messageId, const QString &folder = QStringLiteral("INBOX"))
    {
        Message *m = messageWithId(messageId, folder);
        return m ? m->thread() : nullptr;
    }
    qint64 threadCount()
    {
        auto counted = queued->count(platform::FetchRequest(Thread::entityName()));
        return counted ? counted.value() : -1;
    }
};

TEST_F(ThreadingTest, AReplyThatArrivesBeforeItsParentEndsInTheRootThread)
{
    saveHeaders({test::header(1, "A", day(1))});
    MessageHeader c = test::header(3, "C", day(3));
    c.inReplyTo = {QStringLiteral("B")};
    saveHeaders({c});
    onQueued([&] {
        ASSERT_TRUE(threadOf("C"));
        EXPECT_EQ(threadOf("C")->threadId(), QStringLiteral("B"));
    });

    MessageHeader b = test::header(2, "B", day(2));
    b.references = {QStringLiteral("A")};
    b.inReplyTo = {QStringLiteral("other")};
    saveHeaders({b});
    onQueued([&] {
        Thread *a = threadOf("A");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->threadId(), QStringLiteral("A"));
        EXPECT_EQ(threadOf("B"), a);
        EXPECT_EQ(threadOf("C"), a);
        EXPECT_EQ(a->messages().size(), 3);
        ASSERT_TRUE(a->primaryMessage());
        EXPECT_EQ(a->primaryMessage()->messageId(), QStringLiteral("C"));
        EXPECT_EQ(a->primaryMessage()->primaryThread(), a);

        // The thread named B stays, empty and without a primary message.
        Thread *empty = RecordLookup::first<Thread>("threadId", QStringLiteral("B"), queued);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->messages().isEmpty());
        EXPECT_FALSE(empty->primaryMessage());
    });
}

TEST_F(ThreadingTest, ARootArrivingAfterItsReplyJoinsTheReplysThread)
{
    MessageHeader reply = test::header(2, "reply", day(2));
    reply.references = {QStringLiteral("root"), QStringLiteral("mid")};
    saveHeaders({reply});
    saveHeaders({test::header(1, "root", day(1))});
    onQueued([&] {
        ASSERT_TRUE(threadOf("root"));
        EXPECT_EQ(threadOf("root"), threadOf("reply"));
        EXPECT_EQ(threadOf("root")->threadId(), QStringLiteral("root"));
        EXPECT_EQ(threadCount(), 1);
    });
}

TEST_F(ThreadingTest, ThePrimaryMessageIsTheNewestReceivedOne)
{
    // One batch, saved highest UID first; then an older message from the pass over old mail.
    MessageHeader newer = test::header(20, "newer", day(5));
    MessageHeader older = test::header(10, "older", day(3));
    older.references = newer.references = {QStringLiteral("root")};
    saveHeaders({older, newer});
    MessageHeader oldest = test::header(5, "oldest", day(2));
    oldest.references = {QStringLiteral("root")};
    QString markerBefore;
    onQueued([&] {
        threadOf("newer")->setPreviewString(QStringLiteral("D: 1.000000"));
        markerBefore = threadOf("newer")->previewString();
    });
    saveHeaders({oldest});
    onQueued([&] {
        Thread *thread = threadOf("newer");
        ASSERT_TRUE(thread);
        EXPECT_EQ(thread->messages().size(), 3);
        EXPECT_EQ(thread->primaryMessage()->messageId(), QStringLiteral("newer"));
        EXPECT_NE(thread->previewString(), markerBefore);
        EXPECT_TRUE(thread->previewString().startsWith(QStringLiteral("D: ")));
    });

    // The user's own reply, newer still, does not stand for the thread.
    MessageHeader mine = test::header(1, "mine", day(6));
    mine.references = {QStringLiteral("root")};
    saveHeaders({mine}, QStringLiteral("Sent"));
    onQueued([&] {
        EXPECT_EQ(threadOf("mine", QStringLiteral("Sent")), threadOf("newer"));
        EXPECT_EQ(threadOf("newer")->primaryMessage()->messageId(), QStringLiteral("newer"));
    });
}

TEST_F(ThreadingTest, AThreadOfOwnMessagesKeepsItsFirstAsPrimary)
{
    MessageHeader first = test::header(1, "own1", day(1));
    MessageHeader second = test::header(2, "own2", day(2));
    second.references = {QStringLiteral("own1")};
    saveHeaders({first}, QStringLiteral("Sent"));
    saveHeaders({second}, QStringLiteral("Sent"));
    onQueued([&] {
        Thread *thread = threadOf("own1", QStringLiteral("Sent"));
        ASSERT_TRUE(thread);
        EXPECT_EQ(threadOf("own2", QStringLiteral("Sent")), thread);
        EXPECT_EQ(thread->primaryMessage()->messageId(), QStringLiteral("own1"));
    });
}

} // namespace
} // namespace tarnwick
