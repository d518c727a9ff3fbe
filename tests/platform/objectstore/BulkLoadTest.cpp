// A bulk load: its writes leave the text index to one fill when it ends; text searches answer
// the same throughout, and a file whose bulk load ended with the program answers the same and
// gets its index filled by its next write.

#include "TestModel.h"
#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/Sqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    s.writer->performAndWait([] {});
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
    EXPECT_EQ(indexRows(reopened), 40);
    EXPECT_EQ(listedRows(reopened), 0);
    EXPECT_FALSE(reopened.coordinator->d().unindexedRows.load());
    EXPECT_EQ(found(reopened, QStringLiteral("ject 33 ")), QList<int>({33}));
}

} // namespace
