// Start-up and quit of the whole application, assembled as the program is (every window that
// exists, the program's allocator and thread role), over a large store, each run in a fresh
// process:
//   start   process start to the main window's first paint on screen (goal under 1.0 s)
//   stall   the longest main-thread stall from the first paint to 10 s after launch (longer
//           when the window is painted later), by the gap between the ticks of a 10 ms timer (goal
//           under 100 ms), with the part of it the main thread was busy rather than asleep in its
//           event loop (bench/StallRecorder.h; TARNWICK_STALL_LOG writes every late tick of a run)
//   quit    from the quit request with 1,000 unsaved changes to the process's end (goal
//           under 2 s)
// Beside the first two, how long the main thread ran on a processor (to the first paint, and
// from it to the quit request): the work itself, which a busy machine stretches less.
//
//   startup_bench [--messages N] [--runs N] [--load N] [--home DIR]
//
// The store is generated once into a throwaway data home (one account whose server refuses
// connections, so nothing waits on the network); every run launches this same program in
// "--run" mode over it. --home keeps the store in DIR and reuses one already there, so that
// alternating runs of two builds launch over the same store. Prints one line per run and the worst
// of each figure. --load N launches beside another process that keeps N cores busy and writes to
// the disk.

#include "ProgramAssembly.h"
#include "app/MainWindow.h"
#include "app/Shell.h"
#include "bench/LoadProcess.h"
#include "bench/StallRecorder.h"
#include "platform/Allocator.h"
#include "platform/ThreadPriority.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Generic.h"
#include "store/Message.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "store/Thread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <utility>

using namespace tarnwick;

namespace {

// Monotonic milliseconds since boot, comparable across processes.
double bootMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// When this process started, on the same clock.
double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Field 22 (starttime) counts clock ticks since boot; the name in field 2 may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(19).toDouble() * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// How long the calling thread has been on a processor, by the scheduler's count.
double threadRunMs()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    return schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
}

void generate(const QString &dataHome, const QString &configHome, int messages)
{
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    // Every launch is a returning user's, not the first one with its tutorial window.
    platform::UserDefaults::shared().setValue(QStringLiteral("hasShownOnboarding7"), true);
    platform::UserDefaults::shared().synchronize();
    StoreStack stack;
    const auto main = stack.managedObjectContext();
    if (!main) {
        std::fprintf(stderr, "startup_bench: cannot open the store\n");
        std::exit(1);
    }
    DataStoreService store;
    store.setManagedObjectContext(main);
    store.setPrivateWriterContext(stack.privateWriterContext());

    auto *account = insertRecord<Account>(*main);
    account->setAddress(QStringLiteral("bench@example.test"));
    account->setAccountName(QStringLiteral("Bench"));
    account->setServer(QStringLiteral("127.0.0.1"));
    account->setPort(9);
    account->setUsername(QStringLiteral("bench@example.test"));
    account->setConnectionType(4);
    account->setAuthType(2);
    account->setInboxFolderPath(QStringLiteral("INBOX"));
    QList<Folder *> folders;
    for (const auto &[path, category] : {std::pair{"INBOX", 1}, std::pair{"Archive", 3},
                                         std::pair{"Sent", 4}, std::pair{"Work", 10}}) {
        auto *folder = insertRecord<Folder>(*main);
        folder->setPath(QString::fromLatin1(path));
        folder->setCategory(category);
        folder->setConfirmedExistsOnServer(true);
        folder->setAccount(account);
        folders.append(folder);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Thread *thread = nullptr;
    for (int i = 0; i < messages; ++i) {
        if (i % 4 == 0) {
            thread = insertRecord<Thread>(*main);
            thread->setThreadId(QStringLiteral("bench-%1").arg(i));
            thread->setAccount(account);
        }
        auto *message = insertRecord<Message>(*main);
        message->setUid(quint32(i + 1));
        message->setMessageId(QStringLiteral("<bench-%1@example.test>").arg(i));
        message->setSubject(QStringLiteral("Message number %1 about the quarterly plans").arg(i));
        message->setFromName(QStringLiteral("Sender %1").arg(i % 500));
        message->setFromAddress(QStringLiteral("sender%1@example.test").arg(i % 500));
        const QDateTime when = now.addSecs(-qint64(i) * 600);
        message->setSenderDate(double(when.toSecsSinceEpoch()));
        message->setDay(when);
        message->setPreview(QStringLiteral("A preview line of the message body, number %1").arg(i));
        message->setIsUnread(i % 7 == 0);
        message->setFolder(folders[i % folders.size()]);
        message->setThread(thread);
        // As the store keeps a thread: its newest message is its primary one. Without it, the
        // first launch repairs every thread, and times that instead of a launch.
        if (i % 4 == 0)
            thread->setPrimaryMessage(message);
        if (i % 10000 == 9999) {
            if (const Status failed = store.saveMainAndWait(std::chrono::minutes(5))) {
                std::fprintf(stderr, "startup_bench: %s\n", qPrintable(failed->description));
                std::exit(1);
            }
            std::fprintf(stderr, "\rgenerated %d messages", i + 1);
        }
    }
    store.saveMainAndWait(std::chrono::minutes(5));
    std::fprintf(stderr, "\n");
}

// One launch, measured from inside; prints "start_ms start_main_thread_run_ms
// later_main_thread_run_ms stall_ms stall_busy_ms stall_at_ms quit_request_boot_ms".
int runOnce(int argc, char **argv)
{
    const double started = processStartMs();
    platform::configureAllocator();
    platform::setCurrentThreadRole(platform::ThreadRole::UserInteractive);
    prepareWebEngine();
    // With TARNWICK_STARTUP_STEPS set, when each part of the launch ended goes to stderr.
    const bool steps = qEnvironmentVariableIsSet("TARNWICK_STARTUP_STEPS");
    const auto note = [&](const QString &what) {
        if (steps)
            std::fprintf(stderr, "%7.1f ms  %s\n", bootMs() - started, qPrintable(what));
    };
    note(QStringLiteral("main"));
    QApplication application(argc, argv);
    note(QStringLiteral("application object"));
    AppDelegate::Setup setup;
    assembleProgram(setup);
    note(QStringLiteral("windows assembled"));
    Shell shell(std::move(setup));
    note(QStringLiteral("shell"));
    QObject::connect(&shell.delegate(), &AppDelegate::stepTaken, note);
    MainWindow &window = shell.delegate().window();

    // The first paint of anything inside the main window.
    double shownMs = -1;
    double shownRunMs = -1;
    struct PaintWatch : QObject {
        QWidget *window = nullptr;
        std::function<void()> painted;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && painted && watched->isWidgetType() &&
                static_cast<QWidget *>(watched)->window() == window)
                std::exchange(painted, nullptr)();
            return false;
        }
    } watch;
    watch.window = &window;
    // What comes before the first paint is the start's; the stalls are the window's once shown.
    bench::StallRecorder stalls;
    // The paint is on screen once the event that painted it has also flushed it.
    watch.painted = [&] {
        note(QStringLiteral("first paint"));
        QTimer::singleShot(0, [&] {
            shownMs = bootMs() - started;
            shownRunMs = threadRunMs();
            note(QStringLiteral("first paint on screen"));
            stalls.start();
        });
    };
    application.installEventFilter(&watch);
    shell.launch();

    // Ten seconds after launch, or once the window has been painted if that came later.
    QTimer quitCheck;
    quitCheck.setInterval(10000);
    QObject::connect(&quitCheck, &QTimer::timeout, [&] {
        if (shownMs < 0) {
            quitCheck.setInterval(50);
            return;
        }
        quitCheck.stop();
        stalls.stop();
        if (steps) {
            for (const QString &stack : stalls.worstGapStacks(24))
                std::fprintf(stderr, "main thread in the longest stall, %s\n", qPrintable(stack));
        }
        const auto main = shell.delegate().managedObjectContext();
        if (main)
            for (int i = 0; i < 1000; ++i) {
                auto *change = insertRecord<Generic>(*main);
                change->setKey(QStringLiteral("bench-%1").arg(i));
                change->setValue(QStringLiteral("pending"));
            }
        std::printf("%.1f %.1f %.1f %lld %.1f %lld %.3f\n", shownMs, shownRunMs,
                    threadRunMs() - shownRunMs, static_cast<long long>(stalls.worstGapMs()),
                    stalls.worstGapBusyMs(), static_cast<long long>(stalls.worstAtMs()), bootMs());
        std::fflush(stdout);
        shell.terminate();
    });
    quitCheck.start();
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--run") == 0)
        return runOnce(argc, argv);

    QCoreApplication application(argc, argv);
    int messages = 100000;
    int runs = 3;
    int load = 0;
    QString kept;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--messages"))
            messages = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--runs"))
            runs = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--load"))
            load = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--home"))
            kept = arguments[i + 1];
    }
    QTemporaryDir throwaway;
    const QDir home(kept.isEmpty() ? throwaway.path() : kept);
    const QString dataHome = home.filePath(QStringLiteral("share"));
    const QString configHome = home.filePath(QStringLiteral("config"));
    if (QFileInfo::exists(dataHome)) {
        std::printf("startup_bench: launching over the store in %s\n", qPrintable(home.path()));
    } else {
        QElapsedTimer generating;
        generating.start();
        generate(dataHome, configHome, messages);
        std::printf("startup_bench: %d messages generated in %.1f s\n", messages,
                    generating.elapsed() / 1000.0);
    }

    bench::LoadProcess loader;
    if (!loader.start(load, home.path()))
        return 1;
    std::printf("load beside the launches: %s\n", qPrintable(loader.describe()));
    double worstStart = 0;
    double worstQuit = 0;
    long long worstStall = 0;
    for (int run = 1; run <= runs; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run")});
        child.waitForFinished(120000);
        const double ended = bootMs();
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 7 || child.exitCode() != 0) {
            std::printf("run %d failed (exit %d)\n", run, child.exitCode());
            return 1;
        }
        const double start = figures[0].toDouble();
        const long long stall = figures[3].toLongLong();
        // The child's last words came just before its quit request; waitForFinished notices
        // the end within a few milliseconds.
        const double quit = ended - figures[6].toDouble();
        std::printf("run %d: start %.0f ms (main thread running %.0f ms)  stall %lld ms (busy "
                    "%.0f ms, ending %lld ms after the first paint; main thread running %.0f ms "
                    "from then to the quit)  quit %.0f ms\n",
                    run, start, figures[1].toDouble(), stall, figures[4].toDouble(),
                    figures[5].toLongLong(), figures[2].toDouble(), quit);
        worstStart = std::max(worstStart, start);
        worstStall = std::max(worstStall, stall);
        worstQuit = std::max(worstQuit, quit);
    }
    loader.stop();
    std::printf("startup_bench messages=%d worst: start %.0f ms (goal < 1000)  stall %lld ms "
                "(goal < 100)  quit %.0f ms (goal < 2000)\n",
                messages, worstStart, worstStall, worstQuit);
    return 0;
}
