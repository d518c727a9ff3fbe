/*
 * Runs chains of contexts over a SQLite file in a temporary directory and checks what each one
 * sees before and after every kind of save. A Stack's saves travel one level at a time, from
 * queued to main, from main to writer and from writer to the file, while a reader made beside the
 * chain shows the file alone. A Status that holds a value is an error, so ASSERT_FALSE around a
 * save means that it succeeded. Expected answers come from hand-traced records or from a second,
 * plainer way of asking the same question, and live queries are compared with a fresh fetch.
 */
#include "TestModel.h"
#include "platform/objectstore/FetchedResultsController.h"
#include "platform/objectstore/Sqlite.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

using P = Predicate;

// Gives the same path for the same directory, which is how a second Stack or a plain
// SqliteConnection reaches the file that the first one wrote. The tests declare the QTemporaryDir
// before their stacks, so the directory is removed after they are destroyed.
QString storePath(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("store.sqlite"));
}

// A context on the file beside the chain: sees only what has been written.
std::shared_ptr<ManagedObjectContext> fileReader(const Stack &s)
{
    // Passing the coordinator where a child would name its parent is what keeps the pending
    // changes of queued, main and writer out of its answers.
    return ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                        QStringLiteral("reader"));
}

// Counts on the context's own queue and brings the number out through the captured n, which is set
// by the time performAndWait returns.
qint64 countIn(const std::shared_ptr<ManagedObjectContext> &context, const FetchRequest &request)
{
    // No count can be -1, so after a failed request the caller's comparison fails as well as the
    // check below.
    qint64 n = -1;
    context->performAndWait([&] {
        auto r = context->count(request);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description.toStdString());
        n = r.ok() ? r.value() : -1;
    });
    return n;
}

// Leaves the new record unsaved in the given context and hands back its id rather than the
// pointer: the id can be looked up in other contexts, while the object belongs to this one and its
// queue.
ObjectID insertMessage(const std::shared_ptr<ManagedObjectContext> &context, qint64 uid,
                       const QString &subject)
{
    ObjectID id;
    context->performAndWait([&] {
        ManagedObject *m = context->insertObject(QStringLiteral("Message"));
        m->setValue(QStringLiteral("uid"), uid);
        m->setValue(QStringLiteral("subject"), subject);
        // The id is taken before any save, which works because it is already final at insertion;
        // the identity test below holds the store to that.
        id = m->objectID();
    });
    return id;
}

// Saves a single level. A record inserted in queued needs this for queued, then for main, then for
// writer before a reader finds it, and the last two can be done by writeMainToFile().
Status saveIn(const std::shared_ptr<ManagedObjectContext> &context)
{
    Status s;
    context->performAndWait([&] { s = context->save(); });
    return s;
}

} // namespace

// Opens one file three times, with model version 1, then 2, then 2 again. The version found in the
// file should read 0 for a new file, then 1, then 2, which shows that the upgrade was recorded and
// is not run from version 1 again.
TEST(ObjectStoreSchema, OlderFileMigratesWithoutAskingAndKeepsItsData)
{
    QTemporaryDir dir;
    ObjectID id;
    {
        // The inner block destroys this stack before the file is opened with the newer model; only
        // the id outlives it.
        Stack v1 = Stack::open(storePath(dir), 1);
        EXPECT_EQ(v1.coordinator->previousModelVersion(), 0);
        id = insertMessage(v1.queued, 7, QStringLiteral("kept"));
        ASSERT_FALSE(saveIn(v1.queued));
        // The save above brought the message no further than main, so this second step is needed
        // for version 2 to find it in the file.
        ASSERT_FALSE(v1.writeMainToFile());
    }
    Stack v2 = Stack::open(storePath(dir), 2);
    EXPECT_EQ(v2.coordinator->previousModelVersion(), 1);
    // An id handed out under version 1 has to name the same record after the migration.
    ManagedObject *m = v2.main->existingObject(id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->value(QStringLiteral("subject")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(m->value(QStringLiteral("uid")).toLongLong(), 7);
    // A row written before the column existed has no value there, which reads as an invalid
    // QVariant and not as an empty text.
    EXPECT_FALSE(m->value(QStringLiteral("preview")).isValid());
    m->setValue(QStringLiteral("preview"), QStringLiteral("new column"));
    ManagedObject *note = v2.main->insertObject(QStringLiteral("Note"));
    note->setValue(QStringLiteral("text"), QStringLiteral("new table"));
    ASSERT_FALSE(v2.writeMainToFile());

    // The second stack is still open here, so this one can know the new column and the new table
    // only from what was written to the file.
    Stack again = Stack::open(storePath(dir), 2);
    EXPECT_EQ(again.coordinator->previousModelVersion(), 2);
    EXPECT_EQ(again.main->existingObject(id)->value(QStringLiteral("preview")).toString(),
              QStringLiteral("new column"));
    EXPECT_EQ(countIn(again.main, FetchRequest(QStringLiteral("Note"))), 1);
}

TEST(ObjectStoreSchema, ModelErrorsAreReported)
{
    ManagedObjectModel m(QStringLiteral("Bad"), 1);
    // The two ends must name each other. A.b gives "a" as its inverse, but B.a gives "other",
    // which A does not have, so the model is refused.
    m.entity("A").toOne("b", "B", "a");
    m.entity("B").toOne("a", "A", "other");
    EXPECT_FALSE(ManagedObjectModel::make(std::move(m)).ok());
    ManagedObjectModel quoted(QStringLiteral("Bad"), 1);
    // Entity names become part of quoted table names, such as "e_Message" further down. A quote
    // inside the name would end the quoting early, so make() has to refuse it.
    quoted.entity("A\"; DROP TABLE x").attribute("a", AttributeType::Text);
    EXPECT_FALSE(ManagedObjectModel::make(std::move(quoted)).ok());
}

// Looks up 80 attributes and one relationship by name and by index, then tries names that come
// close to existing ones, and last a model that describes one name twice.
TEST(ObjectStoreSchema, PropertiesAreFoundByTheirExactNamesOnly)
{
    // Enough properties that the lookup table is rebuilt while the entity is described, and
    // names alike in length and letters that any hash of them is likely to gather together.
    ManagedObjectModel m(QStringLiteral("Names"), 1);
    EntityDescription &e = m.entity("E");
    QStringList names;
    // Gives p0 to p39 and P0 to P39, pairs that differ in case alone, so a lookup that ignored
    // case would return the wrong one of the two.
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("p%1").arg(i) << QStringLiteral("P%1").arg(i);
    for (const QString &name : std::as_const(names))
        e.attribute(name, AttributeType::Integer);
    // The relationship needs its counterpart in F, described on the next line, because make()
    // refuses a model whose inverses do not match.
    e.toOne(QStringLiteral("f"), QStringLiteral("F"), QStringLiteral("e"));
    m.entity("F").toMany(QStringLiteral("e"), QStringLiteral("E"), QStringLiteral("f"));
    auto made = ManagedObjectModel::make(std::move(m));
    ASSERT_TRUE(made.ok()) << made.error().description.toStdString();
    const EntityDescription &entity = *made.value()->entityNamed(QStringLiteral("E"));
    for (const QString &name : std::as_const(names)) {
        const PropertyDescription *p = entity.property(name);
        ASSERT_NE(p, nullptr) << name.toStdString();
        EXPECT_EQ(p->name, name);
        // Compares addresses: the index stored in a property must lead back to that very
        // description, not to an equal one.
        EXPECT_EQ(&entity.property(p->index), p);
    }
    EXPECT_TRUE(entity.property(QStringLiteral("f"))->isToOne());
    // Near misses on purpose: the empty name, a bare prefix, the number just past the last, a
    // trailing space, a longer name, and "e", which exists in F but not in E.
    for (const QString &unknown :
         {QString(), QStringLiteral("p"), QStringLiteral("p40"), QStringLiteral("p1 "),
          QStringLiteral("p10x"), QStringLiteral("e")})
        EXPECT_EQ(entity.property(unknown), nullptr) << unknown.toStdString();

    // The repeated x has another type the second time. Neither of the two may silently win; the
    // whole model is refused.
    ManagedObjectModel twice(QStringLiteral("Twice"), 1);
    twice.entity("A")
        .attribute(QStringLiteral("x"), AttributeType::Text)
        .attribute(QStringLiteral("y"), AttributeType::Text)
        .attribute(QStringLiteral("x"), AttributeType::Integer);
    EXPECT_FALSE(ManagedObjectModel::make(std::move(twice)).ok());
}

// Follows one message from insertion to deletion and asks at every stage which contexts find it
// under its id.
TEST(ObjectStoreIdentity, IdsArePermanentAndValidInEveryContext)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    const ObjectID a = insertMessage(s.queued, 1, QStringLiteral("a"));
    ObjectID contact;
    s.queued->performAndWait(
        [&] { contact = s.queued->insertObject(QStringLiteral("Contact"))->objectID(); });
    EXPECT_NE(a, contact);
    // The row numbers alone must differ too, although the records belong to different entities: a
    // number is not used again by another entity.
    EXPECT_NE(a.rowID(), contact.rowID());

    // Not yet saved: no other context has it.
    EXPECT_EQ(s.main->existingObject(a), nullptr);
    ASSERT_FALSE(saveIn(s.queued));
    ManagedObject *inMain = s.main->existingObject(a);
    ASSERT_NE(inMain, nullptr);
    EXPECT_EQ(inMain->objectID(), a);
    // Within one context an id stands for one object, so both ways of asking give the same
    // pointer.
    EXPECT_EQ(s.main->objectWithID(a), inMain);
    EXPECT_EQ(inMain->value(QStringLiteral("subject")).toString(), QStringLiteral("a"));

    auto reader = fileReader(s);
    reader->performAndWait([&] { EXPECT_EQ(reader->existingObject(a), nullptr); });
    ASSERT_FALSE(s.writeMainToFile());
    // This reader was asked for the id before and found nothing, so the earlier miss must not be
    // remembered once the row is written. An ASSERT inside such a block leaves the block alone;
    // the test carries on after it.
    reader->performAndWait([&] {
        ManagedObject *r = reader->existingObject(a);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->value(QStringLiteral("subject")).toString(), QStringLiteral("a"));
    });

    // Deleted in an ancestor: gone for the child at once.
    s.main->deleteObject(inMain);
    s.queued->performAndWait([&] { EXPECT_EQ(s.queued->existingObject(a), nullptr); });
    // The delete is so far pending in main, so the file, and with it the reader, keeps the message
    // until the write that follows.
    reader->performAndWait([&] { EXPECT_NE(reader->existingObject(a), nullptr); });
    ASSERT_FALSE(s.writeMainToFile());
    reader->performAndWait([&] { EXPECT_EQ(reader->existingObject(a), nullptr); });
}

// Moves one message up the chain. The counts for main, writer and reader go from 0, 0, 0 to 1, 0,
// 0 after the queued save, to 1, 1, 0 after main's save and to 1, 1, 1 after the writer's.
TEST(ObjectStoreChain, ChildSaveIsVisibleInParentAtOnceAndInTheFileOnlyAfterTheRootSave)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    auto reader = fileReader(s);
    const FetchRequest all(QStringLiteral("Message"));
    insertMessage(s.queued, 1, QStringLiteral("x"));
    EXPECT_EQ(countIn(s.queued, all), 1);
    EXPECT_EQ(s.main->count(all).value(), 0);
    ASSERT_FALSE(saveIn(s.queued));
    // The main thread has not run anything of the queued context's save.
    EXPECT_EQ(s.main->count(all).value(), 1);
    // What a child saves arrives as the parent's own pending change, so main has something to save
    // without having been edited itself. After its save the same change is pending in the writer.
    EXPECT_TRUE(s.main->hasChanges());
    EXPECT_EQ(countIn(s.writer, all), 0);
    EXPECT_EQ(countIn(reader, all), 0);
    ASSERT_FALSE(saveIn(s.main));
    EXPECT_FALSE(s.main->hasChanges());
    EXPECT_EQ(countIn(s.writer, all), 1);
    EXPECT_EQ(countIn(reader, all), 0);
    ASSERT_FALSE(saveIn(s.writer));
    EXPECT_EQ(countIn(reader, all), 1);
    s.writer->performAndWait([&] { EXPECT_FALSE(s.writer->hasChanges()); });

    // Only the changed key travels up: the parent's own change of another key survives.
    ManagedObject *inMain = s.main->fetch(all).value().first();
    // Main sets one key and the child saves another key of the same record. A save that sent whole
    // records could overwrite "YES" with what the child holds for that key.
    inMain->setValue(QStringLiteral("moved"), QStringLiteral("YES"));
    s.queued->performAndWait([&] {
        ManagedObject *q = s.queued->fetch(all).value().first();
        q->setValue(QStringLiteral("subject"), QStringLiteral("from queued"));
        EXPECT_FALSE(s.queued->save());
    });
    EXPECT_EQ(inMain->value(QStringLiteral("moved")).toString(), QStringLiteral("YES"));
    EXPECT_EQ(inMain->value(QStringLiteral("subject")).toString(), QStringLiteral("from queued"));
}

// Makes the write to the file fail once and checks that the writer still holds the change, so that
// repeating the same save is enough to store it.
TEST(ObjectStoreChain, FailedRootSaveKeepsChangesAndChangesDuringASaveSurvive)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    const ObjectID a = insertMessage(s.main, 1, QStringLiteral("one"));
    ASSERT_FALSE(s.writeMainToFile());
    ManagedObject *record = s.main->existingObject(a);
    ASSERT_NE(record, nullptr);

    // Busy is only ever waited for; a failure is forced by taking the table away.
    {
        // Renames the table through a connection of its own, so the statements that name e_Message
        // find no such table. The block closes the connection before the saves begin.
        auto db = SqliteConnection::open(storePath(dir));
        ASSERT_TRUE(db.ok());
        ASSERT_FALSE(
            db.value()->exec(QStringLiteral("ALTER TABLE \"e_Message\" RENAME TO hidden")));
    }
    record->setValue(QStringLiteral("subject"), QStringLiteral("two"));
    // Main's save ends in the writer and touches no table, so it succeeds although the file cannot
    // take the change. The error appears one step later, in the writer's save.
    ASSERT_FALSE(saveIn(s.main));
    EXPECT_TRUE(saveIn(s.writer).has_value());
    s.writer->performAndWait([&] {
        EXPECT_TRUE(s.writer->hasChanges());
        EXPECT_EQ(s.writer->objectWithID(a)->value(QStringLiteral("subject")).toString(),
                  QStringLiteral("two"));
    });
    {
        auto db = SqliteConnection::open(storePath(dir));
        ASSERT_FALSE(
            db.value()->exec(QStringLiteral("ALTER TABLE hidden RENAME TO \"e_Message\"")));
    }
    // Nothing is set again in between: what the reader finds below must come from the change kept
    // through the failed save.
    ASSERT_FALSE(saveIn(s.writer));
    auto reader = fileReader(s);
    reader->performAndWait([&] {
        EXPECT_EQ(reader->existingObject(a)->value(QStringLiteral("subject")).toString(),
                  QStringLiteral("two"));
    });
}

// Both contexts change the same message. Queued sets moved, main then sets subject and moved, and
// none of this is saved, so each refresh shows which side wins for which key.
TEST(ObjectStoreChain, MergeRefreshKeepsOwnChangesAndTakesTheRest)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    const ObjectID a = insertMessage(s.main, 1, QStringLiteral("one"));
    ASSERT_FALSE(s.writeMainToFile());
    ManagedObject *queuedView = nullptr;
    s.queued->performAndWait([&] {
        queuedView = s.queued->existingObject(a);
        queuedView->setValue(QStringLiteral("moved"), QStringLiteral("queued"));
    });
    s.main->existingObject(a)->setValue(QStringLiteral("subject"), QStringLiteral("main"));
    s.main->existingObject(a)->setValue(QStringLiteral("moved"), QStringLiteral("main"));
    s.queued->performAndWait([&] {
        // With true, the context's own unsaved keys stay and the others are read anew: subject
        // becomes "main" while moved remains "queued".
        s.queued->refresh(queuedView, true);
        EXPECT_EQ(queuedView->value(QStringLiteral("subject")).toString(), QStringLiteral("main"));
        EXPECT_EQ(queuedView->value(QStringLiteral("moved")).toString(), QStringLiteral("queued"));
        // With false, the context's own change is dropped as well. Moved now reads "main", and
        // nothing is left to save.
        s.queued->refresh(queuedView, false);
        EXPECT_EQ(queuedView->value(QStringLiteral("moved")).toString(), QStringLiteral("main"));
        EXPECT_FALSE(s.queued->hasChanges());
    });
}

// Builds one message with a body, an attachment, a folder, a thread and a contact, beside a second
// message that shares the last three. Deleting the first must take its body and attachment along
// and merely remove it from the shared records.
TEST(ObjectStoreDelete, RulesCascadeToBodyAndAttachmentsAndNullifyElsewhere)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    ManagedObjectContext &c = *s.main;
    ManagedObject *account = c.insertObject(QStringLiteral("Account"));
    ManagedObject *folder = c.insertObject(QStringLiteral("Folder"));
    folder->setToOne(QStringLiteral("account"), account);
    ManagedObject *thread = c.insertObject(QStringLiteral("Thread"));
    ManagedObject *contact = c.insertObject(QStringLiteral("Contact"));
    ManagedObject *message = c.insertObject(QStringLiteral("Message"));
    ManagedObject *other = c.insertObject(QStringLiteral("Message"));
    ManagedObject *body = c.insertObject(QStringLiteral("Body"));
    ManagedObject *attachment = c.insertObject(QStringLiteral("Attachment"));
    message->setToOne(QStringLiteral("folder"), folder);
    other->setToOne(QStringLiteral("folder"), folder);
    message->setToOne(QStringLiteral("thread"), thread);
    other->setToOne(QStringLiteral("thread"), thread);
    // Makes the message the primary one of its thread, so the delete below has a to-one reference
    // from another record to clear.
    thread->setToOne(QStringLiteral("primaryMessage"), message);
    message->setToOne(QStringLiteral("body"), body);
    attachment->setToOne(QStringLiteral("message"), message);
    message->addToMany(QStringLiteral("to"), contact);
    other->addToMany(QStringLiteral("cc"), contact);
    // Both sides are kept in step.
    EXPECT_EQ(message->toOne(QStringLiteral("primaryThread")), thread);
    // The setup set one side of each relationship. These lines read the opposite sides, which
    // nobody set, and expect them to be filled.
    EXPECT_EQ(folder->toManyIDs(QStringLiteral("messages")).size(), 2);
    EXPECT_EQ(account->toMany(QStringLiteral("folders")), QList<ManagedObject *>{folder});
    EXPECT_EQ(contact->toMany(QStringLiteral("messagesTo")), QList<ManagedObject *>{message});
    EXPECT_EQ(message->toMany(QStringLiteral("attachments")), QList<ManagedObject *>{attachment});
    ASSERT_FALSE(s.writeMainToFile());

    // The ids are taken while the records still exist, because the lookups after the delete have
    // to name records that are gone.
    const ObjectID bodyID = body->objectID(), attachmentID = attachment->objectID(),
                   messageID = message->objectID(), otherID = other->objectID();
    c.deleteObject(message);
    EXPECT_EQ(c.existingObject(bodyID), nullptr);
    EXPECT_EQ(c.existingObject(attachmentID), nullptr);
    EXPECT_NE(c.existingObject(otherID), nullptr);
    // The thread itself stays. Its primary message becomes null, and its list of messages keeps
    // just the other one.
    EXPECT_EQ(thread->toOne(QStringLiteral("primaryMessage")), nullptr);
    EXPECT_EQ(thread->toManyIDs(QStringLiteral("messages")), QSet<ObjectID>{otherID});
    EXPECT_EQ(folder->toManyIDs(QStringLiteral("messages")), QSet<ObjectID>{otherID});
    EXPECT_TRUE(contact->toManyIDs(QStringLiteral("messagesTo")).isEmpty());
    ASSERT_FALSE(s.writeMainToFile());

    // Repeats the questions against the file, since the cascade and the cleared references have to
    // be written too and not merely be true in main's memory.
    auto reader = fileReader(s);
    reader->performAndWait([&] {
        EXPECT_EQ(reader->existingObject(messageID), nullptr);
        EXPECT_EQ(reader->existingObject(bodyID), nullptr);
        EXPECT_EQ(reader->existingObject(attachmentID), nullptr);
        ManagedObject *t = reader->objectWithID(thread->objectID());
        EXPECT_EQ(t->toOneID(QStringLiteral("primaryMessage")), ObjectID());
        // The contact was in To of the deleted message and in Cc of the other. The Cc link has to
        // survive although the To link of the same contact goes.
        EXPECT_EQ(
            reader->objectWithID(contact->objectID())->toManyIDs(QStringLiteral("messagesCc")),
            QSet<ObjectID>{otherID});
        EXPECT_TRUE(reader->objectWithID(contact->objectID())
                        ->toManyIDs(QStringLiteral("messagesTo"))
                        .isEmpty());
    });

    // Deleting a folder leaves its messages without a folder; an account takes its folders.
    c.deleteObject(folder);
    EXPECT_NE(c.existingObject(otherID), nullptr);
    EXPECT_EQ(c.existingObject(otherID)->toOne(QStringLiteral("folder")), nullptr);
    EXPECT_TRUE(account->toManyIDs(QStringLiteral("folders")).isEmpty());
    // The first folder is gone by now, so the account needs another for its delete to cascade to.
    // This one has never been written, so the rule must reach unsaved records too.
    ManagedObject *second = c.insertObject(QStringLiteral("Folder"));
    second->setToOne(QStringLiteral("account"), account);
    c.deleteObject(account);
    EXPECT_EQ(c.existingObject(second->objectID()), nullptr);
    ASSERT_FALSE(s.writeMainToFile());
    EXPECT_EQ(countIn(reader, FetchRequest(QStringLiteral("Folder"))), 0);
    // The surviving message is the one without a folder: deleting the folder cleared its reference
    // in the file instead of taking the message along.
    EXPECT_EQ(countIn(reader, FetchRequest(QStringLiteral("Message"), P::isNil("folder"))), 1);
}

// Asks for records whose newest state exists in no file: first folders pending in main, then
// contacts made in the same block, then all of it from another child of main.
TEST(ObjectStoreFetch, SeesUnsavedChangesOfItsOwnContextAndAncestors)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    ManagedObject *account = s.main->insertObject(QStringLiteral("Account"));
    account->setValue(QStringLiteral("address"), QStringLiteral("me@example.test"));
    ManagedObject *inbox = s.main->insertObject(QStringLiteral("Folder"));
    inbox->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
    inbox->setToOne(QStringLiteral("account"), account);
    ManagedObject *saved = s.main->insertObject(QStringLiteral("Folder"));
    saved->setValue(QStringLiteral("path"), QStringLiteral("Old"));
    saved->setToOne(QStringLiteral("account"), account);
    ASSERT_FALSE(s.writeMainToFile());

    // Created in main and not saved anywhere: the queued child finds it.
    ManagedObject *lists = s.main->insertObject(QStringLiteral("Folder"));
    lists->setValue(QStringLiteral("path"), QStringLiteral("Lists"));
    lists->setToOne(QStringLiteral("account"), account);
    // The file still says "Old" for this row. A query from the child has to answer from main's
    // newer value, so "Old" gives 0 and "Renamed" gives 1.
    saved->setValue(QStringLiteral("path"), QStringLiteral("Renamed"));
    const auto byPath = [](const char *path) {
        return FetchRequest(
            QStringLiteral("Folder"),
            P::compare(QStringLiteral("path"), P::Op::Equal, QString::fromLatin1(path)));
    };
    EXPECT_EQ(countIn(s.queued, byPath("Lists")), 1);
    EXPECT_EQ(countIn(s.queued, byPath("Old")), 0);
    EXPECT_EQ(countIn(s.queued, byPath("Renamed")), 1);

    // The same contact in To and Cc of messages of one batch, found before any save.
    s.queued->performAndWait([&] {
        // Finds a contact by address or makes it. The loop below calls it six times: the first
        // call inserts, and the other five must find that unsaved record, or the count of 1 after
        // the loop would be higher.
        auto contactFor = [&](const QString &email) {
            const FetchRequest r(QStringLiteral("Contact"),
                                 P::compare(QStringLiteral("email"), P::Op::Equal, email));
            auto found = s.queued->fetch(r).value();
            if (!found.isEmpty())
                return found.first();
            ManagedObject *c = s.queued->insertObject(QStringLiteral("Contact"));
            c->setValue(QStringLiteral("email"), email);
            return c;
        };
        // The folder is pending in main and unknown to the file, yet the child can look it up and
        // link to it.
        ManagedObject *folder = s.queued->existingObject(lists->objectID());
        for (int i = 0; i < 3; ++i) {
            ManagedObject *m = s.queued->insertObject(QStringLiteral("Message"));
            m->setToOne(QStringLiteral("folder"), folder);
            m->addToMany(QStringLiteral("to"), contactFor(QStringLiteral("a@example.test")));
            m->addToMany(QStringLiteral("cc"), contactFor(QStringLiteral("a@example.test")));
        }
        EXPECT_EQ(s.queued->count(FetchRequest(QStringLiteral("Contact"))).value(), 1);
        // Key paths through records changed in an ancestor.
        const FetchRequest inLists(
            QStringLiteral("Message"),
            P::compare(QStringLiteral("folder.path"), P::Op::Equal, QStringLiteral("Lists")) &&
                P::compare(QStringLiteral("folder.account.address"), P::Op::Equal,
                           QStringLiteral("me@example.test")));
        EXPECT_EQ(s.queued->count(inLists).value(), 3);
        EXPECT_EQ(s.queued->fetch(inLists).value().size(), 3);
        EXPECT_FALSE(s.queued->save());
    });
    // A short-lived child of main sees what the queued context pushed into main.
    auto child = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main);
    // The contact is reached from three messages in Lists but is one record, so it counts once.
    EXPECT_EQ(
        countIn(child, FetchRequest(QStringLiteral("Contact"),
                                    P::any(QStringLiteral("messagesCc"),
                                           P::compare(QStringLiteral("folder.path"), P::Op::Equal,
                                                      QStringLiteral("Lists"))))),
        1);
    // Deleted in main: gone for the child; the file still has it.
    s.main->deleteObject(inbox);
    EXPECT_EQ(countIn(child, byPath("INBOX")), 0);
    EXPECT_EQ(countIn(fileReader(s), byPath("INBOX")), 1);
}

// Looked up by an indexed attribute (whose values the layers index) and by one that is not
// (for which every new record is tested): the same answers.
TEST(ObjectStoreFetch, LookupByValueCombinesTheFileWithEveryLayer)
{
    // Runs the scene twice with a new directory and stack for each attribute, so nothing from the
    // email round can colour the name round.
    for (const QString key : {QStringLiteral("email"), QStringLiteral("name")}) {
        SCOPED_TRACE(key.toStdString());
        QTemporaryDir dir;
        Stack s = Stack::open(storePath(dir));
        const auto holding = [&](const char *address) {
            return P::compare(key, P::Op::Equal, QString::fromLatin1(address));
        };
        // Holds the ids in order of insertion. The file rows 0 to 3 start with the values a, b, a,
        // a.
        QList<ObjectID> file;
        for (const char *address : {"a@x.test", "b@x.test", "a@x.test", "a@x.test"}) {
            ManagedObject *c = s.main->insertObject(QStringLiteral("Contact"));
            c->setValue(key, QString::fromLatin1(address));
            file << c->objectID();
        }
        ASSERT_FALSE(s.writeMainToFile());

        // In the writer's pending changes: a new holder that a descendant later moves away.
        ManagedObject *movedAway = s.main->insertObject(QStringLiteral("Contact"));
        movedAway->setValue(key, QStringLiteral("a@x.test"));
        // This save moves the new holder from main into the writer, which gives the lookup from
        // queued a third layer to consult besides main and its own.
        ASSERT_FALSE(saveIn(s.main));
        // In main: a file row deleted, one changed to the value, one changed away.
        s.main->deleteObject(s.main->objectWithID(file[0]));
        s.main->objectWithID(file[1])->setValue(key, QStringLiteral("a@x.test"));
        s.main->objectWithID(file[2])->setValue(key, QStringLiteral("z@x.test"));

        ObjectID created;
        s.queued->performAndWait([&] {
            // The writer still says a for this record. The newer value in the nearest context has
            // to hide it, or it would turn up as a fourth match.
            s.queued->objectWithID(movedAway->objectID())
                ->setValue(key, QStringLiteral("q@x.test"));
            ManagedObject *c = s.queued->insertObject(QStringLiteral("Contact"));
            c->setValue(key, QStringLiteral("a@x.test"));
            created = c->objectID();

            // The request has no sort, so the answer is expected in the order of the ids, which
            // here is the order of insertion.
            const QList<ObjectID> expected{file[1], file[3], created};
            // The same question through the general planner (a conjunction, a list) must agree.
            for (const P &predicate :
                 {holding("a@x.test"), holding("a@x.test") && P::andOf({}),
                  P::in(key, {QStringLiteral("a@x.test"), QStringLiteral("c@x.test")})}) {
                const FetchRequest all(QStringLiteral("Contact"), predicate);
                EXPECT_EQ(s.queued->fetchIDs(all).value(), expected)
                    << predicate.toString().toStdString();
                EXPECT_EQ(s.queued->count(all).value(), 3);
                // Skipping one of the three matches and taking one leaves file[3]. Offset and
                // limit have to count the merged list, not the rows of the file.
                FetchRequest page = all;
                page.fetchOffset = 1;
                page.fetchLimit = 1;
                EXPECT_EQ(s.queued->fetchIDs(page).value(), QList<ObjectID>{file[3]});
            }
            EXPECT_EQ(s.queued->count(FetchRequest(QStringLiteral("Contact"), holding("q@x.test")))
                          .value(),
                      1);
            // Row 1 still holds b in the file, but main changed it, so the old value must no
            // longer find it.
            EXPECT_EQ(s.queued->count(FetchRequest(QStringLiteral("Contact"), holding("b@x.test")))
                          .value(),
                      0);
            // Only the indexed attribute's values are in the layer's value index.
            const int property =
                s.queued->d().model->entityNamed(QStringLiteral("Contact"))->property(key)->index;
            // Walks the value index of queued's own layer, where both records were given a value
            // for the key. An entry for that property is expected when the key is email and must
            // be missing when it is name.
            bool indexed = false;
            for (auto v = s.queued->d().layer.byValue.cbegin();
                 v != s.queued->d().layer.byValue.cend(); ++v)
                indexed = indexed || v.key().property == property;
            EXPECT_EQ(indexed, key == QLatin1String("email"));
        });
        // The file has seen none of the changes: rows 0, 2 and 3 still hold the value. After the
        // writes below the count is 3 again, but for rows 1 and 3 and the created contact.
        EXPECT_EQ(
            countIn(fileReader(s), FetchRequest(QStringLiteral("Contact"), holding("a@x.test"))),
            3);
        // Once everything is written the file alone gives the same answer.
        ASSERT_FALSE(saveIn(s.queued));
        ASSERT_FALSE(s.writeMainToFile());
        EXPECT_EQ(
            countIn(fileReader(s), FetchRequest(QStringLiteral("Contact"), holding("a@x.test"))),
            3);
    }
}

// Long texts that share their length and their beginning and end, differing only inside: a
// lookup by value among new records still answers with the equal ones alone.
TEST(ObjectStoreFetch, LookupByLongTextMatchesTheWholeText)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    // The text has 3007 characters. The variants change one of them at 1500, at 600 and at 2407,
    // so length, beginning and end stay the same.
    const QString base = QString(3000, u'a') + QStringLiteral("@x.test");
    auto variant = [&](qsizetype at) {
        QString text = base;
        text[at] = u'b';
        return text;
    };
    // The base text comes first and last, so two positions of the list have equal texts and must
    // be found together.
    const QString texts[] = {base, variant(1500), variant(600), variant(base.size() - 600), base};
    QList<ObjectID> ids;
    // Appends the ids in order of insertion: five for the file, five for main and five for queued.
    // The text of ids[i] is therefore texts[i % 5].
    auto insert = [&](const std::shared_ptr<ManagedObjectContext> &context, const QString &text) {
        context->performAndWait([&] {
            ManagedObject *c = context->insertObject(QStringLiteral("Contact"));
            c->setValue(QStringLiteral("email"), text);
            ids << c->objectID();
        });
    };
    // One of each in the file, in main's changes and in the queued context's own.
    for (const QString &text : texts)
        insert(s.main, text);
    ASSERT_FALSE(s.writeMainToFile());
    for (const QString &text : texts)
        insert(s.main, text);
    for (const QString &text : texts)
        insert(s.queued, text);

    const qsizetype n = std::size(texts);
    s.queued->performAndWait([&] {
        for (qsizetype wanted = 0; wanted < n; ++wanted) {
            QList<ObjectID> expected;
            for (qsizetype i = 0; i < ids.size(); ++i) {
                // For wanted 0 this collects positions 0 and 4 of each group of five, six ids in
                // all; for 1, 2 or 3 it collects three.
                if (texts[i % n] == texts[wanted])
                    expected << ids[i];
            }
            const FetchRequest equal(
                QStringLiteral("Contact"),
                P::compare(QStringLiteral("email"), P::Op::Equal, texts[wanted]));
            EXPECT_EQ(s.queued->fetchIDs(equal).value(), expected) << wanted;
            // The list form has to give the same ids as plain equality; its second value belongs
            // to no contact.
            const FetchRequest in(
                QStringLiteral("Contact"),
                P::in(QStringLiteral("email"), {texts[wanted], QStringLiteral("none@x.test")}));
            EXPECT_EQ(s.queued->fetchIDs(in).value(), expected) << wanted;
        }
    });
}

TEST(ObjectStoreFetch, RowsLargerThanTheReadCacheStillReadBackWhole)
{
    // Bodies of megabytes: a context that reads many of them drops its cached rows on the way
    // and must read each again from the file; a fetch of them all caches only some at once.
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    constexpr int kBodies = 12;
    // A text is 3,145,728 characters, 6 MiB in UTF-16, and the twelve bodies make 72 MiB. Each has
    // a letter of its own, so the text of one body returned for another shows.
    const auto textOf = [](int i) { return QString(3 * 1024 * 1024, QChar(u'a' + i)); };
    QList<ObjectID> ids;
    s.main->performAndWait([&] {
        for (int i = 0; i < kBodies; ++i) {
            ManagedObject *body = s.main->insertObject(QStringLiteral("Body"));
            body->setValue(QStringLiteral("text"), textOf(i));
            ids.append(body->objectID());
        }
    });
    ASSERT_FALSE(s.writeMainToFile());

    auto reader = fileReader(s);
    reader->performAndWait([&] {
        // The second round asks again for bodies that eleven others have followed since, so a row
        // dropped from the cache must come back whole and unchanged.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kBodies; ++i) {
                ManagedObject *body = reader->existingObject(ids[i]);
                ASSERT_TRUE(body) << i;
                EXPECT_TRUE(body->value(QStringLiteral("text")).toString() == textOf(i))
                    << "round " << round << " body " << i;
            }
        }
        const auto all = reader->fetch(FetchRequest(QStringLiteral("Body")));
        ASSERT_TRUE(all.ok());
        ASSERT_EQ(all.value().size(), kBodies);
        for (ManagedObject *body : all.value()) {
            // An id that is not in the list gives -1, and the assert stops before that is used to
            // choose a letter.
            const int i = int(ids.indexOf(body->objectID()));
            ASSERT_GE(i, 0);
            EXPECT_TRUE(body->value(QStringLiteral("text")).toString() == textOf(i)) << i;
        }
    });
}

// Makes 20 threads whose primary messages are dated 0 to 19 and pages through them newest first,
// before and after changes that reorder them in memory.
TEST(ObjectStoreFetch, SortLimitAndOffsetMergeChangedAndFileRows)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    QList<ObjectID> threads;
    for (int i = 0; i < 20; ++i) {
        ManagedObject *t = s.main->insertObject(QStringLiteral("Thread"));
        ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
        m->setValue(QStringLiteral("senderDate"), double(i));
        t->setToOne(QStringLiteral("primaryMessage"), m);
        threads << t->objectID();
    }
    ASSERT_FALSE(s.writeMainToFile());
    // Sorts by a value of the related message, so the thread's own row says nothing about its
    // place. The empty predicate lets every thread through.
    const FetchRequest newest(QStringLiteral("Thread"), P(),
                              {{QStringLiteral("primaryMessage.senderDate"), false}}, 5);
    auto ids = s.main->fetchIDs(newest).value();
    EXPECT_EQ(ids,
              (QList<ObjectID>{threads[19], threads[18], threads[17], threads[16], threads[15]}));
    // The oldest thread's primary message becomes the newest, unsaved; one thread is deleted.
    s.main->objectWithID(threads[0])
        ->toOne(QStringLiteral("primaryMessage"))
        ->setValue(QStringLiteral("senderDate"), 100.0);
    s.main->deleteObject(s.main->objectWithID(threads[18]));
    ids = s.main->fetchIDs(newest).value();
    EXPECT_EQ(ids,
              (QList<ObjectID>{threads[0], threads[19], threads[17], threads[16], threads[15]}));
    // The merged order now starts 0, 19, 17, 16, 15. Skipping two and taking three gives 17, 16
    // and 15.
    FetchRequest page = newest;
    page.fetchOffset = 2;
    page.fetchLimit = 3;
    EXPECT_EQ(s.main->fetchIDs(page).value(),
              (QList<ObjectID>{threads[17], threads[16], threads[15]}));
    // The count disregards the request's limit of 5: 20 threads less the deleted one make 19.
    EXPECT_EQ(s.main->count(newest).value(), 19);
}

// Gives IN far more values than there are records and checks the answer of the database against
// the same predicate evaluated in memory.
TEST(ObjectStoreFetch, InWithFiftyThousandValues)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    for (int i = 0; i < 3000; ++i) {
        ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
        // The uids are 4,000,000,000 plus 0, 3, 6 and so on up to 8997. They do not fit a signed
        // 32-bit integer, so a narrowed value would match nothing.
        m->setValue(QStringLiteral("uid"), qint64(i) * 3 + 4000000000LL);
    }
    ASSERT_FALSE(s.writeMainToFile());
    QVariantList uids;
    for (int i = 0; i < 50000; ++i)
        uids << qint64(i) * 2 + 4000000000LL; // every other multiple of 3 lands on one
    const P in = P::in(QStringLiteral("uid"), uids);
    const FetchRequest request(QStringLiteral("Message"), in);
    auto fetched = s.main->fetch(request).value();
    // A multiple of 3 is in the list when it is even, that is when i is even, which holds for 1500
    // of the 3000 messages.
    EXPECT_EQ(fetched.size(), 1500);
    int memory = 0;
    const QList<ManagedObject *> records =
        s.main->fetch(FetchRequest(QStringLiteral("Message"))).value();
    for (ManagedObject *m : records)
        memory += in.evaluate(*m) ? 1 : 0;
    EXPECT_EQ(memory, 1500);
    // Each message has a uid, so the negated predicate must give exactly the other half.
    EXPECT_EQ(s.main->count(FetchRequest(QStringLiteral("Message"), !in)).value(), 1500);
}

// Unsaved texts are found by equality through an index that keys a long text by samples of
// it: texts that agree in length and in every sampled place yet differ elsewhere must still
// be told apart, in the file, in the main context and in a child of it.
TEST(ObjectStoreFetch, EqualityOnLongTextsFindsExactlyTheEqualRecords)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    QString base;
    // A cycle of 23 letters, a to w, so the '#' that changedAt puts in differs from whatever
    // character stood there before.
    for (int i = 0; i < 6000; ++i)
        base.append(QChar(u'a' + i % 23));
    const auto changedAt = [&](qsizetype at) {
        QString text = base;
        text[at] = QLatin1Char('#');
        return text;
    };
    // The same text as `base` in a string of its own, near misses at the start, middle and
    // end and between the samples, other lengths, short texts.
    const QStringList texts = {
        base,
        QString(base.constData(), base.size()),
        changedAt(0),
        changedAt(200),
        changedAt(base.size() / 2),
        changedAt(4500),
        changedAt(base.size() - 1),
        base.left(base.size() - 1),
        base + QLatin1Char('a'),
        base.left(512),
        base.left(513),
        QStringLiteral("short"),
        QStringLiteral(""),
    };
    // Called for main before the write, for main again and for queued, which puts a full set of
    // the texts into the file and into each of the two layers.
    const auto insertBodies = [&](const std::shared_ptr<ManagedObjectContext> &context) {
        context->performAndWait([&] {
            for (const QString &text : texts)
                context->insertObject(QStringLiteral("Body"))
                    ->setValue(QStringLiteral("text"), text);
        });
    };
    insertBodies(s.main);
    ASSERT_FALSE(s.writeMainToFile());
    insertBodies(s.main);
    insertBodies(s.queued);
    for (const QString &text : texts) {
        SCOPED_TRACE(text.size());
        for (const P &predicate :
             {P::compare(QStringLiteral("text"), P::Op::Equal, text),
              P::in(QStringLiteral("text"), QVariantList{text, QStringLiteral("short")})}) {
            // The expected number comes from evaluating the predicate on each body in memory,
            // without an index. For "short" the IN list holds the same value twice, and a record
            // must still be found once.
            s.queued->performAndWait([&] {
                qint64 expected = 0;
                const QList<ManagedObject *> all =
                    s.queued->fetch(FetchRequest(QStringLiteral("Body"))).value();
                for (ManagedObject *body : all)
                    expected += predicate.evaluate(*body) ? 1 : 0;
                EXPECT_EQ(
                    s.queued->fetch(FetchRequest(QStringLiteral("Body"), predicate)).value().size(),
                    expected);
                EXPECT_EQ(s.queued->count(FetchRequest(QStringLiteral("Body"), predicate)).value(),
                          expected);
            });
        }
    }
    // Each text is stored three times and its copy as often; nothing else matches.
    EXPECT_EQ(countIn(s.queued, FetchRequest(QStringLiteral("Body"),
                                             P::compare(QStringLiteral("text"), P::Op::Equal,
                                                        changedAt(4500)))),
              3);
    EXPECT_EQ(
        countIn(s.queued, FetchRequest(QStringLiteral("Body"),
                                       P::compare(QStringLiteral("text"), P::Op::Equal, base))),
        6);
}

// Watches one message in main, by a key of its own and by a path through its body, and makes one
// change for each observer to see.
TEST(ObjectStoreObservation, ContextReportsAndPropertyObservers)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    const ObjectID a = insertMessage(s.main, 1, QStringLiteral("one"));
    ManagedObject *body = s.main->insertObject(QStringLiteral("Body"));
    s.main->existingObject(a)->setToOne(QStringLiteral("body"), body);
    ASSERT_FALSE(s.writeMainToFile());
    // The observers are added after the setup was written, so that the counters concern the two
    // changes made below.
    QList<ContextChanges> reports;
    auto token = s.main->addChangesObserver([&](const ContextChanges &c) { reports << c; });
    int subjectChanges = 0, bodyTextChanges = 0;
    auto subject = s.main->observe(s.main->existingObject(a), QStringLiteral("subject"),
                                   [&] { ++subjectChanges; });
    auto bodyText = s.main->observe(s.main->existingObject(a), QStringLiteral("body.text"),
                                    [&] { ++bodyTextChanges; });
    s.queued->performAndWait([&] {
        s.queued->objectWithID(a)->setValue(QStringLiteral("subject"), QStringLiteral("two"));
        EXPECT_FALSE(s.queued->save());
    });
    // The child's save returns before main's observers have run, so the test waits for the first
    // call and does not read the counter at once.
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return subjectChanges == 1; }));
    EXPECT_EQ(bodyTextChanges, 0);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().fromChildSave);
    // The report names the one key that changed and not the whole record, which is what lets a
    // listener ignore changes it does not depend on.
    EXPECT_EQ(reports.last().updated.value(a), QSet<QString>{QStringLiteral("subject")});
    // The body changes and the message does not, yet the observer of body.text on the message has
    // to fire.
    body->setValue(QStringLiteral("text"), QStringLiteral("hello"));
    // Makes main report its pending change here, so the counters can be read without waiting.
    s.main->processPendingChanges();
    EXPECT_EQ(bodyTextChanges, 1);
    EXPECT_EQ(subjectChanges, 1);
}

// Starts with three Inbox threads dated 0, 10 and 20 and then inserts, hides, files and reorders,
// each time through a save in queued.
TEST(ObjectStoreLiveQuery, ReportsInsertedRemovedAndMovedThreads)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    ManagedObject *inbox = s.main->insertObject(QStringLiteral("Folder"));
    inbox->setValue(QStringLiteral("category"), 1);
    ManagedObject *archive = s.main->insertObject(QStringLiteral("Folder"));
    archive->setValue(QStringLiteral("category"), 3);
    QList<ObjectID> messages;
    for (int i = 0; i < 3; ++i) {
        ManagedObject *t = s.main->insertObject(QStringLiteral("Thread"));
        ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
        m->setValue(QStringLiteral("senderDate"), double(10 * i));
        m->setToOne(QStringLiteral("folder"), inbox);
        m->setToOne(QStringLiteral("thread"), t);
        t->setToOne(QStringLiteral("primaryMessage"), m);
        messages << m->objectID();
    }
    ASSERT_FALSE(s.writeMainToFile());
    // Both conditions have to hold for the same message of the thread. The messages are made
    // without a sequenceNumber, so the first result of three also relies on that reading as 0.
    const P inInbox = P::any(QStringLiteral("messages"),
                             P::compare(QStringLiteral("folder.category"), P::Op::Equal, 1) &&
                                 P::compare(QStringLiteral("sequenceNumber"), P::Op::Equal, 0));
    FetchedResultsController live(
        s.main, FetchRequest(QStringLiteral("Thread"), inInbox,
                             {{QStringLiteral("primaryMessage.senderDate"), false}}, 10));
    ASSERT_FALSE(live.performFetch());
    ASSERT_EQ(live.objectIDs().size(), 3);
    QList<FetchedResultsController::Changes> changes;
    // The handler is set after the first fetch, so the list starts with the steps below.
    live.setChangeHandler([&](const FetchedResultsController::Changes &c) { changes << c; });
    // Clears the old reports first, so the wait is for one caused by this step; it returns false
    // if none arrives in time.
    auto inQueued = [&](const std::function<void()> &work) {
        changes.clear();
        s.queued->performAndWait([&] {
            work();
            EXPECT_FALSE(s.queued->save());
        });
        return tarnwick::test::waitUntil([&] { return !changes.isEmpty(); });
    };

    // A new thread with a newer message arrives through the queued context.
    ASSERT_TRUE(inQueued([&] {
        ManagedObject *t = s.queued->insertObject(QStringLiteral("Thread"));
        ManagedObject *m = s.queued->insertObject(QStringLiteral("Message"));
        m->setValue(QStringLiteral("senderDate"), 100.0);
        m->setToOne(QStringLiteral("folder"), s.queued->objectWithID(inbox->objectID()));
        m->setToOne(QStringLiteral("thread"), t);
        t->setToOne(QStringLiteral("primaryMessage"), m);
    }));
    // Newest first, the list is now new, 20, 10, 0, and the date 100 put the new thread at index
    // 0.
    EXPECT_EQ(changes.last().inserted, QList<int>{0});
    // Hidden while its move runs: the thread leaves (membership depends on a message field).
    ASSERT_TRUE(inQueued([&] {
        s.queued->objectWithID(messages[2])->setValue(QStringLiteral("sequenceNumber"), 1);
    }));
    // The index counts in the list before the change, where the thread dated 20 stood second,
    // after the new one.
    EXPECT_EQ(changes.last().removed, QList<int>{1});
    // Filed elsewhere: the folder of the message decides.
    ASSERT_TRUE(inQueued([&] {
        s.queued->objectWithID(messages[1])
            ->setToOne(QStringLiteral("folder"), s.queued->objectWithID(archive->objectID()));
    }));
    // The list had become new, 10, 0, so the thread dated 10 is again at index 1.
    EXPECT_EQ(changes.last().removed, QList<int>{1});
    // The oldest becomes the newest: a move.
    ASSERT_TRUE(inQueued([&] {
        s.queued->objectWithID(messages[0])->setValue(QStringLiteral("senderDate"), 1000.0);
    }));
    // The two threads left change places. One move describes that; reporting it as a removal and
    // an insertion would lose the identity of the row.
    EXPECT_EQ(changes.last().moved.size(), 1);
    EXPECT_TRUE(changes.last().inserted.isEmpty());
    EXPECT_TRUE(changes.last().removed.isEmpty());
    ASSERT_EQ(live.objectIDs().size(), 2);
    EXPECT_EQ(live.objects().first()->toManyIDs(QStringLiteral("messages")),
              QSet<ObjectID>{messages[0]});
}

TEST(ObjectStoreLiveQuery, DifferenceReportsMinimalMoves)
{
    const ObjectID a(0, 1), b(0, 2), c(0, 3), d(0, 4), e(0, 5);
    // Removed indices refer to the old list and inserted ones to the new: d leaves from 3 and e
    // arrives at 2. As b and c keep their order, moving a from 0 to 3 is enough, where moving b
    // and c instead would take two.
    auto diff = FetchedResultsController::difference({a, b, c, d}, {b, c, e, a});
    EXPECT_EQ(diff.removed, QList<int>{3});
    EXPECT_EQ(diff.inserted, QList<int>{2});
    ASSERT_EQ(diff.moved.size(), 1);
    EXPECT_EQ(diff.moved.first(), (FetchedResultsController::Move{0, 3}));
}

// The page read through the sort key's index must equal a plain sort of the same records:
// absent keys (no related record, or no value) first when ascending, ties by ObjectID.
TEST(ObjectStoreFetch, IndexDrivenSortMatchesPlainSort)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    QList<ObjectID> threads;
    s.main->performAndWait([&] {
        // Enough threads that a page of the rare ones gives up walking the index.
        for (int i = 0; i < 4000; ++i) {
            ManagedObject *t = s.main->insertObject(QStringLiteral("Thread"));
            // True for 13 of the 4000 threads: eight of the form 500k + 17 and five of the form
            // 997k + 3, with no number in both.
            const bool rare = i % 500 == 17 || i % 997 == 3;
            t->setValue(QStringLiteral("threadId"),
                        rare ? QStringLiteral("rare") : QStringLiteral("t%1").arg(i % 3));
            threads << t->objectID();
            // This leaves rare threads 3, 17 and 3517 without a message too, so the threadId
            // predicate finds 13 threads, while the one on the messages' moved key finds 10.
            if (i % 7 == 3)
                continue; // no primary message
            ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
            if (rare)
                m->setValue(QStringLiteral("moved"), QStringLiteral("YES"));
            // The second way for a sort key to be absent: the message exists but has no uid. The
            // others share nine values, 0 to 8, so the tie rule decides most of the order.
            if (i % 5 != 0)
                m->setValue(QStringLiteral("uid"), (i * 13) % 9); // many ties
            m->setToOne(QStringLiteral("thread"), t);
            t->setToOne(QStringLiteral("primaryMessage"), m);
        }
    });
    ASSERT_FALSE(s.writeMainToFile());

    // Fetches the matches without sort or limit and orders them here, so that the index under test
    // plays no part in the expected page.
    auto expected = [](const std::shared_ptr<ManagedObjectContext> &c, const P &predicate,
                       bool ascending, int limit, int offset) {
        auto all = c->fetch(FetchRequest(QStringLiteral("Thread"), predicate)).value();
        std::vector<std::pair<QVariant, qint64>> keyed;
        for (ManagedObject *t : all) {
            ManagedObject *m = t->toOne(QStringLiteral("primaryMessage"));
            keyed.emplace_back(m ? m->value(QStringLiteral("uid")) : QVariant(),
                               t->objectID().rowID());
        }
        std::sort(keyed.begin(), keyed.end(), [ascending](const auto &a, const auto &b) {
            const bool na = !a.first.isValid(), nb = !b.first.isValid();
            // Ascending puts the absent key first and descending puts it last; two absent keys
            // fall through to the row number.
            if (na != nb)
                return ascending ? na : nb;
            // For uids 2 and 5 the inner comparison is true: ascending keeps 2 before 5,
            // descending turns the result to false. Equal keys go on to the row number, which
            // rises in both directions.
            if (!na && a.first.toLongLong() != b.first.toLongLong())
                return ascending == (a.first.toLongLong() < b.first.toLongLong());
            return a.second < b.second;
        });
        QList<qint64> out;
        // An offset past the end, such as 30 among the 13 rare threads, gives an empty list.
        for (int i = offset; i < int(keyed.size()) && out.size() < limit; ++i)
            out << keyed[size_t(i)].second;
        return out;
    };
    auto check = [&](const std::shared_ptr<ManagedObjectContext> &c, const char *where) {
        const P predicates[] = {
            P(), P::compare(QStringLiteral("threadId"), P::Op::NotEqual, QStringLiteral("t1")),
            P::compare(QStringLiteral("threadId"), P::Op::Equal, QStringLiteral("rare")),
            P::any(QStringLiteral("messages"),
                   P::compare(QStringLiteral("moved"), P::Op::Equal, QStringLiteral("YES"))),
            // Nothing matches: an empty page, however it is read.
            P::any(QStringLiteral("messages"),
                   P::compare(QStringLiteral("moved"), P::Op::Equal, QStringLiteral("NO")))};
        for (const P &predicate : predicates) {
            for (bool ascending : {true, false}) {
                // The pages cover a start, an offset inside the matches, one beyond the rare
                // matches, and a limit larger than their number.
                for (auto [limit, offset] : {std::pair{5, 0}, {12, 3}, {10, 30}, {50, 0}}) {
                    FetchRequest request(QStringLiteral("Thread"), predicate,
                                         {{QStringLiteral("primaryMessage.uid"), ascending}},
                                         limit);
                    request.fetchOffset = offset;
                    QList<qint64> got;
                    for (ObjectID id : c->fetchIDs(request).value())
                        got << id.rowID();
                    EXPECT_EQ(got, expected(c, predicate, ascending, limit, offset))
                        << where << " ascending " << ascending << " limit " << limit << " offset "
                        << offset;
                }
            }
        }
    };
    // The reader has no changes of its own, so this pass tests the order read from the file
    // without any merging.
    auto reader = fileReader(s);
    reader->performAndWait([&] { check(reader, "file"); });
    // Pending changes: some rows are evaluated in memory and merged with the indexed part.
    s.main->performAndWait([&] {
        // Thread 3 leaves the rare ones here and thread 20 joins them further down, so the
        // predicate's matches change as well as the keys.
        s.main->objectWithID(threads[3])
            ->setValue(QStringLiteral("threadId"), QStringLiteral("t1"));
        ManagedObject *t = s.main->objectWithID(threads[11]);
        // Thread 11 does have a primary message, as 11 % 7 is 4. The value 100 lies beyond the
        // stored 0 to 8, so the thread goes to the far end of the order.
        t->toOne(QStringLiteral("primaryMessage"))->setValue(QStringLiteral("uid"), 100);
        ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
        // The new message has no uid, so thread 14 goes from key 2 to an absent key because its
        // reference changed, with no edit to the old message.
        s.main->objectWithID(threads[14])->setToOne(QStringLiteral("primaryMessage"), m);
        s.main->objectWithID(threads[20])
            ->setValue(QStringLiteral("threadId"), QStringLiteral("rare"));
        check(s.main, "pending");
    });
}

// A live page kept current change by change must always equal a fresh fetch.
TEST(ObjectStoreLiveQuery, IncrementalPageMatchesFreshFetch)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    ManagedObject *inbox = nullptr, *archive = nullptr;
    QList<ObjectID> threads, messages;
    s.main->performAndWait([&] {
        inbox = s.main->insertObject(QStringLiteral("Folder"));
        inbox->setValue(QStringLiteral("category"), 1);
        archive = s.main->insertObject(QStringLiteral("Folder"));
        for (int i = 0; i < 12; ++i) {
            ManagedObject *t = s.main->insertObject(QStringLiteral("Thread"));
            threads << t->objectID();
            for (int k = 0; k < 2; ++k) {
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("senderDate"), double((i * 7 + k * 3) % 10));
                m->setToOne(QStringLiteral("folder"), k == 0 ? inbox : archive);
                m->setToOne(QStringLiteral("thread"), t);
                // Set in both rounds, so the second message stays as primary. A thread is thus
                // admitted by its Inbox message but sorted by the date of its archived one, and
                // messages[2 * i] and messages[2 * i + 1] belong to thread i.
                t->setToOne(QStringLiteral("primaryMessage"), m);
                messages << m->objectID();
            }
        }
    });
    ASSERT_FALSE(s.writeMainToFile());
    const P inInbox = P::any(QStringLiteral("messages"),
                             P::compare(QStringLiteral("folder.category"), P::Op::Equal, 1) &&
                                 P::compare(QStringLiteral("sequenceNumber"), P::Op::Equal, 0));
    for (bool ascending : {false, true}) {
        const FetchRequest request(QStringLiteral("Thread"), inInbox,
                                   {{QStringLiteral("primaryMessage.senderDate"), ascending}}, 5);
        // Each direction gets a new controller; the rollback at the end of the round has put main
        // back to the written records by then.
        FetchedResultsController live(s.main, request);
        ASSERT_FALSE(live.performFetch());
        const std::vector<std::function<void(ManagedObjectContext &)>> steps = {
            [&](ManagedObjectContext &c) { // a newer message in an old thread
                ManagedObject *m = c.insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("senderDate"), 50.0);
                m->setToOne(QStringLiteral("folder"), c.objectWithID(inbox->objectID()));
                m->setToOne(QStringLiteral("thread"), c.objectWithID(threads[11]));
                c.objectWithID(threads[11])->setToOne(QStringLiteral("primaryMessage"), m);
            },
            [&](ManagedObjectContext &c) { // an Inbox message moves to another thread
                // This is the Inbox message of thread 1 and the only one it has there, so that
                // thread must leave although its own record was not edited.
                c.objectWithID(messages[2])
                    ->setToOne(QStringLiteral("thread"), c.objectWithID(threads[5]));
            },
            [&](ManagedObjectContext &c) { // hidden while moving
                // Hides the Inbox messages numbered 0 to 14. Fewer than five threads still
                // qualify, so the page can no longer be filled.
                for (int i = 0; i < 8; ++i)
                    c.objectWithID(messages[i * 2])->setValue(QStringLiteral("sequenceNumber"), 1);
            },
            [&](ManagedObjectContext &c) { // a primary message is deleted
                c.deleteObject(c.objectWithID(messages[20]));
            },
            [&](ManagedObjectContext &c) { // the Inbox stops being one, then a message returns
                c.objectWithID(messages[4])->setValue(QStringLiteral("sequenceNumber"), 0);
                // Thread 9 sorts by this message, so the new date of -1 moves it to the low end of
                // the order at the same time as the folder changes.
                c.objectWithID(messages[19])
                    ->setToOne(QStringLiteral("folder"), c.objectWithID(inbox->objectID()));
                c.objectWithID(messages[19])->setValue(QStringLiteral("senderDate"), -1.0);
            },
            [&](ManagedObjectContext &c) {
                // One folder record changes, two relationships away from the threads, and the
                // membership of every listed thread depends on it.
                c.objectWithID(inbox->objectID())->setValue(QStringLiteral("category"), 0);
            },
        };
        for (size_t i = 0; i < steps.size(); ++i) {
            s.queued->performAndWait([&] {
                steps[i](*s.queued);
                EXPECT_FALSE(s.queued->save());
            });
            // A step may leave the page as it was, so waiting for a change report could wait in
            // vain. A block queued on main after the save marks the point at which the save's own
            // work there has been done.
            bool delivered = false;
            s.main->perform([&] { delivered = true; });
            ASSERT_TRUE(tarnwick::test::waitUntil([&] { return delivered; }));
            EXPECT_EQ(live.objectIDs(), s.main->fetchIDs(request).value())
                << "step " << i << " ascending " << ascending;
        }
        s.main->performAndWait([&] { s.main->rollback(); });
    }
}

// Whatever the predicate, the sort and the limit, a live query kept current from the change
// reports holds what a fresh fetch returns after every change.
TEST(ObjectStoreLiveQuery, KeptResultsMatchFreshFetchForEveryShape)
{
    QTemporaryDir dir;
    Stack s = Stack::open(storePath(dir));
    ObjectID inbox, archive;
    QList<ObjectID> threads, messages;
    s.main->performAndWait([&] {
        ManagedObject *in = s.main->insertObject(QStringLiteral("Folder"));
        in->setValue(QStringLiteral("category"), 1);
        ManagedObject *out = s.main->insertObject(QStringLiteral("Folder"));
        inbox = in->objectID();
        archive = out->objectID();
        // Thread i gets messages 2i and 2i + 1, in the Inbox and outside it, and sorts by the
        // second. The threadIds t0, t1 and t2 repeat, which gives the sort on threadId ties.
        for (int i = 0; i < 10; ++i) {
            ManagedObject *t = s.main->insertObject(QStringLiteral("Thread"));
            t->setValue(QStringLiteral("threadId"), QStringLiteral("t%1").arg(i % 3));
            threads << t->objectID();
            for (int k = 0; k < 2; ++k) {
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("senderDate"), double((i * 7 + k * 3) % 10));
                m->setValue(QStringLiteral("subject"), QStringLiteral("Subject %1").arg(i));
                m->setToOne(QStringLiteral("folder"), k == 0 ? in : out);
                m->setToOne(QStringLiteral("thread"), t);
                t->setToOne(QStringLiteral("primaryMessage"), m);
                messages << m->objectID();
            }
        }
    });
    ASSERT_FALSE(s.writeMainToFile());

    struct Shape {
        const char *name;
        P predicate;
        QList<SortDescriptor> sort;
    };
    // The shapes differ in what a thread's place depends on: nothing but its id, its own
    // attribute, a related record's number or text, or any member of a to-many relationship.
    const QList<Shape> shapes = {
        {"every thread by id", P(), {}},
        {"attribute",
         P::compare(QStringLiteral("threadId"), P::Op::NotEqual, QStringLiteral("t1")),
         {{QStringLiteral("threadId"), true}}},
        {"through a to-one",
         P::compare(QStringLiteral("primaryMessage.senderDate"), P::Op::Greater, 3.0),
         {{QStringLiteral("primaryMessage.senderDate"), false}}},
        {"text match through a to-one",
         P::compare(QStringLiteral("primaryMessage.subject"), P::Op::BeginsWith,
                    QStringLiteral("subject"), P::CaseInsensitive),
         {{QStringLiteral("primaryMessage.senderDate"), true}}},
        {"any member in the Inbox",
         P::any(QStringLiteral("messages"),
                P::compare(QStringLiteral("folder.category"), P::Op::Equal, 1) &&
                    P::compare(QStringLiteral("sequenceNumber"), P::Op::Equal, 0)),
         {{QStringLiteral("primaryMessage.senderDate"), false}}},
    };
    const std::vector<std::function<void(ManagedObjectContext &)>> steps = {
        [&](ManagedObjectContext &c) { // a new thread with a newer message
            ManagedObject *t = c.insertObject(QStringLiteral("Thread"));
            t->setValue(QStringLiteral("threadId"), QStringLiteral("t0"));
            ManagedObject *m = c.insertObject(QStringLiteral("Message"));
            m->setValue(QStringLiteral("senderDate"), 50.0);
            // In capitals, so the new thread belongs to the text shape only if the match ignores
            // case.
            m->setValue(QStringLiteral("subject"), QStringLiteral("SUBJECT new"));
            m->setToOne(QStringLiteral("folder"), c.objectWithID(inbox));
            m->setToOne(QStringLiteral("thread"), t);
            t->setToOne(QStringLiteral("primaryMessage"), m);
        },
        [&](ManagedObjectContext &c) { // keys of the thread itself change
            // Under the shape that excludes t1, thread 1 enters by this change and thread 2 leaves
            // by the next.
            c.objectWithID(threads[1])->setValue(QStringLiteral("threadId"), QStringLiteral("t0"));
            c.objectWithID(threads[2])->setValue(QStringLiteral("threadId"), QStringLiteral("t1"));
        },
        [&](ManagedObjectContext &c) { // a related record's sort key and text change
            c.objectWithID(messages[1])->setValue(QStringLiteral("senderDate"), -5.0);
            // The primary message of thread 3, whose subject no longer begins with the searched
            // text.
            c.objectWithID(messages[7])->setValue(QStringLiteral("subject"), QStringLiteral("Re"));
        },
        [&](ManagedObjectContext &c) { // hidden while moving, and filed elsewhere
            for (int i = 0; i < 6; ++i)
                c.objectWithID(messages[i * 2])->setValue(QStringLiteral("sequenceNumber"), 1);
            c.objectWithID(messages[14])
                ->setToOne(QStringLiteral("folder"), c.objectWithID(archive));
        },
        [&](ManagedObjectContext &c) { // a thread and a primary message are deleted
            c.deleteObject(c.objectWithID(threads[4]));
            // The primary message of thread 8. The thread stays but loses the record its sort key
            // is read from, so it has to be placed by an absent key.
            c.deleteObject(c.objectWithID(messages[17]));
        },
        [&](ManagedObjectContext &c) { // a message changes threads and becomes primary there
            ManagedObject *m = c.objectWithID(messages[3]);
            m->setToOne(QStringLiteral("thread"), c.objectWithID(threads[6]));
            c.objectWithID(threads[6])->setToOne(QStringLiteral("primaryMessage"), m);
        },
        [&](ManagedObjectContext &c) { // the folder every Inbox answer reads changes
            c.objectWithID(inbox)->setValue(QStringLiteral("category"), 0);
        },
    };
    for (const Shape &shape : shapes) {
        // With 4, fewer than the ten threads, a thread that leaves the page may have to be
        // replaced by one from beyond its end, which no change report mentions.
        for (int limit : {0, 4}) {
            const FetchRequest request(QStringLiteral("Thread"), shape.predicate, shape.sort,
                                       limit);
            FetchedResultsController live(s.main, request);
            ASSERT_FALSE(live.performFetch());
            // Starts as the first result and is from then on built from the reports alone, so it
            // shows whether they suffice for a view that keeps its own copy.
            QList<ObjectID> reported = live.objectIDs();
            // For the old list a, b, c, d and the new list b, c, e, a, the insertion fills slot 2
            // with e and the move slot 3 with a. The entries neither removed nor moved, b and c,
            // then take the free slots in order.
            live.setChangeHandler([&](const FetchedResultsController::Changes &c) {
                // The reports replayed on the old list give the new one.
                QList<ObjectID> next(live.objectIDs().size());
                // Inserted ids are looked up in the controller's new list, as the old copy cannot
                // contain them; moved ones are taken from the old copy.
                for (int i : c.inserted)
                    next[i] = live.objectIDs()[i];
                for (const auto &m : c.moved)
                    next[m.to] = reported[m.from];
                QList<ObjectID> kept;
                for (int i = 0; i < reported.size(); ++i) {
                    if (!c.removed.contains(i) &&
                        std::none_of(c.moved.cbegin(), c.moved.cend(),
                                     [i](const auto &m) { return m.from == i; }))
                        kept << reported[i];
                }
                for (ObjectID &slot : next) {
                    // A null id marks a slot that no insertion or move has filled. If the report
                    // leaves too few entries, the slot stays null and the comparison with the
                    // fresh fetch fails.
                    if (slot.isNull() && !kept.isEmpty())
                        slot = kept.takeFirst();
                }
                // The next report counts its old indices in this list, so it has to be stored
                // after each one.
                reported = next;
            });
            for (size_t i = 0; i < steps.size(); ++i) {
                s.queued->performAndWait([&] {
                    steps[i](*s.queued);
                    EXPECT_FALSE(s.queued->save());
                });
                // Waits for main to catch up as in the test before, since some steps do not touch
                // the results of every shape.
                bool delivered = false;
                s.main->perform([&] { delivered = true; });
                ASSERT_TRUE(tarnwick::test::waitUntil([&] { return delivered; }));
                const QList<ObjectID> fresh = s.main->fetchIDs(request).value();
                EXPECT_EQ(live.objectIDs(), fresh)
                    << shape.name << ", limit " << limit << ", step " << i;
                // Checked apart from the controller's list: the list can be right while the
                // reported indices are wrong.
                EXPECT_EQ(reported, fresh) << shape.name << ", limit " << limit << ", step " << i;
            }
            // The steps got as far as main and were not written, so the rollbacks return both
            // contexts to the file's records for the next shape and limit.
            s.main->performAndWait([&] { s.main->rollback(); });
            s.queued->performAndWait([&] { s.queued->rollback(); });
        }
    }
}
