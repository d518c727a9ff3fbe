/*
 * Starts the program and ties its quit path to the shell. run() parses the command line, tries to
 * hand its links to a running instance, and otherwise builds a Shell on its own stack, launches it
 * and enters the event loop. m_shell points at that shell only while it can be used, and terminate
 * and openErrorLog both check it.
 */
#include "app/TWApplication.h"

#include "app/InstanceChannel.h"
#include "app/MainWindow.h"
#include "app/Shell.h"
#include "platform/ApplicationFiles.h"

#include <QAction>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QTimer>
#include <QUrl>

namespace tarnwick {

TWApplication::TWApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tarnwick"));
    setApplicationDisplayName(QStringLiteral("Tarnwick"));
    // The desktop file name and the icon share one id, which lets the desktop match the windows to
    // their launcher entry.
    setDesktopFileName(QStringLiteral(TARNWICK_APP_ID));
    setWindowIcon(QIcon::fromTheme(QStringLiteral(TARNWICK_APP_ID)));
}

TWApplication::~TWApplication() = default;

int TWApplication::run(std::function<void(AppDelegate::Setup &)> assemble)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tarnwick, mail as a to-do list"));
    parser.addHelpOption();
    const QCommandLineOption extraCa(
        QStringLiteral("extra-ca-file"),
        QStringLiteral("Also trust the CA certificates of this PEM file, for this run only."),
        QStringLiteral("file"));
    parser.addOption(extraCa);
    parser.addPositionalArgument(QStringLiteral("urls"), QStringLiteral("mailto links"),
                                 QStringLiteral("[urls...]"));
    // For --help or an unknown option this ends the process itself, so nothing below runs.
    parser.process(*this);

    // A later start hands over before building any window.
    const QStringList arguments = parser.positionalArguments();
    if (InstanceChannel(platform::applicationFilesDirectory()).activateRunningInstance(arguments))
        return 0;

    AppDelegate::Setup setup;
    setup.extraCaFile = parser.value(extraCa);
    // `assemble` may fill in or override the setup, the CA file included, before the shell takes
    // it over.
    if (assemble)
        assemble(setup);
    Shell shell(std::move(setup));
    // A failed claim ends the run before launch, with the same exit code as a hand-over.
    if (!shell.claimInstance())
        return 0;
    m_shell = &shell;
    connect(shell.delegate().window().openErrorLogAction(), &QAction::triggered, this,
            &TWApplication::openErrorLog);
    shell.launch();
    if (!arguments.isEmpty()) {
        // Posted so that the links are opened once the event loop runs; the capture of `shell` by
        // reference holds because exec() returns before the shell is destroyed.
        QTimer::singleShot(0, &shell.delegate(),
                           [&shell, arguments] { shell.delegate().openArguments(arguments); });
    }
    const int code = exec();
    // Cleared before the local shell goes out of scope, so later calls find null rather than a
    // dead shell.
    m_shell = nullptr;
    return code;
}

void TWApplication::terminate()
{
    // Without a shell there is nothing to wind down, and the event loop is simply asked to end.
    if (m_shell)
        m_shell->terminate();
    else
        quit();
}

void TWApplication::openErrorLog()
{
    if (!m_shell)
        return;
    const QString log = QDir(m_shell->delegate().applicationFilesDirectory())
                            .filePath(QStringLiteral("errorlog.txt"));
    QDesktopServices::openUrl(QUrl::fromLocalFile(log));
}

} // namespace tarnwick
