// Syncs one IMAP folder into an empty store the way the coordinator does: new mail (the
// newest 50 with their bodies), then the reconciliation pass until every header is stored,
// then every missing body. Prints one summary line: headers/s, bodies/s, total time, peak
// memory. The store goes into a temporary folder.
// Usage: imap_sync_bench host port user password ca-file folder
#include "mail/IMAPService.h"
#include "maillib/net/ImapSession.h"
#include "platform/objectstore/Predicate.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreStack.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

void waitFor(const std::function<bool()> &done)
{
    // Some conditions change on other queues, without an event for this thread.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s host port user password ca-file folder\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("share")).toUtf8());

    maillib::ServerSettings settings;
    settings.host = QString::fromUtf8(argv[1]);
    settings.port = quint16(QByteArray(argv[2]).toUInt());
    settings.userName = QString::fromUtf8(argv[3]);
    settings.password = QString::fromUtf8(argv[4]);
    settings.extraCaFile = QString::fromUtf8(argv[5]);
    settings.timeout = std::chrono::seconds(60);
    const QString folder = QString::fromUtf8(argv[6]);
    auto session = std::make_shared<maillib::ImapSession>(settings, 2);

    std::optional<Result<maillib::Namespace>> ns;
    session->personalNamespace({}, [&](Result<maillib::Namespace> answer) { ns = answer; });
    waitFor([&] { return ns.has_value(); });
    if (!ns->ok()) {
        std::fprintf(stderr, "namespace: %s\n", qPrintable(ns->error().description));
        return 1;
    }

    StoreStack stack;
    auto main = stack.managedObjectContext();
    DataStoreService store;
    store.setManagedObjectContext(main);
    store.setPrivateWriterContext(stack.privateWriterContext());
    IMAPService service;
    service.setDataStoreService(&store);
    Account *account = insertRecord<Account>(*main);
    account->setAddress(settings.userName);
    account->setNamespacePrefix(ns->value().prefix);
    account->setNamespaceDelimiter(ns->value().delimiter.isNull() ? QString()
                                                                  : QString(ns->value().delimiter));
    if (main->save()) {
        std::fprintf(stderr, "the store could not be saved\n");
        return 1;
    }
    const auto queued = store.queuedManagedObjectContext();
    auto storedUids = [&](bool withoutBodyOnly) {
        QList<quint32> uids;
        queued->performAndWait([&] {
            using platform::Predicate;
            const auto found = queued->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal, folder),
                {{QStringLiteral("uid"), false}}));
            if (!found)
                return;
            for (auto *record : found.value()) {
                const auto *message = dynamic_cast<const Message *>(record);
                if (!withoutBodyOnly || !message->messageBody() ||
                    message->messageBody()->body().isEmpty())
                    uids.append(message->uid());
            }
        });
        return uids;
    };

    const auto start = Clock::now();
    std::atomic<int> errors{0};
    bool newDone = false;
    service.getNewMessagesSinceUid(
        -1, session, folder, 50, account, [&](QList<Message *>) { newDone = true; },
        [&](Status error) {
            ++errors;
            if (error)
                std::fprintf(stderr, "new mail: %s\n", qPrintable(error->description));
            newDone = true;
        });
    waitFor([&] { return newDone; });
    bool passDone = false;
    service.syncUidsSinceUid(1, session, folder, account, true, [&](Status error) {
        if (error) {
            ++errors;
            std::fprintf(stderr, "reconciliation: %s\n", qPrintable(error->description));
        }
        passDone = true;
    });
    waitFor([&] { return passDone; });
    waitFor([&] { return service.currentlyGettingContentsForMessages().isEmpty(); });
    const auto headersDone = Clock::now();
    const int headers = int(storedUids(false).size());

    const QList<quint32> missing = storedUids(true);
    std::atomic<int> answered{0};
    service.getMessageContentsWithUids(missing, session, folder, account,
                                       [&](Message *, Status error) {
                                           if (error)
                                               ++errors;
                                           ++answered;
                                           return true;
                                       });
    // A pass that fails ends with one error and leaves the rest for a later pass.
    waitFor([&] {
        return answered.load() >= int(missing.size()) ||
               (errors > 0 && service.currentlyGettingContentsForMessages().isEmpty());
    });
    const auto end = Clock::now();
    const int bodies = headers - int(storedUids(true).size());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double headerTime = seconds(headersDone - start);
    const double bodyTime = seconds(end - headersDone);
    std::printf("imap_sync_bench folder=%s headers=%d headers/s=%.0f bodies=%d bodies/s=%.0f "
                "total=%.2fs peak_rss=%.1fMiB errors=%d\n",
                qPrintable(folder), headers, headerTime > 0 ? headers / headerTime : 0.0, bodies,
                bodyTime > 0 ? missing.size() / bodyTime : 0.0, seconds(end - start),
                usage.ru_maxrss / 1024.0, errors.load());
    queued->performAndWait([] {});
    return errors == 0 ? 0 : 1;
}
