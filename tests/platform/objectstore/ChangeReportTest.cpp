// The change reports a context gives its observers, and its parent's observers on its save:
// which records were inserted and deleted, and which keys of which records changed.
#include "TestModel.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

// The records the cases work on, written to the file first: folder F holds messages M1 (the
// primary message of thread T, with body B) and M2 (also in T); contact C stands alone.
struct Records {
    // Names to IDs and, below, IDs to names: lookups go by name, while reports carry only IDs.
    // add() fills both, so the two stay inverse as long as each name is used once.
    QHash<QString, ObjectID> ids;
    QHash<ObjectID, QString> names;
    // The context that lookups and inserts go through. The test sets it to main for the setup and
    // to the queued context before a case runs, so it must be switched before the case's first
    // lookup.
    std::shared_ptr<ManagedObjectContext> context;

    // Resolves the name anew in the current context instead of keeping a pointer: "M1" gives
    // main's object during the setup and the queued context's object inside a case.
    ManagedObject *operator[](const QString &name) const
    {
        return context->objectWithID(ids.value(name));
    }
    void add(const QString &name, ManagedObject *record)
    {
        ids.insert(name, record->objectID());
        names.insert(record->objectID(), name);
    }
    // Records a case creates itself, such as N or T2, are registered here too, so that reports can
    // name them.
    ManagedObject *insert(const QString &name, const QString &entity)
    {
        ManagedObject *record = context->insertObject(entity);
        add(name, record);
        return record;
    }
};

// A report as sorted lines ("inserted N", "updated M1 subject", "deleted B").
QStringList described(const ContextChanges &changes, const QHash<ObjectID, QString> &names)
{
    // A record nobody registered becomes "?", so an unexpected one shows up in the comparison
    // instead of being dropped.
    auto name = [&](ObjectID id) { return names.value(id, QStringLiteral("?")); };
    QStringList lines;
    for (ObjectID id : changes.inserted)
        lines << QStringLiteral("inserted ") + name(id);
    for (ObjectID id : changes.deleted)
        lines << QStringLiteral("deleted ") + name(id);
    for (auto it = changes.updated.cbegin(); it != changes.updated.cend(); ++it) {
        for (const QString &key : it.value())
            lines << QStringLiteral("updated %1 %2").arg(name(it.key()), key);
    }
    // Sets and hashes iterate in no fixed order. Sorting makes the lists comparable, and each
    // case's expected lines must therefore be written in sorted order too.
    lines.sort();
    return lines;
}

// One row of the table: the change runs on the queued context's queue, and the same expected lines
// are checked against both that context's report and main's.
struct Case {
    const char *name;
    std::function<void(Records &)> change;
    QStringList expected;
};

class ChangeReports : public ::testing::TestWithParam<Case> {};

// Builds the records in main and writes them to the file, then runs the case in the queued context
// and compares the report from processing the changes with the one main gets from the save.
TEST_P(ChangeReports, NameEveryChangedKeyOnceInOwnAndParentReports)
{
    const Case &c = GetParam();
    // Declared before the stack, so the directory is removed only after the stack that uses its
    // file is gone.
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("store.sqlite")));
    Records records;
    records.context = s.main;
    ManagedObject *folder = records.insert(QStringLiteral("F"), QStringLiteral("Folder"));
    ManagedObject *thread = records.insert(QStringLiteral("T"), QStringLiteral("Thread"));
    thread->setValue(QStringLiteral("threadId"), QStringLiteral("t"));
    for (const QString &name : {QStringLiteral("M1"), QStringLiteral("M2")}) {
        ManagedObject *message = records.insert(name, QStringLiteral("Message"));
        message->setValue(QStringLiteral("subject"), QStringLiteral("one"));
        message->setToOne(QStringLiteral("folder"), folder);
        message->setToOne(QStringLiteral("thread"), thread);
    }
    thread->setToOne(QStringLiteral("primaryMessage"), records[QStringLiteral("M1")]);
    records[QStringLiteral("M1")]->setToOne(QStringLiteral("body"),
                                            records.insert(QStringLiteral("B"), "Body"));
    records.insert(QStringLiteral("C"), QStringLiteral("Contact"))
        ->setValue(QStringLiteral("email"), QStringLiteral("c@example.org"));
    // The setup's own changes are processed before the observers are added, so that they are not
    // taken for the case's.
    s.main->processPendingChanges();
    ASSERT_FALSE(s.writeMainToFile());

    QList<ContextChanges> parentReports;
    auto parentToken =
        s.main->addChangesObserver([&](const ContextChanges &r) { parentReports << r; });
    QList<ContextChanges> ownReports;
    auto ownToken = s.queued->addChangesObserver([&](const ContextChanges &r) { ownReports << r; });
    s.queued->performAndWait([&] {
        records.context = s.queued;
        c.change(records);
        // Processing before the save gives the report of the context itself; the save then passes
        // the changes to main. The size check below also proves that the save adds no second
        // report here.
        s.queued->processPendingChanges();
        EXPECT_FALSE(s.queued->save());
    });
    ASSERT_EQ(ownReports.size(), 1);
    EXPECT_FALSE(ownReports.first().fromChildSave);
    EXPECT_EQ(described(ownReports.first(), records.names), c.expected);
    // Main's report may come after the save has returned, so it is waited for.
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return !parentReports.isEmpty(); }));
    EXPECT_TRUE(parentReports.first().fromChildSave);
    EXPECT_EQ(described(parentReports.first(), records.names), c.expected);
}

const Case kCases[] = {
    {"NewMessageFiled",
     [](Records &r) {
         ManagedObject *message = r.insert(QStringLiteral("N"), QStringLiteral("Message"));
         message->setValue(QStringLiteral("uid"), 5);
         message->setValue(QStringLiteral("subject"), QStringLiteral("new"));
         // Two values for one key within one round still give a single "updated N subject" line.
         message->setValue(QStringLiteral("subject"), QStringLiteral("newer"));
         message->setToOne(QStringLiteral("folder"), r[QStringLiteral("F")]);
     },
     {"inserted N", "updated F messages", "updated N folder", "updated N subject",
      "updated N uid"}},
    {"StoredValuesSetAgainAreNoChange",
     [](Records &r) {
         // M1 has a row of changes here once its uid is set; its other values are still
         // the file's.
         r[QStringLiteral("M1")]->setValue(QStringLiteral("uid"), 9);
         r[QStringLiteral("M1")]->setValue(QStringLiteral("subject"), QStringLiteral("one"));
         // Setting the folder M1 is already in must not touch the inverse either: no "updated F
         // messages" is expected.
         r[QStringLiteral("M1")]->setToOne(QStringLiteral("folder"), r[QStringLiteral("F")]);
         r[QStringLiteral("M1")]->setValue(QStringLiteral("uid"), 9);
     },
     {"updated M1 uid"}},
    {"PrimaryMessageMovesBothBackLinks",
     [](Records &r) {
         // A one-to-one link: M1 loses its primaryThread and M2 gains it, so one call changes
         // three records.
         r[QStringLiteral("T")]->setToOne(QStringLiteral("primaryMessage"),
                                          r[QStringLiteral("M2")]);
     },
     {"updated M1 primaryThread", "updated M2 primaryThread", "updated T primaryMessage"}},
    {"InterleavedRecordsAndLinks",
     [](Records &r) {
         r[QStringLiteral("M1")]->addToMany(QStringLiteral("to"), r[QStringLiteral("C")]);
         r[QStringLiteral("M2")]->addToMany(QStringLiteral("cc"), r[QStringLiteral("C")]);
         r[QStringLiteral("M1")]->setValue(QStringLiteral("subject"), QStringLiteral("x"));
         r[QStringLiteral("C")]->setValue(QStringLiteral("name"), QStringLiteral("Cee"));
         // C is already in M1's "to", and other records changed in between; the keys "to" and
         // "messagesTo" are still listed once each.
         r[QStringLiteral("M1")]->addToMany(QStringLiteral("to"), r[QStringLiteral("C")]);
     },
     {"updated C messagesCc", "updated C messagesTo", "updated C name", "updated M1 subject",
      "updated M1 to", "updated M2 cc"}},
    {"MessageMovesToNewThread",
     [](Records &r) {
         ManagedObject *thread = r.insert(QStringLiteral("T2"), QStringLiteral("Thread"));
         thread->setValue(QStringLiteral("threadId"), QStringLiteral("t2"));
         // M2 leaves T and joins T2, so the "messages" of both threads change.
         r[QStringLiteral("M2")]->setToOne(QStringLiteral("thread"), thread);
     },
     {"inserted T2", "updated M2 thread", "updated T messages", "updated T2 messages",
      "updated T2 threadId"}},
    {"DeleteCascadesAndNullifies",
     [](Records &r) { r.context->deleteObject(r[QStringLiteral("M1")]); },
     {"deleted B", "deleted M1", "updated F messages", "updated T messages",
      "updated T primaryMessage"}},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ChangeReports, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// An entity with more properties than one machine word has bits for: every changed key is
// named, and none that did not change.
TEST(ChangeReportsWide, NameKeysPastTheFirstSixtyFour)
{
    ManagedObjectModel draft(QStringLiteral("Wide"), 1);
    // A reference into the draft, so the attributes must be added before the draft is moved from
    // below.
    EntityDescription &wide = draft.entity("Wide");
    for (int i = 0; i < 70; ++i)
        wide.attribute(QStringLiteral("a%1").arg(i), AttributeType::Integer);
    QTemporaryDir dir;
    auto coordinator =
        PersistentStoreCoordinator::open(dir.filePath(QStringLiteral("wide.sqlite")),
                                         ManagedObjectModel::make(std::move(draft)).value())
            .value();
    auto context = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, coordinator,
                                                QStringLiteral("wide"));
    QList<ContextChanges> reports;
    auto token = context->addChangesObserver([&](const ContextChanges &r) { reports << r; });
    context->performAndWait([&] {
        ManagedObject *first = context->insertObject(QStringLiteral("Wide"));
        ManagedObject *second = context->insertObject(QStringLiteral("Wide"));
        // Both ends of the first 64 keys, then the first key after them and the last of the 70.
        for (int i : {0, 63, 64, 69})
            first->setValue(QStringLiteral("a%1").arg(i), i + 1);
        // 65 is 64 + 1: if positions wrapped at 64, this would be reported as a1, the key set on
        // the other record next.
        second->setValue(QStringLiteral("a65"), 1);
        first->setValue(QStringLiteral("a1"), 1);
        context->processPendingChanges();
        ASSERT_EQ(reports.size(), 1);
        const ContextChanges &r = reports.first();
        EXPECT_EQ(r.inserted, (QSet<ObjectID>{first->objectID(), second->objectID()}));
        EXPECT_EQ(r.updated.value(first->objectID()),
                  (QSet<QString>{"a0", "a1", "a63", "a64", "a69"}));
        EXPECT_EQ(r.updated.value(second->objectID()), QSet<QString>{"a65"});
    });
}

} // namespace
