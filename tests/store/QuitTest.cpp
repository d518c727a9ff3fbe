/*
 * Checks when pending store changes reach the file as the application quits, and what answer the
 * quit gets. Tests leave records in the main context, the queued context or both, then ask the
 * StoreShutdown object to write or to decide, and count the messages in the file afterwards. The
 * question callback installed in SetUp records each alert and answers with quitAnyway, so a test
 * steers the decision through that flag. Order matters throughout: work must be pending, or a
 * refusal active, before the quit is asked for.
 */
#include "ServiceFixture.h"
#include "store/StoreShutdown.h"

#include <future>
#include <thread>

namespace tarnwick {
namespace {

using test::waitUntil;
using Reply = StoreShutdown::TerminateReply;

class QuitTest : public test::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        shutdown = std::make_unique<StoreShutdown>(stack, *service);
        // The callback reads quitAnyway when it is called, not when it is installed, so one test
        // can cancel a first quit and allow the next.
        shutdown->setQuitAnywayQuestion([this](const StoreShutdown::QuitAlert &alert) {
            alerts.push_back(alert);
            return quitAnyway;
        });
    }

    std::unique_ptr<StoreShutdown> shutdown;
    std::vector<StoreShutdown::QuitAlert> alerts;
    bool quitAnyway = false;
};

TEST_F(QuitTest, TheQuitWriteIsInTheFileWhenItReturns)
{
    // The first message is saved from the queued context while the second stays unsaved in the
    // main one, so a count of 2 requires the call to write both.
    insertQueuedMessage(1);
    ASSERT_TRUE(saveQueued());
    insertRecord<Message>(*main)->setUid(2);

    EXPECT_FALSE(shutdown->saveChangesToDisk(std::chrono::seconds(10)).has_value());
    EXPECT_EQ(messagesInFile(), 2);
    EXPECT_FALSE(service->hasPendingWrite());
}

// A save of the queued context travels through a global queue and then waits its turn on the
// context's own queue: the body pass releases its batch right after asking for it. Every way
// of forcing the write, the quit path's included, must take that save with it.
TEST_F(QuitTest, AForcedWriteTakesTheQueuedSavesAskedBeforeIt)
{
    enum class Way { WaitedWrite, Terminate, ForcedWriteWithCompletion };
    const std::pair<Way, const char *> ways[] = {
        {Way::WaitedWrite, "the quit path's waited write"},
        {Way::Terminate, "may the application end now"},
        {Way::ForcedWriteWithCompletion, "a forced write with a completion"},
    };
    // The uid grows across the loop and the file is counted afresh each round, so it should go
    // from 0 to 1, 2 and 3 messages.
    quint32 uid = 0;
    for (const auto &[way, name] : ways) {
        SCOPED_TRACE(name);
        const qint64 before = messagesInFile();
        insertQueuedMessage(++uid);
        // The queued context is busy with earlier work when the save is asked for.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        queued->perform([released] { released.wait(); });
        service->saveChanges();
        // The release has to come from another thread, since this one is about to wait for the
        // write. The delay keeps the save stuck behind the blocked queue while the write is being
        // forced.
        std::thread releaser([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            release.set_value();
        });
        switch (way) {
        case Way::WaitedWrite:
            EXPECT_EQ(shutdown->saveChangesToDisk(std::chrono::seconds(10)), std::nullopt);
            break;
        case Way::Terminate:
            EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateNow);
            break;
        case Way::ForcedWriteWithCompletion: {
            std::atomic<bool> done{false};
            service->saveMainOverride(true, [&done] { done = true; });
            // The completion writes to a local of this block, so the wait also keeps that local
            // alive until the completion has run.
            EXPECT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
            break;
        }
        }
        // The thread refers to the promise on this stack frame, and destroying an unjoined
        // std::thread terminates the process, so the join must come before the round ends.
        releaser.join();
        EXPECT_EQ(messagesInFile(), before + 1);
        EXPECT_FALSE(service->hasSavesUnderWay());
    }
    EXPECT_TRUE(alerts.empty());
}

TEST_F(QuitTest, NothingToSaveEndsAtOnce)
{
    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateNow);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(service->writerSaveCount(), 0u);
}

TEST_F(QuitTest, WithoutAMainContextTheApplicationEndsAtOnce)
{
    StoreStack unopened;
    DataStoreService unwired;
    StoreShutdown quitting(unopened, unwired);
    EXPECT_EQ(quitting.applicationShouldTerminate(), Reply::TerminateNow);
    // An attempt to open the store would be expected to leave an error here; none shows that the
    // quit stopped at the missing context.
    EXPECT_EQ(unopened.lastError(), std::nullopt) << "quitting never tries to open the store";
}

TEST_F(QuitTest, ChangesLeftAtQuitReachTheFile)
{
    insertQueuedMessage(1);
    ASSERT_TRUE(saveQueued());
    insertRecord<Message>(*main)->setUid(2);

    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateNow);
    EXPECT_EQ(messagesInFile(), 2);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(QuitTest, AFailedSaveAsksWhetherToQuitAnyway)
{
    // While the refusal is active the insert cannot be stored, so the save fails and the quit has
    // to ask.
    test::InsertRefusal refusal(storePath(), "Message");
    ASSERT_TRUE(refusal.isActive());
    insertRecord<Message>(*main)->setUid(1);

    quitAnyway = false;
    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateCancel);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Could not save changes while quitting. Quit anyway?");
    EXPECT_EQ(alerts[0].information,
              "Quitting now will lose any changes you have made since the last successful save");
    EXPECT_EQ(alerts[0].quitButton, "Quit anyway");
    EXPECT_EQ(alerts[0].cancelButton, "Cancel");
    EXPECT_EQ(messagesInFile(), 0);

    // Agreeing to quit does not skip the question: the save is tried again, fails again and raises
    // a second alert.
    quitAnyway = true;
    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateNow);
    EXPECT_EQ(alerts.size(), 2u);

    // The record survived both failed saves in the context, so once inserts are accepted the same
    // quit writes it without a third alert.
    refusal.lift();
    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateNow);
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(messagesInFile(), 1);
}

TEST_F(QuitTest, UncommittedEditsCancelTheQuit)
{
    // Nothing is waiting to be saved here, so the callback's answer alone decides between
    // cancelling and ending.
    shutdown->setCommitEditing([] { return false; });
    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateCancel);
    shutdown->setCommitEditing([] { return true; });
    EXPECT_EQ(shutdown->applicationShouldTerminate(), Reply::TerminateNow);
}

} // namespace
} // namespace tarnwick
