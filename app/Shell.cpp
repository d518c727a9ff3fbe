/*
 * Ties the hub, key router, quit signals and instance channel together and runs launch and quit.
 * Signals, the quit action and a session's end all lead to terminate(), which either ends the
 * event loop or undoes its steps except for the closed main window. The constructor sets up the
 * routing; claimInstance() creates the channel, which stays null until then.
 */
#include "app/Shell.h"

#include "app/InstanceChannel.h"
#include "app/KeyRouter.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "sync/TarnwickService.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QSessionManager>
#include <QTimer>

namespace tarnwick {

Shell::Shell(AppDelegate::Setup setup, QObject *parent)
    : QObject(parent)
    , m_delegate(std::make_unique<AppDelegate>(std::move(setup)))
    , m_router(new KeyRouter(*m_delegate, this))
    , m_signals(new QuitSignals(this))
{
    qApp->installEventFilter(m_router);
    // The quit path closes and hides the windows before it knows whether the application may end,
    // so Qt must not quit by itself when the last one goes.
    qApp->setQuitOnLastWindowClosed(false);
    connect(m_signals, &QuitSignals::quitRequested, this, &Shell::terminate);
    connect(m_delegate->window().quitAction(), &QAction::triggered, this, &Shell::terminate);
    // Logging out asks every application to end: it takes the same road.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { terminate(); });
}

Shell::~Shell()
{
    // The hub is destroyed before the router, which is a child object, so the router must stop
    // receiving events here.
    qApp->removeEventFilter(m_router);
}

bool Shell::claimInstance()
{
    m_channel = new InstanceChannel(m_delegate->applicationFilesDirectory(), this);
    if (m_channel->activateRunningInstance())
        return false;
    // Failing to listen only costs the hand-over from later starts; this instance still runs.
    if (!m_channel->listen())
        qWarning().noquote() << "tarnwick: cannot listen on" << m_channel->socketPath();
    connect(m_channel, &InstanceChannel::activateRequested, m_delegate.get(),
            &AppDelegate::openMainWindow);
    connect(m_channel, &InstanceChannel::openRequested, m_delegate.get(),
            &AppDelegate::openArguments);
    return true;
}

void Shell::launch()
{
    m_delegate->applicationWillFinishLaunching();
    // A zero timer with the hub as context: the second half waits for the event loop and is
    // dropped if the hub is gone by then.
    QTimer::singleShot(0, m_delegate.get(), &AppDelegate::applicationDidFinishLaunching);
}

void Shell::terminate()
{
    // A second request while the first waits on the write or on the alert changes nothing.
    if (m_terminating)
        return;
    m_terminating = true;
    m_delegate->noteStep(QStringLiteral("terminate"));
    m_delegate->stopTrackingFullScreen();
    m_delegate->window().close();
    m_delegate->noteStep(QStringLiteral("windowClosed"));
    // The write below holds the main thread: every window goes now, not when it returns.
    m_hiddenForQuit.clear();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            window->hide();
            m_hiddenForQuit.append(window);
        }
    }
    // Gets the hiding through to the window system before the main thread is held up.
    QGuiApplication::sync();
    m_delegate->noteStep(QStringLiteral("windowsHidden"));
    // Work still fetching would keep the store's writer busy and the process alive.
    TarnwickService *engine = m_delegate->emailHandler();
    if (engine)
        engine->stopForQuit();
    m_delegate->noteStep(QStringLiteral("syncStopped"));
    m_delegate->saveChangesToDisk();
    if (m_delegate->applicationShouldTerminate()) {
        // The terminating flag stays set on this road, so requests arriving before the loop ends
        // do nothing.
        m_delegate->noteStep(QStringLiteral("exit"));
        QCoreApplication::exit(0);
        return;
    }
    m_delegate->noteStep(QStringLiteral("terminateCancelled"));
    // A window deleted during the wait has become null. The main window is in the list only if it
    // was still visible after close(), and it is not shown again.
    for (const QPointer<QWidget> &window : std::as_const(m_hiddenForQuit))
        if (window && window != &m_delegate->window())
            window->show();
    m_hiddenForQuit.clear();
    if (engine)
        engine->resumeAfterCancelledQuit();
    m_terminating = false;
}

} // namespace tarnwick
