// The Nexil pane over a store shaped as threadlist_bench's (100,000 one-message Inbox threads
// over four weeks, every fourth with a file): the main thread's longest stall while the pane
// opens, refreshes and lists each tab, and the time from a refresh to its last figure.
// Prints a table; goals in brackets.
//   nexil_pane_bench [threads]
//   (default 100,000 threads; runs on the offscreen platform)
#include "bench/StallRecorder.h"
#include "facade/NexilFacade.h"
#include "nexil/NexilMessageList.h"
#include "nexil/NexilMessagesCountTab.h"
#include "nexil/NexilViewController.h"
#include "platform/Allocator.h"
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/CoreDataStack.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreStack.h"
#include "store/TarnwickExtensionService.h"
#include "store/Thread.h"
#include "sync/ExtStatsService.h"
#include "sync/TarnwickService.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// The label is padded to 58 columns and the value to 10, so rows with different units line up. An
// empty goal leaves the last column blank.
void row(const char *what, double value, const char *unit, const char *goal)
{
    std::printf("%-58s %10.2f %-6s %s\n", what, value, unit, goal);
}

// Takes its values by copy, so sorting leaves the caller's order alone. The index is p times the
// size, rounded down and capped at the last element: with twenty values, 0.5 reads index 10 and
// 0.95 reads index 19, the slowest run. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, size_t(p * values.size()))];
}

// Threads of one message each in the Inbox, saved in batches along the store's chain.
void fill(const std::shared_ptr<platform::ManagedObjectContext> &context, DataStoreService &store,
          platform::ObjectID inbox, int count)
{
    // Each batch is one block on the context's queue with its own save at the end: a count of
    // 12,000 gives saves of 5,000, 5,000 and 2,000 threads. A count of zero or less does nothing.
    constexpr int kBatch = 5000;
    for (int done = 0; done < count; done += kBatch) {
        context->performAndWait([&] {
            // The folder is resolved from its ID inside each block, in the context that owns the
            // new records, so no record pointer is carried from one batch to the next.
            auto *folder = dynamic_cast<Folder *>(context->existingObject(inbox));
            for (int n = done + 1; n <= std::min(count, done + kBatch); ++n) {
                auto *thread = insertRecord<Thread>(*context);
                auto *message = insertRecord<Message>(*context);
                thread->setThreadId(QStringLiteral("t%1").arg(n));
                message->setMessageId(QStringLiteral("m%1@bench").arg(n));
                message->setSubject(QStringLiteral("Subject number %1").arg(n));
                message->setFromName(QStringLiteral("Sender %1").arg(n % 500));
                message->setFromAddress(QStringLiteral("s%1@example.test").arg(n % 500));
                // Dates are seconds from the reference date, set back by n % 40000 minutes. The
                // largest step back, 39,999 minutes, is just under 28 days; thread 40,000 is back
                // at the present and 40,001 is one minute old again.
                message->setSenderDate(Message::referenceDate().secsTo(platform::Calendar::now()) -
                                       double(n % 40000) * 60.0);
                message->setFolder(folder);
                message->setThread(thread);
                thread->setPrimaryMessage(message);
                // With the default count this makes 25,000 attachments. Only the records are
                // written; no file is created at the paths they name.
                if (n % 4 == 0) {
                    auto *attachment = insertRecord<Attachment>(*context);
                    attachment->setName(QStringLiteral("file%1.pdf").arg(n));
                    attachment->setFilepath(QStringLiteral("file:///nowhere/file%1.pdf").arg(n));
                    message->addAttachmentsObject(attachment);
                }
            }
            store.saveChangesToMoc(context);
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does: the pane's widgets come from the allocator the program runs on.
    platform::configureAllocator();
    // This has to come before QApplication is constructed, because Qt chooses its platform plugin
    // then. It overwrites a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // toInt gives 0 for an argument that is not a number, in which case fill adds no threads and
    // the pane is measured over an empty Inbox.
    const int threads = argc > 1 ? QString(argv[1]).toInt() : 100000;
    // Declared ahead of the store stack, so that it is in place when the stack is built and is
    // destroyed after it.
    test::ScopedDataHome home;
    StoreStack stack;
    auto main = stack.managedObjectContext();
    auto engine = test::makeEngine();
    engine->setManagedObjectContext(main);
    DataStoreService &store = *engine->dataStoreService();
    store.setPrivateWriterContext(stack.privateWriterContext());
    auto queued = store.queuedManagedObjectContext();
    for (int i = 0; i < 3; ++i)
        queued->performAndWait([] {});
    platform::ObjectID inbox;
    queued->performAndWait([&] {
        auto *account = insertRecord<Account>(*queued);
        account->setAddress("me@example.test");
        account->setInboxFolderPath("INBOX");
        auto *folder = insertRecord<Folder>(*queued);
        folder->setPath("INBOX");
        folder->setCategory(CategoryInbox);
        folder->setAccount(account);
        queued->save();
        inbox = folder->objectID();
    });
    QElapsedTimer clock;
    clock.start();
    fill(queued, store, inbox, threads);
    // fill saves on the queued context, but the threads are counted through main, so this waits
    // for the saves to arrive there. A failed count is treated as not yet there and tried again.
    // The time printed below also includes the final save.
    test::waitUntil(
        [&] {
            auto n = main->count(platform::FetchRequest("Thread"));
            return n && n.value() >= threads;
        },
        5min);
    store.saveMainAndWait(2min);
    std::printf("%d threads stored in %.1f s\n\n", threads, clock.elapsed() / 1000.0);

    CoreDataStack statistics;
    statistics.setStoreStack(&stack);
    const auto context = [&statistics] { return statistics.managedObjectContext(); };
    TarnwickExtensionService queries(context);
    ExtStatsService stats(context, [](const QString &) { return false; });
    // The pane opens from the main window, which has shown the usual widgets by then: a
    // stand-in pays what a process does once for those before anything is timed.
    QWidget mainWindow;
    auto *mainLayout = new QHBoxLayout(&mainWindow);
    mainLayout->addWidget(new QLabel(QStringLiteral("Inbox")));
    mainLayout->addWidget(new QLineEdit(QStringLiteral("Search")));
    mainLayout->addWidget(new QPushButton(QStringLiteral("Reply")));
    mainLayout->addWidget(new QTableView);
    mainWindow.resize(800, 600);
    mainWindow.show();
    // The wait for exposure and the further 200 ms of event loop let the window's first layout and
    // painting finish before the first recorder starts.
    QTest::qWaitForWindowExposed(&mainWindow);
    QTest::qWait(200);

    NexilViewController::Setup setup;
    setup.neighbours.mainContext = main;
    setup.neighbours.engine = engine.get();
    platform::UserDefaults defaults{QString()};
    // The setup keeps a plain pointer. The defaults are declared before the pane, so they outlive
    // it.
    setup.defaults = &defaults;
    std::unique_ptr<NexilViewController> pane;
    NexilMessageList *list = nullptr;
    int passes = 0;
    int shown = 0;
    double madeMs = 0;
    // The sidebar makes the pane anew at each showing, in the same turn that shows it.
    const auto makePane = [&] {
        // The connections are made once the pane is constructed, so signals sent during
        // construction are not counted. They end with their senders, so a discarded pane no longer
        // raises the counters. list points into the current pane and is set again at each making.
        pane = std::make_unique<NexilViewController>(
            std::make_unique<NexilFacade>(queries, stats, &store), setup);
        list = pane->messageList();
        QObject::connect(&pane->facade(), &NexilFacade::passFinished, [&] { ++passes; });
        QObject::connect(list, &NexilMessageList::rowsShown, [&] { ++shown; });
    };

    // Each step with a recorder of its own, so that the table says which one stalls.
    qint64 worst = 0;
    // The recorder runs from before act until done holds, so it covers both the direct call and
    // the event-loop turns that follow. done must stay false until the work started by act has
    // finished; otherwise the recording ends too early. The largest gap is also kept in worst for
    // the summary row.
    const auto step = [&](const char *what, const std::function<void()> &act,
                          const std::function<bool()> &done) {
        bench::StallRecorder stalls;
        stalls.start();
        act();
        test::waitUntil(done, 2min);
        stalls.stop();
        worst = std::max(worst, stalls.worstGapMs());
        row(what, double(stalls.worstGapMs()), "ms", "[< 16]");
        if (stalls.worstGapMs() >= 16) {
            for (const QString &stack : stalls.worstGapStacks())
                std::printf("  main thread in the longest gap, %s\n", qPrintable(stack));
        }
    };
    // The first opening also pays what a process does once (fonts, styles); the pane is made
    // anew at every later showing too.
    for (const char *what : {"stall: making and opening the pane, first time",
                             "stall: making and opening the pane, a later time"}) {
        // The earlier pane is torn down outside the timed step. Waiting on the statistics queue
        // and then handling posted events lets work left over from it finish, so that it does not
        // fall into the next opening's figure.
        if (pane) {
            pane.reset();
            if (auto statisticsContext = statistics.managedObjectContext())
                statisticsContext->performAndWait([] {});
            QCoreApplication::processEvents();
        }
        // The condition below tests for exactly one finished pass, so the counters must start
        // again from zero at each opening.
        passes = 0;
        shown = 0;
        step(
            what,
            [&] {
                // This clock covers makePane alone. Resizing and showing the view are part of the
                // stall but not of this figure.
                QElapsedTimer making;
                making.start();
                makePane();
                madeMs = making.nsecsElapsed() / 1e6;
                pane->view()->resize(1100, 900);
                pane->view()->show();
            },
            [&] { return passes == 1 && shown >= 1; });
        row("  of it making the pane's widgets", madeMs, "ms", "");
    }
    for (int tab = 0; tab < int(NexilMessageList::categories.size()); ++tab) {
        const int before = shown;
        // A named array keeps the text alive, because step takes a bare pointer and prints it only
        // after the wait.
        const QByteArray what =
            QByteArray("stall: tab \"") + NexilMessageList::categories[tab].label + "\" listed";
        // The counter is compared with its value from before the selection, so listings from
        // earlier steps cannot end the wait.
        step(
            what.constData(), [&] { list->countTab(tab)->selected(); },
            [&] { return shown > before; });
        std::printf("  (%d rows)\n", list->rowCount());
    }
    const int before = passes;
    step(
        "stall: a refresh to its last figure", [&] { pane->refreshStats(); },
        [&] { return passes > before; });
    row("longest main-thread stall: open, refresh, each tab", double(worst), "ms", "[< 16]");

    std::vector<double> refreshes;
    for (int i = 0; i < 20; ++i) {
        // Each refresh is waited out before the next starts, so no two overlap. No stall recorder
        // runs here: these figures are elapsed time up to passFinished, not main-thread gaps.
        const int start = passes;
        clock.restart();
        pane->refreshStats();
        test::waitUntil([&] { return passes > start; }, 2min);
        refreshes.push_back(clock.nsecsElapsed() / 1e6);
    }
    row("refreshStats to the last figure shown, p50", percentile(refreshes, 0.5), "ms", "[< 300]");
    row("refreshStats to the last figure shown, p95", percentile(refreshes, 0.95), "ms", "[< 300]");

    // The pane goes first, because its facade was built on the queries, the statistics service and
    // the store. The empty block then waits for the statistics queue before the engine is retired.
    pane.reset();
    if (auto statisticsContext = statistics.managedObjectContext())
        statisticsContext->performAndWait([] {});
    test::retireEngine(engine);
    return 0;
}
