/*
 * Drives a stack of contexts with random edits and checks that what their relationships answer
 * equals a plain model kept in memory. Each edit is made twice in one step, in a context and in
 * Expected, and expectSides then reads the undeleted records back through a chosen context and
 * compares. Records are addressed by row id, with one map from row id to ObjectID shared by the
 * three entities, so row ids must not repeat across entities and must stay the same through a
 * save.
 */
#include "TestModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

// What the to-many sides must read, kept by hand beside the store.
struct Expected {
    // A message has at most one thread, so assigning again replaces the old link, as setToOne is
    // expected to do.
    std::map<qint64, qint64> threadOf;            // message -> thread (absent: none)
    // The set holds a pair once however often it is inserted, so a link added twice must be read
    // back, and counted, once.
    std::set<std::pair<qint64, qint64>> to;       // (message, contact)
    std::set<qint64> messages, contacts, threads; // records not deleted

    // Clears both link structures too, since the message's thread and contacts must stop listing
    // it.
    void deleteMessage(qint64 m)
    {
        messages.erase(m);
        threadOf.erase(m);
        std::erase_if(to, [m](const auto &link) { return link.first == m; });
    }
    // Only the pairs need clearing, because threadOf names no contacts. Threads have no
    // counterpart to this, as the test never deletes one.
    void deleteContact(qint64 c)
    {
        contacts.erase(c);
        std::erase_if(to, [c](const auto &link) { return link.second == c; });
    }
};

// Reduces IDs to ordered row ids so that they compare directly with the model's sets. The entity
// is lost here.
std::set<qint64> rowsOf(const QSet<ObjectID> &ids)
{
    std::set<qint64> rows;
    for (const ObjectID &id : ids)
        rows.insert(id.rowID());
    return rows;
}

// Saves on the context's own queue. performAndWait blocks, so the local status is filled in before
// it is returned; callers treat a status that tests true as a failure.
Status saveIn(const std::shared_ptr<ManagedObjectContext> &context)
{
    Status status;
    context->performAndWait([&] { status = context->save(); });
    return status;
}

// Picks one member uniformly. `from` must not be empty, or the range would be 0 to -1. With three
// members the offset is 0, 1 or 2, counted from the lowest row id.
qint64 pick(std::mt19937 &random, const std::set<qint64> &from)
{
    auto it = from.begin();
    std::advance(it, std::uniform_int_distribution<int>(0, int(from.size()) - 1)(random));
    return *it;
}

// Every to-many side the context reads, against the expected links, and each message's
// thread. With `prefetched`, each side's records first read what they lead to all at once.
void expectSides(const std::shared_ptr<ManagedObjectContext> &context, const Expected &expected,
                 const QMap<qint64, ObjectID> &ids, const std::string &when, bool prefetched)
{
    // Hands all owners' records over in one call, before the first side is read; a later prefetch
    // would leave the reads it is meant to affect untested.
    const auto prefetch = [&](const std::set<qint64> &owners, const QString &property) {
        if (!prefetched)
            return;
        QList<ManagedObject *> records;
        for (qint64 owner : owners)
            records << context->existingObject(ids.value(owner));
        context->prefetchRelated(records, property);
    };
    // Each record's side holds the other ends of the pairs that name it first or second.
    const auto expectSide = [&](const std::set<qint64> &owners, const auto &pairs, bool ownerFirst,
                                const QString &property, const char *what) {
        prefetch(owners, property);
        for (qint64 owner : owners) {
            // The pairs are (message, thread) or (message, contact). For a thread ownerFirst is
            // false: given (1, 20), (2, 20) and (3, 21), owner 20 wants {1, 2}.
            std::set<qint64> want;
            for (const auto &[first, second] : pairs) {
                if ((ownerFirst ? first : second) == owner)
                    want.insert(ownerFirst ? second : first);
            }
            ManagedObject *record = context->existingObject(ids.value(owner));
            // A failed assertion leaves only this lambda, so the sides checked after it are still
            // compared.
            ASSERT_NE(record, nullptr) << when;
            EXPECT_EQ(rowsOf(record->toManyIDs(property)), want)
                << when << ", " << what << " " << owner;
            // The count comes from a call of its own and must agree with the set, for an empty
            // side too.
            EXPECT_EQ(record->toManyCount(property), qsizetype(want.size()))
                << when << ", " << what << " " << owner << " counted";
        }
    };
    context->performAndWait([&] {
        expectSide(expected.threads, expected.threadOf, false, QStringLiteral("messages"),
                   "thread");
        expectSide(expected.messages, expected.to, true, QStringLiteral("to"), "message");
        expectSide(expected.contacts, expected.to, false, QStringLiteral("messagesTo"), "contact");
        prefetch(expected.messages, QStringLiteral("thread"));
        for (qint64 message : expected.messages) {
            const ManagedObject *thread =
                context->existingObject(ids.value(message))->toOne(QStringLiteral("thread"));
            const auto want = expected.threadOf.find(message);
            // 0 stands for no thread on both sides of the comparison.
            EXPECT_EQ(thread ? thread->objectID().rowID() : 0,
                      want == expected.threadOf.end() ? 0 : want->second)
                << when << ", thread of message " << message;
        }
    });
}

class ObjectStoreToMany : public ::testing::TestWithParam<bool> {};

// Random changes spread over the file, the writer's and main's unsaved changes and the
// queued context's own: links added twice, removed, re-added, members moved between
// threads and deleted, in the layer order a read has to replay them.
// Read record by record, and with each side's records prefetched together first (the answers
// must not change).
TEST_P(ObjectStoreToMany, MembersCombineTheFileWithEveryLayerInOrder)
{
    const bool prefetched = GetParam();
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("store.sqlite")));
    // The fixed seed lets a failing run be repeated with the same standard library. The checks
    // draw no numbers, so reading more or less often does not shift the sequence.
    std::mt19937 random(20261215);
    Expected expected;
    QMap<qint64, ObjectID> ids;

    // Has to run on the context's queue, like record and change below. The ID is noted before any
    // save and used for the rest of the test.
    auto insert = [&](const std::shared_ptr<ManagedObjectContext> &context, const char *entity,
                      std::set<qint64> &into) {
        ManagedObject *record = context->insertObject(QString::fromLatin1(entity));
        ids.insert(record->objectID().rowID(), record->objectID());
        into.insert(record->objectID().rowID());
    };
    // Looks the record up in the context given, because the same ID is used through main and
    // queued in turn, and a change needs that context's own record.
    auto record = [&](const std::shared_ptr<ManagedObjectContext> &context, qint64 row) {
        return context->existingObject(ids.value(row));
    };
    // One random change made in `context`, and the same change made to the expected links.
    auto change = [&](const std::shared_ptr<ManagedObjectContext> &context) {
        // One draw chooses the kind of change, in percent: 6 new message, 2 new contact, 2 new
        // thread, 25 set or clear a thread, 30 add a link, 25 remove one, and the last 10 delete.
        const int what = std::uniform_int_distribution<int>(0, 99)(random);
        if (what < 6) {
            insert(context, "Message", expected.messages);
        } else if (what < 8) {
            insert(context, "Contact", expected.contacts);
        } else if (what < 10) {
            insert(context, "Thread", expected.threads);
        } else if (what < 35) {
            const qint64 m = pick(random, expected.messages);
            // The range has one value more than there are threads: with 4 threads choice runs from
            // 0 to 4, and 4 clears the message's thread.
            const int choice =
                std::uniform_int_distribution<int>(0, int(expected.threads.size()))(random);
            ManagedObject *thread = nullptr;
            if (choice < int(expected.threads.size())) {
                auto it = expected.threads.begin();
                std::advance(it, choice);
                thread = record(context, *it);
                expected.threadOf[m] = *it;
            } else {
                expected.threadOf.erase(m);
            }
            record(context, m)->setToOne(QStringLiteral("thread"), thread);
        } else if (what < 65) {
            const qint64 m = pick(random, expected.messages);
            const qint64 c = pick(random, expected.contacts);
            // From either side: the store keeps the other in step.
            if (what % 2)
                record(context, m)->addToMany(QStringLiteral("to"), record(context, c));
            else
                record(context, c)->addToMany(QStringLiteral("messagesTo"), record(context, m));
            expected.to.insert({m, c});
        } else if (what < 90) {
            // The pair is drawn without asking whether it is linked; removing an absent link must
            // change nothing, just as the erase below does.
            const qint64 m = pick(random, expected.messages);
            const qint64 c = pick(random, expected.contacts);
            record(context, m)->removeFromMany(QStringLiteral("to"), record(context, c));
            expected.to.erase({m, c});
        } else if (what < 96 && expected.messages.size() > 4) {
            // The guard leaves at least four messages, so pick has something to choose from.
            const qint64 m = pick(random, expected.messages);
            context->deleteObject(record(context, m));
            expected.deleteMessage(m);
        } else if (expected.contacts.size() > 3) {
            // Reached by 96 to 99, and by 90 to 95 when four messages or fewer remain. At least
            // three contacts stay; at that floor the draw changes nothing.
            const qint64 c = pick(random, expected.contacts);
            context->deleteObject(record(context, c));
            expected.deleteContact(c);
        }
    };
    auto changes = [&](const std::shared_ptr<ManagedObjectContext> &context, int count) {
        context->performAndWait([&] {
            for (int i = 0; i < count; ++i)
                change(context);
        });
    };

    // The starting records come first, since change picks from messages and contacts that must
    // already exist.
    s.queued->performAndWait([&] {
        for (int i = 0; i < 12; ++i)
            insert(s.queued, "Message", expected.messages);
        for (int i = 0; i < 6; ++i)
            insert(s.queued, "Contact", expected.contacts);
        for (int i = 0; i < 4; ++i)
            insert(s.queued, "Thread", expected.threads);
    });
    changes(s.queued, 40);
    ASSERT_FALSE(saveIn(s.queued));
    ASSERT_FALSE(s.writeMainToFile());
    expectSides(s.queued, expected, ids, "read from the file", prefetched);

    // A round draws 45 changes and only rounds 2, 5, 8 and 11 write the file, so up to 135 draws
    // lie between two writes.
    for (int round = 0; round < 12; ++round) {
        const std::string at = "round " + std::to_string(round);
        // In the writer's layer, not yet in the file.
        changes(s.main, 15);
        ASSERT_FALSE(saveIn(s.main));
        expectSides(s.queued, expected, ids, at + ", pushed into the writer", prefetched);
        // Main's own layer.
        changes(s.main, 15);
        expectSides(s.queued, expected, ids, at + ", main's changes", prefetched);
        // The queued context's own layer on top of both.
        changes(s.queued, 15);
        expectSides(s.queued, expected, ids, at + ", queued changes", prefetched);
        // Nothing changes between this read and the last, so it catches an answer that reading
        // itself has altered.
        expectSides(s.queued, expected, ids, at + ", asked again", prefetched);
        ASSERT_FALSE(saveIn(s.queued));
        // Read through main this time, which must now show what the queued context saved.
        expectSides(s.main, expected, ids, at + ", main after the queued save", prefetched);
        if (round % 3 == 2) {
            ASSERT_FALSE(s.writeMainToFile());
            expectSides(s.queued, expected, ids, at + ", written", prefetched);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ObjectStoreToMany, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // These become the ends of the test names, so GoogleTest needs them
                             // distinct and free of spaces.
                             return info.param ? "Prefetched" : "OneByOne";
                         });

} // namespace
