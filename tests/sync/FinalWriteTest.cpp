// The forced write that ends a sync, and the quit path's write, against first syncs of the
// private Dovecot: every body the sync stored is in the file afterwards. The body pass asks
// for the save of its last batch and releases the batch at once; that save still has a
// global queue and the queued context's queue to pass when the sync is seen to be done.

#include "CoordinatorTest.h"
#include "platform/ApplicationFiles.h"
#include "platform/objectstore/Predicate.h"
#include "store/MessageBody.h"
#include "store/StoreShutdown.h"
#include "tests/store/StoreTestSupport.h"

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;
using platform::Predicate;

QByteArray numberedMessage(const QString &subject, int serial)
{
    return QStringLiteral("From: Sender <sender@example.test>\r\nTo: someone@example.test\r\n"
                          "Subject: %1\r\nMessage-ID: <final-%2-%3@example.test>\r\n"
                          "Date: Tue, 15 Dec 2026 10:%4:00 +0000\r\n\r\nThe body of %1.\r\n")
        .arg(subject)
        .arg(QUuid::createUuid().toString(QUuid::Id128))
        .arg(serial)
        .arg(serial % 60, 2, 10, QChar(u'0'))
        .toUtf8();
}

class FinalWriteTest : public CoordinatorTest {};

TEST_P(FinalWriteTest, EveryBodyOfAFirstSyncIsInTheFileAfterTheForcedWriteAndAfterQuitting)
{
    startCoordinator(0);
    if (!coordinator)
        return;
    store()->setSaveInterval(1s);
    const QString path =
        QDir(platform::applicationFilesDirectory()).filePath(StoreStack::storeFileName());
    constexpr int kRounds = 7;
    constexpr int kMessages = 30;
    for (int round = 0; round < kRounds; ++round) {
        // The quit path ends the run: the engine syncs no more after it.
        const bool quitting = round == kRounds - 1;
        SCOPED_TRACE(quitting ? "through the quit path" : "with the forced write");
        const int account = addAccount(QStringLiteral("final%1").arg(round));
        for (int i = 0; i < kMessages; ++i)
            ASSERT_TRUE(servers->deliver(
                accounts[account].user, numberedMessage(QStringLiteral("Round %1").arg(round), i)));
        coordinator->syncAllAccounts();
        ASSERT_TRUE(waitUntil([&] { return storedBodies(account, "INBOX") == kMessages; }, 60s))
            << storedBodies(account, "INBOX") << " of " << kMessages;

        // At once, as the end of a sync or Ctrl+Q would.
        if (quitting) {
            coordinator->stopForQuit();
            StoreShutdown shutdown(*stack, *store());
            EXPECT_EQ(shutdown.saveChangesToDisk(StoreShutdown::kWriteBound), std::nullopt);
            EXPECT_EQ(shutdown.applicationShouldTerminate(),
                      StoreShutdown::TerminateReply::TerminateNow);
        } else {
            EXPECT_EQ(store()->saveMainAndWait(20s), std::nullopt);
        }
        FileReader file(path);
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.count(MessageBody::entityName(),
                             Predicate::compare("message.folder.account.address",
                                                Predicate::Op::Equal, accounts[account].address)),
                  kMessages)
            << "round " << round;
        ASSERT_TRUE(waitForQuiet());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FinalWriteTest, ::testing::Values(NamespaceLayout::Plain),
                         layoutName);

} // namespace
} // namespace tarnwick::test
