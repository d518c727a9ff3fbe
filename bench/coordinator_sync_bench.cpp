// A whole-account first sync through the coordinator against a private Dovecot: the folder
// list, the Inbox's new mail, the old-message pass until every header is stored, then every
// missing body. Prints one line: total time, messages/s, peak memory, and the longest gap
// between the ticks of a 10 ms main-thread timer during the sync (the worst stall the
// windows would feel).
// Usage: coordinator_sync_bench [message-count]   (default 10000)
// With TARNWICK_STALL_LOG=<file>, the late ticks are written there for bench/stall_windows.py.
#include "BenchMaildir.h"
#include "bench/StallRecorder.h"
#include "mail/AccountService.h"
#include "platform/Allocator.h"
#include "platform/Dispatch.h"
#include "platform/Keychain.h"
#include "platform/NetworkReachability.h"
#include "platform/ThreadPriority.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"
#include "rules/CategoryType.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "tests/support/MailServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace tarnwick;

namespace {

// Keeps passwords in a map for the life of the process, so the bench leaves the desktop's own
// keychain alone. Every method holds the mutex for its whole body, so calls may come from
// different threads.
class MemoryKeychain final : public platform::Keychain {
public:
    Result<QString> readPassword(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        // The newline keeps service and account apart in the key: "a" with "bc" and "ab" with "c"
        // give two keys, where plain joining would give "abc" for both.
        const auto found = m_items.constFind(service + u'\n' + account);
        if (found == m_items.cend())
            return Error{QString(errorDomain), ItemNotFound, QStringLiteral("no item")};
        return *found;
    }
    Result<bool> contains(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        return m_items.contains(service + u'\n' + account);
    }
    Status setPassword(const QString &service, const QString &account,
                       const QString &password) override
    {
        std::lock_guard lock(m_mutex);
        // A second call for the same service and account replaces the password. The nullopt
        // returned below means no error.
        m_items.insert(service + u'\n' + account, password);
        return std::nullopt;
    }
    Status deletePassword(const QString &service, const QString &account) override
    {
        std::lock_guard lock(m_mutex);
        // Removing a key that is not there does nothing, so deleting twice succeeds both times.
        m_items.remove(service + u'\n' + account);
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    QHash<QString, QString> m_items;
};

// Reports the network as up and drops the callback given to start(), so it never announces a
// change while the sync is timed.
class AlwaysReachable final : public platform::NetworkReachability {
public:
    bool isReachable() const override { return true; }
    void start(Changed) override {}
};

// Builds message i as raw mail. Five consecutive numbers form one chain: 7 has the subject "Bench
// message 1" and answers bench-6, while 5, a multiple of five, has no In-Reply-To and starts a new
// thread.
QByteArray benchMessage(int i)
{
    // Every fifth message answers the one before it, so threads have several messages.
    const QByteArray id = "bench-" + QByteArray::number(i) + "@example.test";
    QByteArray text = "From: Sender " + QByteArray::number(i % 97) + " <sender" +
                      QByteArray::number(i % 97) +
                      "@example.test>\r\nTo: bench@example.test\r\nSubject: Bench message " +
                      QByteArray::number(i / 5) + "\r\nMessage-ID: <" + id + ">\r\n";
    if (i % 5)
        text += "In-Reply-To: <bench-" + QByteArray::number(i - 1) + "@example.test>\r\n";
    text += "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int line = 0; line < 20; ++line)
        text += "Line " + QByteArray::number(line) + " of the body of message " +
                QByteArray::number(i) + ", long enough to look like mail.\r\n";
    return text;
}

// Counts on the context's own queue and blocks the caller until the answer is there, which is why
// the watcher thread calls it and not the main thread. A failed count gives -1, below any total,
// so a loop waiting for the total asks again.
qint64 countOf(const DataStoreService::Context &queued, const platform::FetchRequest &request)
{
    qint64 n = -1;
    queued->performAndWait([&] {
        const auto counted = queued->count(request);
        n = counted.ok() ? counted.value() : -1;
    });
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does: the peak memory figure depends on it.
    platform::configureAllocator();
    platform::setCurrentThreadRole(platform::ThreadRole::UserInteractive);
    QCoreApplication app(argc, argv);
    // toInt() gives 0 for text that is not a number, so "abc" ends in the usage message just as
    // "0" does.
    const int total = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    if (total < 1) {
        std::fprintf(stderr, "usage: %s [message-count]\n", argv[0]);
        return 2;
    }
    QString why;
    if (!test::MailServers::available(&why)) {
        std::fprintf(stderr, "servers not available: %s\n", qPrintable(why));
        return 1;
    }
    test::MailServerOptions options;
    options.withPostfix = false;
    QString error;
    auto servers = test::MailServers::start(options, &error);
    if (!servers) {
        std::fprintf(stderr, "servers: %s\n", qPrintable(error));
        return 1;
    }
    const test::MailUser user = servers->addUser(QStringLiteral("bench"));
    QElapsedTimer fill;
    fill.start();
    if (!bench::fillInbox(*servers, user, total, benchMessage))
        return 1;
    std::fprintf(stderr, "filled %d messages in %.1fs\n", total, fill.elapsed() / 1000.0);

    QTemporaryDir home;
    // Must be set before StoreStack is built, so that the store opens empty in the temporary
    // folder.
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("share")).toUtf8());
    MemoryKeychain keychain;
    platform::UserDefaults defaults{QString()};
    auto stack = std::make_unique<StoreStack>();
    auto coordinator = std::make_unique<TarnwickService>(std::make_unique<AlwaysReachable>());
    auto accounts = std::make_shared<AccountService>(keychain, &defaults);
    accounts->setSessionExtraCaFile(servers->caFile());
    coordinator->setAccountService(accounts);
    coordinator->setManagedObjectContext(stack->managedObjectContext());
    DataStoreService &store = *coordinator->dataStoreService();
    store.setPrivateWriterContext(stack->privateWriterContext());
    store.setUserDefaults(&defaults);
    const auto queued = store.queuedManagedObjectContext();

    Account *account = nullptr;
    queued->performAndWait([&] {
        account = insertRecord<Account>(*queued);
        account->setAddress(user.address);
        account->setAccountName(QStringLiteral("Bench"));
        account->setServer(servers->host());
        account->setPort(servers->imapsPort());
        account->setUsername(user.userName);
        account->setConnectionType(4);
        account->setAuthType(2);
        account->setNamespacePrefix(servers->prefix());
        account->setNamespaceDelimiter(QString(servers->separator()));
        account->setInboxFolderPath(QStringLiteral("INBOX"));
    });
    store.saveChangesToMoc(queued);
    accounts->setPassword(user.password, user.address);
    accounts->directory().clear();

    // The longest gap between ticks of a 10 ms timer while the sync runs, and the most of one
    // gap the main thread spent outside its event loop's poll(): a stall the user would feel,
    // where the rest of a late gap is the loop asleep past its timer.
    bench::StallRecorder ticker;
    QElapsedTimer clock;

    using platform::FetchRequest;
    using platform::Predicate;
    const FetchRequest headers(Message::entityName());
    // A body record counts once it holds plain text or HTML. Counting MessageBody records alone
    // could end the wait while some still have neither.
    const FetchRequest bodies(MessageBody::entityName(),
                              Predicate::orOf({Predicate::isNotNil(QStringLiteral("body")),
                                               Predicate::isNotNil(QStringLiteral("htmlBody"))}));
    std::atomic<bool> finished{false};
    // Milliseconds on the clock when the watcher saw the headers complete, so it carries the grain
    // of the 250 ms poll.
    std::atomic<qint64> headersAt{0};
    QEventLoop loop;

    // The conditions are read off the main thread, so that looking never stalls it.
    std::thread watcher([&] {
        // Both conditions must hold, all headers stored and the refresh count back at 0, before
        // the bodies are asked for.
        while (countOf(queued, headers) < total ||
               coordinator->refreshingCountForKey(QStringLiteral("INBOX-SYNCWRAPPER")) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        headersAt = clock.elapsed();
        QList<Thread *> threads;
        queued->performAndWait([&] {
            const auto found = queued->fetch(FetchRequest(Thread::entityName()));
            if (found.ok())
                for (auto *record : found.value())
                    threads.append(static_cast<Thread *>(record));
        });
        // The coordinator is called on the main thread, as for the folder list below, so that its
        // work there shows in the ticker's gaps. The list is captured by copy because the block
        // runs later, on another thread.
        platform::DispatchQueue::main().async(
            [&, threads] { coordinator->getContentsForThreads(threads); });
        while (countOf(queued, bodies) < total)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // Set before the quit is posted, because main() runs on to its exit code once the loop
        // ends.
        finished = true;
        platform::DispatchQueue::main().async([&] { loop.quit(); });
    });

    // The watcher is already running here, but it reads the clock only after the headers are
    // stored, and none can arrive before the calls below.
    clock.start();
    ticker.start();
    // The Inbox sync starts in the folder list's callback, so the two run one after the other and
    // the list is part of the measured time.
    coordinator->getFolders([&](Status) {
        coordinator->syncFolderAtPath(QStringLiteral("INBOX"), CategoryInbox, account, 0, true,
                                      true, true, true);
    });
    loop.exec();
    ticker.stop();
    // The watcher uses locals of main() by reference, so it must have ended before any of them
    // goes away.
    watcher.join();
    const double seconds = clock.elapsed() / 1000.0;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 204800 prints as 200.0 MiB. It is the peak of the whole
    // process, filling the Inbox included.
    std::printf("coordinator_sync_bench messages=%d headers_done=%.2fs total=%.2fs "
                "messages/s=%.0f peak_rss=%.1fMiB worst_tick_gap=%lldms (at %.2fs, %.1fms of it "
                "busy, a poll %.1fms past its timeout) worst_main_stall=%.1fms\n",
                total, headersAt / 1000.0, seconds, total / seconds, usage.ru_maxrss / 1024.0,
                static_cast<long long>(ticker.worstGapMs()), ticker.worstAtMs() / 1000.0,
                ticker.worstGapBusyMs(), ticker.worstGapOversleptMs(), ticker.worstBusyMs());

    // Teardown, outside the printed time. The coordinator goes before the stack because it was
    // given contexts that belong to the stack.
    coordinator->accountService()->clearSessions();
    store.saveMainAndWait(std::chrono::seconds(60));
    coordinator.reset();
    stack.reset();
    return finished ? 0 : 1;
}
