// The conversation reader's costs: building a page (text and files) for threads of 1, 10 and
// 100 messages of 20 KB; a selection until the page has loaded (offscreen); and bodies that
// arrive one save at a time into an open thread of 100 messages against one of 50, where each
// arrival rebuilds the page. Prints a table; run it under scripts/test-session or offscreen.
// Arguments name the parts to run ("assembly", "selection", "arrivals"); none runs them all.
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "reader/AvatarRow.h"
#include "reader/ConversationPage.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderSchemes.h"
#include "reader/ThreadView.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreModel.h"
#include "store/Thread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace tarnwick;

namespace {

using Context = std::shared_ptr<platform::ManagedObjectContext>;

// Pads with equal paragraphs until the text holds 20 * 1024 characters, so it overshoots by less
// than one paragraph plus the closing tag. The length is counted in QString characters, not bytes.
// Each link takes the length reached so far as its number, which makes the links within one body
// differ.
QString body20k(int n)
{
    QString html = QStringLiteral("<div><p>Message %1</p>").arg(n);
    while (html.size() < 20 * 1024)
        html += QStringLiteral("<p>Some <b>text</b> of the message with a <a href=\"//x.test/%1\">"
                               "link</a> and more words to fill the line.</p>")
                    .arg(html.size());
    return html + QStringLiteral("</div>");
}

// One account with one inbox in a store file of its own. The members are destroyed in reverse
// order, so the context and the coordinator let go before the temporary directory is removed; keep
// dir first.
struct Store {
    QTemporaryDir dir;
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator;
    Context context;
    Folder *inbox = nullptr;
    // Runs on across the threads, because message and thread ids are made from it and have to
    // differ within the store.
    quint32 uid = 1;

    Store()
    {
        coordinator = platform::PersistentStoreCoordinator::open(dir.filePath("bench.storedata"),
                                                                 StoreModel::shared())
                          .value();
        context = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue,
                                                         coordinator);
        auto *account = insertRecord<Account>(*context);
        account->setAddress(QStringLiteral("me@example.test"));
        inbox = insertRecord<Folder>(*context);
        inbox->setPath(QStringLiteral("INBOX"));
        inbox->setCategory(CategoryInbox);
        inbox->setAccount(account);
    }

    // The thread takes the uid its first message will get, and each message id is made after the
    // increment: in a new store the first thread is t1, its first message has uid 1 and the id m2.
    // At least one message is needed, or the next thread would repeat the thread id. Senders
    // repeat after seven addresses, though each message has a Contact record of its own.
    Thread *thread(int messages, bool withBodies)
    {
        auto *thread = insertRecord<Thread>(*context);
        thread->setThreadId(QStringLiteral("<t%1@bench>").arg(uid));
        for (int i = 0; i < messages; ++i) {
            auto *from = insertRecord<Contact>(*context);
            from->setEmail(QStringLiteral("p%1@x.test").arg(i % 7));
            from->setName(QStringLiteral("Person %1").arg(i % 7));
            auto *message = insertRecord<Message>(*context);
            message->setUid(uid++);
            message->setMessageId(QStringLiteral("<m%1@bench>").arg(uid));
            // One minute apart in insertion order, so the ascending sort gives the messages back
            // as they were made.
            message->setSenderDate(double(i) * 60);
            message->setSubject(QStringLiteral("Bench"));
            message->setFolder(inbox);
            message->setThread(thread);
            message->setFromContact(from);
            message->setFromAddress(from->email());
            message->setFromName(from->name());
            message->setPreview(QStringLiteral("Message %1").arg(i));
            if (withBodies)
                giveBody(message, i);
        }
        // Reports the insertions now, so that they don't fall into the first change report a
        // caller times.
        context->processPendingChanges();
        return thread;
    }

    // Leaves the change pending. The caller decides when it is reported: thread() once for all its
    // bodies, the arrivals part once per body.
    void giveBody(Message *message, int n)
    {
        auto *body = insertRecord<MessageBody>(*context);
        body->setHtmlBody(body20k(n));
        message->setMessageBody(body);
    }
};

// Sorts its own copy and takes the value at p times the count, rounded down and held to the last
// index. Of 20 values p50 is index 10 and p95 index 19, the largest; of 28 values p95 is index 26,
// the second largest. An empty vector makes at() throw.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(p * double(values.size()))));
}

// Processor time a process has used so far, in ms (user and system; all its threads); -1 when
// unknown. It counts work, not waiting, and so varies far less with the machine's load.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    // The command may itself contain spaces and parentheses, so the split starts after the last
    // parenthesis; index 0 is then the process state.
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Clock ticks to ms: at 100 ticks a second, 250 ticks are 2500 ms. One tick is then 10 ms, too
    // coarse for a single short selection, which is why the caller sums over many runs.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0 /
           double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop, as the application would, until the reader reports another page; a
// loop that polled instead would keep a core busy and slow the engine's own threads.
bool waitFor(ThreadView &reader, int loadsBefore, int *loads)
{
    // The page may have loaded before this call; no further signal would then come to end the
    // loop.
    if (*loads > loadsBefore)
        return true;
    QEventLoop loop;
    // Qt calls slots in the order they were connected. The counter in main() is connected earlier,
    // so the count has already risen when this one looks at it.
    const QMetaObject::Connection loaded =
        QObject::connect(&reader, &ThreadView::pageLoaded, &loop, [&] {
            if (*loads > loadsBefore)
                loop.quit();
        });
    // Gives up after a minute; the count is then unchanged and the result false. With the loop as
    // its receiver, the timer does nothing once the loop is gone.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(loaded);
    return *loads > loadsBefore;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants this attribute set before the application object exists, so it stays above
    // QApplication.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ReaderSchemes::registerSchemes();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Declared ahead of the reader, which is therefore destroyed first, while the records it shows
    // still exist.
    Store store;
    QTemporaryDir files;
    const QStringList parts = app.arguments().mid(1);
    const auto runs = [&parts](const char *part) {
        return parts.isEmpty() || parts.contains(QLatin1String(part));
    };

    std::printf("%-44s %12s %12s\n", "measure", "p50 ms", "p95 ms");
    if (runs("assembly")) {
        AvatarRow avatars(files.path());
        ConversationPage page(files.path(), avatars);
        for (int size : {1, 10, 100}) {
            Thread *thread = store.thread(size, true);
            const QList<Message *> messages = thread->messagesSortedAscending(true);
            std::vector<double> times;
            for (int run = 0; run < 20; ++run) {
                QElapsedTimer timer;
                timer.start();
                const QString html = page.build(
                    *thread, messages, {false, 0, 800, {}, platform::Calendar::now(), run});
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
                Q_UNUSED(html);
            }
            std::printf("%-44s %12.2f %12.2f\n",
                        qPrintable(QStringLiteral("assembly, %1 x 20 KB (text + files)").arg(size)),
                        percentile(times, 0.5), percentile(times, 0.95));
        }
    }

    platform::UserDefaults defaults{QString()};
    ThreadView::Options options;
    options.applicationFilesDirectory = files.path();
    options.defaults = &defaults;
    ThreadView reader(options);
    reader.view()->resize(900, 800);
    reader.view()->show();
    int loads = 0;
    // Has to be connected before any waitFor(), whose own slot relies on this count. The flag is
    // ignored, so a load counts whatever result it reports.
    QObject::connect(&reader, &ThreadView::pageLoaded, [&](bool) { ++loads; });
    if (runs("selection")) {
        Thread *a = store.thread(10, true);
        Thread *b = store.thread(10, true);
        std::vector<double> times;
        std::vector<double> setUp;
        double appCpu = 0;
        double pageCpu = 0;
        // The two threads alternate, so each run selects a thread other than the one shown.
        for (int run = 0; run < 30; ++run) {
            const qint64 renderer = reader.page()->renderProcessPid();
            const double appBefore = cpuMs(getpid());
            const double pageBefore = cpuMs(renderer);
            const int before = loads;
            QElapsedTimer timer;
            timer.start();
            reader.setThread(run % 2 ? a : b);
            // What setThread() took before returning; the remaining time passes in the event loop.
            const double own = double(timer.nsecsElapsed()) / 1e6;
            if (!waitFor(reader, before, &loads))
                return 1;
            // The first two runs, one for each thread, are warm-up, which leaves 28 samples.
            if (run >= 2) {
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
                setUp.push_back(own);
                appCpu += cpuMs(getpid()) - appBefore;
                // Processor times of two different processes can't be subtracted. If the renderer
                // was replaced during the run, the sum becomes NaN and the mean shows it, instead
                // of a plausible wrong number.
                pageCpu += renderer == reader.page()->renderProcessPid()
                               ? cpuMs(renderer) - pageBefore
                               : qQNaN();
            }
        }
        std::printf("%-44s %12.2f %12.2f\n", "selection -> loadFinished, 10 messages",
                    percentile(times, 0.5), percentile(times, 0.95));
        // The rest is the web engine's: the page and its frames loading.
        std::printf("%-44s %12.2f %12.2f\n", "  of which the set-up (page built, handed on)",
                    percentile(setUp, 0.5), percentile(setUp, 0.95));
        // Means over the runs; the application's figure includes the engine's threads in it.
        std::printf("%-44s %12.1f %12.1f\n", "  processor ms per selection: app, page",
                    appCpu / double(times.size()), pageCpu / double(times.size()));
    }
    if (!runs("arrivals"))
        return 0;
    std::printf("\n%-44s %12s %12s %12s\n", "bodies arriving one per save", "total ms", "main ms",
                "main share");
    // Two sizes show how the cost grows. If a rebuild costs in proportion to the messages in the
    // thread, 100 bodies take about four times the main thread time of 50: 100 x 100 against 50 x
    // 50.
    for (int size : {50, 100}) {
        Thread *thread = store.thread(size, false);
        reader.setThread(thread);
        if (!waitFor(reader, loads - 1, &loads))
            return 1;
        const QList<Message *> messages = thread->messagesSortedAscending(true);
        double busy = 0;
        QElapsedTimer wall;
        wall.start();
        int n = 0;
        for (Message *message : messages) {
            const int before = loads;
            store.giveBody(message, n++);
            QElapsedTimer work;
            work.start();
            // The save's change report: the reader rebuilds inside it, on this thread.
            store.context->processPendingChanges();
            // Only the change report counts as main thread work; inserting the body is in the wall
            // time alone.
            busy += double(work.nsecsElapsed()) / 1e6;
            if (!waitFor(reader, before, &loads))
                return 1;
        }
        const double total = double(wall.nsecsElapsed()) / 1e6;
        // One arg() fills both %1 markers, since it replaces every occurrence of the lowest
        // number. A busy time of 500 ms in a total of 2000 ms prints as 25%.
        std::printf("%-44s %12.0f %12.0f %11.0f%%\n",
                    qPrintable(QStringLiteral("%1 bodies into a %1-message thread").arg(size)),
                    total, busy, 100.0 * busy / total);
    }
    return 0;
}
