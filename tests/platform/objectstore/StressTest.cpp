// Ten threads read and save through the chain while the main thread pushes main into the
// writer and the writer writes the file. Runs a few seconds in any build; for races build
// with -DTARNWICK_TSAN=ON and run
//   objectstore_tests --gtest_filter='ObjectStoreStress.*'
#include "TestModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;

#ifdef TW_TSAN_SUPPRESSIONS
// Read by the ThreadSanitizer runtime at start-up, so every way of running the tests uses it.
extern "C" const char *__tsan_default_options()
{
    // The macro has to expand to a string literal, because it is joined to the prefix at compile
    // time; the returned pointer then stays valid for the whole run.
    return "suppressions=" TW_TSAN_SUPPRESSIONS;
}
#endif

namespace {
using P = Predicate;
}

// Each worker round inserts one message and adds one to `inserted`, and nothing is deleted, so the
// count in the file at the end must equal the number of rounds. A message lost or doubled on its
// way down the chain shows as a difference.
TEST(ObjectStoreStress, TenThreadsReadAndSaveThroughTheChain)
{
    QTemporaryDir dir;
    test::Stack s = test::Stack::open(dir.filePath(QStringLiteral("stress.sqlite")));
    ManagedObject *folder = s.main->insertObject(QStringLiteral("Folder"));
    folder->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
    // The folder reaches the file before a thread starts, so that the workers' condition on
    // folder.path has a record to meet.
    ASSERT_FALSE(s.writeMainToFile());
    const ObjectID folderID = folder->objectID();

    constexpr int kWorkers = 10;
    std::atomic<bool> stop{false};
    std::atomic<qint64> inserted{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            // Even workers hang below main and odd ones below queued, so saves enter the chain at
            // two depths and meet in main.
            auto context = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue,
                                                             w % 2 ? s.queued : s.main,
                                                             QStringLiteral("worker%1").arg(w));
            // Worker 3 owns the uids from 3000000 up to but not including 4000000. The ranges stay
            // apart as long as a worker makes fewer than a million rounds.
            const FetchRequest mine(
                QStringLiteral("Message"),
                P::compare(QStringLiteral("folder.path"), P::Op::Equal, QStringLiteral("INBOX")) &&
                    P::compare(QStringLiteral("uid"), P::Op::GreaterOrEqual, qint64(w) * 1000000) &&
                    P::compare(QStringLiteral("uid"), P::Op::Less, qint64(w + 1) * 1000000),
                {{QStringLiteral("uid"), false}}, 5);
            qint64 n = 0;
            while (!stop.load()) {
                context->performAndWait([&] {
                    ManagedObject *m = context->insertObject(QStringLiteral("Message"));
                    m->setValue(QStringLiteral("uid"), qint64(w) * 1000000 + n);
                    m->setToOne(QStringLiteral("folder"), context->objectWithID(folderID));
                    auto recent = context->fetch(mine);
                    // The message just inserted is unsaved but must already match, so an empty
                    // result is a failure. The order is descending by uid with a limit of 5: in
                    // round 7 the fetch gives 7, 6, 5, 4, 3 and the last, 3, is changed, which
                    // mixes updates of older records with the inserts.
                    if (!recent.ok() || recent.value().isEmpty())
                        ++failures;
                    else
                        recent.value().last()->setValue(QStringLiteral("subject"),
                                                        QStringLiteral("seen %1").arg(n));
                    auto count = context->count(mine);
                    if (!count.ok())
                        ++failures;
                    // A status that holds something is an error; an empty one means the save
                    // worked.
                    if (context->save())
                        ++failures;
                });
                ++n;
                ++inserted;
            }
        });
    }
    // Created on the coordinator and not as a child, so it reads beside the chain and sees what
    // the writer has written.
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                               QStringLiteral("reader"));
    std::thread readerThread([&] {
        qint64 last = 0;
        while (!stop.load()) {
            reader->performAndWait([&] {
                auto n = reader->count(FetchRequest(QStringLiteral("Message")));
                // Without deletes the count may stand still or grow, so a smaller one than the
                // last means that a read missed records already written.
                if (!n.ok() || n.value() < last)
                    ++failures;
                else
                    last = n.value();
            });
        }
    });
    // The odd workers save only as far as queued; this thread carries their messages on into main
    // while they run.
    std::thread queuedSaver([&] {
        while (!stop.load()) {
            s.queued->performAndWait([&] {
                if (s.queued->save())
                    ++failures;
            });
            std::this_thread::yield();
        }
    });

    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (s.main->save())
            ++failures;
        s.writer->perform([&] {
            if (s.writer->save())
                ++failures;
        });
    }
    // From here the order matters: the threads end first, then queued is saved into main, and then
    // main goes through the writer to the file. In another order, messages could stay behind in an
    // upper context and the last count would fall short.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    readerThread.join();
    queuedSaver.join();
    s.queued->performAndWait([&] { EXPECT_FALSE(s.queued->save()); });
    ASSERT_FALSE(s.writeMainToFile());
    QCoreApplication::processEvents();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(inserted.load(), kWorkers);
    qint64 inFile = -1;
    reader->performAndWait([&] {
        inFile = reader
                     ->count(FetchRequest(QStringLiteral("Message"),
                                          P::compare(QStringLiteral("folder.path"), P::Op::Equal,
                                                     QStringLiteral("INBOX"))))
                     .value();
    });
    EXPECT_EQ(inFile, inserted.load());
}
