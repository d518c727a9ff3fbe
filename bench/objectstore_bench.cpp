// Object store figures on a mailbox-sized stand-in schema: 100,000 messages in 30,000 threads,
// 5 accounts, 2,000 folders. Prints a table; goals in brackets.
//   objectstore_bench [store file]   (default: a fresh file in the temp folder)
#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/PredicatePrivate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

using P = Predicate;

// Each relation names its inverse on the other entity, so a relation added or renamed here has to
// be changed at both ends, as with Message.thread and Thread.messages. The category and
// sequenceNumber attributes that the Inbox filter tests have no index, which bears on the query
// plans printed at the end.
std::shared_ptr<const ManagedObjectModel> benchModel()
{
    using T = AttributeType;
    ManagedObjectModel m(QStringLiteral("Bench"), 1);
    m.entity("Account")
        .attribute("address", T::Text)
        .toMany("folders", "Folder", "account", DeleteRule::Cascade);
    m.entity("Folder")
        .attribute("path", T::Text)
        .attribute("category", T::Integer)
        .toOne("account", "Account", "folders")
        .toMany("messages", "Message", "folder")
        .index({"path"});
    // A message refers to its thread twice: once as a member, and once, through primaryThread, as
    // the message the thread is sorted by. The two have separate inverses, so setting one does not
    // set the other. The to relation is to-many at both ends, unlike fromContact.
    m.entity("Message")
        .attribute("uid", T::Integer)
        .attribute("messageId", T::Text)
        .attribute("subject", T::Text)
        .attribute("senderDate", T::Double)
        .attribute("sequenceNumber", T::Integer)
        .attribute("moved", T::Text)
        .toOne("folder", "Folder", "messages")
        .toOne("thread", "Thread", "messages")
        .toOne("primaryThread", "Thread", "primaryMessage")
        .toOne("fromContact", "Contact", "messagesFrom")
        .toMany("to", "Contact", "messagesTo")
        .index({"uid"})
        .index({"messageId"})
        .index({"senderDate"});
    m.entity("Thread")
        .attribute("threadId", T::Text)
        .attribute("previewString", T::Text)
        .toMany("messages", "Message", "thread")
        .toOne("primaryMessage", "Message", "primaryThread")
        .index({"threadId"});
    m.entity("Contact")
        .attribute("email", T::Text)
        .toMany("messagesFrom", "Message", "fromContact")
        .toMany("messagesTo", "Message", "to")
        .index({"email"});
    return ManagedObjectModel::make(std::move(m)).value();
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Counts only the processor time of the calling thread, not time spent waiting. Both readings of a
// difference must therefore be taken on the same thread, which is why the callers read it inside
// the queue's block. For example, 2 s and 500,000 ns give 2000.5.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void row(const char *what, double value, const char *goal)
{
    std::printf("%-58s %10.2f ms   %s\n", what, value, goal);
}

// Both conditions sit inside one any(), so a single message has to meet them together: a thread
// with an Inbox message numbered 3 and a message numbered 0 in another folder does not match.
// Category 1 is what the setup below gives to each INBOX.
const P inboxFilter = P::any(QStringLiteral("messages"),
                             P::compare(QStringLiteral("folder.category"), P::Op::Equal, 1) &&
                                 P::compare(QStringLiteral("sequenceNumber"), P::Op::Equal, 0));

// The false asks for descending order, so the thread with the newest primary message comes first.
// The live query, the comparison with it and the page timings all use this request; explain()
// repeats its limit of 75 in its own SQL text, so the two have to be changed together.
FetchRequest firstPage()
{
    return FetchRequest(QStringLiteral("Thread"), inboxFilter,
                        {{QStringLiteral("primaryMessage.senderDate"), false}}, 75);
}

// Builds the statement with the store's predicate compiler and SqlBuilder, then has SQLite
// describe its plan instead of running it. from(scope) is called after where() and column() have
// worked on the same scope, so that anything they add to it reaches the FROM clause.
void explain(CoordinatorPrivate &coordinator, const char *title, const QString &entity,
             const P &predicate, const QList<SortDescriptor> &sort)
{
    const int e = coordinator.model->entityNamed(entity)->index();
    auto compiled = compilePredicate(*coordinator.model, e, predicate).value();
    QVariantList binds;
    SqlBuilder builder(coordinator, binds);
    auto scope = builder.rootScope(e);
    const QString where = builder.where(scope, compiled);
    QStringList order;
    for (const SortDescriptor &sd : sort)
        order << builder.column(scope, resolveKeyPath(*coordinator.model, e, sd.keyPath).value()) +
                     (sd.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    // The id breaks ties between equal sort keys. It also gives an ORDER BY to callers that pass
    // an empty sort list.
    order << scope.alias + QStringLiteral(".id");
    const QString sql =
        QStringLiteral("EXPLAIN QUERY PLAN SELECT %1.id FROM %2 WHERE %3 ORDER BY %4 LIMIT 75")
            .arg(scope.alias, builder.from(scope), where, order.join(QStringLiteral(", ")));
    auto db = coordinator.connect().value();
    auto st = db->prepare(sql).value();
    // The builder was given binds by reference and filled it while producing the text. SQLite
    // numbers parameters from 1, so binds[0] goes to parameter 1.
    for (int i = 0; i < binds.size(); ++i)
        st->bind(i + 1, binds[i]);
    // The words "EXPLAIN QUERY PLAN " take 19 characters, so mid(19) prints the bare SELECT. Of
    // each plan row only column 3 is printed, the one holding SQLite's readable detail text.
    std::printf("\n%s\n  %s\n", title, qPrintable(sql.mid(19)));
    while (st->next())
        std::printf("  | %s\n", qPrintable(st->column(3).toString()));
}

// The counterpart of explain() for a count, with neither order nor limit. Membership tests are
// switched on before the scope and the WHERE text are built, so the setting is in force for both;
// explain() leaves it alone, so the same predicate may give different SQL in the two.
void explainCount(CoordinatorPrivate &coordinator, const char *title, const QString &entity,
                  const P &predicate)
{
    const int e = coordinator.model->entityNamed(entity)->index();
    auto compiled = compilePredicate(*coordinator.model, e, predicate).value();
    QVariantList binds;
    SqlBuilder builder(coordinator, binds);
    builder.setMembershipTests(true);
    auto scope = builder.rootScope(e);
    const QString where = builder.where(scope, compiled);
    const QString sql = QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM %1 WHERE %2")
                            .arg(builder.from(scope), where);
    auto db = coordinator.connect().value();
    auto st = db->prepare(sql).value();
    for (int i = 0; i < binds.size(); ++i)
        st->bind(i + 1, binds[i]);
    std::printf("\n%s\n  %s\n", title, qPrintable(sql.mid(19)));
    while (st->next())
        std::printf("  | %s\n", qPrintable(st->column(3).toString()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Made even when a path is given. It is declared before the coordinator, so the store is
    // closed before the folder is removed.
    QTemporaryDir dir;
    const QString path =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath(QStringLiteral("bench.sqlite"));
    // Deletes whatever file is at the path, including one named on the command line, so that each
    // run starts with an empty store.
    QFile::remove(path);
    auto coordinator = PersistentStoreCoordinator::open(path, benchModel()).value();
    // The contexts form a chain: queued saves into main, main saves into the writer, and only the
    // writer's save reaches the file. The stages timed below follow these three steps.
    auto writer = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, coordinator,
                                               QStringLiteral("writer"));
    auto main = ManagedObjectContext::createChild(ConcurrencyType::MainQueue, writer,
                                                  QStringLiteral("main"));
    auto queued = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, main,
                                                    QStringLiteral("queued"));
    // The fixed seed gives the same folders, contacts and lookups in each run, which keeps figures
    // comparable. An extra draw anywhere shifts all the later ones.
    QRandomGenerator random(42);

    // The mailbox, written straight through the writer.
    QElapsedTimer setup;
    setup.start();
    // The Inbox IDs are kept outside the block because the batches below resolve them in another
    // context. The record pointers stay inside, with the writer that owns them.
    QList<ObjectID> inboxes, folders, contacts;
    writer->performAndWait([&] {
        QList<ManagedObject *> folderRecords, contactRecords, threads;
        for (int a = 0; a < 5; ++a) {
            ManagedObject *account = writer->insertObject(QStringLiteral("Account"));
            account->setValue(QStringLiteral("address"),
                              QStringLiteral("user%1@example.test").arg(a));
            for (int f = 0; f < 400; ++f) {
                ManagedObject *folder = writer->insertObject(QStringLiteral("Folder"));
                folder->setValue(QStringLiteral("path"), f == 0
                                                             ? QStringLiteral("INBOX")
                                                             : QStringLiteral("Folder %1").arg(f));
                // The INBOX gets category 1, folders 1 to 5 get 2 to 6, and the other 394 of each
                // account get 0.
                folder->setValue(QStringLiteral("category"), f == 0 ? 1 : (f < 6 ? f + 1 : 0));
                folder->setToOne(QStringLiteral("account"), account);
                folderRecords << folder;
                folders << folder->objectID();
                if (f == 0)
                    inboxes << folder->objectID();
            }
        }
        for (int c = 0; c < 5000; ++c) {
            ManagedObject *contact = writer->insertObject(QStringLiteral("Contact"));
            contact->setValue(QStringLiteral("email"), QStringLiteral("c%1@example.test").arg(c));
            contactRecords << contact;
            contacts << contact->objectID();
        }
        for (int t = 0; t < 30000; ++t) {
            ManagedObject *thread = writer->insertObject(QStringLiteral("Thread"));
            thread->setValue(QStringLiteral("threadId"),
                             QStringLiteral("<t%1@example.test>").arg(t));
            threads << thread;
        }
        for (int i = 0; i < 100000; ++i) {
            ManagedObject *m = writer->insertObject(QStringLiteral("Message"));
            m->setValue(QStringLiteral("uid"), i);
            m->setValue(QStringLiteral("messageId"), QStringLiteral("<m%1@example.test>").arg(i));
            m->setValue(QStringLiteral("subject"), QStringLiteral("Subject %1").arg(i));
            m->setValue(QStringLiteral("senderDate"), 7e8 + i * 60.0);
            m->setValue(QStringLiteral("sequenceNumber"), 0);
            // Two messages in five sit in an Inbox.
            const int folder = i % 5 < 2 ? int(random.bounded(5)) * 400 : int(random.bounded(2000));
            // Folders were appended 400 to an account, so index 400 * a is the INBOX of account a:
            // a draw of 3 gives 1200, the fourth account's. The messages drawn from all 2,000
            // folders can land in an Inbox too.
            m->setToOne(QStringLiteral("folder"), folderRecords[folder]);
            // The 100,000 messages go round the 30,000 threads in turn, so the first 10,000
            // threads get four messages and the others three. Thread 5 holds messages 5, 30005,
            // 60005 and 90005.
            ManagedObject *thread = threads[i % 30000];
            m->setToOne(QStringLiteral("thread"), thread);
            // Set again for each message, so the last one stays. As dates rise with i, that is the
            // thread's newest message, here 90005 for thread 5.
            thread->setToOne(QStringLiteral("primaryMessage"), m);
            m->setToOne(QStringLiteral("fromContact"), contactRecords[int(random.bounded(5000))]);
            m->addToMany(QStringLiteral("to"), contactRecords[int(random.bounded(5000))]);
        }
        // A Status tests true when it carries an error, so the message is printed on failure only.
        if (Status s = writer->save())
            std::printf("setup save failed: %s\n", qPrintable(s->description));
    });
    std::printf("%-58s %10.2f ms\n", "setup: 100,000 messages, 30,000 threads in one save",
                ms(setup));

    // The thread list's live query is attached, as in the application.
    FetchedResultsController inbox(main, firstPage());
    // Fetched before the first batch, so the controller has a page to keep current while the
    // batches arrive in main. Its updates are part of the main-thread cost measured below.
    inbox.performFetch();

    // 10,000 new messages with contacts: queued -> main -> writer -> file, 100 at a time.
    QElapsedTimer total, mainThread;
    total.start();
    double mainWorst = 0, mainSum = 0;
    int pushes = 0;
    // Carries on from the setup's last UID, 99,999, so the message IDs derived from it stay
    // distinct.
    qint64 uid = 100000;
    // Where the time goes: wall time per stage, and processor time of the thread doing it.
    double queuedSum = 0, queuedCpu = 0, lookupSum = 0, queuedSaveSum = 0;
    double mainCpu = 0, mainDeliverCpu = 0;
    for (int batch = 0; batch < 100; ++batch) {
        QElapsedTimer queuedTime;
        queuedTime.start();
        // The calling thread is blocked until the block has run, so the sums captured by reference
        // are not written from two threads at once.
        queued->performAndWait([&] {
            const double cpu0 = threadCpuMs();
            for (int k = 0; k < 100; ++k, ++uid) {
                QElapsedTimer lookupTime;
                lookupTime.start();
                // The setup made 5,000 contacts, so about one draw in six names an address it did
                // not create. That exercises the insert path below as well as the lookup.
                const QString email = QStringLiteral("c%1@example.test").arg(random.bounded(6000));
                auto found = queued->fetch(
                    FetchRequest(QStringLiteral("Contact"),
                                 P::compare(QStringLiteral("email"), P::Op::Equal, email)));
                ManagedObject *contact = nullptr;
                if (found.ok() && !found.value().isEmpty()) {
                    contact = found.value().first();
                } else {
                    contact = queued->insertObject(QStringLiteral("Contact"));
                    contact->setValue(QStringLiteral("email"), email);
                }
                // Likewise, 30,000 of the 32,000 possible IDs come from the setup, so about one
                // draw in sixteen falls outside it and may start a new thread.
                const QString threadId =
                    QStringLiteral("<t%1@example.test>").arg(random.bounded(32000));
                auto threads = queued->fetch(
                    FetchRequest(QStringLiteral("Thread"),
                                 P::compare(QStringLiteral("threadId"), P::Op::Equal, threadId)));
                ManagedObject *thread = nullptr;
                if (threads.ok() && !threads.value().isEmpty()) {
                    thread = threads.value().first();
                } else {
                    thread = queued->insertObject(QStringLiteral("Thread"));
                    thread->setValue(QStringLiteral("threadId"), threadId);
                }
                // Includes inserting a contact or thread that was not found, not just the two
                // fetches.
                lookupSum += ms(lookupTime);
                ManagedObject *m = queued->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("uid"), uid);
                m->setValue(QStringLiteral("messageId"),
                            QStringLiteral("<m%1@example.test>").arg(uid));
                m->setValue(QStringLiteral("subject"), QStringLiteral("New %1").arg(uid));
                // The setup's latest date is 7e8 + 99,999 * 60 = 705,999,940, so each new message
                // is later than all of those, and later than the new ones before it.
                m->setValue(QStringLiteral("senderDate"), 8e8 + double(uid));
                m->setValue(QStringLiteral("sequenceNumber"), 0);
                // The Inbox is resolved by ID because its record was created in the writer. UIDs
                // rotate through the five Inboxes, 100,003 going to index 3, so each batch puts 20
                // messages in each.
                m->setToOne(QStringLiteral("folder"), queued->objectWithID(inboxes[uid % 5]));
                m->setToOne(QStringLiteral("thread"), thread);
                // The new message is the latest so far and passes the Inbox filter, so its thread
                // moves to the head of the live page. Each push therefore gives the live query
                // real reordering to do.
                thread->setToOne(QStringLiteral("primaryMessage"), m);
                thread->setValue(QStringLiteral("previewString"), QStringLiteral("D: %1").arg(uid));
                m->setToOne(QStringLiteral("fromContact"), contact);
                m->addToMany(QStringLiteral("to"), contact);
            }
            QElapsedTimer saveTime;
            saveTime.start();
            queued->save();
            queuedSaveSum += ms(saveTime);
            queuedCpu += threadCpuMs() - cpu0;
        });
        queuedSum += ms(queuedTime);
        // Main thread: the change report (live query included) and the push into the writer.
        mainThread.start();
        const double mainCpu0 = threadCpuMs();
        // Runs the events waiting for the main thread after the queued save, before main pushes
        // its changes on.
        QCoreApplication::processEvents();
        // Counted from the same starting point as mainCpu, so this is a part of that figure and
        // must not be added to it.
        mainDeliverCpu += threadCpuMs() - mainCpu0;
        // Goes only as far as the writer; nothing is written to the file until the final save
        // after the loop.
        main->save();
        mainCpu += threadCpuMs() - mainCpu0;
        const double spent = ms(mainThread);
        mainWorst = std::max(mainWorst, spent);
        mainSum += spent;
        ++pushes;
    }
    QElapsedTimer finalSave;
    finalSave.start();
    double finalSaveCpu = 0;
    // One save writes all 100 batches. Processor time is read inside the block, on the writer's
    // own thread, while the elapsed time is taken outside and includes the hand-over to the queue.
    writer->performAndWait([&] {
        const double cpu0 = threadCpuMs();
        writer->save();
        finalSaveCpu = threadCpuMs() - cpu0;
    });
    const double finalSaveMs = ms(finalSave);
    const double toFile = ms(total);
    // The live page was kept current change by change; it must equal a fresh fetch.
    QCoreApplication::processEvents();
    // Compares the order of the IDs as well as their presence. Events are handled first, so that
    // reports still waiting have reached the controller.
    const bool liveAgrees = inbox.objectIDs() == main->fetchIDs(firstPage()).value();

    QElapsedTimer page;
    page.start();
    // The comparison above has just fetched this same page, so this is a repeated read, not a
    // first one.
    auto ids = main->fetchIDs(firstPage());
    const double pageMs = ms(page);
    // A child of the writer and not of main, so it starts with no records of its own and does not
    // go through those main holds.
    auto fresh = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, writer);
    double coldMs = 0, countMs = 0;
    qint64 count = 0;
    fresh->performAndWait([&] {
        QElapsedTimer t;
        t.start();
        auto records = fresh->fetch(firstPage());
        // Reading the subject through the primary message makes the data behind each row load;
        // timing the fetch alone could leave that out.
        for (ManagedObject *thread : records.value())
            thread->toOne(QStringLiteral("primaryMessage"))->value(QStringLiteral("subject"));
        coldMs = ms(t);
        t.start();
        // This request has no limit, so it counts all matching threads and not just a page of 75.
        count = fresh->count(FetchRequest(QStringLiteral("Thread"), inboxFilter)).value();
        countMs = ms(t);
    });
    // Every message, read by a context that has read nothing yet: more rows than its cache of
    // the file holds.
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, coordinator);
    double everyMs = 0;
    // The reader sits directly on the coordinator, so it does not use records held by the other
    // contexts. It covers 110,000 messages: the setup's 100,000 and 100 batches of 100.
    reader->performAndWait([&] {
        QElapsedTimer t;
        t.start();
        auto records = reader->fetch(FetchRequest(QStringLiteral("Message")));
        for (ManagedObject *message : records.value())
            message->value(QStringLiteral("uid"));
        everyMs = ms(t);
    });

    std::printf("\n");
    // Indented rows are parts of the row above them at the next level out, so they are not to be
    // added to it. Processor time well below the elapsed time means the thread was mostly waiting.
    row("10,000 messages with contacts, queued -> main -> file", toFile, "[< 1500 ms]");
    row("  of which on the queued context", queuedSum, "");
    row("    processor time", queuedCpu, "");
    row("    lookups of contact and thread", lookupSum, "");
    row("    queued saves into main", queuedSaveSum, "");
    row("  of which the writer's save to the file", finalSaveMs, "");
    row("    processor time of that save", finalSaveCpu, "");
    row("main-thread processor time, all pushes", mainCpu, "");
    row("  of which change reports (live query)", mainDeliverCpu, "");
    row("main-thread time per push of 100 (mean)", mainSum / pushes, "[< 16 ms]");
    row("main-thread time per push of 100 (worst)", mainWorst, "[< 16 ms]");
    row("first 75 Inbox threads by primary date, main context", pageMs, "[< 15 ms]");
    row("same, fresh context, with subjects read", coldMs, "[< 15 ms]");
    row("count of the Inbox filter", countMs, "");
    row("every message fetched and its UID read, fresh context", everyMs, "");
    std::printf("  live query page %s a fresh fetch\n", liveAgrees ? "equals" : "DIFFERS FROM");
    // The first number is the whole count, the second at most 75; -1 stands for a page fetch that
    // failed.
    std::printf("  (%lld threads in the Inbox filter; page of %lld)\n",
                static_cast<long long>(count),
                static_cast<long long>(ids.ok() ? ids.value().size() : -1));

    // The plans are asked for after all the timings, so their connections and statements do not
    // enter the figures, and they describe the store with the batches already in it.
    CoordinatorPrivate &d = coordinator->d();
    explain(d, "Inbox filter, first page:", QStringLiteral("Thread"), inboxFilter,
            {{QStringLiteral("primaryMessage.senderDate"), false}});
    explainCount(d, "Inbox filter, count:", QStringLiteral("Thread"), inboxFilter);
    // All five accounts have a folder with the path INBOX, so the account address is needed to
    // narrow this to one. That takes the key path through two relations, from message to folder to
    // account.
    explain(d, "Stored UIDs of a folder:", QStringLiteral("Message"),
            P::in(QStringLiteral("uid"), {1, 2, 3}) &&
                P::compare(QStringLiteral("folder.path"), P::Op::Equal, QStringLiteral("INBOX")) &&
                P::compare(QStringLiteral("folder.account.address"), P::Op::Equal,
                           QStringLiteral("user1@example.test")) &&
                !P::compare(QStringLiteral("moved"), P::Op::Like, QStringLiteral("YES")),
            {{QStringLiteral("uid"), false}});
    explain(
        d, "Thread by id:", QStringLiteral("Thread"),
        P::compare(QStringLiteral("threadId"), P::Op::Equal, QStringLiteral("<t1@example.test>")),
        {});
    explain(d, "Contact by e-mail:", QStringLiteral("Contact"),
            P::compare(QStringLiteral("email"), P::Op::Equal, QStringLiteral("c1@example.test")),
            {});
    return 0;
}
