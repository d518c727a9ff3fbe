// The store while another thread holds part of it. While the root writes its changes to the
// file, they are set aside under a fresh layer: reads see them throughout, changes made
// meanwhile lie over them, and the next write takes those; a write that fails gives its
// changes back under the later ones. A save into the root that meets a long read of another
// context returns at once and hands its changes over when the read is done.
#include "ContextPrivate.h"
#include "TestModel.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

using P = Predicate;

// Another connection to the file: it can hold the write lock, so that a save waits in the
// middle, and make the file refuse new messages, so that a save fails.
class FileHandle {
public:
    explicit FileHandle(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~FileHandle() { sqlite3_close(m_db); }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool run(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == 0; }
    bool refuseMessages()
    {
        return run("CREATE TRIGGER tw_test_refuse BEFORE INSERT ON \"e_Message\" "
                   "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }

private:
    sqlite3 *m_db = nullptr;
};

qint64 countIn(ManagedObjectContext &context, const FetchRequest &request)
{
    auto n = context.count(request);
    return n ? n.value() : -1;
}

ObjectID insertMessage(ManagedObjectContext &context, ObjectID folder, int uid,
                       const QString &subject)
{
    ManagedObject *m = context.insertObject(QStringLiteral("Message"));
    m->setValue(QStringLiteral("uid"), uid);
    m->setValue(QStringLiteral("subject"), subject);
    m->setToOne(QStringLiteral("folder"), context.objectWithID(folder));
    return m->objectID();
}

// What a context (or the file, through a context of its own) holds, in the few reads the
// cases change: the messages, those of one subject, a value and a to-many.
struct View {
    qint64 messages = -1;
    qint64 subjectA = -1;
    QString subjectOfFirst;
    bool secondExists = false;
    int folderMembers = -1;
    bool operator==(const View &) const = default;
};

std::ostream &operator<<(std::ostream &out, const View &v)
{
    return out << "{messages " << v.messages << ", subject a " << v.subjectA << ", first \""
               << v.subjectOfFirst.toStdString() << "\", second " << v.secondExists
               << ", folder members " << v.folderMembers << "}";
}

View look(ManagedObjectContext &c, ObjectID folder, ObjectID first, ObjectID second)
{
    View v;
    v.messages = countIn(c, FetchRequest(QStringLiteral("Message")));
    v.subjectA = countIn(
        c, FetchRequest(QStringLiteral("Message"),
                        P::compare(QStringLiteral("subject"), P::Op::Equal, QStringLiteral("a"))));
    if (ManagedObject *m = c.existingObject(first))
        v.subjectOfFirst = m->value(QStringLiteral("subject")).toString();
    v.secondExists = c.existingObject(second) != nullptr;
    v.folderMembers = int(c.objectWithID(folder)->toManyIDs(QStringLiteral("messages")).size());
    return v;
}

} // namespace

// Two writes, the first held at the file while the main context changes what it carries:
// a value of a record it inserts, a deletion of another, new records. Reads in the main
// context and in the root see every change at once; the file gets the first write's changes,
// then (or, when the first failed, all at once) the later ones.
TEST(ObjectStoreWriteInProgress, ChangesMadeDuringAWriteLieOverItAndReachTheFileNext)
{
    for (const bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails ? "the first write fails" : "the first write succeeds");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("writing.sqlite"));
        Stack s = Stack::open(path);
        ObjectID folder, first, second;
        s.main->performAndWait([&] {
            ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
            f->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
            folder = f->objectID();
            for (int i = 0; i < 20; ++i)
                insertMessage(*s.main, folder, i, QStringLiteral("old"));
        });
        ASSERT_FALSE(s.writeMainToFile());

        // Past a fold chunk, so that the set-aside layer is a large one.
        s.main->performAndWait([&] {
            first = insertMessage(*s.main, folder, 100, QStringLiteral("a"));
            second = insertMessage(*s.main, folder, 101, QStringLiteral("a"));
            for (int i = 0; i < 400; ++i)
                insertMessage(*s.main, folder, 200 + i, QStringLiteral("a"));
            ASSERT_FALSE(s.main->save());
        });
        const View beforeWrite{422, 402, QStringLiteral("a"), true, 422};

        // The root's queue is busy with the write: reads go through children of the root.
        auto side = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.writer,
                                                      QStringLiteral("side"));
        FileHandle file(path);
        if (firstFails)
            ASSERT_TRUE(file.refuseMessages());
        ASSERT_TRUE(file.run("BEGIN IMMEDIATE"));
        std::atomic<bool> written{false};
        Status firstWrite;
        s.writer->perform([&] {
            firstWrite = s.writer->save();
            written = true;
        });
        ASSERT_TRUE(tarnwick::test::waitUntil([&] {
            std::lock_guard lock(s.writer->d().mutex);
            return s.writer->d().committing != nullptr;
        }));
        for (auto context : {s.main, side}) {
            context->performAndWait([&] {
                EXPECT_EQ(look(*context, folder, first, second), beforeWrite)
                    << context->label().toStdString() << " while the write waits";
            });
        }

        s.main->performAndWait([&] {
            s.main->existingObject(first)->setValue(QStringLiteral("subject"), QStringLiteral("b"));
            s.main->deleteObject(s.main->existingObject(second));
            for (int i = 0; i < 5; ++i)
                insertMessage(*s.main, folder, 1000 + i, QStringLiteral("a"));
            ASSERT_FALSE(s.main->save());
        });
        const View afterChanges{426, 405, QStringLiteral("b"), false, 426};
        for (auto context : {s.main, side}) {
            context->performAndWait([&] {
                EXPECT_EQ(look(*context, folder, first, second), afterChanges)
                    << context->label().toStdString() << " after the changes";
            });
        }

        ASSERT_TRUE(file.run("ROLLBACK"));
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return written.load(); }));
        EXPECT_EQ(bool(firstWrite), firstFails);
        auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                                   QStringLiteral("reader"));
        const View oldFile{20, 0, QString(), false, 20};
        reader->performAndWait([&] {
            EXPECT_EQ(look(*reader, folder, first, second), firstFails ? oldFile : beforeWrite)
                << "the file after the first write";
        });
        for (auto context : {s.main, side, s.writer}) {
            context->performAndWait([&] {
                EXPECT_EQ(look(*context, folder, first, second), afterChanges)
                    << context->label().toStdString() << " after the first write";
            });
        }

        if (firstFails)
            ASSERT_TRUE(file.run("DROP TRIGGER tw_test_refuse"));
        s.writer->performAndWait([&] { ASSERT_FALSE(s.writer->save()); });
        s.writer->performAndWait([&] { EXPECT_FALSE(s.writer->hasChanges()); });
        auto fresh = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                                  QStringLiteral("fresh"));
        fresh->performAndWait([&] {
            EXPECT_EQ(look(*fresh, folder, first, second), afterChanges)
                << "the file after the second write";
        });
    }
}

// The main context saves while a read of the queued context holds the chain (as a sync's
// long fetch does): the save returns without waiting for it, the saved changes stay in view,
// a rollback right after the read keeps them and drops only what came after the save, and
// the root writes them.
TEST(ObjectStoreBusyChain, ASaveDuringAnotherContextsReadReturnsAndKeepsItsChanges)
{
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("busy.sqlite")));
    ObjectID folder, kept, dropped;
    s.main->performAndWait([&] {
        ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
        f->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
        folder = f->objectID();
    });
    ASSERT_FALSE(s.writeMainToFile());
    s.main->performAndWait(
        [&] { kept = insertMessage(*s.main, folder, 1, QStringLiteral("kept")); });

    std::atomic<bool> held{false}, saved{false}, savedWhileHeld{false};
    std::thread reader([&] {
        ReadScope scope(s.queued->d());
        held = true;
        // Let go in any case, so that a save that waits shows as a failure, not a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!saved.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        savedWhileHeld = saved.load();
    });
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return held.load(); }));
    s.main->performAndWait([&] {
        ASSERT_FALSE(s.main->save());
        saved = true;
        // Changing the context again waits for the read and hands the save over first.
        dropped = insertMessage(*s.main, folder, 2, QStringLiteral("dropped"));
        EXPECT_NE(s.main->existingObject(kept), nullptr);
        s.main->rollback();
        EXPECT_NE(s.main->existingObject(kept), nullptr);
        EXPECT_EQ(s.main->existingObject(dropped), nullptr);
        EXPECT_FALSE(s.main->hasChanges());
    });
    reader.join();
    EXPECT_TRUE(savedWhileHeld.load());

    ASSERT_FALSE(s.writeMainToFile());
    auto fresh = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                              QStringLiteral("fresh"));
    fresh->performAndWait([&] {
        EXPECT_NE(fresh->existingObject(kept), nullptr);
        EXPECT_EQ(fresh->existingObject(dropped), nullptr);
        EXPECT_EQ(countIn(*fresh, FetchRequest(QStringLiteral("Message"))), 1);
    });
}

// A child's save reaches a live query of the main context while a writer holds part of the
// store: the main thread goes on at once, the query keeps its rows until the store is free
// and then reports what came meanwhile, its rows those of a fresh fetch.
// An Inbox with three old messages, written to the file; a null ID when the write failed.
ObjectID inboxOfThreeInTheFile(Stack &s)
{
    ObjectID folder;
    s.main->performAndWait([&] {
        ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
        f->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
        folder = f->objectID();
        for (int uid = 1; uid <= 3; ++uid)
            insertMessage(*s.main, folder, uid, QStringLiteral("old"));
    });
    return s.writeMainToFile() ? ObjectID() : folder;
}

FetchRequest newestThreeInInbox()
{
    return FetchRequest(
        QStringLiteral("Message"),
        P::compare(QStringLiteral("folder.path"), P::Op::Equal, QStringLiteral("INBOX")),
        {{QStringLiteral("uid"), false}}, 3);
}

TEST(ObjectStoreBusyChain, ALiveQueryAppliesAChildsSaveOnceTheWriterLetsGo)
{
    struct Holder {
        const char *name;
        std::function<void(Stack &)> take;
        std::function<void(Stack &)> give;
    };
    const QList<Holder> holders = {
        {"the root's layers (a fold)", [](Stack &s) { s.writer->d().mutex.lock(); },
         [](Stack &s) { s.writer->d().mutex.unlock(); }},
        {"the file (a commit)", [](Stack &s) { s.coordinator->d().fileLock.lock(); },
         [](Stack &s) { s.coordinator->d().fileLock.unlock(); }},
    };
    for (const Holder &holder : holders) {
        QTemporaryDir dir;
        Stack s = Stack::open(dir.filePath(QStringLiteral("live.sqlite")));
        const ObjectID folder = inboxOfThreeInTheFile(s);
        ASSERT_FALSE(folder.isNull());
        const FetchRequest request = newestThreeInInbox();
        FetchedResultsController live(s.main, request);
        ASSERT_FALSE(live.performFetch());
        const QList<ObjectID> before = live.objectIDs();
        QList<FetchedResultsController::Changes> reports;
        live.setChangeHandler([&](const FetchedResultsController::Changes &c) { reports << c; });
        int childSaves = 0;
        ObservationToken watch = s.main->addChangesObserver(
            [&](const ContextChanges &c) { childSaves += c.fromChildSave; });

        // The queued context's records are made before the store is held: making them reads.
        QList<ObjectID> added;
        s.queued->performAndWait([&] {
            for (int uid = 10; uid <= 11; ++uid)
                added << insertMessage(*s.queued, folder, uid, QStringLiteral("new"));
        });
        std::atomic<bool> held{false}, release{false};
        std::thread writer([&] {
            holder.take(s);
            held = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            holder.give(s);
        });
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return held.load(); }));
        s.queued->performAndWait([&] { EXPECT_FALSE(s.queued->save()); });
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return childSaves == 1; })) << holder.name;
        EXPECT_TRUE(live.hasPendingChanges()) << holder.name;
        EXPECT_EQ(live.objectIDs(), before) << holder.name;
        EXPECT_TRUE(reports.isEmpty()) << holder.name;

        release = true;
        writer.join();
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return !live.hasPendingChanges(); }))
            << holder.name;
        EXPECT_EQ(live.objectIDs(), (QList<ObjectID>{added[1], added[0], before[0]}))
            << holder.name;
        EXPECT_EQ(live.objectIDs(), s.main->fetchIDs(request).value()) << holder.name;
        ASSERT_EQ(reports.size(), 1) << holder.name;
        EXPECT_EQ(reports[0].inserted, (QList<int>{0, 1})) << holder.name;
        EXPECT_EQ(reports[0].removed, (QList<int>{1, 2})) << holder.name;
    }
}

TEST(ObjectStoreBusyChain, ALiveQueryAppliesSavesThatPiledUpOnItsQueueInOneReport)
{
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("piled.sqlite")));
    const ObjectID folder = inboxOfThreeInTheFile(s);
    ASSERT_FALSE(folder.isNull());
    const FetchRequest request = newestThreeInInbox();
    FetchedResultsController live(s.main, request);
    ASSERT_FALSE(live.performFetch());
    QList<FetchedResultsController::Changes> reports;
    live.setChangeHandler([&](const FetchedResultsController::Changes &c) { reports << c; });

    // The main thread waits on the queued context meanwhile: each save's report queues up.
    QList<ObjectID> added;
    for (int uid = 10; uid <= 12; ++uid) {
        s.queued->performAndWait([&] {
            added << insertMessage(*s.queued, folder, uid, QStringLiteral("new"));
            EXPECT_FALSE(s.queued->save());
        });
    }
    ASSERT_TRUE(
        tarnwick::test::waitUntil([&] { return !reports.isEmpty() && !live.hasPendingChanges(); }));
    EXPECT_EQ(live.objectIDs(), (QList<ObjectID>{added[2], added[1], added[0]}));
    EXPECT_EQ(live.objectIDs(), s.main->fetchIDs(request).value());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].inserted, (QList<int>{0, 1, 2}));
    EXPECT_EQ(reports[0].removed, (QList<int>{0, 1, 2}));
}
