// Messages whose text trips any text step that is not linear (tests/support/PathologicalMail.h),
// each through the whole save path: parsing, the header and the contents into the queued
// context (contacts, thread, body, preview with its quotation split and links taken out), and
// the save chain down to the store file. The goal is under 50 ms each, the whole path.
//
// Usage: pathological_save_bench [text [rounds]]
// With a text, only the messages whose name contains it; rounds (3 unless given) makes a longer
// loop to profile.
#include "maillib/mime/MessageParser.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/MessageSaver.h"
#include "store/StoreStack.h"
#include "tests/support/PathologicalMail.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

namespace {

struct Timing {
    double parseMs = 0;
    double saveMs = 0;
    double chainMs = 0;
    double total() const { return parseMs + saveMs + chainMs; }
};

double msSince(QElapsedTimer &timer)
{
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());

    StoreStack stack;
    auto main = stack.managedObjectContext();
    if (!main) {
        std::printf("the store could not be opened\n");
        return 1;
    }
    DataStoreService service;
    service.setContactStatisticsDelay(std::chrono::hours(1));
    service.setManagedObjectContext(main);
    service.setPrivateWriterContext(stack.privateWriterContext());
    auto queued = service.queuedManagedObjectContext();
    Account *account = nullptr;
    queued->performAndWait([&] {
        account = insertRecord<Account>(*queued);
        account->setAddress(QStringLiteral("me@bench.example"));
        account->setNamespaceDelimiter(QStringLiteral("/"));
        account->setInboxFolderPath(QStringLiteral("INBOX"));
    });

    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("%-30s %9s %9s %9s %9s %9s  (best of %d, goal: total under 50 ms)\n", "message",
                "size", "parse ms", "save ms", "chain ms", "total ms", rounds);
    quint32 uid = 0;
    quint64 saves = 0;
    bool allWithinGoal = true;
    for (const test::PathologicalKind kind : test::kPathologicalKinds) {
        if (!QString::fromLatin1(test::pathologicalName(kind)).contains(only, Qt::CaseInsensitive))
            continue;
        Timing best;
        qsizetype size = 0;
        for (int round = 0; round < rounds; ++round) {
            ++uid;
            const QByteArray raw = test::pathologicalMessage(kind, int(uid));
            size = raw.size();
            Timing timing;
            QElapsedTimer timer;
            timer.start();
            const maillib::MessageParser parsed(raw, maillib::MessageParser::Use::Store);
            timing.parseMs = msSince(timer);
            maillib::MessageHeader header = parsed.header();
            header.uid = uid;
            queued->performAndWait([&] {
                service.saveMessages({header}, QStringLiteral("INBOX"), account, queued);
                service.saveMessageContents(parsed, uid, QStringLiteral("INBOX"), account, queued);
            });
            timing.saveMs = msSince(timer);
            service.saveChanges();
            ++saves;
            while (service.writeMarkCount() < saves)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (service.saveMainAndWait(std::chrono::minutes(5))) {
                std::printf("the store file could not be written\n");
                return 1;
            }
            timing.chainMs = msSince(timer);
            if (round == 0 || timing.total() < best.total())
                best = timing;
        }
        allWithinGoal = allWithinGoal && best.total() < 50.0;
        std::printf("%-30s %9lld %9.1f %9.1f %9.1f %9.1f\n", test::pathologicalName(kind),
                    qlonglong(size), best.parseMs, best.saveMs, best.chainMs, best.total());
    }
    std::printf("%s\n", allWithinGoal ? "every message within the goal" : "OVER THE GOAL");
    return 0;
}
