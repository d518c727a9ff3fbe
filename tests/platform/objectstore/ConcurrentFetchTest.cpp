// A fetch runs its SQL without holding the chain, and keeps the answer only when nothing
// changed meanwhile. Whatever saves and writes run beside it, it must answer as if the chain
// had stood still: every save seen whole or not at all, pages in order.
#include "TestModel.h"

#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {
using P = Predicate;
}

TEST(ObjectStoreConcurrentFetch, FetchesWhileOthersSaveSeeWholeSaves)
{
    QTemporaryDir dir;
    // The main context on a queue of its own: this thread is busy fetching.
    Stack s =
        Stack::open(dir.filePath(QStringLiteral("fetch.sqlite")), 2, ConcurrencyType::PrivateQueue);
    // Enough rows that a query takes a while, so that saves and writes land during it.
    constexpr int kOld = 5000;
    ObjectID folder;
    s.main->performAndWait([&] {
        ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
        f->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
        folder = f->objectID();
        for (int i = 0; i < kOld; ++i) {
            ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
            m->setValue(QStringLiteral("uid"), i);
            m->setValue(QStringLiteral("subject"), QStringLiteral("old %1").arg(i));
            m->setToOne(QStringLiteral("folder"), f);
        }
    });
    ASSERT_FALSE(s.writeMainToFile());

    // Each save adds kBatch messages and renames kBatch old ones, so that a fetch that saw
    // part of a save shows up in both the count and the renamed subjects.
    constexpr int kBatch = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        for (int n = 0; !stop.load() && n < 40; ++n) {
            s.queued->performAndWait([&] {
                for (int i = 0; i < kBatch; ++i) {
                    ManagedObject *m = s.queued->insertObject(QStringLiteral("Message"));
                    m->setValue(QStringLiteral("uid"), 100000 + n * kBatch + i);
                    m->setValue(QStringLiteral("subject"), QStringLiteral("new"));
                    m->setToOne(QStringLiteral("folder"), s.queued->objectWithID(folder));
                }
                auto old = s.queued->fetch(FetchRequest(
                    QStringLiteral("Message"),
                    P::compare(QStringLiteral("subject"), P::Op::BeginsWith, QStringLiteral("old")),
                    {{QStringLiteral("uid"), true}}, kBatch));
                for (ManagedObject *m : old.value())
                    m->setValue(QStringLiteral("subject"), QStringLiteral("renamed"));
                EXPECT_FALSE(s.queued->save());
            });
            s.main->perform([&] { EXPECT_FALSE(s.main->save()); });
            s.writer->perform([&] { EXPECT_FALSE(s.writer->save()); });
            ++saves;
        }
    });

    auto child = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main,
                                                   QStringLiteral("searching"));
    const FetchRequest inFolder(
        QStringLiteral("Message"),
        P::compare(QStringLiteral("folder.path"), P::Op::Equal, QStringLiteral("INBOX")));
    const FetchRequest renamed(
        QStringLiteral("Message"),
        P::compare(QStringLiteral("subject"), P::Op::Equal, QStringLiteral("renamed")) &&
            P::compare(QStringLiteral("uid"), P::Op::Less, 100000));
    FetchRequest newest(QStringLiteral("Message"), inFolder.predicate,
                        {{QStringLiteral("uid"), false}}, 25);
    int checks = 0;
    while (saves.load() < 40 && checks < 400) {
        child->performAndWait([&] {
            const qint64 all = child->count(inFolder).value();
            const qint64 changed = child->count(renamed).value();
            EXPECT_EQ((all - kOld) % kBatch, 0) << "check " << checks;
            EXPECT_EQ(changed % kBatch, 0) << "check " << checks;
            // A row written to the file while the query ran would be read from both sides.
            const QList<ObjectID> ids = child->fetchIDs(inFolder).value();
            EXPECT_EQ(QSet<ObjectID>(ids.cbegin(), ids.cend()).size(), ids.size())
                << "check " << checks;
            EXPECT_EQ((ids.size() - kOld) % kBatch, 0) << "check " << checks;
            const QList<ObjectID> page = child->fetchIDs(newest).value();
            ASSERT_EQ(page.size(), 25);
            qint64 previous = std::numeric_limits<qint64>::max();
            for (ManagedObject *m : child->fetch(newest).value()) {
                const qint64 uid = m->value(QStringLiteral("uid")).toLongLong();
                EXPECT_LT(uid, previous) << "check " << checks;
                previous = uid;
            }
        });
        ++checks;
    }
    stop = true;
    saver.join();
    // Whatever was still on its way is drained before the stack goes.
    s.main->performAndWait([] {});
    s.writer->performAndWait([] {});
}
