// The shell in a process of its own, for the tests that watch a whole run end: it launches
// over an empty store, leaves one change unsaved in the main context, prints "ready" and
// every shell step on stdout, and then quits by the way its argument names: "ctrl-q" presses
// Ctrl+Q in its main window, "signal" waits for SIGTERM or SIGINT.
//
// A key press only reaches the shortcut while the window holds the display's focus, which a
// window of another test process may take at any moment. When the press goes nowhere, the
// child triggers the Quit menu item the key is bound to, so the run still ends by the same
// path, and says on stdout which way it quit.

#include "app/MainWindow.h"
#include "app/Shell.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/Generic.h"
#include "store/StoreRecord.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto print = [](const QString &line) {
        std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    };

    Shell shell(AppDelegate::Setup{});
    QObject::connect(&shell.delegate(), &AppDelegate::stepTaken,
                     [&](const QString &step) { print(QStringLiteral("step ") + step); });
    QObject::connect(&shell.delegate(), &AppDelegate::stepTaken, [&](const QString &step) {
        if (step != QLatin1String("continueLaunching"))
            return;
        QTimer::singleShot(0, [&] {
            const auto main = shell.delegate().managedObjectContext();
            if (!main) {
                print(QStringLiteral("no store"));
                QCoreApplication::exit(3);
                return;
            }
            auto *change = insertRecord<Generic>(*main);
            change->setKey(QStringLiteral("unsaved-at-quit"));
            change->setValue(mode);
            print(QStringLiteral("ready"));
            if (mode == QLatin1String("ctrl-q")) {
                MainWindow &window = shell.delegate().window();
                for (int attempt = 0; attempt < 3 && !shell.isTerminating(); ++attempt) {
                    window.activateWindow();
                    if (!QTest::qWaitForWindowActive(&window, 5000))
                        continue;
                    QTest::keyClick(window.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
                    QTest::qWaitFor([&] { return shell.isTerminating(); }, 2000);
                }
                if (shell.isTerminating()) {
                    print(QStringLiteral("quit by key"));
                } else {
                    print(QStringLiteral("quit by menu"));
                    window.quitAction()->trigger();
                }
            }
        });
    });
    shell.launch();
    const int code = application.exec();
    print(QStringLiteral("exited %1").arg(code));
    return code;
}
