// A layer's large tables are grown by copying them without the lock. The grown tables must
// answer every lookup as the old ones did, and a table changed while its copy was made must
// keep the change rather than be replaced by the stale copy.
#include "LayerGrowth.h"

#include "ContextPrivate.h"
#include "TestModel.h"

#include <gtest/gtest.h>
#include <set>

using namespace tarnwick::platform;

namespace {

struct Fixture {
    std::shared_ptr<const ManagedObjectModel> model = test::testModel();
    const EntityDescription &message = *model->entityNamed(QStringLiteral("Message"));
    const int uid = message.property(QStringLiteral("uid"))->index;
    const int subject = message.property(QStringLiteral("subject"))->index;
    const int folder = message.property(QStringLiteral("folder"))->index;
    const int to = message.property(QStringLiteral("to"))->index;
    quint64 stamp = 0;

    // Inserted messages with an indexed number and text, a folder and a link each.
    void add(Layer &layer, qint64 first, int count)
    {
        for (qint64 id = first; id < first + count; ++id) {
            layer.markInserted(id, message.index(), ++stamp);
            layer.setValue(*model, id, message.index(), uid, id * 3, ++stamp);
            layer.setValue(*model, id, message.index(), subject, QStringLiteral("s%1").arg(id),
                           ++stamp);
            layer.setValue(*model, id, message.index(), folder, qint64(id % 7 + 1), ++stamp);
            layer.setLink(LinkKey{message.index(), to, id, id % 11 + 1}, true, ++stamp);
        }
    }

    // Every answer a reader takes from the layer's tables, in a form to compare.
    struct Answers {
        std::map<qint64, std::vector<std::pair<int, QString>>> rows;
        std::map<std::tuple<int, int, int, qint64>, std::set<qint64>> byValue;
        std::map<std::tuple<int, int, qint64>, std::set<qint64>> byTarget;
        std::map<std::tuple<int, int, qint64, qint64>, std::pair<bool, quint64>> links;
        std::map<std::tuple<int, int, qint64>, int> linksBySide;
        bool operator==(const Answers &) const = default;
    };
    static Answers answers(const Layer &layer)
    {
        Answers a;
        for (auto r = layer.rows.cbegin(); r != layer.rows.cend(); ++r) {
            auto &values = a.rows[r.key()];
            for (auto v = r->values.cbegin(); v != r->values.cend(); ++v)
                values.emplace_back(v.key(), v->value.toString());
        }
        for (auto v = layer.byValue.cbegin(); v != layer.byValue.cend(); ++v) {
            auto &members = a.byValue[{v.key().entity, v.key().property, int(v.key().value.kind),
                                       v.key().value.number}];
            v->forEach([&](qint64 id) { members.insert(id); });
        }
        for (auto t = layer.byTarget.cbegin(); t != layer.byTarget.cend(); ++t) {
            auto &members = a.byTarget[{t.key().entity, t.key().property, t.key().target}];
            t->forEach([&](qint64 id) { members.insert(id); });
        }
        for (auto l = layer.links.cbegin(); l != layer.links.cend(); ++l)
            a.links[{l.key().entity, l.key().property, l.key().src, l.key().dst}] = {l->added,
                                                                                     l->stamp};
        for (auto s = layer.linksBySide.cbegin(); s != layer.linksBySide.cend(); ++s) {
            int n = 0;
            s->forEach([&](const LinkKey &) { ++n; });
            a.linksBySide[{s.key().entity, s.key().property, s.key().target}] = n;
        }
        return a;
    }
};

} // namespace

TEST(LayerGrowth, SmallTablesAreLeftToGrowInPlace)
{
    Fixture f;
    Layer layer;
    f.add(layer, 1, 500);
    LayerGrowth growth;
    growth.plan(layer);
    EXPECT_TRUE(growth.isEmpty());
}

// Grown index tables have twice the room and give every answer the old ones gave.
TEST(LayerGrowth, GrownTablesAnswerAsBefore)
{
    Fixture f;
    Layer layer;
    f.add(layer, 1, 6000);
    const Fixture::Answers before = Fixture::answers(layer);
    const qsizetype valueRoom = layer.byValue.capacity();
    const qsizetype linkRoom = layer.links.capacity();

    LayerGrowth growth;
    growth.plan(layer);
    ASSERT_FALSE(growth.isEmpty());
    growth.build();
    growth.install(layer);

    EXPECT_EQ(layer.byValue.capacity(), valueRoom * 2);
    EXPECT_EQ(layer.links.capacity(), linkRoom * 2);
    EXPECT_TRUE(layer.byValue.isDetached());
    EXPECT_TRUE(layer.links.isDetached());
    EXPECT_TRUE(Fixture::answers(layer) == before);
    // And they go on taking changes as before.
    f.add(layer, 6001, 10);
    EXPECT_EQ(layer.rows.size(), 6010);
    EXPECT_TRUE(
        layer.byValue.contains(ValueKey{f.message.index(), f.uid, valueKey(qint64(6005 * 3))}));
}

// A change made between the copy and the swap stays: the changed tables keep their own
// contents, the others are grown.
TEST(LayerGrowth, TablesChangedDuringTheCopyAreKept)
{
    Fixture f;
    Layer layer;
    f.add(layer, 1, 6000);
    const qsizetype linkRoom = layer.links.capacity();

    LayerGrowth growth;
    growth.plan(layer);
    growth.build();
    layer.setValue(*f.model, 9000, f.message.index(), f.uid, qint64(27000), ++f.stamp);
    Fixture::Answers changed = Fixture::answers(layer);
    growth.install(layer);

    EXPECT_TRUE(Fixture::answers(layer) == changed);
    EXPECT_TRUE(layer.rows.contains(9000));
    EXPECT_TRUE(
        layer.byValue.contains(ValueKey{f.message.index(), f.uid, valueKey(qint64(27000))}));
    EXPECT_EQ(layer.links.capacity(), linkRoom * 2);
}
