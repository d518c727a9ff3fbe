// A short page of a text search sorted newest first by an indexed attribute is read by walking
// the newest rows first and, when they do not fill it, through the text index. Whichever way
// it is read, the page must be the one an exact evaluation in memory gives: matches that are
// all new, all old, straddling where the walk stops, ties on the sort key, absent keys and
// texts, short texts, negations, pages further on, and unsaved changes of the context.

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QTemporaryDir>

#include <algorithm>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

using P = Predicate;
constexpr P::Options kFolded = P::CaseInsensitive | P::DiacriticInsensitive;
// Well past the newest rows a page's first walk reads.
constexpr int kRows = 3000;

std::shared_ptr<const ManagedObjectModel> model()
{
    ManagedObjectModel m(QStringLiteral("TextSearchPage"), 1);
    m.entity("Item")
        .attribute("title", AttributeType::Text)
        .attribute("note", AttributeType::Text)
        .attribute("date", AttributeType::Double)
        .textIndex("title")
        .textIndex("note")
        .index({"date"});
    return ManagedObjectModel::make(std::move(m)).value();
}

// Row i is newer the smaller i is; dates tie in fours, and some are absent.
QVariant dateOf(int i)
{
    return i % 40 == 39 ? QVariant() : QVariant(double((kRows - i) / 4));
}

QVariant titleOf(int i)
{
    if (i % 97 == 96)
        return {};
    QString title = QStringLiteral("Item %1").arg(i);
    if (i % 3 == 0)
        title += QStringLiteral(" alpha"); // common among the newest rows
    if (i >= 2300)
        title += QStringLiteral(" Brávo"); // common, but only among old rows
    if (i >= 2040 && i < 2065)
        title += QStringLiteral(" charlie"); // around where the first walk stops
    if (i == 10 || i == 1500 || i == 2999)
        title += QStringLiteral(" delta"); // rare; the oldest without a date
    if (i % 500 == 499)
        title += QStringLiteral(" x%");
    if (i >= 2900)
        title += QStringLiteral(" snake_case");
    if (i == 2700)
        title += QStringLiteral(" Ñu \"quoted\"");
    if (i % 700 == 699)
        title += QStringLiteral(" [a*b?]"); // what a GLOB pattern would read as wildcards
    return title;
}

QVariant noteOf(int i)
{
    if (i >= 2200 && i % 2 == 0)
        return QStringLiteral("echo %1").arg(i);
    return i % 5 == 0 ? QVariant() : QVariant(QStringLiteral("plain"));
}

class TextSearchPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coordinator =
            PersistentStoreCoordinator::open(dir.filePath(QStringLiteral("p.sqlite")), model())
                .value();
        writer = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, coordinator);
        writer->performAndWait([&] {
            for (int i = 0; i < kRows; ++i) {
                ManagedObject *item = writer->insertObject(QStringLiteral("Item"));
                item->setValue(QStringLiteral("title"), titleOf(i));
                item->setValue(QStringLiteral("note"), noteOf(i));
                item->setValue(QStringLiteral("date"), dateOf(i));
            }
            ASSERT_EQ(writer->save(), std::nullopt);
        });
    }

    static FetchRequest page(const P &predicate, int limit, int offset)
    {
        FetchRequest request(QStringLiteral("Item"), predicate, {{QStringLiteral("date"), false}},
                             limit);
        request.fetchOffset = offset;
        return request;
    }

    // The page the store answers, and the page evaluated record by record; on the
    // context's queue.
    static QList<ObjectID> stored(ManagedObjectContext &context, const P &predicate, int limit,
                                  int offset)
    {
        return context.fetchIDs(page(predicate, limit, offset)).value();
    }

    static QList<ObjectID> evaluated(ManagedObjectContext &context, const P &predicate, int limit,
                                     int offset)
    {
        QList<std::pair<QVariant, ObjectID>> matched;
        for (ManagedObject *item : context.fetch(FetchRequest(QStringLiteral("Item"))).value()) {
            if (predicate.evaluate(*item))
                matched.append({item->value(QStringLiteral("date")), item->objectID()});
        }
        // Newest first, absent dates last, ties by id.
        std::sort(matched.begin(), matched.end(), [](const auto &a, const auto &b) {
            const bool ha = a.first.isValid(), hb = b.first.isValid();
            if (ha != hb)
                return ha;
            if (ha && a.first.toDouble() != b.first.toDouble())
                return a.first.toDouble() > b.first.toDouble();
            return a.second < b.second;
        });
        QList<ObjectID> ids;
        for (qsizetype i = offset; i < matched.size() && ids.size() < limit; ++i)
            ids.append(matched[i].second);
        return ids;
    }

    static void expectSamePages(ManagedObjectContext &context, const QStringList &needles)
    {
        for (const QString &needle : needles) {
            const P title = P::compare(QStringLiteral("title"), P::Op::Contains, needle, kFolded);
            const P either =
                title || P::compare(QStringLiteral("note"), P::Op::Contains, needle, kFolded);
            for (const auto &[what, predicate] :
                 {std::pair{"title", title}, std::pair{"title or note", either},
                  std::pair{"not title", !title}}) {
                for (const auto &[limit, offset] :
                     {std::pair{1, 0}, std::pair{5, 0}, std::pair{20, 0}, std::pair{5, 7}}) {
                    SCOPED_TRACE(QStringLiteral("%1 contains \"%2\", %3 from %4")
                                     .arg(QLatin1String(what), needle)
                                     .arg(limit)
                                     .arg(offset)
                                     .toStdString());
                    const QList<ObjectID> expected = evaluated(context, predicate, limit, offset);
                    EXPECT_EQ(stored(context, predicate, limit, offset), expected);
                }
            }
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::shared_ptr<ManagedObjectContext> writer;
};

TEST_F(TextSearchPageTest, PagesAgreeWithExactEvaluationWhereverTheMatchesLie)
{
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, coordinator);
    reader->performAndWait([&] {
        expectSamePages(
            *reader,
            {
                QStringLiteral("alpha"), QStringLiteral("ALPHA"),   QStringLiteral("bravo"),
                QStringLiteral("BRÁVO"), QStringLiteral("charlie"), QStringLiteral("delta"),
                QStringLiteral("echo"),  QStringLiteral("item 2"),  QStringLiteral("absent"),
                QStringLiteral("x%"),    QStringLiteral("%"),       QStringLiteral("_"),
                QStringLiteral("e_c"),   QStringLiteral("ñu"),      QStringLiteral("NU"),
                QStringLiteral("\"q"),   QStringLiteral("n"),       QStringLiteral("zz"),
                QStringLiteral("a"),     QStringLiteral("["),       QStringLiteral("*"),
                QStringLiteral("?]"),    QStringLiteral("a*"),      QStringLiteral("[a*b"),
            });
    });
}

// Contacts who never wrote all count 0: the rows the first walk reads end inside one long run
// of equal keys, where only the tie-break by id orders them.
TEST_F(TextSearchPageTest, AKeyMostRowsShareKeepsPagesExact)
{
    writer->performAndWait([&] {
        for (ManagedObject *item : writer->fetch(FetchRequest(QStringLiteral("Item"))).value()) {
            const QVariant date = item->value(QStringLiteral("date"));
            if (date.isValid() && date.toDouble() < kRows / 4 - 100)
                item->setValue(QStringLiteral("date"), 0.0);
        }
        ASSERT_EQ(writer->save(), std::nullopt);
    });
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, coordinator);
    reader->performAndWait([&] {
        expectSamePages(*reader, {QStringLiteral("alpha"), QStringLiteral("bravo"),
                                  QStringLiteral("charlie"), QStringLiteral("delta"),
                                  QStringLiteral("item 2"), QStringLiteral("a"),
                                  QStringLiteral("zz"), QStringLiteral("[")});
    });
}

TEST_F(TextSearchPageTest, UnsavedChangesOfTheContextCount)
{
    auto child = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, writer);
    child->performAndWait([&] {
        const P bravo =
            P::compare(QStringLiteral("title"), P::Op::Contains, QStringLiteral("bravo"), kFolded);
        const QList<ManagedObject *> old = child->fetch(page(bravo, 3, 0)).value();
        ASSERT_EQ(old.size(), 3);
        // An old match becomes the newest record, a new match is inserted, the newest
        // matches of another text lose it or go.
        old[2]->setValue(QStringLiteral("date"), double(kRows));
        ManagedObject *fresh = child->insertObject(QStringLiteral("Item"));
        fresh->setValue(QStringLiteral("title"), QStringLiteral("Fresh ALPHA charlie"));
        fresh->setValue(QStringLiteral("date"), double(kRows / 8));
        const P alpha =
            P::compare(QStringLiteral("title"), P::Op::Contains, QStringLiteral("alpha"), kFolded);
        const QList<ManagedObject *> newest = child->fetch(page(alpha, 2, 0)).value();
        ASSERT_EQ(newest.size(), 2);
        newest[0]->setValue(QStringLiteral("title"), QStringLiteral("renamed"));
        child->deleteObject(newest[1]);

        EXPECT_EQ(stored(*child, bravo, 1, 0), QList<ObjectID>{old[2]->objectID()});
        expectSamePages(*child, {QStringLiteral("alpha"), QStringLiteral("bravo"),
                                 QStringLiteral("charlie"), QStringLiteral("renamed"),
                                 QStringLiteral("a")});
    });
}

} // namespace
