#include "ServiceFixture.h"
#include "platform/objectstore/ContextPrivate.h"
#include "store/CoreDataStack.h"

#include <future>
#include <thread>

namespace tarnwick {
namespace {

using test::waitUntil;

class SaveChainTest : public test::ServiceTest {
protected:
    // Only a volume past a quarter of a megabyte writes the file: the timer never ticks here.
    void writeEarlyOnly()
    {
        service->setSaveInterval(std::chrono::hours(1));
        service->setEarlyWriteVolume(256 * 1024);
        delegate.good = true;
    }

    // Each such message is most of a volume on its own.
    const QString large{200 * 1024, QLatin1Char('x')};
};

// Holds a queue until released, at the latest when it goes.
struct WriterHold {
    std::promise<void> released;
    std::shared_future<void> held = released.get_future().share();
    bool done = false;
    ~WriterHold() { release(); }
    void release()
    {
        if (!done)
            released.set_value();
        done = true;
    }
};

TEST_F(SaveChainTest, AQueuedSaveReachesTheMainContextAtOnceAndTheFileOnlyAtAGoodTick)
{
    CoreDataStack statistics;
    statistics.setStoreStack(&stack);
    auto statisticsContext = statistics.managedObjectContext();
    ASSERT_TRUE(statisticsContext);
    auto messagesSeenByStatistics = [&] {
        qint64 n = -1;
        statisticsContext->performAndWait([&] {
            auto counted = statisticsContext->count(platform::FetchRequest("Message"));
            n = counted ? counted.value() : -1;
        });
        return n;
    };

    insertQueuedMessage(7);
    ASSERT_TRUE(saveQueued());
    EXPECT_EQ(messagesInMain(), 1);
    EXPECT_TRUE(service->hasPendingWrite());

    // Ticks that find a bad time write nothing and keep the write pending.
    ASSERT_TRUE(waitUntil([&] { return delegate.asked >= 3; }));
    EXPECT_EQ(service->writerSaveCount(), 0u);
    EXPECT_EQ(messagesInFile(), 0);
    EXPECT_EQ(messagesSeenByStatistics(), 0);
    EXPECT_TRUE(service->hasPendingWrite());

    delegate.good = true;
    ASSERT_TRUE(waitUntil([&] { return messagesInFile() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !service->hasPendingWrite(); }));
    EXPECT_EQ(messagesSeenByStatistics(), 1);
}

TEST_F(SaveChainTest, AForcedWriteGoesAtOnceWhateverTheDelegateSays)
{
    Message *message = insertRecord<Message>(*main);
    message->setUid(1);
    ASSERT_FALSE(service->hasPendingWrite());

    std::atomic<bool> completed{false};
    std::atomic<bool> completedOnMain{true};
    service->saveMainOverride(true, [&] {
        completedOnMain = platform::DispatchQueue::main().isCurrent();
        completed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return completed.load(); }));
    EXPECT_FALSE(completedOnMain);
    EXPECT_EQ(messagesInFile(), 1);
    EXPECT_EQ(delegate.asked, 0);
}

TEST_F(SaveChainTest, SavesWithinOneIntervalShareOneCommit)
{
    for (quint32 uid : {1u, 2u, 3u}) {
        insertQueuedMessage(uid);
        ASSERT_TRUE(saveQueued());
    }
    EXPECT_EQ(service->writerSaveCount(), 0u);

    delegate.good = true;
    ASSERT_TRUE(
        waitUntil([&] { return service->writerSaveCount() == 1 && !service->hasPendingWrite(); }));
    EXPECT_EQ(messagesInFile(), 3);

    // With nothing pending a tick neither asks nor writes.
    const int asked = delegate.asked;
    service->saveMainOverride(false);
    EXPECT_EQ(delegate.asked, asked);
    EXPECT_EQ(service->writerSaveCount(), 1u);
}

// A first sync stores more than a tick's worth: past the volume it is written without
// waiting for the timer, still only when the delegate agrees; below it the timer decides.
TEST_F(SaveChainTest, ALargeVolumeIsWrittenBeforeTheTickWhenTheTimeIsGood)
{
    writeEarlyOnly();

    insertQueuedMessage(1, QStringLiteral("small"));
    ASSERT_TRUE(saveQueued());
    // The main context hands its layer to the writer's queue, which may take it a moment
    // later when a read holds the store.
    EXPECT_TRUE(waitUntil([&] { return main->pendingBytes() == 0; }));
    EXPECT_GT(writer->pendingBytes(), 0);
    EXPECT_EQ(service->writerSaveCount(), 0u);

    insertQueuedMessage(2, large);
    ASSERT_TRUE(saveQueued());
    // The file shows the write as it commits, a moment before the write counts as done.
    ASSERT_TRUE(waitUntil([&] { return messagesInFile() == 2 && service->writerSaveCount() > 0; }));
    EXPECT_EQ(service->writerSaveCount(), 1u);
    EXPECT_FALSE(service->hasPendingWrite());
    EXPECT_EQ(writer->pendingBytes(), 0);

    // At a bad time the volume waits like any other change.
    delegate.good = false;
    const int asked = delegate.asked;
    insertQueuedMessage(3, large);
    insertQueuedMessage(4, large);
    ASSERT_TRUE(saveQueued());
    ASSERT_TRUE(waitUntil([&] { return delegate.asked > asked; }));
    EXPECT_EQ(service->writerSaveCount(), 1u);
    EXPECT_EQ(messagesInFile(), 2);
    EXPECT_GE(writer->pendingBytes(), 2 * large.size() * qsizetype(sizeof(QChar)));
}

// A body pass can store faster than the file is written; it waits while a volume has gathered
// behind the running write, and goes on once a write has caught up.
TEST_F(SaveChainTest, TheFileIsBehindUntilAWriteCatchesUp)
{
    writeEarlyOnly();

    // The writer's queue is held, so that the early write cannot finish yet.
    WriterHold hold;
    writer->perform([held = hold.held] { held.wait(); });

    insertQueuedMessage(1, large);
    ASSERT_TRUE(saveQueued());
    EXPECT_FALSE(service->isWriteBehind()) << "one volume is not behind";
    insertQueuedMessage(2, large);
    insertQueuedMessage(3, large);
    ASSERT_TRUE(saveQueued());
    EXPECT_TRUE(service->isWriteBehind());

    hold.release();
    ASSERT_TRUE(waitUntil([&] { return messagesInFile() == 3; }));
    EXPECT_FALSE(service->isWriteBehind());
}

// A read that holds the store keeps a large save in the main context until the writer's queue
// hands it over, behind a write already running. When that write ends, the volume left goes
// at once, not at the tick an hour later.
TEST_F(SaveChainTest, AVolumeHandedOverBehindARunningWriteFollowsItToTheFile)
{
    writeEarlyOnly();

    WriterHold hold;
    writer->perform([held = hold.held] { held.wait(); });
    insertQueuedMessage(1, large);
    ASSERT_TRUE(saveQueued());
    ASSERT_TRUE(waitUntil([&] { return service->isWriting(); }));
    // The running write's own save of the main context comes a moment later. A small change
    // shows when it has: it leaves with that save (or, had the save come first, stays, with
    // the save gone all the same).
    main->insertObject(QStringLiteral("Folder"));
    waitUntil([&] { return main->pendingBytes() == 0; }, std::chrono::seconds(1));

    insertQueuedMessage(2, large);
    insertQueuedMessage(3, large);
    queued->performAndWait([&] { EXPECT_FALSE(queued->save()); });

    // The read runs on a thread of its own, as a sync's long fetch does, while the main
    // context saves.
    std::atomic<bool> reading{false};
    WriterHold readHold;
    std::thread reader([&, held = readHold.held] {
        platform::ReadScope read(writer->d());
        reading = true;
        held.wait_for(std::chrono::seconds(20));
    });
    ASSERT_TRUE(waitUntil([&] { return reading.load(); }));
    const quint64 marks = service->writeMarkCount();
    service->saveChangesToMainMoc();
    const bool saved = waitUntil([&] { return service->writeMarkCount() > marks; });
    const qsizetype heldInMain = main->pendingBytes();
    readHold.release();
    reader.join();
    ASSERT_TRUE(saved);
    EXPECT_GE(heldInMain, 256 * 1024) << "the hand-over waits for the read";
    EXPECT_TRUE(service->isWriteBehind());

    hold.release();
    ASSERT_TRUE(waitUntil([&] { return messagesInFile() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !service->isWriting(); }));
    EXPECT_FALSE(service->isWriteBehind());
}

// What a running write took is on its way to the file: only the volume gathered behind it
// puts the file behind, and whoever waits for the file is woken when the write ends.
TEST_F(SaveChainTest, ARunningWritesVolumeIsNotBehindAndItsEndWakesTheWaiters)
{
    writeEarlyOnly();
    EXPECT_FALSE(service->whenWriteEnds([] {})) << "no write runs";

    WriterHold hold;
    writer->perform([held = hold.held] { held.wait(); });
    for (qint64 uid = 1; uid <= 3; ++uid)
        insertQueuedMessage(uid, large);
    ASSERT_TRUE(saveQueued());
    // A push lies in the writer twice for the moment a chunk of it folds in: counted after.
    const auto folded = [&] {
        std::lock_guard lock(writer->d().mutex);
        return writer->d().incoming.empty();
    };
    ASSERT_TRUE(waitUntil([&] { return service->isWriting() && folded(); }));
    EXPECT_FALSE(service->isWriteBehind()) << "three volumes, all taken by the running write";

    auto woken = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(service->whenWriteEnds([woken] { *woken = true; }));
    for (qint64 uid = 4; uid <= 6; ++uid)
        insertQueuedMessage(uid, large);
    ASSERT_TRUE(saveQueued());
    ASSERT_TRUE(waitUntil(folded));
    EXPECT_TRUE(service->isWriteBehind()) << "three volumes behind the running write";
    EXPECT_FALSE(woken->load());

    hold.release();
    ASSERT_TRUE(waitUntil([&] { return woken->load(); }));
    EXPECT_GE(messagesInFile(), 3);
    service->saveMainOverride(false);
    ASSERT_TRUE(waitUntil([&] { return messagesInFile() == 6 && !service->isWriting(); }));
    EXPECT_FALSE(service->isWriteBehind());
}

TEST_F(SaveChainTest, AFailedWriteStaysPendingUntilAWriteSucceeds)
{
    test::InsertRefusal refusal(storePath(), "Message");
    ASSERT_TRUE(refusal.isActive());
    insertQueuedMessage(42);
    ASSERT_TRUE(saveQueued());

    delegate.good = true;
    ASSERT_TRUE(waitUntil([&] { return service->writerSaveCount() >= 2; }))
        << "every tick retries the refused write";
    EXPECT_TRUE(service->hasPendingWrite());
    EXPECT_EQ(messagesInFile(), 0);

    refusal.lift();
    ASSERT_TRUE(waitUntil([&] { return messagesInFile() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !service->hasPendingWrite(); }));
}

TEST_F(SaveChainTest, AMarkMadeWhileAWriteRunsSurvivesToTheNextTick)
{
    insertQueuedMessage(1);
    ASSERT_TRUE(saveQueued());

    // Hold the writer's queue so that the forced write is still running when the next save
    // is marked.
    std::atomic<bool> released{false};
    writer->perform([&] {
        QDeadlineTimer deadline(std::chrono::seconds(20));
        while (!released && !deadline.hasExpired())
            QThread::msleep(1);
    });
    service->saveMainOverride(true);
    insertQueuedMessage(2);
    ASSERT_TRUE(saveQueued());
    released = true;

    ASSERT_TRUE(waitUntil([&] { return service->writerSaveCount() == 1; }));
    EXPECT_TRUE(service->hasPendingWrite());

    delegate.good = true;
    ASSERT_TRUE(
        waitUntil([&] { return service->writerSaveCount() == 2 && !service->hasPendingWrite(); }));
    EXPECT_EQ(messagesInFile(), 2);
}

TEST_F(SaveChainTest, SavingTheMainContextMarksAWriteAndRefreshesTheQueuedContext)
{
    insertQueuedMessage(5, "before");
    ASSERT_TRUE(saveQueued());
    auto found = main->fetch(platform::FetchRequest("Message"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1);
    auto *inMain = dynamic_cast<Message *>(found.value().first());
    ASSERT_TRUE(inMain);
    const platform::ObjectID id = inMain->objectID();
    QString seenInQueued;
    queued->performAndWait(
        [&] { seenInQueued = dynamic_cast<Message *>(queued->objectWithID(id))->subject(); });
    ASSERT_EQ(seenInQueued, "before");

    inMain->setSubject("after");
    const quint64 marks = service->writeMarkCount();
    service->saveChangesToMainMocAndRefreshObjects({inMain});
    ASSERT_TRUE(waitUntil([&] { return service->writeMarkCount() > marks; }));
    queued->performAndWait(
        [&] { seenInQueued = dynamic_cast<Message *>(queued->objectWithID(id))->subject(); });
    EXPECT_EQ(seenInQueued, "after");
    EXPECT_FALSE(main->hasChanges());

    insertRecord<Message>(*main)->setUid(6);
    service->saveChangesToMoc(main);
    ASSERT_TRUE(waitUntil([&] { return service->writeMarkCount() > marks + 1; }));
    EXPECT_FALSE(main->hasChanges());
    EXPECT_EQ(messagesInFile(), 0) << "only a writer save reaches the file";
}

TEST_F(SaveChainTest, AContextsAccessorsNameTheChain)
{
    EXPECT_EQ(queued->parent(), main);
    EXPECT_EQ(service->fetchNewMailContext(), queued);
    EXPECT_EQ(service->fetchHeadersContext(), queued);
    EXPECT_EQ(service->fetchContentsContext(), queued);
    EXPECT_EQ(service->temporaryContext(), queued);
    EXPECT_EQ(service->moveMessagesContext(), main);
    EXPECT_EQ(service->mainMoc(), main);
    EXPECT_EQ(service->privateWriterContext(), writer);

    DataStoreService fresh;
    EXPECT_EQ(fresh.queuedManagedObjectContext(), nullptr);
    EXPECT_FALSE(fresh.hasPendingWrite());
    fresh.saveChanges();
    std::atomic<bool> completed{false};
    fresh.saveMainOverride(true, [&] { completed = true; });
    EXPECT_TRUE(waitUntil([&] { return completed.load(); })) << "a waiter is never left hanging";
}

} // namespace
} // namespace tarnwick
