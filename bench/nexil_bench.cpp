// The Nexil pane's questions over threadlist_bench's store of 100,000 threads, shaped as a
// mailbox: 5 % of the threads set aside, 5 % completed, 2 % past due, 1 % in today's reminder
// folder, 10 % the user's sent replies to the mail before them, to 2,000 contacts; received mail
// is to the user and every seventh also to a contact. The clock stands at 15:00 today, so that
// about 2,000 threads are today's whenever the bench runs. Measured on the statistics context:
// each tab's list and count, the statistics pass (from the facade's request to its last figure)
// and each statistic, the statements a pass runs, the main thread's longest stall while 100
// tab changes are answered during passes, and every statement's query plan, with any scan of
// the Message table printed. Prints a table; goals in brackets.
//   nexil_bench [--load N] [threads] [--plans]
//   (default 100,000 threads; --plans prints every statement's query plan)
// --load N measures beside another process that keeps N cores busy and writes to the disk
// (--load $(nproc) loads every core); the store is filled before it starts.
#include "bench/BenchThreadStore.h"
#include "bench/LoadProcess.h"
#include "bench/StallRecorder.h"
#include "facade/NexilFacade.h"
#include "platform/Calendar.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Sqlite.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Contact.h"
#include "store/CoreDataStack.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/TarnwickExtensionService.h"
#include "store/Thread.h"
#include "sync/ExtStatsService.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#include <vector>

using namespace tarnwick;

namespace {

using Tab = NexilFacade::Tab;

constexpr int kContacts = 2000;

// Every statement any connection of the process starts while `on` is set, by its text.
struct StatementLog {
    // Read by traceStatement without the mutex, on whichever thread happens to be running a
    // statement, so it has to be atomic. The mutex covers only the count and the texts.
    std::atomic<bool> on{false};
    std::mutex mutex;
    // Counts every start, repeats included, while the list of texts keeps one copy of each. The
    // statements-per-pass row can therefore be larger than the number of distinct queries printed
    // with the plans.
    int started = 0;
    QStringList texts;

    // Leaves the switch alone. The measuring code clears first and switches on afterwards, so a
    // run's record starts empty.
    void clear()
    {
        std::lock_guard lock(mutex);
        started = 0;
        texts.clear();
    }
};

StatementLog statements;

// SQLite's trace callback. For a statement event its last argument is the SQL text before
// parameter values are filled in, so runs that differ only in their bound values share one entry.
// The string belongs to SQLite, hence the copy into a QString before the lock is taken.
int traceStatement(unsigned type, void *, void *, void *text)
{
    if (type != SQLITE_TRACE_STMT || !statements.on.load())
        return 0;
    const QString sql = QString::fromUtf8(static_cast<const char *>(text));
    std::lock_guard lock(statements.mutex);
    ++statements.started;
    // SQLite reports a trigger's invocation as a comment starting with two dashes. Such an entry
    // counts as started but is not kept, since there is no query in it to explain later.
    if (!sql.startsWith(QLatin1String("--")) && !statements.texts.contains(sql))
        statements.texts.append(sql);
    return 0;
}

// Registered before the store opens, so that every connection it makes is traced.
int traceConnection(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    // Any other result from an automatic extension would make the opening of the connection itself
    // fail.
    return SQLITE_OK;
}

// The goal is only text beside the figure. Nothing compares the two, and a missed goal does not
// change the exit code.
void row(const char *what, double value, const char *unit, const char *goal)
{
    std::printf("%-62s %10.2f %-4s %s\n", what, value, unit, goal);
}

struct Samples {
    std::vector<double> ms;
    // Nearest-rank percentile, taken on a sorted copy so that the samples keep the order they were
    // measured in. With 20 samples p95 is ceil(19) - 1 = index 18, the second slowest. With 10
    // samples it is ceil(9.5) - 1 = index 9, the slowest one. No samples give 0.
    double percentile(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = size_t(std::ceil(p * double(sorted.size()))) - 1;
        return sorted[std::min(at, sorted.size() - 1)];
    }
    void print(const QString &what, const char *goal) const
    {
        row(qPrintable(what + QStringLiteral(", p50")), percentile(0.5), "ms", goal);
        row(qPrintable(what + QStringLiteral(", p95")), percentile(0.95), "ms", goal);
    }
};

// Runs `work` `rounds` times on the context's queue, timing each run there.
Samples timedOnQueue(platform::ManagedObjectContext &context, int rounds,
                     const std::function<void()> &work)
{
    Samples samples;
    for (int i = 0; i < rounds; ++i) {
        // The clock starts inside the queued block, so time spent waiting for the context's queue
        // to come free is left out. The facade measurements in main include that wait.
        context.performAndWait([&] {
            QElapsedTimer clock;
            clock.start();
            work();
            samples.ms.push_back(clock.nsecsElapsed() / 1e6);
        });
    }
    return samples;
}

// The table each plan line names: the statements give every table an alias.
QString scannedTable(const QString &sql, const QString &detail)
{
    // Only lines beginning with SCAN count, including a scan that walks a whole index. A SEARCH
    // line, where SQLite seeks by key, does not match and yields an empty name.
    static const QRegularExpression scan(QStringLiteral(R"(^SCAN (\S+))"));
    const QRegularExpressionMatch m = scan.match(detail);
    if (!m.hasMatch())
        return {};
    const QString name = m.captured(1);
    // The plan can name the table itself: "SCAN e_Message" gives "Message" once the two-character
    // prefix is cut off.
    if (name.startsWith(QLatin1String("e_")))
        return name.mid(2);
    // Otherwise the plan shows the alias, and the statement has to be searched for the table it
    // stands for. With "SCAN t0" and a statement containing "e_Message" t0, the captures are
    // Message and t0, and Message is returned. The pattern also captures an ordinary keyword
    // following an unaliased table, which does no harm because only a capture equal to the scanned
    // name is used.
    static const QRegularExpression aliased(QStringLiteral(R"("e_(\w+)\"\s+(\w+))"));
    for (auto it = aliased.globalMatch(sql); it.hasNext();) {
        const QRegularExpressionMatch a = it.next();
        if (a.captured(2) == name)
            return a.captured(1);
    }
    return {};
}

struct Plans {
    int checked = 0;
    // Counts statements, not plan lines: a query that scans Message twice adds one.
    int scans = 0;
};

// Prints the plans of the queries that scan the Message table (all of them with `every`).
Plans checkPlans(platform::PersistentStoreCoordinator &coordinator, const char *what,
                 const QStringList &texts, bool every)
{
    // The plans are read on a connection of their own, after the measurements. The statement log
    // is off by then, so the EXPLAIN statements do not end up in the lists being checked.
    auto connection = coordinator.d().connect();
    if (!connection) {
        std::printf("  %s: no connection for the plans\n", what);
        return {};
    }
    Plans plans;
    for (const QString &sql : texts) {
        // Statements of other kinds, such as transaction control and plain writes, are passed over
        // and do not enter the checked count, so the figures printed after the table are about
        // queries alone.
        if (!sql.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) &&
            !sql.startsWith(QLatin1String("WITH"), Qt::CaseInsensitive))
            continue;
        // The logged text still has its parameter placeholders. They can stay unbound because
        // EXPLAIN QUERY PLAN describes the statement without running it.
        auto explained = connection.value()->prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
        if (!explained) {
            std::printf("  %s: cannot explain %s\n", what, qPrintable(sql));
            continue;
        }
        QStringList plan;
        bool scansMessage = false;
        while (explained.value()->next()) {
            // The rows of EXPLAIN QUERY PLAN are id, parent, an unused column and the readable
            // detail, so index 3 is the text that scannedTable understands.
            const QString detail = explained.value()->column(3).toString();
            const bool scan = scannedTable(sql, detail) == QLatin1String("Message");
            scansMessage = scansMessage || scan;
            plan << (scan ? QStringLiteral("  ! ") : QStringLiteral("  | ")) + detail;
        }
        ++plans.checked;
        plans.scans += scansMessage ? 1 : 0;
        if (scansMessage || every)
            std::printf("  %s%s:\n  %s\n%s\n", what, scansMessage ? " SCANS Message" : "",
                        qPrintable(sql), qPrintable(plan.join(QLatin1Char('\n'))));
    }
    return plans;
}

// threadlist_bench's threads given the places, replies and recipients of a mailbox.
struct Shape {
    // The shape keeps object ids and looks the records up in this context at each use, so it can
    // be copied into the store's hook without carrying record pointers along.
    std::shared_ptr<platform::ManagedObjectContext> context;
    platform::ObjectID setAside, completed, pastDue, reminders, sent, me;
    std::vector<platform::ObjectID> contacts;

    Folder *folder(platform::ObjectID id) const
    {
        return dynamic_cast<Folder *>(context->existingObject(id));
    }
    Contact *contact(platform::ObjectID id) const
    {
        return dynamic_cast<Contact *>(context->existingObject(id));
    }
    // Adds the contact as a recipient and keeps its count of messages written to it in step. Only
    // a sent message raises the count, so the sent flag must be set before this is called.
    void recipient(Message *message, platform::ObjectID id) const
    {
        Contact *to = contact(id);
        message->addToObject(to);
        to->setCountOfMessagesTo(to->countOfMessagesTo() + (message->sent() ? 1 : 0));
    }

    void operator()(Message *message, Thread *, int n) const
    {
        // The last two digits of n pick the place: 0 to 4 set aside, 5 to 9 completed, 10 and 11
        // past due, 12 reminders, 13 to 22 sent. From 23 on the message keeps the folder it came
        // with. Message 213 has place 13 and becomes a sent reply to message 223.
        const int place = n % 100;
        if (place < 5) {
            message->setFolder(folder(setAside));
        } else if (place < 10) {
            message->setFolder(folder(completed));
        } else if (place < 12) {
            message->setFolder(folder(pastDue));
        } else if (place < 13) {
            message->setFolder(folder(reminders));
        } else if (place < 23) {
            message->setFolder(folder(sent));
            message->setSent(true);
            message->setFromAddress(QStringLiteral("me@example.test"));
            // Ten minutes after the Inbox message it answers.
            message->setInReplyToMessageId(QStringLiteral("m%1@bench").arg(n + 10));
            // The multiplier spreads neighbouring messages over distant contacts: n = 113 gives
            // 4181 % 2000 = contact 181.
            recipient(message, contacts[size_t(n) * 37 % contacts.size()]);
            // A sent reply has this one recipient. Without the return it would also be addressed
            // to the user below.
            return;
        }
        recipient(message, me);
        // For n = 707, a completed message, n / 7 is 101 and 101 * 13 = 1313 picks contact 1313,
        // beside the user as first recipient.
        if (n % 7 == 0)
            recipient(message, contacts[size_t(n / 7) * 13 % contacts.size()]);
    }
};

Shape makeShape(bench::BenchThreadStore &store)
{
    Shape shape;
    shape.context = store.queued();
    // The records are created, linked and saved on the queue of the context that owns them. Only
    // their ids leave the block, in the shape.
    store.queued()->performAndWait([&] {
        auto &context = *store.queued();
        Folder *inbox = dynamic_cast<Folder *>(context.existingObject(store.inbox()));
        const auto place = [&](const QString &path, int category) {
            auto *folder = insertRecord<Folder>(context);
            folder->setPath(path);
            folder->setCategory(category);
            folder->setAccount(inbox->account());
            return folder;
        };
        // The positions in this list matter: the ids are read back below by index, with the five
        // folders at 0 to 4, the user's contact at 5 and the other contacts from 6 on. A new
        // folder added here shifts all that follow.
        std::vector<platform::ManagedObject *> made{
            place(QStringLiteral("Tarnwick/SetAside"), CategorySetAside),
            place(QStringLiteral("Tarnwick/Completed"), CategoryArchive),
            place(QStringLiteral("Tarnwick/ReviewOn/PastDue"), CategoryPastDue),
            place(*EmailUtilities::folderPathForReviewOnDate(platform::Calendar::now()),
                  CategoryTodaysReminders),
            place(QStringLiteral("Sent"), CategorySent)};
        auto *me = insertRecord<Contact>(context);
        me->setEmail(QStringLiteral("me@example.test"));
        me->setName(QStringLiteral("Me"));
        // Notes to self: the user's own address ranks among the contacts written to.
        me->setCountOfMessagesTo(60);
        made.push_back(me);
        for (int i = 0; i < kContacts; ++i) {
            auto *contact = insertRecord<Contact>(context);
            contact->setEmail(QStringLiteral("c%1@example.test").arg(i));
            contact->setName(QStringLiteral("Contact %1").arg(i));
            made.push_back(contact);
        }
        shape.setAside = made[0]->objectID();
        shape.completed = made[1]->objectID();
        shape.pastDue = made[2]->objectID();
        shape.reminders = made[3]->objectID();
        shape.sent = made[4]->objectID();
        shape.me = made[5]->objectID();
        for (size_t i = 6; i < made.size(); ++i)
            shape.contacts.push_back(made[i]->objectID());
        store.engine().dataStoreService()->saveChangesToMoc(store.queued());
    });
    return shape;
}

// The five tabs as the facade asks them.
struct TabQuery {
    Tab tab;
    const char *name;
    // Asks one tab's question. The flag chooses between fetching the threads and only counting
    // them; the result's count is read in both cases, which lets main print the two side by side.
    std::function<TarnwickExtensionService::Threads(TarnwickExtensionService &, bool)> ask;
};

// The list is built once, but each lambda works out the start of the day when it is called, so it
// follows the calendar's clock as set at that moment.
const std::vector<TabQuery> &tabQueries()
{
    static const std::vector<TabQuery> tabs = {
        {Tab::NewMessages, "new messages",
         [](TarnwickExtensionService &q, bool fetch) {
             return q.threadsInCategorySince(
                 CategoryInbox, platform::Calendar::startOfDay(platform::Calendar::now()), fetch);
         }},
        {Tab::SetAside, "set aside",
         [](TarnwickExtensionService &q, bool fetch) {
             return q.threadsInCategorySince(
                 CategorySetAside, platform::Calendar::startOfDay(platform::Calendar::now()),
                 fetch);
         }},
        {Tab::Completed, "completed",
         [](TarnwickExtensionService &q, bool fetch) {
             return q.threadsInCategorySince(
                 CategoryArchive, platform::Calendar::startOfDay(platform::Calendar::now()), fetch);
         }},
        {Tab::Due, "due",
         [](TarnwickExtensionService &q, bool fetch) { return q.todaysReminderThreads(fetch); }},
        {Tab::PastDue, "past due",
         [](TarnwickExtensionService &q, bool fetch) {
             return q.threadsInCategory(CategoryPastDue, 99, fetch);
         }},
    };
    return tabs;
}

} // namespace

int main(int argc, char **argv)
{
    // SQLite declares the parameter as a function without arguments yet calls it with the
    // connection, an error string and its API table, hence the cast.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    QCoreApplication app(argc, argv);
    const int load = bench::takeLoadArgument(argc, argv);
    if (load < 0)
        return 2;
    bool plans = false;
    int threads = 100000;
    // Whatever is not --plans is read as the thread count, and the last one given wins. Text that
    // is not a number becomes 0, as toInt returns 0 when it cannot convert.
    for (int i = 1; i < argc; ++i) {
        if (QString(argv[i]) == QLatin1String("--plans"))
            plans = true;
        else
            threads = QString(argv[i]).toInt();
    }
    const QDateTime afternoon =
        platform::Calendar::startOfDay(QDateTime::currentDateTime()).addSecs(15 * 3600);
    // The clock stands still at this value, so a run that crosses midnight keeps the same today.
    // It has to be set before makeShape, which derives the reminder folder's path from it.
    platform::Calendar::setClock([afternoon] { return afternoon; });

    test::ScopedDataHome home;
    bench::BenchThreadStore store;
    QTemporaryDir files;
    store.makeAttachmentFiles(files.path());
    const Shape shape = makeShape(store);
    // Set only now because the hook needs the ids of the folders and contacts that makeShape has
    // just stored.
    store.shape = shape;
    std::printf("%d threads stored in %.1f s\n\n", threads, store.fillAndWrite(threads));
    store.shape = {};

    CoreDataStack statistics;
    statistics.setStoreStack(&store.stack());
    const auto context = statistics.managedObjectContext();
    if (!context) {
        std::printf("no statistics context\n");
        return 1;
    }
    // Both services are handed the same context, so the tab questions and the statistics share one
    // queue and can hold each other up, which the tab changes during passes measure.
    TarnwickExtensionService queries([context] { return context; });
    // This address must stay the same as the one makeShape gives the user's contact and Shape
    // writes as the sender of sent messages.
    ExtStatsService stats([context] { return context; },
                          [](const QString &address) { return address == "me@example.test"; });
    NexilFacade facade(queries, stats, store.engine().dataStoreService());

    bench::LoadProcess loader;
    if (!loader.start(load, QDir::tempPath()))
        return 1;
    std::printf("load beside the queries: %s\n\n", qPrintable(loader.describe()));

    // Each tab on the statistics queue, list and count, after one untimed round.
    constexpr int kRounds = 20;
    QStringList tabTexts;
    for (const TabQuery &tab : tabQueries()) {
        qint64 listed = 0, counted = 0;
        for (bool fetch : {true, false}) {
            statements.clear();
            statements.on = true;
            context->performAndWait(
                [&] { (fetch ? listed : counted) = tab.ask(queries, fetch).count; });
            // Logging stops before the timed rounds. traceStatement then returns at once, and the
            // timings carry neither its lock nor its search through the texts.
            statements.on = false;
            for (const QString &sql : statements.texts)
                if (!tabTexts.contains(sql))
                    tabTexts << sql;
            context->performAndWait([&] { tab.ask(queries, fetch); });
            timedOnQueue(*context, kRounds, [&] { tab.ask(queries, fetch); })
                .print(QStringLiteral("tab %1: %2").arg(tab.name, fetch ? "list" : "count"),
                       "[< 50]");
        }
        std::printf("  (%lld threads listed, %lld counted)\n", qlonglong(listed),
                    qlonglong(counted));
    }

    // The five counts and a tab's list as the pane asks them: from the request to the answer
    // on the main thread.
    {
        Samples counts, lists;
        for (int i = 0; i < kRounds; ++i) {
            bool answered = false;
            // Connected before the request so that the answer cannot be missed, and disconnected
            // after it because the lambda holds a reference to a flag that ends with this round.
            auto once = QObject::connect(&facade, &NexilFacade::tabCounts, &facade,
                                         [&](const NexilFacade::TabCounts &) { answered = true; });
            QElapsedTimer clock;
            clock.start();
            facade.requestTabCounts();
            test::serveUntil([&] { return answered; });
            counts.ms.push_back(clock.nsecsElapsed() / 1e6);
            QObject::disconnect(once);
            answered = false;
            once = QObject::connect(
                &facade, &NexilFacade::tabThreads, &facade,
                [&](Tab, qint64, const QList<platform::ObjectID> &) { answered = true; });
            clock.restart();
            // The rounds take the tabs in turn, so the percentiles printed for the list mix all of
            // them.
            facade.requestTabThreads(Tab(i % NexilFacade::kTabCount));
            test::serveUntil([&] { return answered; });
            lists.ms.push_back(clock.nsecsElapsed() / 1e6);
            QObject::disconnect(once);
        }
        counts.print(QStringLiteral("facade: the five counts, asked to answered"), "");
        lists.print(QStringLiteral("facade: a tab's list, asked to answered"), "[< 50]");
    }

    // The pass as the pane asks for it, from the request to its last figure, after one
    // untimed pass; the statements of one pass counted.
    {
        const auto pass = [&] {
            bool finished = false;
            auto once = QObject::connect(&facade, &NexilFacade::passFinished, &facade,
                                         [&] { finished = true; });
            facade.refreshStatistics();
            test::serveUntil([&] { return finished; });
            QObject::disconnect(once);
        };
        pass();
        statements.clear();
        statements.on = true;
        pass();
        statements.on = false;
        const int passStatements = statements.started;
        const QStringList passTexts = statements.texts;
        Samples passes;
        // With ten passes the p95 row is simply the slowest pass, and p50 is the fifth fastest.
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer clock;
            clock.start();
            pass();
            passes.ms.push_back(clock.nsecsElapsed() / 1e6);
        }
        passes.print(QStringLiteral("statistics pass, asked to its last figure"), "[< 250]");
        row("statements per pass", passStatements, "", "");
        const std::vector<std::pair<const char *, std::function<void()>>> figures = {
            {"recent attachments (20)", [&] { stats.recentAttachments(20); }},
            {"reply time", [&] { stats.replyTimeStats(); }},
            {"messages received per day", [&] { stats.averageMessagesReceived(); }},
            {"messages sent per day", [&] { stats.averageMessagesSent(); }},
            {"organisation rate today", [&] { stats.orgRateToday(); }},
            {"mass mailing today", [&] { stats.massMailingPercent(); }},
            {"top contacts (9) and alerts", [&] { stats.topContacts(9); }},
        };
        // The figures run on the context's queue, where their queries belong, and after the passes
        // above, so none of them is measured cold.
        for (const auto &[name, figure] : figures)
            timedOnQueue(*context, 10, figure).print(QString::fromLatin1(name), "");
        context->performAndWait([&] {
            std::printf("  (reply time %lld %s, %lld received and %lld sent a day, rate %lld %%, "
                        "mass mailing %lld %%, %lld top contacts, %lld alerts)\n",
                        qlonglong(stats.replyTimeStats().value),
                        qPrintable(ExtStatsService::unitWord(stats.replyTimeStats().unit,
                                                             stats.replyTimeStats().value)),
                        qlonglong(stats.averageMessagesReceived()),
                        qlonglong(stats.averageMessagesSent()), qlonglong(stats.orgRateToday()),
                        qlonglong(stats.massMailingPercent()),
                        qlonglong(stats.topContacts(9).size()), qlonglong(stats.alerts().size()));
        });

        // Tab changes while passes run back to back: each change waits for its answer, as a
        // person looks at the list before the next click.
        bench::StallRecorder timer;
        int passesRun = 0;
        bool passRunning = false;
        auto next = QObject::connect(&facade, &NexilFacade::passFinished, &facade, [&] {
            ++passesRun;
            passRunning = false;
        });
        timer.start();
        Samples changes;
        for (int i = 0; i < 100; ++i) {
            // At most one pass is under way: a new one is requested only once passFinished has
            // lowered the flag. The flag is raised before the request, so a finish reported during
            // the call would not be overwritten.
            if (!passRunning) {
                passRunning = true;
                facade.refreshStatistics();
            }
            bool answered = false;
            auto once = QObject::connect(
                &facade, &NexilFacade::tabThreads, &facade,
                [&](Tab, qint64, const QList<platform::ObjectID> &ids) {
                    // The pane shows the first rows from the main context.
                    for (qsizetype r = 0; r < std::min<qsizetype>(ids.size(), 20); ++r)
                        if (auto *thread =
                                dynamic_cast<Thread *>(store.mainContext()->existingObject(ids[r])))
                            if (Message *primary = thread->primaryMessage())
                                primary->subject();
                    // Set after the rows have been read, so the time of a change includes the main
                    // thread's work of showing them.
                    answered = true;
                });
            QElapsedTimer clock;
            clock.start();
            facade.requestTabThreads(Tab(i % NexilFacade::kTabCount));
            facade.requestTabCounts();
            test::serveUntil([&] { return answered; });
            changes.ms.push_back(clock.nsecsElapsed() / 1e6);
            QObject::disconnect(once);
        }
        // The last pass may still be running after the hundredth change. Waiting for it here keeps
        // its final signals inside the recorded time and lets the handler count it.
        test::serveUntil([&] { return !passRunning; });
        timer.stop();
        // The counts asked with each change, still queued: the services they use end here.
        context->performAndWait([] {});
        QObject::disconnect(next);
        row("100 tab changes during passes: longest gap between 10 ms ticks",
            double(timer.worstGapMs()), "ms", "[<= 16]");
        row("  of it the main thread outside its event loop's wait", timer.worstGapBusyMs(), "ms",
            "");
        row("  the most a wait in it overslept its timeout", timer.worstGapOversleptMs(), "ms", "");
        row("  most of any gap outside the event loop's wait", timer.worstBusyMs(), "ms",
            "[<= 16]");
        changes.print(QStringLiteral("  a tab change, asked to answered, behind a pass"), "");
        std::printf("  (%d passes ran meanwhile)\n", passesRun);

        std::printf("\nQuery plans (a Message scan is marked with !)\n");
        const Plans tabPlans = checkPlans(*context->coordinator(), "tab query", tabTexts, plans);
        const Plans passPlans =
            checkPlans(*context->coordinator(), "pass statement", passTexts, plans);
        row("tab queries that scan Message", tabPlans.scans, "", "[0]");
        std::printf("  (of %d distinct queries)\n", tabPlans.checked);
        row("pass queries that scan Message", passPlans.scans, "", "[0]");
        std::printf("  (of %d distinct queries)\n", passPlans.checked);
    }

    loader.stop();
    platform::Calendar::setClock({});
    return 0;
}
