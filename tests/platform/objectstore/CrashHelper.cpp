// Saves through a three-context chain without end, printing the number of each committed
// save, until it is killed. The crash test runs it and kills it with SIGKILL.
#include "tests/platform/objectstore/TestModel.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::platform;

// Each pass saves the queued context into its parent, lets writeMainToFile carry the save to the
// file and only then prints its number, so a printed number stands for a finished write. A failed
// save aborts.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    test::Stack s =
        test::Stack::open(QString::fromLocal8Bit(argv[1]), 2, ConcurrencyType::PrivateQueue);
    qint64 last = 0;
    // A restart goes on from the counter in the file: with 7 stored the first new save is 8, and
    // without a Counter record it is 1.
    s.queued->performAndWait([&] {
        auto counters = s.queued->fetch(FetchRequest(QStringLiteral("Counter"))).value();
        if (!counters.isEmpty())
            last = counters.first()->value(QStringLiteral("value")).toLongLong();
    });
    for (qint64 i = last + 1;; ++i) {
        s.queued->performAndWait([&] {
            auto counters = s.queued->fetch(FetchRequest(QStringLiteral("Counter"))).value();
            ManagedObject *counter = counters.isEmpty()
                                         ? s.queued->insertObject(QStringLiteral("Counter"))
                                         : counters.first();
            ManagedObject *thread = s.queued->insertObject(QStringLiteral("Thread"));
            for (int k = 0; k < 20; ++k) {
                ManagedObject *m = s.queued->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("uid"), i);
                m->setValue(QStringLiteral("subject"), QStringLiteral("save %1 #%2").arg(i).arg(k));
                m->setToOne(QStringLiteral("thread"), thread);
            }
            counter->setValue(QStringLiteral("value"), i);
            if (s.queued->save())
                std::abort();
        });
        if (s.writeMainToFile())
            std::abort();
        std::printf("%lld\n", static_cast<long long>(i));
        // Output to a pipe is buffered in full, and SIGKILL would drop the buffer: unflushed, a
        // finished save would go unreported.
        std::fflush(stdout);
    }
}
