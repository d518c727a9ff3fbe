// A push into the root context is handed over at once and folded into the root's changes on
// another thread. Readers must see one view throughout, the root's own later changes must lie
// over what was pushed, and the file must get every push whole.
#include "ContextPrivate.h"
#include "TestModel.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

using P = Predicate;

std::shared_ptr<ManagedObjectContext> fileReader(const Stack &s)
{
    return ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                        QStringLiteral("reader"));
}

qint64 countIn(ManagedObjectContext &context, const FetchRequest &request)
{
    auto n = context.count(request);
    return n ? n.value() : -1;
}

// Threads with one message each, numbered from `first`; the thread's id text and the
// message's uid carry the number.
void addThreads(ManagedObjectContext &context, ObjectID folder, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        ManagedObject *t = context.insertObject(QStringLiteral("Thread"));
        t->setValue(QStringLiteral("threadId"), QStringLiteral("t%1").arg(i));
        ManagedObject *m = context.insertObject(QStringLiteral("Message"));
        m->setValue(QStringLiteral("uid"), i);
        m->setValue(QStringLiteral("senderDate"), double(i));
        m->setToOne(QStringLiteral("folder"), context.objectWithID(folder));
        m->setToOne(QStringLiteral("thread"), t);
        t->setToOne(QStringLiteral("primaryMessage"), m);
    }
}

} // namespace

// While the pushed rows are folded into the root, every read of the main context and of the
// root gives the answer it gives once they are: counts, value lookups, a sorted page, a
// membership and a value through a relationship.
TEST(ObjectStorePushIntoRoot, ReadsSeeTheWholePushWhileItIsFolded)
{
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("fold.sqlite")));
    ObjectID folder;
    s.main->performAndWait([&] {
        ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
        f->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
        folder = f->objectID();
        addThreads(*s.main, folder, 0, 50);
    });
    ASSERT_FALSE(s.writeMainToFile());

    constexpr int kPushed = 3000;
    const FetchRequest threads(QStringLiteral("Thread"));
    const FetchRequest inFolder(
        QStringLiteral("Message"),
        P::compare(QStringLiteral("folder.path"), P::Op::Equal, QStringLiteral("INBOX")));
    const FetchRequest byUid(QStringLiteral("Message"),
                             P::compare(QStringLiteral("uid"), P::Op::Equal, kPushed - 7));
    FetchRequest newest(QStringLiteral("Thread"), P(),
                        {{QStringLiteral("primaryMessage.senderDate"), false}}, 3);
    struct View {
        qint64 threads = -1, inFolder = -1;
        QList<ObjectID> byUid, newest;
        int members = -1;
        QString threadOfNewest;
        bool operator==(const View &) const = default;
    };
    auto look = [&](ManagedObjectContext &c) {
        View v;
        v.threads = countIn(c, threads);
        v.inFolder = countIn(c, inFolder);
        v.byUid = c.fetchIDs(byUid).value();
        v.newest = c.fetchIDs(newest).value();
        v.members = int(c.objectWithID(folder)->toManyIDs(QStringLiteral("messages")).size());
        if (!v.newest.isEmpty())
            v.threadOfNewest =
                c.existingObject(v.newest.first())->value(QStringLiteral("threadId")).toString();
        return v;
    };

    // Several rounds, so that some reads meet a fold half done.
    for (int round = 0; round < 3; ++round) {
        const int first = 50 + round * kPushed;
        s.main->performAndWait([&] { addThreads(*s.main, folder, first, kPushed); });
        View expected;
        s.main->performAndWait([&] { expected = look(*s.main); });
        ASSERT_EQ(expected.threads, first + kPushed);
        ASSERT_EQ(expected.threadOfNewest, QStringLiteral("t%1").arg(first + kPushed - 1));
        s.main->performAndWait([&] { ASSERT_FALSE(s.main->save()); });
        std::atomic<bool> stop{false};
        std::thread rootReader([&] {
            while (!stop.load()) {
                View seen;
                s.writer->performAndWait([&] { seen = look(*s.writer); });
                EXPECT_EQ(seen, expected) << "root, round " << round;
                if (!(seen == expected))
                    break;
            }
        });
        for (int i = 0; i < 20; ++i) {
            View seen;
            s.main->performAndWait([&] { seen = look(*s.main); });
            ASSERT_EQ(seen, expected) << "main, round " << round << ", read " << i;
        }
        ASSERT_TRUE(tarnwick::test::waitUntil([&] {
            std::lock_guard lock(s.writer->d().mutex);
            return s.writer->d().incoming.empty();
        }));
        stop = true;
        rootReader.join();
        View folded;
        s.main->performAndWait([&] { folded = look(*s.main); });
        EXPECT_EQ(folded, expected) << "round " << round;
    }
    s.writer->performAndWait([&] { ASSERT_FALSE(s.writer->save()); });
    auto reader = fileReader(s);
    reader->performAndWait([&] { EXPECT_EQ(countIn(*reader, threads), 50 + 3 * kPushed); });
}

// The root's own changes lie over what was pushed before them, and a later push over those.
TEST(ObjectStorePushIntoRoot, LaterChangesWinInTheOrderTheyWereMade)
{
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("order.sqlite")));
    ObjectID message;
    s.main->performAndWait([&] {
        ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
        m->setValue(QStringLiteral("subject"), QStringLiteral("written"));
        message = m->objectID();
    });
    ASSERT_FALSE(s.writeMainToFile());

    struct Step {
        bool inRoot; // else in the main context, pushed at once
        const char *subject;
        bool deletes;
    };
    const struct {
        const char *name;
        QList<Step> steps;
        const char *expected; // null: the record is gone
    } cases[] = {
        {"pushed, then set in the root", {{false, "pushed", false}, {true, "root", false}}, "root"},
        {"set in the root, then pushed",
         {{true, "root", false}, {false, "pushed", false}},
         "pushed"},
        {"pushed twice, then the root",
         {{false, "a", false}, {false, "b", false}, {true, "c", false}},
         "c"},
        {"deleted by a push, then looked at in the root", {{false, nullptr, true}}, nullptr},
        {"set in the root, then deleted by a push",
         {{true, "root", false}, {false, nullptr, true}},
         nullptr},
    };
    for (const auto &c : cases) {
        for (const Step &step : c.steps) {
            auto context = step.inRoot ? s.writer : s.main;
            context->performAndWait([&] {
                ManagedObject *m = context->existingObject(message);
                ASSERT_NE(m, nullptr) << c.name;
                if (step.deletes)
                    context->deleteObject(m);
                else
                    m->setValue(QStringLiteral("subject"), QString::fromUtf8(step.subject));
                if (!step.inRoot)
                    ASSERT_FALSE(context->save());
            });
        }
        for (auto context : {s.main, s.writer}) {
            context->performAndWait([&] {
                ManagedObject *m = context->existingObject(message);
                if (!c.expected) {
                    EXPECT_EQ(m, nullptr) << c.name;
                    return;
                }
                ASSERT_NE(m, nullptr) << c.name;
                EXPECT_EQ(m->value(QStringLiteral("subject")).toString(),
                          QString::fromUtf8(c.expected))
                    << c.name << " in " << context->label().toStdString();
            });
        }
        s.writer->performAndWait([&] { s.writer->rollback(); });
        s.main->performAndWait([&] { s.main->rollback(); });
    }
}

// A write takes every push made before it, even one not yet folded in; and pushes that keep
// arriving while the root writes land in the file whole (a thread never without its message,
// nor the other way round).
TEST(ObjectStorePushIntoRoot, EveryWriteHoldsWholePushes)
{
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("whole.sqlite")));
    ObjectID folder;
    s.main->performAndWait([&] {
        ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
        folder = f->objectID();
    });
    ASSERT_FALSE(s.writeMainToFile());
    auto reader = fileReader(s);
    const FetchRequest threads(QStringLiteral("Thread"));
    const FetchRequest messages(QStringLiteral("Message"));

    // Large enough that the write starts long before the fold could end.
    constexpr int kLarge = 15000;
    s.main->performAndWait([&] { addThreads(*s.main, folder, 0, kLarge); });
    ASSERT_FALSE(s.writeMainToFile());
    reader->performAndWait([&] {
        EXPECT_EQ(countIn(*reader, threads), kLarge);
        EXPECT_EQ(countIn(*reader, messages), kLarge);
    });

    constexpr int kBatch = 2000; // many fold chunks
    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0};
    std::thread pusher([&] {
        auto child = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.writer,
                                                       QStringLiteral("pusher"));
        for (int n = 0; !stop.load() && n < 20; ++n) {
            child->performAndWait([&] {
                addThreads(*child, folder, kLarge + n * kBatch, kBatch);
                EXPECT_FALSE(child->save());
            });
            ++pushes;
        }
    });
    for (int write = 0; write < 30; ++write) {
        s.writer->performAndWait([&] { ASSERT_FALSE(s.writer->save()); });
        reader->performAndWait([&] {
            const qint64 t = countIn(*reader, threads);
            EXPECT_EQ(t, countIn(*reader, messages)) << "write " << write;
            EXPECT_EQ((t - kLarge) % kBatch, 0) << "write " << write;
        });
    }
    stop = true;
    pusher.join();
    s.writer->performAndWait([&] { ASSERT_FALSE(s.writer->save()); });
    reader->performAndWait(
        [&] { EXPECT_EQ(countIn(*reader, threads), kLarge + qint64(pushes.load()) * kBatch); });
}
