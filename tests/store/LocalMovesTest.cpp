/*
 * Exercises the local half of moving messages: willMoveMessages files a record in the target
 * folder and marks it, then didMoveMessages or cancelMoveMessages settles it. Two contexts take
 * part. The tests change records through the main context and read them back through the queued
 * one, where a change may arrive later, so those checks poll. The later tests run
 * clearTemporarySettings over leftover marks, threads without a primary message and records under
 * a hold.
 */
#include "SavingFixture.h"

namespace tarnwick {
namespace {

using platform::Predicate;

// Starts each test with two saved Inbox messages, "one" with UID 11 and "two" with UID 12; the
// expected UIDs below rest on these numbers.
class LocalMovesTest : public test::SavingTest {
protected:
    void SetUp() override
    {
        SavingTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // saves below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        saveHeaders({test::header(11, "one"), test::header(12, "two")});
        // The tests fetch from the main context, so the new records have to be saved out of the
        // queued one first.
        ASSERT_TRUE(saveQueued());
    }

    // The record in the main context (the move operations' context), on the main thread.
    Message *mainMessage(const QString &messageId)
    {
        // A failed fetch and an empty result both come back as nullptr, so callers assert the
        // pointer before using it.
        auto fetched = main->fetch(platform::FetchRequest(
            Message::entityName(),
            Predicate::compare(QStringLiteral("messageId"), Predicate::Op::Equal, messageId)));
        return fetched && !fetched.value().isEmpty()
                   ? dynamic_cast<Message *>(fetched.value().first())
                   : nullptr;
    }

    // What the queued context sees of the message: folder path, moved, UID, mark.
    struct Seen {
        QString folder;
        QString moved;
        quint32 uid = 0;
        // A message that is not found leaves these defaults, and the tests expect marks of 0 and
        // above, so -1 cannot pass for a match.
        int mark = -1;
        bool operator==(const Seen &) const = default;
    };
    // Fetches afresh on each call and copies plain values out, so no record pointer leaves the
    // queued block. The block fills a local by reference and must therefore have finished when
    // onQueued returns.
    Seen seenByQueued(const QString &messageId)
    {
        Seen seen;
        onQueued([&] {
            auto fetched = queued->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("messageId"), Predicate::Op::Equal, messageId)));
            if (!fetched || fetched.value().isEmpty())
                return;
            auto *m = static_cast<Message *>(fetched.value().first());
            seen = {m->folder() ? m->folder()->path() : QString(), m->moved(), m->uid(),
                    m->sequenceNumber()};
        });
        return seen;
    }
    // Compares all four fields from a single read, so a state in which only some of them have
    // arrived keeps the wait going.
    bool queuedSees(const QString &messageId, const Seen &expected)
    {
        return test::waitUntil([&] { return seenByQueued(messageId) == expected; });
    }
};

TEST_F(LocalMovesTest, AMoveFilesAtOnceAndSettlesWithTheCopysUid)
{
    Message *one = mainMessage("one");
    ASSERT_TRUE(one);
    // Starting from 1 makes the 0 expected after willMoveMessages a real reset.
    one->setSequenceNumber(1);
    one->thread()->setHideFromList(QStringLiteral("earlier"));
    const QString hiddenBefore = one->thread()->hideFromList();
    service->willMoveMessages({one}, QStringLiteral("Archive"));
    EXPECT_EQ(one->folder()->path(), QStringLiteral("Archive"));
    EXPECT_EQ(one->folder()->category(), 3);
    EXPECT_EQ(one->moved(), QStringLiteral("YES"));
    EXPECT_EQ(one->sequenceNumber(), 0);
    EXPECT_NE(one->thread()->hideFromList(), hiddenBefore);
    // The UID is still 11, the one from the Inbox, although the folder is already Archive: the new
    // number is known only when the move is done.
    EXPECT_TRUE(queuedSees("one", {"Archive", "YES", 11, 0}));
    // The target's UID questions ignore it meanwhile.
    EXPECT_EQ(service->highestUidForFolder(QStringLiteral("Archive"), account), -1);

    // A clean-up at the start of an Inbox sync leaves the running move alone.
    service->clearTemporarySettings();
    // The clean-up works on the queue, so these empty blocks take their turn there before the mark
    // is read.
    onQueued([] {});
    onQueued([] {});
    EXPECT_EQ(seenByQueued("one").moved, QStringLiteral("YES"));

    // The map leads from old UID to new, so 11 becomes 4000000005, a value above the signed 32-bit
    // limit of 2147483647. The entry for 99 matches no message in the list and must change
    // nothing.
    service->didMoveMessages({one}, {}, QStringLiteral("Archive"), {{11u, 4000000005u}, {99u, 5u}});
    EXPECT_EQ(one->uid(), 4000000005u);
    EXPECT_EQ(one->moved(), QString(""));
    EXPECT_TRUE(one->folder()->confirmedExistsOnServer());
    EXPECT_TRUE(queuedSees("one", {"Archive", "", 4000000005u, 0}));
    // With the moved mark gone the record counts again, and the answer goes from -1 to the new
    // UID.
    EXPECT_EQ(service->highestUidForFolder(QStringLiteral("Archive"), account), 4000000005LL);
}

TEST_F(LocalMovesTest, AMoveWithoutNewUidsKeepsTheOldOne)
{
    Message *two = mainMessage("two");
    service->willMoveMessages({two}, QStringLiteral("Projects/New"));
    EXPECT_EQ(two->folder()->path(), QStringLiteral("Projects/New"));
    EXPECT_FALSE(two->folder()->confirmedExistsOnServer());
    // With an empty map there is no new number to take, so the record keeps 12 while its moved
    // mark is still cleared.
    service->didMoveMessages({two}, {}, {}, {});
    EXPECT_EQ(two->uid(), 12u);
    EXPECT_TRUE(queuedSees("two", {"Projects/New", "", 12, 0}));
}

TEST_F(LocalMovesTest, AFailedMovePutsTheRecordBack)
{
    Message *one = mainMessage("one");
    one->thread()->setPreviewString(QStringLiteral("D: 1.000000"));
    // Read back as the value to compare with, since the test asks only that the cancel changes it.
    const QString markerBefore = one->thread()->previewString();
    service->willMoveMessages({one}, QStringLiteral("Archive"));
    service->cancelMoveMessages({one}, {}, QStringLiteral("Archive"), QStringLiteral("INBOX"));
    EXPECT_EQ(one->folder()->path(), QStringLiteral("INBOX"));
    EXPECT_EQ(one->moved(), QString(""));
    EXPECT_NE(one->thread()->previewString(), markerBefore);
    EXPECT_TRUE(queuedSees("one", {"INBOX", "", 11, 0}));

    // Already in the source folder: only the marks change.
    one->setSequenceNumber(1);
    service->cancelMoveMessages({one}, {}, QStringLiteral("Archive"), QStringLiteral("INBOX"));
    EXPECT_EQ(one->folder()->path(), QStringLiteral("INBOX"));
    EXPECT_EQ(one->sequenceNumber(), 0);
    EXPECT_TRUE(queuedSees("one", {"INBOX", "", 11, 0}));
}

TEST_F(LocalMovesTest, LaunchCleanUpClearsMarksCompletesAndRepairsThreads)
{
    // Marks as a crash left them in the file.
    QList<QString> toComplete;
    // Set after the list is filled, so once the waiting thread sees true it can read toComplete
    // without racing the handler.
    std::atomic<bool> completed{false};
    service->setCompleteMessagesHandler([&](const QList<Message *> &messages) {
        for (Message *m : messages)
            toComplete.append(m->messageId());
        completed = true;
    });
    saveHeaders({test::header(13, "three", QDateTime(QDate(2026, 3, 9), QTime(8, 0), Qt::UTC))});
    onQueued([&] {
        messageWithId("one")->setMoved(QStringLiteral("YES"));
        messageWithId("one")->setSequenceNumber(1);
        // Unlike the 1 above, a mark of 2 survives the clean-up and puts its message on the list
        // given to the handler.
        messageWithId("two")->setSequenceNumber(2);
        // A thread whose primary message went, and one with no messages left.
        Thread *thread = messageWithId("three")->thread();
        // The message still points to its thread, which is what lets the repair find a new primary
        // message.
        thread->setPrimaryMessage(nullptr);
        Thread *empty = insertRecord<Thread>(*queued);
        empty->setThreadId(QStringLiteral("empty"));
    });
    service->clearTemporarySettings();
    ASSERT_TRUE(test::waitUntil([&] { return completed.load(); }));
    // The handler having run does not show that the threads are repaired, so wait for the queue as
    // well.
    onQueued([] {});
    onQueued([] {});
    EXPECT_EQ(toComplete, QList<QString>{QStringLiteral("two")});
    onQueued([&] {
        EXPECT_EQ(messageWithId("one")->moved(), QString(""));
        EXPECT_EQ(messageWithId("one")->sequenceNumber(), 0);
        EXPECT_EQ(messageWithId("two")->sequenceNumber(), 2);
        Thread *thread = messageWithId("three")->thread();
        ASSERT_TRUE(thread->primaryMessage());
        EXPECT_EQ(thread->primaryMessage()->messageId(), QStringLiteral("three"));
        EXPECT_FALSE(RecordLookup::first<Thread>("threadId", QStringLiteral("empty"), queued));
    });
}

TEST_F(LocalMovesTest, ThreadRepairOfALargeStoreLetsOtherWorkIn)
{
    // After a crash over a large store: the account lookups of the launch must not wait for
    // every thread to be repaired.
    constexpr int kThreads = 450;
    onQueued([&] {
        for (int i = 0; i < kThreads; ++i) {
            auto *thread = insertRecord<Thread>(*queued);
            thread->setThreadId(QStringLiteral("t%1").arg(i));
            thread->setAccount(account);
            auto *message = insertRecord<Message>(*queued);
            message->setMessageId(QStringLiteral("m%1").arg(i));
            // Only the message's side is set, so all 450 threads start without a primary message.
            message->setThread(thread);
        }
    });
    ASSERT_TRUE(saveQueued());
    const auto unrepaired = [&] {
        int left = 0;
        onQueued([&] {
            auto fetched = queued->fetch(platform::FetchRequest(
                Thread::entityName(), Predicate::isNil(QStringLiteral("primaryMessage"))));
            // A failed fetch gives -1, which the final wait for 0 cannot mistake for a finished
            // repair.
            left = fetched ? int(fetched.value().size()) : -1;
        });
        return left;
    };
    ASSERT_EQ(unrepaired(), kThreads);

    service->clearTemporarySettings();
    // Asked straight after the clean-up starts, with no wait between. A count below 450 shows that
    // some repair ran first, and one above 0 that this question did not have to wait for the rest.
    const int leftWhenAsked = unrepaired();
    EXPECT_GT(leftWhenAsked, 0);
    EXPECT_LT(leftWhenAsked, kThreads);
    ASSERT_TRUE(test::waitUntil([&] { return unrepaired() == 0; }));
    onQueued([&] {
        // Samples threads 0, 149, 298 and 447, spread from the start of the store to near its end.
        for (int i = 0; i < kThreads; i += 149) {
            Thread *thread =
                RecordLookup::first<Thread>("threadId", QStringLiteral("t%1").arg(i), queued);
            ASSERT_TRUE(thread && thread->primaryMessage());
            EXPECT_EQ(thread->primaryMessage()->messageId(), QStringLiteral("m%1").arg(i));
        }
    });
}

TEST_F(LocalMovesTest, HeldRecordsKeepTheirMarksUntilTheLastHoldGoes)
{
    Message *one = mainMessage("one");
    Message *two = mainMessage("two");
    ASSERT_TRUE(one && two);
    // Hidden by the thread list, asked to move, not filed yet.
    one->setSequenceNumber(1);
    two->setSequenceNumber(1);
    service->saveChangesToMainMocAndRefreshObjects({one, two});
    ASSERT_TRUE(queuedSees("one", {"INBOX", "", 11, 1}));
    ASSERT_TRUE(queuedSees("two", {"INBOX", "", 12, 1}));
    // "one" is under both holds and "two" only under the second. Releasing the second therefore
    // lets the clean-up take the mark of "two" to 0 while that of "one" stays at 1.
    auto request = service->holdMarksOfMessages({one});
    auto move = service->holdMarksOfMessages({one, two});

    const auto cleanUp = [&] {
        service->clearTemporarySettings();
        for (int i = 0; i < 3; ++i)
            onQueued([] {});
    };
    cleanUp();
    EXPECT_EQ(seenByQueued("one").mark, 1);
    EXPECT_EQ(seenByQueued("two").mark, 1);

    move.reset();
    cleanUp();
    EXPECT_EQ(seenByQueued("one").mark, 1) << "still held by the request";
    EXPECT_EQ(seenByQueued("two").mark, 0);

    request.reset();
    cleanUp();
    EXPECT_EQ(seenByQueued("one").mark, 0);
}

} // namespace
} // namespace tarnwick
