// New Inbox mail through the real coordinator and the test Dovecot reaches the windows' side
// of the boundary as ids and values, and those values are the main context's records'.
#include "facade/EngineBoundary.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/sync/CoordinatorTest.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class EngineBoundaryServerTest : public test::CoordinatorTest {};

TEST_P(EngineBoundaryServerTest, NewInboxMailArrivesAsIdsAndValuesOfTheMainContext)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    boundary->attach(*coordinator);

    // The receiver is a window's: it runs on the main thread and reads only the main context.
    QList<NewMessageReport> received;
    bool receivedOnMain = true;
    QObject window;
    QObject::connect(boundary.get(), &EngineBoundary::newInboxMessages, &window,
                     [&](const QList<NewMessageReport> &reports) {
                         receivedOnMain =
                             receivedOnMain && QThread::currentThread() == qApp->thread();
                         received.append(reports);
                     });

    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Boundary one")));
    ASSERT_TRUE(servers->deliver(accounts[0].user, message("Boundary two")));
    coordinator->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }, 60s));
    EXPECT_TRUE(receivedOnMain);
    ASSERT_EQ(received.size(), 2);

    QSet<QString> subjects;
    for (const NewMessageReport &report : std::as_const(received)) {
        subjects.insert(report.subject);
        EXPECT_FALSE(report.message.isNull());
        EXPECT_FALSE(report.thread.isNull());
        EXPECT_EQ(report.accountAddress, accounts[0].address);
        EXPECT_EQ(report.fromAddress, "sender@example.test");
        EXPECT_EQ(report.fromName, "Sender");
        EXPECT_TRUE(report.date.isValid());

        // The ids name the same records in the main context, once its save chain has them.
        Message *record = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                record = dynamic_cast<Message *>(main->existingObject(report.message));
                return record != nullptr;
            },
            20s));
        EXPECT_EQ(record->subject(), report.subject);
        EXPECT_EQ(record->fromAddress(), report.fromAddress);
        EXPECT_EQ(record->senderDateAsDate(), report.date);
        ASSERT_NE(record->thread(), nullptr);
        EXPECT_EQ(record->thread()->objectID(), report.thread);
        ASSERT_NE(record->folder(), nullptr);
        EXPECT_EQ(record->folder()->objectID(), report.folder);
        EXPECT_EQ(record->folder()->path(), "INBOX");
    }
    EXPECT_EQ(subjects, (QSet<QString>{"Boundary one", "Boundary two"}));
    ASSERT_TRUE(waitForQuiet());
    boundary->detach();
}

// The records of a report belong to the queue that reported them: their values are copied
// there, before the call returns, so that the record may change or go at once after it.
TEST_P(EngineBoundaryServerTest, NewMessageValuesAreCopiedOnTheReportingQueueBeforeItReturns)
{
    startCoordinator(1);
    if (!coordinator)
        return;
    const std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    QList<NewMessageReport> received;
    QObject window;
    QObject::connect(boundary.get(), &EngineBoundary::newInboxMessages, &window,
                     [&](const QList<NewMessageReport> &reports) { received.append(reports); });
    TarnwickServiceDelegate &engineSide = *boundary;

    bool reportedOffMain = false;
    onQueued([&] {
        reportedOffMain = QThread::currentThread() != qApp->thread();
        auto *folder = insertRecord<Folder>(*queued());
        folder->setPath(QStringLiteral("INBOX"));
        folder->setCategory(1);
        folder->setAccount(accounts[0].record);
        auto *message = insertRecord<Message>(*queued());
        message->setMessageId(QStringLiteral("<copied@example.test>"));
        message->setSubject(QStringLiteral("a < b & c"));
        message->setFromName(QStringLiteral("Ann"));
        message->setFolder(folder);
        engineSide.newIncompleteMessagesReceived({message});
        message->setSubject(QStringLiteral("changed"));
        folder->setPath(QStringLiteral("Elsewhere"));
        queued()->deleteObject(message);
    });
    EXPECT_TRUE(reportedOffMain);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    ASSERT_EQ(received.size(), 1);
    const NewMessageReport &report = received.first();
    EXPECT_EQ(report.messageId, "<copied@example.test>");
    EXPECT_EQ(report.subject, "a < b & c");
    EXPECT_EQ(report.fromName, "Ann");
    EXPECT_EQ(report.folderPath, "INBOX");
    EXPECT_EQ(report.folderCategory, 1);
    EXPECT_EQ(report.accountAddress, accounts[0].address);
    onQueued([&] { queued()->rollback(); });
}

INSTANTIATE_TEST_SUITE_P(Layouts, EngineBoundaryServerTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
