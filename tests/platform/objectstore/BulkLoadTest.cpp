// A bulk load: its writes leave the text index to be filled when it ends, a part at a time
// with the writes going in between; text searches answer the same throughout, and a file
// whose bulk load ended with the program answers the same and gets its index filled after
// its next write.

#include "TestModel.h"
#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/Sqlite.h"

#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

using P = Predicate;
using BulkLoad = PersistentStoreCoordinator::BulkLoad;

P subjectContains(const QString &text)
{
    return P::compare(QStringLiteral("subject"), P::Op::Contains, text,
                      P::CaseInsensitive | P::DiacriticInsensitive);
}

class BulkLoadTest : public ::testing::Test {
protected:
    // Messages "Subject n" for n in [first, first + count), written to the file.
    static void add(Stack &stack, int first, int count)
    {
        stack.main->performAndWait([&] {
            for (int n = first; n < first + count; ++n) {
                ManagedObject *m = stack.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("subject"), QStringLiteral("Subject %1 Résumé").arg(n));
                m->setValue(QStringLiteral("uid"), n);
            }
        });
        ASSERT_EQ(stack.writeMainToFile(), std::nullopt);
    }

    // The uids of the file's messages whose subject contains the text, ascending, as a fresh
    // context reads them.
    static QList<int> found(Stack &stack, const QString &text)
    {
        auto reader =
            ManagedObjectContext::create(ConcurrencyType::PrivateQueue, stack.coordinator);
        QList<int> uids;
        reader->performAndWait([&] {
            const auto records = reader->fetch(FetchRequest(
                QStringLiteral("Message"), subjectContains(text), {{QStringLiteral("uid"), true}}));
            ASSERT_TRUE(records.ok());
            for (ManagedObject *m : records.value())
                uids << m->value(QStringLiteral("uid")).toInt();
        });
        return uids;
    }

    static qint64 count(Stack &stack, const QString &table)
    {
        auto db = stack.coordinator->d().connect().value();
        auto st = db->prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).value();
        return st->next() ? st->column(0).toLongLong() : -1;
    }
    static qint64 indexRows(Stack &stack)
    {
        return count(stack, QStringLiteral("\"t_Message_subject\""));
    }
    static qint64 listedRows(Stack &stack) { return count(stack, QStringLiteral("tw_unindexed")); }

    static QList<int> range(int first, int count)
    {
        QList<int> uids;
        for (int n = first; n < first + count; ++n)
            uids << n;
        return uids;
    }

    QTemporaryDir dir;
};

TEST_F(BulkLoadTest, WritesLeaveTheIndexToTheEndAndSearchesAnswerThroughout)
{
    Stack s = Stack::open(dir.filePath(QStringLiteral("t.sqlite")));
    add(s, 0, 5);
    ASSERT_EQ(indexRows(s), 5);
    {
        BulkLoad load(s.coordinator);
        add(s, 5, 20);
        add(s, 25, 20);
        // One renamed, one deleted: the index has their old entries until the load ends.
        s.main->performAndWait([&] {
            const auto records =
                s.main->fetch(FetchRequest(QStringLiteral("Message"), subjectContains("ject 3 "),
                                           {{QStringLiteral("uid"), true}}));
            ASSERT_EQ(records.value().size(), 1);
            records.value().front()->setValue(QStringLiteral("subject"), QStringLiteral("Other"));
            const auto gone =
                s.main->fetch(FetchRequest(QStringLiteral("Message"), subjectContains("ject 4 ")));
            s.main->deleteObject(gone.value().front());
        });
        ASSERT_EQ(s.writeMainToFile(), std::nullopt);
        EXPECT_EQ(indexRows(s), 5);
        EXPECT_EQ(listedRows(s), 42) << "the rows written, the one renamed and the one deleted";
        QList<int> expected = range(0, 45);
        expected.removeOne(3);
        expected.removeOne(4);
        EXPECT_EQ(found(s, QStringLiteral("résumé")), expected);
        EXPECT_EQ(found(s, QStringLiteral("ject 12 ")), QList<int>({12}));
        EXPECT_EQ(found(s, QStringLiteral("other")), QList<int>({3}));
    }
    // The fill is queued on the writer's queue when the load ends.
    s.settleWriter();
    EXPECT_FALSE(s.coordinator->d().unindexedRows.load());
    EXPECT_EQ(listedRows(s), 0);
    EXPECT_EQ(indexRows(s), 44);
    QList<int> expected = range(0, 45);
    expected.removeOne(3);
    expected.removeOne(4);
    EXPECT_EQ(found(s, QStringLiteral("résumé")), expected);
    EXPECT_EQ(found(s, QStringLiteral("other")), QList<int>({3}));
    EXPECT_TRUE(found(s, QStringLiteral("ject 4 ")).isEmpty());
}

TEST_F(BulkLoadTest, AFileWhoseLoadEndedWithTheProgramAnswersAndCatchesUpOnItsNextWrite)
{
    const QString path = dir.filePath(QStringLiteral("t.sqlite"));
    {
        Stack s = Stack::open(path);
        add(s, 0, 10);
        // The program stops in the middle of the load: its contexts go before it ends.
        auto load = std::make_unique<BulkLoad>(s.coordinator);
        add(s, 10, 30);
        s.writer.reset();
        s.main.reset();
        s.queued.reset();
        load.reset();
    }
    Stack reopened = Stack::open(path);
    EXPECT_EQ(indexRows(reopened), 10);
    EXPECT_EQ(found(reopened, QStringLiteral("résumé")), range(0, 40));
    EXPECT_EQ(found(reopened, QStringLiteral("ject 33 ")), QList<int>({33}));
    reopened.writer->performAndWait([&] { EXPECT_EQ(reopened.writer->save(), std::nullopt); });
    reopened.settleWriter();
    EXPECT_EQ(indexRows(reopened), 40);
    EXPECT_EQ(listedRows(reopened), 0);
    EXPECT_FALSE(reopened.coordinator->d().unindexedRows.load());
    EXPECT_EQ(found(reopened, QStringLiteral("ject 33 ")), QList<int>({33}));
}

TEST_F(BulkLoadTest, TheFillGoesInPartsAndWritesQueuedMeanwhileGoFirst)
{
    constexpr int part = ContextPrivate::kIndexPartRows;
    const int loaded = 2 * part + 100;
    Stack s = Stack::open(dir.filePath(QStringLiteral("t.sqlite")));
    s.coordinator->d().catchUpDelay = std::chrono::milliseconds(0);
    add(s, 0, 5);
    // The load's end queues the fill's first part behind the writer's current work: held
    // here, so that the write below is queued before that part is.
    std::promise<void> release;
    {
        BulkLoad load(s.coordinator);
        add(s, 5, loaded);
        s.writer->perform([held = release.get_future().share()] { held.wait(); });
    }
    s.main->performAndWait([&] {
        for (int n = 0; n < 3; ++n) {
            ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
            m->setValue(QStringLiteral("subject"), QStringLiteral("Late %1 Résumé").arg(n));
            m->setValue(QStringLiteral("uid"), 100000 + n);
        }
        ASSERT_EQ(s.main->save(), std::nullopt);
    });
    qint64 listedAtWrite = -1, indexedAtWrite = -1, listedAfterPart = -1, indexedAfterPart = -1;
    bool listedFlagAfterPart = false;
    s.writer->perform([&] {
        ASSERT_EQ(s.writer->save(), std::nullopt);
        listedAtWrite = listedRows(s);
        indexedAtWrite = indexRows(s);
        // Queued behind the first part.
        s.writer->perform([&] {
            listedAfterPart = listedRows(s);
            indexedAfterPart = indexRows(s);
            listedFlagAfterPart = s.coordinator->d().unindexedRows.load();
        });
    });
    release.set_value();
    s.writer->performAndWait([] {});
    s.writer->performAndWait([] {});
    EXPECT_EQ(listedAtWrite, loaded) << "the write waited for the fill";
    EXPECT_EQ(indexedAtWrite, 5 + 3) << "a write indexes its own rows";
    EXPECT_EQ(listedAfterPart, loaded - part);
    EXPECT_EQ(indexedAfterPart, 5 + 3 + part);
    EXPECT_TRUE(listedFlagAfterPart);
    // Whatever part the fill is at.
    QList<int> all = range(0, 5 + loaded);
    all << 100000 << 100001 << 100002;
    EXPECT_EQ(found(s, QStringLiteral("résumé")), all);
    EXPECT_EQ(found(s, QStringLiteral("ject 1000 ")), QList<int>({1000}));
    EXPECT_EQ(found(s, QStringLiteral("ject 7 ")), QList<int>({7}));

    s.settleWriter();
    EXPECT_EQ(listedRows(s), 0);
    EXPECT_EQ(indexRows(s), 5 + 3 + loaded);
    EXPECT_FALSE(s.coordinator->d().unindexedRows.load());
    EXPECT_EQ(found(s, QStringLiteral("résumé")), all);
    EXPECT_EQ(found(s, QStringLiteral("ject 1000 ")), QList<int>({1000}));
}

// A sync's passes are bulk loads one after the other: the next one's writes do not wait for
// the last one's rows to go into the indexes meanwhile.
TEST_F(BulkLoadTest, ALoadThatFollowsSoonAfterAnotherPutsTheFillOffUntilItEnds)
{
    Stack s = Stack::open(dir.filePath(QStringLiteral("t.sqlite")));
    s.coordinator->d().catchUpDelay = std::chrono::milliseconds(1000);
    add(s, 0, 5);
    {
        BulkLoad first(s.coordinator);
        add(s, 5, 20);
    }
    // The next pass begins a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto second = std::make_unique<BulkLoad>(s.coordinator);
    add(s, 25, 20);
    // Past the first load's delay, the second still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    s.writer->performAndWait([] {});
    EXPECT_EQ(listedRows(s), 40);
    EXPECT_EQ(indexRows(s), 5);
    EXPECT_EQ(found(s, QStringLiteral("résumé")), range(0, 45));

    second.reset();
    s.writer->performAndWait([] {});
    EXPECT_EQ(listedRows(s), 40) << "filled before the delay";
    s.settleWriter();
    EXPECT_EQ(listedRows(s), 0);
    EXPECT_EQ(indexRows(s), 45);
    EXPECT_FALSE(s.coordinator->d().unindexedRows.load());
    EXPECT_EQ(found(s, QStringLiteral("ject 33 ")), QList<int>({33}));
}

} // namespace
