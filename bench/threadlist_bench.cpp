// The thread list over a large store: switching filters to a painted first page, a new thread
// arriving, painting rows (every fourth thread with one picture, every fourth with three files,
// whose tiles the rows paint; a second argument "plain" leaves them out), and the main
// thread's longest stall while a sync saves mail. For the switches and the sync it prints the
// main thread's stacks sampled in its longest gap: what ran, or the lock or wait it sat in.
// Prints a table; goals in brackets.
//   threadlist_bench [--load N] [threads] [plain]
//   (default 100,000 threads; runs on the offscreen platform)
// --load N measures beside another process that keeps N cores busy and writes to the disk
// (the goals hold with every core loaded: --load $(nproc)); the store is filled before it
// starts.
// With TARNWICK_STALL_LOG=<file>, the sync's late ticks, and every stack sampled in them, are
// written there for bench/stall_windows.py.
#include "bench/BenchThreadStore.h"
#include "bench/LoadProcess.h"
#include "bench/StallRecorder.h"
#include "platform/Allocator.h"
#include "platform/Calendar.h"
#include "platform/ThreadPriority.h"
#include "rules/CategoryType.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"
#include "widgets/ThumbnailCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using namespace tarnwick;

namespace {

void row(const char *what, double value, const char *unit, const char *goal)
{
    std::printf("%-58s %10.2f %-6s %s\n", what, value, unit, goal);
}

// Until the process has stopped working in the background: the store's writes of the filled
// threads free their copies on a background thread for a second or more, and the allocator hands
// those pages back after them, interrupting every thread of the process. A switch timed through
// that measures the set-up, not the switch.
void waitForQuiet(const char *what)
{
    const auto cpuTicks = [] {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return -1LL;
        // The fields after the command's name, which may hold spaces, in parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime, the 14th and 15th fields of the whole line.
        return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1LL;
    };
    QElapsedTimer waited;
    waited.start();
    long long before = cpuTicks();
    while (before >= 0 && waited.elapsed() < 30000) {
        // Serving events meanwhile, as an idle window does.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        const long long after = cpuTicks();
        // A tenth of one processor over the interval, in clock ticks of 10 ms.
        if (after - before <= 2)
            break;
        before = after;
    }
    std::printf("  (%.1f s for the process to quiet before %s)\n", waited.elapsed() / 1000.0, what);
}

// Counts the paints a widget gets.
class PaintCount final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // As the program does: the main thread allocates beside the sync.
    platform::configureAllocator();
    platform::setCurrentThreadRole(platform::ThreadRole::UserInteractive);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int load = bench::takeLoadArgument(argc, argv);
    if (load < 0)
        return 2;
    const int threads = argc > 1 ? QString(argv[1]).toInt() : 100000;
    test::ScopedDataHome home;
    bench::BenchThreadStore filler;
    auto main = filler.mainContext();
    TarnwickService *engine = &filler.engine();
    QTemporaryDir stored;
    // "plain" as the second argument: no attachments, to compare.
    if (argc <= 2 || QString(argv[2]) != QLatin1String("plain"))
        filler.makeAttachmentFiles(stored.path());
    QElapsedTimer clock;
    const double filled = filler.fillAndWrite(threads);
    std::printf("%d threads stored in %.1f s\n\n", threads, filled);

    {
        platform::FetchRequest inboxQuery(
            Thread::entityName(),
            DataStoreService::predicateToFilterCategory(CategoryInbox, {}, {}, {}),
            {platform::SortDescriptor{QStringLiteral("primaryMessage.senderDate"), false}});
        clock.restart();
        auto counted = main->count(inboxQuery);
        row("Inbox query: count of matching threads", clock.nsecsElapsed() / 1e6, "ms", "");
        inboxQuery.fetchLimit = 95;
        clock.restart();
        auto page = main->fetchIDs(inboxQuery);
        row("Inbox query: first 95 thread ids, newest first", clock.nsecsElapsed() / 1e6, "ms", "");
        Q_UNUSED(counted);
        Q_UNUSED(page);
    }

    bench::LoadProcess loader;
    if (!loader.start(load, QDir::tempPath()))
        return 1;
    std::printf("load beside the list: %s\n\n", qPrintable(loader.describe()));

    ThreadTableViewController list;
    list.view()->resize(420, 900);
    list.view()->show();
    list.load(*engine);
    const auto settle = [&] {
        test::serveUntil([&] { return list.waitingForArrayControllersCount() == 0; },
                         std::chrono::minutes(1));
    };
    // Until the list has painted what it shows now: through the event loop, as on screen, not
    // a second paint of its own as grab() makes. The paint waited for is the one that follows
    // the switch's last change of the rows; asking for one more would time a second paint of
    // the same rows that the list itself never makes.
    PaintCount paintCount;
    list.tableView()->viewport()->installEventFilter(&paintCount);
    int rowChanges = 0;
    int paintsBeforeRowChange = 0;
    // The list's model changes by insertions and removals only, never by a reset.
    for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        QObject::connect(&list.model(), changed, [&] {
            ++rowChanges;
            paintsBeforeRowChange = paintCount.paints;
        });
    }
    int rowChangesAtSwitch = 0;
    const auto switchTo = [&](int category) {
        rowChangesAtSwitch = rowChanges;
        list.setNewFilterCategory(category);
    };
    const auto painted = [&] {
        if (rowChanges == rowChangesAtSwitch) {
            // The rows stayed as they were: nothing of the switch is left to paint but its
            // titles, so one paint of the list is asked for.
            paintsBeforeRowChange = paintCount.paints;
            list.tableView()->viewport()->update();
        }
        test::serveUntil([&] { return paintCount.paints > paintsBeforeRowChange; },
                         std::chrono::seconds(10));
    };
    settle();
    waitForQuiet("the switches");

    // Filter switch: from Set Aside (empty) to the Inbox, until its first page is painted.
    // The way back, and to the other empty places and the reminder places (empty here), are
    // shown beside it: their queries find nothing among all the threads. An empty place's
    // first switch (statements not yet prepared, first pages not yet read) is shown apart.
    struct Switches {
        double first = -1;
        double worstLater = 0;
        void add(double ms)
        {
            if (first < 0)
                first = ms;
            else
                worstLater = std::max(worstLater, ms);
        }
    };
    double worstSwitch = 0;
    QStringList eachSwitch;
    Switches toSetAside;
    // The main thread's part in the switches: its longest gap, and where it was meanwhile.
    bench::StallRecorder switching;
    switching.start();
    // Each switch is a click of its own: the event loop is served between them, as between a
    // person's clicks, so that a gap holds one switch and not the end of one and the start of
    // the next.
    const auto betweenClicks = [] {
        test::serveUntil([] { return false; }, std::chrono::milliseconds(50));
    };
    for (int i = 0; i < 5; ++i) {
        clock.restart();
        switchTo(CategorySetAside);
        settle();
        painted();
        toSetAside.add(clock.nsecsElapsed() / 1e6);
        betweenClicks();
        clock.restart();
        switchTo(CategoryInbox);
        settle();
        painted();
        worstSwitch = std::max(worstSwitch, clock.nsecsElapsed() / 1e6);
        eachSwitch << QString::number(clock.nsecsElapsed() / 1e6, 'f', 1);
        betweenClicks();
    }
    row("filter switch to the first page painted (worst of 5)", worstSwitch, "ms", "[< 30]");
    std::printf("  (each: %s ms)\n", qPrintable(eachSwitch.join(QStringLiteral(", "))));
    const auto emptyRows = [](const char *place, const Switches &switches) {
        row(qPrintable(QStringLiteral("empty place, painted: %1, first switch").arg(place)),
            switches.first, "ms", "[< 30]");
        row(qPrintable(QStringLiteral("empty place, painted: %1, worst of 4 later").arg(place)),
            switches.worstLater, "ms", "[< 30]");
    };
    switching.stop();
    row("the switches: longest gap between the main thread's 10 ms ticks",
        double(switching.worstGapMs()), "ms", "");
    row("  of it the main thread outside its event loop's wait", switching.worstGapBusyMs(), "ms",
        "[< 16]");
    row("    of that, running on a processor", switching.worstGapRunMs(), "ms", "");
    row("    of that, ready but waiting for a processor", switching.worstGapWaitMs(), "ms", "");
    for (const QString &stack : switching.worstGapStacks())
        std::printf("  main thread in the longest gap, %s\n", qPrintable(stack));
    emptyRows("Set Aside", toSetAside);
    const QString incomplete = QStringLiteral("Tarnwick/ReviewLists/Projects/Incomplete");
    const QString completed = QStringLiteral("Tarnwick/ReviewLists/Projects/Completed");
    for (const auto &[place, open] :
         {std::pair<const char *, std::function<void()>>{
              "a list", [&] { list.setNewFilterCategory(0, incomplete, {}, {}, completed); }},
          std::pair<const char *, std::function<void()>>{
              "a folder", [&] {
                  list.setNewFilterCategory(0, QStringLiteral("Receipts"), {},
                                            QStringLiteral("me@example.test"), {});
              }}}) {
        Switches switches;
        for (int i = 0; i < 5; ++i) {
            list.setNewFilterCategory(CategoryInbox);
            settle();
            clock.restart();
            open();
            settle();
            QPixmap painted = list.view()->grab();
            switches.add(clock.nsecsElapsed() / 1e6);
            Q_UNUSED(painted);
        }
        emptyRows(place, switches);
    }
    for (const auto &[category, what] :
         {std::pair{CategoryTodaysReminders, "filter switch to Today's reminders (worst of 5)"},
          std::pair{CategoryUpcomingReminders,
                    "filter switch to upcoming reminders (worst of 5)"}}) {
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            list.setNewFilterCategory(CategoryInbox);
            settle();
            clock.restart();
            list.setNewFilterCategory(category);
            settle();
            QPixmap painted = list.view()->grab();
            worst = std::max(worst, clock.nsecsElapsed() / 1e6);
            Q_UNUSED(painted);
        }
        row(what, worst, "ms", "");
    }
    list.setNewFilterCategory(CategoryInbox);
    settle();

    // Painting: the viewport's rows, drawn offscreen, once the tiles' pictures are made.
    QWidget *viewport = list.tableView()->viewport();
    viewport->grab();
    test::waitUntil([] { return ThumbnailCache::shared().pendingCount() == 0; },
                    std::chrono::minutes(1));
    waitForQuiet("painting");
    // Untimed: the repaint the window makes when the pictures arrive, which draws them first.
    viewport->grab();
    const int shown = list.tableView()->rowAt(viewport->height() - 1) + 1;
    clock.restart();
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        QPixmap painted = viewport->grab();
        Q_UNUSED(painted);
    }
    row("row paint (visible rows, grabbed 20 times)",
        clock.nsecsElapsed() / 1e6 / rounds / std::max(shown, 1), "ms", "[< 0.3]");

    // One new thread: row insertions, never a reset.
    QSignalSpy inserted(&list.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&list.model(), &QAbstractItemModel::modelReset);
    const int before = list.model().rowCount();
    filler.newest = true;
    filler.add(1, 1);
    filler.newest = false;
    test::waitUntil([&] { return list.model().rowCount() > before || !inserted.isEmpty(); },
                    std::chrono::minutes(2));
    int insertedRows = 0;
    for (const auto &signal : inserted)
        insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    row("one new thread: rows inserted", insertedRows, "rows", "[1, or 2 with a day header]");
    row("one new thread: rows removed (the page's last)", removed.count(), "", "");
    row("one new thread: model resets", resets.count(), "", "[0]");

    // A sync's saves: 10,000 messages in batches of 50 on the queued context, while a 10 ms
    // timer on the main thread records the longest gap between its ticks.
    bench::StallRecorder timer;
    timer.start();
    std::atomic<bool> saved{false};
    std::thread saver([&] {
        filler.add(10000, 50);
        saved = true;
    });
    // The main thread waits in the event loop's poll, as the application's does: a sleep
    // between rounds of event processing would make ticks late that the application keeps.
    const auto runUntil = [](const std::function<bool()> &done) {
        test::serveUntil(done, std::chrono::minutes(10), std::chrono::milliseconds(5));
    };
    runUntil([&] { return saved.load(); });
    saver.join();
    // Until the list holds every saved thread: changes that met a busy store wait a moment.
    runUntil([&] {
        const auto active = list.activeArrayControllers();
        return list.waitingForArrayControllersCount() == 0 &&
               std::none_of(active.cbegin(), active.cend(),
                            [](const auto *results) { return results->hasPendingChanges(); });
    });
    timer.stop();
    row("sync saving 10,000 messages: longest gap between 10 ms ticks", double(timer.worstGapMs()),
        "ms", "[<= 16]");
    row("  of it the main thread outside its event loop's wait", timer.worstGapBusyMs(), "ms", "");
    row("  the most a wait in it overslept its timeout", timer.worstGapOversleptMs(), "ms", "");
    row("  most of any gap outside the event loop's wait", timer.worstBusyMs(), "ms", "[<= 16]");
    // Where the main thread was meanwhile: running, or the lock or wait it sat in.
    for (const QString &stack : timer.worstGapStacks())
        std::printf("  main thread in the longest gap, %s\n", qPrintable(stack));

    // Complete to the row gone, without the row's strike-through: the time until the list's
    // rows no longer hold the threads, and the whole call (which also hands the move over).
    {
        QDateTime now = platform::Calendar::now();
        platform::Calendar::setClock([&now] { return now; });
        QScrollBar *bar = list.tableView()->verticalScrollBar();
        int threadRows = 0;
        for (int round = 0; round < 6 && threadRows < 260; ++round) {
            list.tableView()->doItemsLayout();
            bar->setValue(bar->maximum());
            settle();
            now = now.addSecs(6);
            threadRows = 0;
            for (int r = 0; r < list.model().rowCount(); ++r)
                threadRows += list.threadAtRow(r) != nullptr;
        }
        platform::Calendar::setClock({});
        bar->setValue(0);
        const auto completeRows = [&](int count, double *callMs) {
            QList<int> rows;
            QList<platform::ObjectID> ids;
            for (int r = 0; r < list.model().rowCount() && rows.size() < count; ++r) {
                if (Thread *t = list.threadAtRow(r)) {
                    rows << r;
                    ids << t->objectID();
                }
            }
            QElapsedTimer timer;
            double goneMs = -1;
            const auto gone = [&] {
                for (const ThreadListRow &r : list.model().rows())
                    if (ids.contains(r.record))
                        return false;
                return true;
            };
            // Measured when the rows change, not when a poll next looks.
            QMetaObject::Connection watch =
                QObject::connect(&list.model(), &QAbstractItemModel::rowsRemoved, [&] {
                    if (goneMs < 0 && gone())
                        goneMs = timer.nsecsElapsed() / 1e6;
                });
            timer.start();
            list.sendThreadsAtIndexes(
                rows, ThreadTableViewController::MoveTarget::toCategory(CategoryArchive));
            *callMs = timer.nsecsElapsed() / 1e6;
            test::waitUntil([&] { return goneMs >= 0; }, std::chrono::minutes(1));
            QObject::disconnect(watch);
            return goneMs;
        };
        double callMs = 0;
        double worstOne = 0;
        double worstOneCall = 0;
        for (int i = 0; i < 5; ++i) {
            worstOne = std::max(worstOne, completeRows(1, &callMs));
            worstOneCall = std::max(worstOneCall, callMs);
            settle();
        }
        row("complete one thread: until its row is gone (worst of 5)", worstOne, "ms", "[< 16]");
        row("complete one thread: the whole call (worst of 5)", worstOneCall, "ms", "");
        const double many = completeRows(200, &callMs);
        row("complete 200 selected threads: until their rows are gone", many, "ms", "[< 100]");
        row("complete 200 selected threads: the whole call", callMs, "ms", "");
    }

    // A row whose preview holds a whole long message, beside one of an ordinary preview: filled
    // and painted once, as a row that scrolls into view is. Unsaved, and dropped after.
    {
        const auto firstPaint = [&](const QString &preview) {
            auto *thread = insertRecord<Thread>(*main);
            auto *message = insertRecord<Message>(*main);
            thread->setThreadId(QStringLiteral("long preview"));
            message->setSubject(QStringLiteral("A newsletter"));
            message->setFromName(QStringLiteral("Sender"));
            message->setPreview(preview);
            message->setThread(thread);
            thread->setPrimaryMessage(message);
            ThreadCellView cell(
                ThreadCellView::Owner{engine->dataStoreService(), nullptr, {}, {}, {}});
            QImage image(420, 75, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QElapsedTimer timer;
            timer.start();
            cell.setThread(thread, image.width());
            QPainter painter(&image);
            cell.paint(painter, image.rect(), false);
            painter.end();
            const double ms = timer.nsecsElapsed() / 1e6;
            main->rollback();
            return ms;
        };
        row("a row filled and painted: ordinary preview", firstPaint(QStringLiteral("Short.")),
            "ms", "");
        QString longText;
        while (longText.size() < 1024 * 1024)
            longText += QStringLiteral("Words of a long newsletter, one paragraph after another. ");
        row("a row filled and painted: 1 MB preview", firstPaint(longText), "ms", "");
    }

    loader.stop();
    return 0;
}
