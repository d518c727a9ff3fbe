// The thread list following the store while the real coordinator syncs mail delivered to the
// test Dovecot.
#include "facade/AccountFacade.h"
#include "platform/Calendar.h"
#include "store/StoreStack.h"
#include "store/Thread.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/LayoutServerTest.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadTableViewController.h"

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>
#include <QUuid>
#include <QWidget>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Each call makes a new Message-ID, so two mails are never the same message to the sync. The C
// locale keeps day and month names in English, as mail dates need.
QByteArray mail(const QString &to, const QString &subject, const QString &body)
{
    const QString date =
        QLocale::c().toString(QDateTime::currentDateTime(), "ddd, dd MMM yyyy HH:mm:ss t");
    // All five values go in with one arg() call, which does not look for place markers in the
    // inserted text: a "%2" in a subject stays as it is.
    return QStringLiteral("From: Ann Other <ann@example.test>\r\nTo: %1\r\nSubject: %2\r\n"
                          "Message-ID: <%3@example.test>\r\nDate: %4\r\n\r\n%5\r\n")
        .arg(to, subject, QUuid::createUuid().toString(QUuid::WithoutBraces), date, body)
        .toUtf8();
}

class LiveThreadListTest : public LayoutServerTest {
protected:
    void TearDown() override
    {
        // The log is taken while the servers are still there; they are null if the start did not
        // succeed.
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        // Taken down in the reverse of the order they were built: the list uses the engine, the
        // engine uses the context, and the context comes from the stack.
        list.reset();
        retireEngine(engine);
        main.reset();
        stack.reset();
    }

    // Counts threads only; the day headers are rows of the model too.
    int threadRows() const
    {
        int n = 0;
        for (const ThreadListRow &row : list->model().rows())
            n += row.kind == ThreadListRow::Kind::Thread;
        return n;
    }

    // Declared first, so it is set up before the store is created and is destroyed after the other
    // members.
    ScopedDataHome home;
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<ThreadTableViewController> list;
};

TEST_P(LiveThreadListTest, SyncedMailArrivesAsOneInsertedRowAndItsBodyFillsThePreview)
{
    startServers();
    if (!servers)
        return;
    const MailUser user =
        servers->addUser(QStringLiteral("live%1").arg(QCoreApplication::applicationPid()));
    createAccounts(*servers, {user});
    // A failed ASSERT inside the helper only leaves the helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    // Delivered before the list loads, so the launch sync brings it in.
    ASSERT_TRUE(servers->deliver(user, mail(user.address, "First", "Earlier words.")));

    stack = std::make_unique<StoreStack>();
    main = stack->managedObjectContext();
    ASSERT_TRUE(main);
    engine = makeEngine();
    engine->setManagedObjectContext(main);
    engine->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
    // Must come before load(), whose sync already connects to the servers.
    AccountFacade(*engine).trustExtraCaFile(servers->caFile());
    list = std::make_unique<ThreadTableViewController>();
    list->view()->resize(420, 700);
    list->view()->show();
    // Loading shows the Inbox and runs the launch sync.
    list->load(*engine);
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 1; }, 60s));
    // The launch's own changes must have settled before the spies start counting, or they would be
    // taken for those of the second mail.
    ASSERT_TRUE(waitUntil([&] { return list->waitingForArrayControllersCount() == 0; }));

    QSignalSpy inserted(&list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&list->model(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(servers->deliver(user, mail(user.address, "Second", "Fresh words.")));
    engine->syncAllAccounts();
    ASSERT_TRUE(waitUntil([&] { return threadRows() == 2; }, 60s));
    // One insertion: the thread's row, and its day's header only when the day is new.
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 are the first and last inserted row: a difference of 0 is the thread
    // alone, 1 is a header with it.
    EXPECT_LE(inserted.first().at(2).toInt() - inserted.first().at(1).toInt(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(resets.count(), 0);

    // Searches the rows anew on each call, since rows move as mail arrives. It gives an empty
    // string until the thread has a row.
    const auto previewOf = [&](const QString &subject) -> QString {
        for (int row = 0; row < list->model().rowCount(); ++row) {
            Thread *thread = list->threadAtRow(row);
            if (thread && thread->subject() == subject)
                if (ThreadCellView *cell = list->threadCellAtRow(row, true))
                    return cell->previewText();
        }
        return {};
    };
    ASSERT_TRUE(waitUntil([&] { return previewOf("Second") == "Fresh words."; }, 60s))
        << previewOf("Second").toStdString();
    // The first thread's body comes from the launch sync, which may still be saving it.
    EXPECT_TRUE(waitUntil([&] { return previewOf("First") == "Earlier words."; }, 60s))
        << previewOf("First").toStdString();
    // Counted again after both bodies have arrived: a preview must be filled in place, without
    // inserting, removing or resetting rows.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(resets.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LiveThreadListTest, allLayouts(), layoutName);

} // namespace
} // namespace tarnwick::test
