// The text index of an attribute: a CONTAINS that ignores case and diacritics answers the same
// through the index as in memory, the index follows every write and a migration, and the
// query plan reads it.

#include "QueryPlan.h"
#include "TestModel.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::queryPlan;
using tarnwick::platform::test::Stack;

namespace {

using P = Predicate;
using Op = P::Op;
// Both flags are needed for "résumé" to find "RESUME": one folds the case, the other the accents.
constexpr P::Options kFolded = P::CaseInsensitive | P::DiacriticInsensitive;

// The entries pair spellings that differ in case or accents and include characters with a meaning
// in SQL patterns or full-text queries (%, _, quotes, *, NEAR, OR, AND), a character outside the
// basic plane, and a text of two characters. The tests below count on exact hits, two per copy for
// "resume" and for "hello w", so a new entry that matches either changes their numbers.
const QStringList kSubjects = {
    QStringLiteral("Résumé attached"), QStringLiteral("RESUME"),
    QStringLiteral("hello world"),     QStringLiteral("Héllo Wörld"),
    QStringLiteral("100% sure"),       QStringLiteral("snake_case word"),
    QStringLiteral("say \"hi\" now"),  QStringLiteral("emoji 😀 end"),
    QStringLiteral("Straße"),          QStringLiteral("ab"),
    QStringLiteral("NEAR OR AND"),     QStringLiteral("x*y"),
};

P subjectContains(const QString &text)
{
    return P::compare(QStringLiteral("subject"), Op::Contains, text, kFolded);
}

// The tests compare two routes to the same answer: SQL over the file, which may use the index, and
// the predicate evaluated object by object. Each test has a directory of its own, so no file
// carries over.
class TextIndexTest : public ::testing::Test {
protected:
    void fill(Stack &stack, int copies)
    {
        stack.main->performAndWait([&] {
            for (int copy = 0; copy < copies; ++copy) {
                for (int i = 0; i < kSubjects.size(); ++i) {
                    ManagedObject *m = stack.main->insertObject(QStringLiteral("Message"));
                    m->setValue(QStringLiteral("subject"), kSubjects[i]);
                    // Gives each subject its own date, which fixes the order of results: copy 2
                    // and entry 3 make 203. This holds while the list has at most 100 entries.
                    m->setValue(QStringLiteral("senderDate"), double(copy * 100 + i));
                }
                // Absent subjects are never indexed and never match.
                stack.main->insertObject(QStringLiteral("Message"));
            }
        });
        // The assertion returns from the function on failure, which is why fill must return void.
        ASSERT_EQ(stack.writeMainToFile(), std::nullopt);
    }

    // Ids the file answers through SQL, newest first.
    static QList<ObjectID> fromFile(Stack &stack, const P &predicate, int limit = 0)
    {
        // A new context on the coordinator has no changes of its own, so unsaved edits in the
        // stack cannot affect the answer.
        auto reader =
            ManagedObjectContext::create(ConcurrencyType::PrivateQueue, stack.coordinator);
        QList<ObjectID> ids;
        reader->performAndWait([&] {
            FetchRequest request(QStringLiteral("Message"), predicate,
                                 {{QStringLiteral("senderDate"), false}}, limit);
            ids = reader->fetchIDs(request).value();
        });
        return ids;
    }

    // Fetches the messages without a condition and tests each in C++, so the index plays no part
    // in choosing them.
    static QList<ObjectID> inMemory(Stack &stack, const P &predicate, int limit = 0)
    {
        auto reader =
            ManagedObjectContext::create(ConcurrencyType::PrivateQueue, stack.coordinator);
        QList<std::pair<double, ObjectID>> matched;
        reader->performAndWait([&] {
            for (ManagedObject *m :
                 reader->fetch(FetchRequest(QStringLiteral("Message"))).value()) {
                if (predicate.evaluate(*m))
                    matched.append(
                        {m->value(QStringLiteral("senderDate")).toDouble(), m->objectID()});
            }
        });
        std::sort(matched.begin(), matched.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        QList<ObjectID> ids;
        for (const auto &m : matched)
            ids.append(m.second);
        // The limit is applied after the sort, to keep the newest ones; 0 means no limit.
        return limit > 0 ? ids.mid(0, limit) : ids;
    }

    // Counts in the index's own table, named after the entity and the attribute, so that leftover
    // or missing rows show even when a fetch would hide them.
    static qint64 indexRows(Stack &stack)
    {
        auto db = stack.coordinator->d().connect().value();
        auto st = db->prepare(QStringLiteral("SELECT COUNT(*) FROM \"t_Message_subject\"")).value();
        return st->next() ? st->column(0).toLongLong() : -1;
    }

    // Outlives the stacks, which are local to the test bodies, so the directory is removed only
    // after they have gone.
    QTemporaryDir dir;
};

TEST_F(TextIndexTest, IndexedAndInMemoryFormsAgree)
{
    Stack s = Stack::open(dir.filePath(QStringLiteral("t.sqlite")));
    // Three copies make "résumé" match 6 messages, so the limit of 5 below really cuts the result.
    fill(s, 3);
    const QStringList needles = {
        QStringLiteral("résumé"),  QStringLiteral("RESUME"),  QStringLiteral("sumé at"),
        QStringLiteral("hello w"), QStringLiteral("WÖRLD"),   QStringLiteral("0% s"),
        QStringLiteral("%"),       QStringLiteral("e_c"),     QStringLiteral("_"),
        QStringLiteral("\"hi\""),  QStringLiteral("say \""),  QStringLiteral("😀 e"),
        QStringLiteral("straße"),  QStringLiteral("strasse"), QStringLiteral("OR AND"),
        QStringLiteral("x*y"),     QStringLiteral("ab"),      QStringLiteral("absent text"),
        QStringLiteral("NEAR("),   QStringLiteral("\""),
    };
    for (const QString &needle : needles) {
        SCOPED_TRACE(needle.toStdString());
        const P predicate = subjectContains(needle);
        EXPECT_EQ(fromFile(s, predicate), inMemory(s, predicate));
        EXPECT_EQ(fromFile(s, predicate, 5), inMemory(s, predicate, 5));
        // The negated form also has to treat the messages without a subject alike on both routes.
        EXPECT_EQ(fromFile(s, !predicate), inMemory(s, !predicate));
    }
    // Through a relationship too.
    const P viaThread = P::compare(QStringLiteral("primaryMessage.subject"), Op::Contains,
                                   QStringLiteral("wörld"), kFolded);
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    reader->performAndWait([&] {
        // There are no threads in the file, so this checks only that the query across the
        // relationship runs.
        EXPECT_TRUE(reader->fetchIDs(FetchRequest(QStringLiteral("Thread"), viaThread)).ok());
    });
}

TEST_F(TextIndexTest, UnsavedChangesStillCount)
{
    Stack s = Stack::open(dir.filePath(QStringLiteral("t.sqlite")));
    fill(s, 1);
    auto child = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main);
    child->performAndWait([&] {
        const QList<ManagedObject *> all =
            child->fetch(FetchRequest(QStringLiteral("Message"), subjectContains("resume")))
                .value();
        ASSERT_EQ(all.size(), 2);
        // The file still holds both old subjects, so the next fetch must drop this one and add the
        // unsaved insert: 2 - 1 + 1 = 2. As the number stays the same, the checks below look at
        // the subjects themselves.
        all[0]->setValue(QStringLiteral("subject"), QStringLiteral("renamed"));
        ManagedObject *fresh = child->insertObject(QStringLiteral("Message"));
        fresh->setValue(QStringLiteral("subject"), QStringLiteral("Another RÉSUMÉ"));
        const auto found =
            child->fetch(FetchRequest(QStringLiteral("Message"), subjectContains("résumé")))
                .value();
        QStringList subjects;
        for (ManagedObject *m : found)
            subjects << m->value(QStringLiteral("subject")).toString();
        subjects.sort();
        EXPECT_EQ(subjects.size(), 2);
        EXPECT_TRUE(subjects.contains(QStringLiteral("Another RÉSUMÉ")));
        EXPECT_FALSE(subjects.contains(QStringLiteral("renamed")));
    });
}

TEST_F(TextIndexTest, TheIndexFollowsMigrationInsertsUpdatesAndDeletes)
{
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    {
        // Version 1 has no text index, so these rows exist before it does. The inner scope
        // releases this stack before the file is opened again with the newer model.
        Stack old = Stack::open(path, 1);
        fill(old, 2);
    }
    Stack s = Stack::open(path);
    // Counted straight after opening, so the migration must have filled the index by then: 2
    // copies of 12 subjects are 24 rows, and the 2 messages without a subject add none.
    EXPECT_EQ(indexRows(s), 2 * kSubjects.size()) << "rows written before the index are indexed";
    EXPECT_EQ(fromFile(s, subjectContains("résumé")).size(), 4);

    s.main->performAndWait([&] {
        const QList<ManagedObject *> hits =
            s.main->fetch(FetchRequest(QStringLiteral("Message"), subjectContains("hello w")))
                .value();
        // "hello world" and "Héllo Wörld" in two copies give 4 hits. Three of them are then
        // changed in different ways, by a new text, by clearing and by deletion, and the fourth is
        // left alone.
        ASSERT_EQ(hits.size(), 4);
        hits[0]->setValue(QStringLiteral("subject"), QStringLiteral("Completely different"));
        hits[1]->setValue(QStringLiteral("subject"), QVariant());
        s.main->deleteObject(hits[2]);
    });
    ASSERT_EQ(s.writeMainToFile(), std::nullopt);
    EXPECT_EQ(fromFile(s, subjectContains("hello w")).size(), 1);
    EXPECT_EQ(fromFile(s, subjectContains("COMPLETELY")).size(), 1);
    // The renamed message keeps a row, while the cleared and the deleted one lose theirs: 24 - 2 =
    // 22.
    EXPECT_EQ(indexRows(s), 2 * kSubjects.size() - 2);
}

TEST_F(TextIndexTest, TheQueryPlanReadsTheIndexForThreeCharactersOrMore)
{
    Stack s = Stack::open(dir.filePath(QStringLiteral("t.sqlite")));
    fill(s, 1);
    // Asks for the newest five, the same kind of query as the limited fetches above, so the plan
    // is checked with its ordering and limit in place.
    const auto plan = [&](const QString &needle) {
        return queryPlan(s.coordinator->d(), QStringLiteral("Message"), subjectContains(needle),
                         QStringLiteral("senderDate"), 5);
    };
    EXPECT_TRUE(plan(QStringLiteral("résumé")).contains(QStringLiteral("t_Message_subject")))
        << plan(QStringLiteral("résumé")).toStdString();
    // Two characters are too few for the index, so its table must not appear in the plan. Such
    // needles are still answered, as "ab" and "%" in the comparison test show.
    EXPECT_FALSE(plan(QStringLiteral("ré")).contains(QStringLiteral("t_Message_subject")))
        << plan(QStringLiteral("ré")).toStdString();
}

} // namespace
