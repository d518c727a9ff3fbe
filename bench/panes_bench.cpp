// The main window's panes over a large generated store: 5 accounts of 1,000 folders each,
// shown in the full sidebar with every account open:
//   menu      the compact sidebar's Folders menu built and shown (goal under 100 ms)
//   turn      the longest main-thread turn of the event loop while the sidebar slides
//             between its two forms over 0.25 s, both ways (goal: none over 32 ms)
//   gap       the longest time between two steps of that slide, the frame time as seen
//
//   panes_bench [--runs N]
//
// Runs offscreen unless a platform is named; prints one line per run and the worst figures.

#include "app/AppDelegate.h"
#include "app/CompactSourceList.h"
#include "app/CompactSourceListCellView.h"
#include "app/MainWindow.h"
#include "app/Shell.h"
#include "app/SidebarForms.h"
#include "app/SidebarOutlineModel.h"
#include "app/TWSourceListViewController.h"
#include "bench/BenchFolderStore.h"
#include "platform/NetworkReachability.h"
#include "platform/UserDefaults.h"
#include "sync/TarnwickService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int kAccounts = 5;
constexpr int kFoldersPerAccount = 1000;

bool generateStore()
{
    QList<bench::FolderAccount> accounts;
    for (int a = 0; a < kAccounts; ++a) {
        bench::FolderAccount account{QString(), QStringLiteral("/"), {QStringLiteral("INBOX")}};
        for (int i = 1; i < kFoldersPerAccount; ++i)
            account.paths << QStringLiteral("Top%1/Folder %2").arg(i % 10).arg(i);
        accounts << account;
    }
    return bench::saveFolderAccounts(accounts);
}

struct Figures {
    double menu = 0;
    double turn = 0;
    double gap = 0;
};

void waitMs(int ms)
{
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Figures runOnce()
{
    Figures figures;
    TarnwickService engine;
    auto sidebar = std::make_shared<TWSourceListViewController>();
    AppDelegate::Setup setup;
    setup.engine = [&]() -> TarnwickService & { return engine; };
    setup.panes.threadList = std::make_shared<bench::QuietThreadList>();
    setup.panes.sidebar = sidebar;
    Shell shell(setup);
    shell.launch();
    AppDelegate &hub = shell.delegate();
    hub.window().resize(1200, 800);
    hub.window().show();
    // The start-up selections and the opening of the account trees.
    waitMs(1500);
    sidebar->outlineView()->expandAll();
    QCoreApplication::processEvents();

    // The Folders menu, built and on screen.
    CompactSourceListCellView *folders = hub.compactSourceList().cellAt(13);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QMenu> menu = folders->buildMenu();
    menu->popup(folders->mapToGlobal(folders->rect().center()));
    while (!menu->isVisible())
        QCoreApplication::processEvents();
    menu->grab();
    figures.menu = double(clock.nsecsElapsed()) / 1e6;
    menu->close();
    menu.reset();

    // Both slides, each to its end.
    for (int slide = 0; slide < 2; ++slide) {
        hub.openSources(true);
        QPropertyAnimation *animation = hub.sidebarForms().animation();
        if (!animation)
            break;
        QElapsedTimer since;
        since.start();
        QObject::connect(animation, &QVariantAnimation::valueChanged, animation, [&] {
            figures.gap = std::max(figures.gap, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        while (hub.sidebarForms().animation() &&
               hub.sidebarForms().animation()->state() == QAbstractAnimation::Running) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            figures.turn = std::max(figures.turn, double(turn.nsecsElapsed()) / 1e6);
        }
    }
    shell.terminate();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 3;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    if (at >= 0 && at + 1 < args.size())
        runs = args[at + 1].toInt();

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    if (!generateStore()) {
        std::fprintf(stderr, "could not generate the store\n");
        return 1;
    }
    std::printf("%-6s %10s %10s %10s\n", "run", "menu ms", "turn ms", "gap ms");
    Figures worst;
    for (int run = 1; run <= runs; ++run) {
        const Figures f = runOnce();
        std::printf("%-6d %10.1f %10.1f %10.1f\n", run, f.menu, f.turn, f.gap);
        worst.menu = std::max(worst.menu, f.menu);
        worst.turn = std::max(worst.turn, f.turn);
        worst.gap = std::max(worst.gap, f.gap);
    }
    std::printf("%-6s %10.1f %10.1f %10.1f   (goals 100, 32, 32)\n", "worst", worst.menu,
                worst.turn, worst.gap);
    return 0;
}
