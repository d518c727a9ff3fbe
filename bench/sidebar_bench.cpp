// The full sidebar over a large generated store: 5 accounts of 1,000 folders each, up to four
// levels deep, in both namespace layouts (plain "/" and "INBOX." with "."):
//   trees     the folder trees and outline lists of every account (goal under 30 ms)
//   load      the sidebar's load, then opening the Accounts group and the first paint of
//             the outline, the scheduled start-up waits left out (goal under 150 ms)
//   rebuild   one gathered rebuild of every account's tree on the main thread after a folder
//             change (goal under 50 ms)
//
//   sidebar_bench [--runs N]
//
// Prints one line per run and the worst of each figure.

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/Shell.h"
#include "app/SidebarOutlineModel.h"
#include "app/TWSourceListViewController.h"
#include "bench/BenchFolderStore.h"
#include "platform/NetworkReachability.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/FolderTree.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace tarnwick;

namespace {

constexpr int kAccounts = 5;
constexpr int kFoldersPerAccount = 1000;

// The folder paths of one account: ten top folders, each with nested levels up to four deep.
QStringList folderPaths(const QString &prefix, const QString &delimiter)
{
    QStringList paths;
    for (int i = 0; paths.size() < kFoldersPerAccount; ++i) {
        QStringList parts{QStringLiteral("Top%1").arg(i % 10)};
        if (i >= 10)
            parts << QStringLiteral("Mid%1").arg((i / 10) % 10);
        if (i >= 100)
            parts << QStringLiteral("Low%1").arg((i / 100) % 10);
        if (i >= 190)
            parts << QStringLiteral("Leaf%1").arg(i);
        const QString path = prefix + parts.join(delimiter);
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

bool generateStore()
{
    QList<bench::FolderAccount> accounts;
    for (int a = 0; a < kAccounts; ++a) {
        const bool prefixed = a % 2 == 1;
        bench::FolderAccount account{prefixed ? QStringLiteral("INBOX.") : QString(),
                                     prefixed ? QStringLiteral(".") : QStringLiteral("/"),
                                     {}};
        account.paths = folderPaths(account.namespacePrefix, account.delimiter);
        account.paths.prepend(QStringLiteral("INBOX"));
        accounts << account;
    }
    return bench::saveFolderAccounts(accounts);
}

struct Figures {
    double trees = 0;
    double load = 0;
    double rebuild = 0;
};

Figures runOnce()
{
    Figures figures;
    TarnwickService engine;
    auto sidebar = std::make_shared<TWSourceListViewController>();
    AppDelegate::Setup setup;
    setup.engine = [&]() -> TarnwickService & { return engine; };
    setup.panes.threadList = std::make_shared<bench::QuietThreadList>();
    setup.panes.sidebar = sidebar;
    QElapsedTimer clock;
    double loadStart = 0;
    double loadEnd = 0;
    {
        Shell shell(setup);
        QObject::connect(&shell.delegate(), &AppDelegate::stepTaken, [&](const QString &step) {
            if (step == QLatin1String("threadList"))
                loadStart = double(clock.nsecsElapsed()) / 1e6;
            else if (step == QLatin1String("sidebar"))
                loadEnd = double(clock.nsecsElapsed()) / 1e6;
        });
        clock.start();
        shell.launch();
        while (loadEnd == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        shell.delegate().window().resize(1200, 800);
        shell.delegate().window().show();
        QCoreApplication::processEvents();

        const auto context = engine.managedObjectContext();
        QElapsedTimer step;
        step.start();
        auto &model = *sidebar->model();
        sidebar->outlineView()->expand(model.indexOf(model.group(SidebarOutlineModel::Accounts)));
        sidebar->outlineView()->viewport()->grab();
        figures.load = loadEnd - loadStart + double(step.nsecsElapsed()) / 1e6;

        // The trees alone, from the records of the main context.
        auto accounts = context->fetch(platform::FetchRequest(Account::entityName()));
        step.restart();
        std::size_t items = 0;
        for (platform::ManagedObject *object : accounts.value()) {
            auto *account = dynamic_cast<Account *>(object);
            const QList<Folder *> folders = account->folders();
            items +=
                FolderTree::outline(std::vector<Folder *>(folders.begin(), folders.end()), *account)
                    .size();
        }
        figures.trees = double(step.nsecsElapsed()) / 1e6;

        // One gathered rebuild: a folder added, then the rebuild when the wait ends.
        auto *first = dynamic_cast<Account *>(accounts.value().first());
        auto *folder = insertRecord<Folder>(*context);
        folder->setPath(QStringLiteral("Added"));
        folder->setAccount(first);
        context->processPendingChanges();
        // The rebuild runs inside one timer event: the longest turn of the event loop until
        // the trees were replaced is its cost on the main thread.
        int replaced = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [&](const QModelIndex &parent) {
                             if (model.itemAt(parent) &&
                                 model.itemAt(parent)->kind == SidebarItem::Kind::Account)
                                 ++replaced;
                         });
        QElapsedTimer wait;
        wait.start();
        double longest = 0;
        while (replaced < kAccounts && wait.elapsed() < 5000) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
        }
        figures.rebuild = replaced >= kAccounts ? longest : -1;
        context->rollback();
        Q_UNUSED(items);
        shell.terminate();
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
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
    std::printf("%-6s %10s %10s %10s\n", "run", "trees ms", "load ms", "rebuild ms");
    Figures worst;
    for (int run = 1; run <= runs; ++run) {
        const Figures f = runOnce();
        std::printf("%-6d %10.1f %10.1f %10.1f\n", run, f.trees, f.load, f.rebuild);
        worst.trees = std::max(worst.trees, f.trees);
        worst.load = std::max(worst.load, f.load);
        worst.rebuild = std::max(worst.rebuild, f.rebuild);
    }
    std::printf("%-6s %10.1f %10.1f %10.1f   (goals 30, 150, 50)\n", "worst", worst.trees,
                worst.load, worst.rebuild);
    return 0;
}
