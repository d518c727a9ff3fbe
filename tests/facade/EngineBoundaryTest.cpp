// The boundary without a server: every reporter interface, called from another thread, comes
// out as a main-thread signal of values; the answers the engine needs at once never wait for
// the main thread.
#include "facade/EngineBoundary.h"

#include "maillib/net/ErrorPolicy.h"
#include "platform/Dispatch.h"
#include "sync/TarnwickService.h"
#include "tests/sync/CoordinatorTest.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>
#include <thread>

#ifdef TW_TSAN_SUPPRESSIONS
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" TW_TSAN_SUPPRESSIONS;
}
#endif

namespace tarnwick {
namespace {

using test::waitUntil;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Every signal of the boundary as one line of text, with whether it came on the main thread.
class SignalLog {
public:
    explicit SignalLog(EngineBoundary &boundary)
    {
        auto category = [](const char *name, const CategoryReport &r) {
            return QStringLiteral("%1 %2 %3 %4").arg(name).arg(r.category).arg(r.folder, r.account);
        };
        auto error = [](const char *name, const ErrorReport &r) {
            return QStringLiteral("%1 %2 %3 %4 %5 %6")
                .arg(name, r.title, r.detail.value_or(QStringLiteral("-")),
                     r.error ? QString::number(r.error->code) : QStringLiteral("none"),
                     r.kind ? QString(errorKindName(*r.kind)) : QStringLiteral("no kind"))
                .arg(r.alwaysShow);
        };
        EngineBoundary *b = &boundary;
        QObject::connect(b, &EngineBoundary::storeUpdated, b, [this] { add("stored"); });
        QObject::connect(b, &EngineBoundary::engineError, b,
                         [=, this](const ErrorReport &r) { add(error("error", r)); });
        QObject::connect(b, &EngineBoundary::willGetNewMessages, b,
                         [=, this](const CategoryReport &r) { add(category("willGet", r)); });
        QObject::connect(b, &EngineBoundary::didGetNewMessages, b,
                         [=, this](const CategoryReport &r) { add(category("didGet", r)); });
        QObject::connect(b, &EngineBoundary::didCancelNewMessages, b,
                         [=, this](const CategoryReport &r) { add(category("cancelGet", r)); });
        QObject::connect(b, &EngineBoundary::willSyncOldMessages, b,
                         [=, this](const CategoryReport &r) { add(category("willSyncOld", r)); });
        QObject::connect(b, &EngineBoundary::didSyncOldMessages, b,
                         [=, this](const CategoryReport &r) { add(category("didSyncOld", r)); });
        QObject::connect(b, &EngineBoundary::operationsCancelled, b, [this] { add("cancelled"); });
        QObject::connect(b, &EngineBoundary::completedCountAdded, b,
                         [this](int n) { add(QStringLiteral("completed %1").arg(n)); });
        QObject::connect(b, &EngineBoundary::sendStarted, b, [this] { add("sendStarted"); });
        QObject::connect(b, &EngineBoundary::sendFinished, b,
                         [=, this](const ErrorReport &r) { add(error("sendFinished", r)); });
        QObject::connect(b, &EngineBoundary::errorSheetRequested, b,
                         [=, this](const ErrorReport &r) { add(error("sheet", r)); });
        QObject::connect(b, &EngineBoundary::redoMoveChanged, b,
                         [this](const QString &title, bool enabled) {
                             add(QStringLiteral("redo %1 %2").arg(title).arg(enabled));
                         });
        QObject::connect(b, &EngineBoundary::analyticsEvent, b,
                         [this](const QString &name) { add("analytics " + name); });
    }
    QStringList lines;
    bool allOnMain = true;

private:
    void add(const QString &line)
    {
        allOnMain = allOnMain && onMainThread();
        lines.append(line);
    }
};

// Each interface the engine reports through, called the way the engine calls it, and the
// signal the windows receive.
TEST(EngineBoundary, EveryReportComesOutOnTheMainThreadInOrder)
{
    const std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    SignalLog log(*boundary);
    TarnwickServiceDelegate &coordinatorSide = *boundary;
    SMTPServiceDelegate &sending = *boundary;
    ErrorSheetPresenter &sheets = *boundary;
    RedoMenuItem &redo = *boundary;
    AnalyticsSender &analytics = *boundary;
    const Error refused = maillib::mailError(maillib::ErrorCode::Copy, QStringLiteral("NO"));
    const Error offline = maillib::mailError(maillib::ErrorCode::Connection);

    std::thread engine([&] {
        coordinatorSide.willGetNewMessagesInCategory(1, "INBOX", "a@example.test");
        coordinatorSide.didGetNewMessagesInCategory(1, "INBOX", "a@example.test");
        coordinatorSide.didCancelNewMessagesInCategory(2, "Sent", "b@example.test");
        coordinatorSide.willSyncOldMessagesInCategory(3, "Archive", "a@example.test");
        coordinatorSide.didSyncOldMessagesInCategory(3, "Archive", "a@example.test");
        coordinatorSide.dataStoreUpdated();
        coordinatorSide.tarnwickServiceError(refused, "Could not move message", "In folder X");
        coordinatorSide.tarnwickServiceError(std::nullopt, "No Internet Connection", std::nullopt);
        coordinatorSide.didCancelOperations();
        coordinatorSide.messagesCompleted(3);
        sending.sendOperationBegan();
        sending.sendOperationEnded(offline);
        sending.sendOperationEnded(std::nullopt);
        sheets.presentErrorSendingSheet("Not sent", "The server refused it", refused, true);
        redo.setTitle("Redo Move to Archive");
        redo.setEnabled(true);
        analytics.sendEvent("Archive");
    });
    engine.join();
    // Nothing is emitted inside the engine's calls; all of it once the main thread runs.
    EXPECT_TRUE(log.lines.isEmpty());
    const QStringList expected{
        "willGet 1 INBOX a@example.test",
        "didGet 1 INBOX a@example.test",
        "cancelGet 2 Sent b@example.test",
        "willSyncOld 3 Archive a@example.test",
        "didSyncOld 3 Archive a@example.test",
        "stored",
        "error Could not move message In folder X 17 server refused 0",
        "error No Internet Connection - none no kind 0",
        "cancelled",
        "completed 3",
        "sendStarted",
        "sendFinished  - 1 offline 0",
        "sendFinished  - none no kind 0",
        "sheet Not sent The server refused it 17 server refused 1",
        "redo Redo Move to Archive 0",
        "redo Redo Move to Archive 1",
        "analytics Archive",
    };
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() >= expected.size(); }));
    EXPECT_EQ(log.lines, expected);
    EXPECT_TRUE(log.allOnMain);
}

// The engine asks some things at once (store writes on a timer, the redo item's state, the
// search context, whether cancelled fetches are followed). Asked from another thread while the
// main thread is busy, the answers come without it: here the main thread is blocked in join().
TEST(EngineBoundary, AnswersTheEngineNeedsAtOnceNeverWaitForTheMainThread)
{
    const std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    DataStoreServiceDelegate &store = *boundary;
    TarnwickServiceDelegate &coordinatorSide = *boundary;
    RedoMenuItem &redo = *boundary;
    EXPECT_TRUE(store.isGoodTimeToSave());
    EXPECT_TRUE(coordinatorSide.implementsDidCancelNewMessages());
    boundary->setGoodTimeToSave(false);
    boundary->setFollowsCancelledFetches(false);

    bool goodTime = true;
    bool follows = true;
    bool searchContextSet = true;
    QString title;
    bool enabled = false;
    std::thread engine([&] {
        goodTime = store.isGoodTimeToSave();
        follows = coordinatorSide.implementsDidCancelNewMessages();
        searchContextSet = coordinatorSide.searchManagedObjectContext() != nullptr;
        redo.setTitle("Redo Move to Inbox");
        redo.setEnabled(true);
        title = boundary->redoTitle();
        enabled = boundary->redoEnabled();
    });
    engine.join();
    EXPECT_FALSE(goodTime);
    EXPECT_FALSE(follows);
    EXPECT_FALSE(searchContextSet);
    EXPECT_EQ(title, "Redo Move to Inbox");
    EXPECT_TRUE(enabled);
    boundary->setGoodTimeToSave(true);
    EXPECT_TRUE(store.isGoodTimeToSave());
}

// Reports still queued when the windows let the boundary go are dropped, and a boundary whose
// last holder is an engine thread is still destroyed on the main thread.
TEST(EngineBoundary, ABoundaryGoneDropsItsReportsAndDiesOnTheMainThread)
{
    std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    int received = 0;
    QObject receiver;
    QObject::connect(boundary.get(), &EngineBoundary::operationsCancelled, &receiver,
                     [&] { ++received; });
    bool destroyedOnMain = false;
    bool destroyed = false;
    QObject::connect(boundary.get(), &QObject::destroyed, &receiver, [&] {
        destroyed = true;
        destroyedOnMain = onMainThread();
    });

    std::shared_ptr<TarnwickServiceDelegate> held = boundary;
    boundary.reset();
    std::thread engine([&held] {
        held->didCancelOperations();
        held.reset();
    });
    engine.join();
    ASSERT_TRUE(waitUntil([&] { return destroyed; }));
    EXPECT_TRUE(destroyedOnMain);
    bool drained = false;
    platform::DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained; }));
    EXPECT_EQ(received, 0);
}

// Attached, the boundary is the coordinator's delegate and its store's; detached, neither
// reports to it any more.
TEST(EngineBoundary, AttachesToTheCoordinatorAndLetsGo)
{
    test::FakeReachability::Switch network;
    TarnwickService coordinator(test::FakeReachability::make(network));
    const std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    SignalLog log(*boundary);
    boundary->attach(coordinator);
    EXPECT_EQ(coordinator.delegate().get(), static_cast<TarnwickServiceDelegate *>(boundary.get()));

    // The coordinator's own report of a lost network reaches the windows as signals.
    network.set(false);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("cancelled"); }));
    EXPECT_TRUE(
        log.lines.filter(QStringLiteral("error No Internet Connection No new messages")).size() ==
        1);
    EXPECT_TRUE(log.allOnMain);

    boundary->detach();
    EXPECT_EQ(coordinator.delegate(), nullptr);
}

} // namespace
} // namespace tarnwick
