// The program as users run it, with one more hand on the keyboard: once the Inbox of a first
// sync shows its first threads it presses Ctrl+Q on the main window, then reports every 50 ms
// how many windows are still on screen, until the program ends. Lines on standard output:
//   quit <ms> <threads>    Ctrl+Q pressed, at ms since start, with that many threads listed
//   windows <n> <ms>       n windows shown
//   exited <code> <ms>     the event loop ended
// Started by the journey's quit test with --extra-ca-file and the profile in the environment.

#include "app/MainWindow.h"
#include "app/TWApplication.h"
#include "program/ProgramAssembly.h"
#include "tests/support/GraphicsDrivers.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListRow.h"
#include "threadlist/ThreadTableViewController.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace tarnwick;

namespace {

int threadRows(const ThreadTableViewController &list)
{
    int n = 0;
    for (const ThreadListRow &row : list.model().rows())
        n += row.kind == ThreadListRow::Kind::Thread;
    return n;
}

int shownWindows()
{
    int n = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() != Qt::Popup &&
            widget->windowType() != Qt::ToolTip)
            ++n;
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    prepareWebEngine();
    TWApplication application(argc, argv);
    std::shared_ptr<ThreadTableViewController> list;
    bool quitSent = false;
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (quitSent) {
            std::printf("windows %d %lld\n", shownWindows(), clock.elapsed());
            std::fflush(stdout);
            return;
        }
        MainWindow *main = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<MainWindow *>(widget))
                main = candidate;
        if (!main || !main->isVisible() || !list || threadRows(*list) < 10)
            return;
        main->raise();
        main->activateWindow();
        if (!QTest::qWaitForWindowActive(main, 2000))
            return;
        quitSent = true;
        std::printf("quit %lld %d\n", clock.elapsed(), threadRows(*list));
        std::fflush(stdout);
        QTest::keyClick(main->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    });
    driver.start();
    const int code = application.run([&list](AppDelegate::Setup &setup) {
        setup.checkDefaultMailClient = true;
        assembleProgram(setup);
        list = std::dynamic_pointer_cast<ThreadTableViewController>(setup.panes.threadList);
    });
    std::printf("exited %d %lld\n", code, clock.elapsed());
    std::fflush(stdout);
    tarnwick::test::keepGraphicsDriversLoaded();
    return code;
}
