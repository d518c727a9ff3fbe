#pragma once

#include "app/AppDelegate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tarnwick {

class InstanceChannel;
class KeyRouter;
class QuitSignals;

// One run of the application inside the running Qt application: the hub, the key routing
// installed on the application, the single-instance channel and every way of quitting, all
// reaching the one quit path. The application object makes one; tests make their own. Main
// thread.
class Shell final : public QObject {
    Q_OBJECT
public:
    explicit Shell(AppDelegate::Setup setup, QObject *parent = nullptr);
    ~Shell() override;

    // Hands over to the instance already running for this profile, if one answers; else
    // starts listening for later starts. False when another instance took over.
    bool claimInstance();
    // The launch steps; the second half runs from the event loop.
    void launch();
    // The quit path: stops following full screen, closes the main window and hides every
    // other window at once, stops the engine's server work, waits (bounded) for the store
    // write, asks whether the application may end and then ends the event loop with 0. When
    // it may not, the application keeps running with its main window closed; the other
    // windows come back and the engine syncs again.
    void terminate();
    bool isTerminating() const { return m_terminating; }

    AppDelegate &delegate() const { return *m_delegate; }
    InstanceChannel *instanceChannel() const { return m_channel; }

private:
    std::unique_ptr<AppDelegate> m_delegate;
    KeyRouter *m_router = nullptr;
    QuitSignals *m_signals = nullptr;
    InstanceChannel *m_channel = nullptr;
    bool m_terminating = false;
    // What the quit path hid besides the main window, shown again when the quit is cancelled.
    QList<QPointer<QWidget>> m_hiddenForQuit;
};

} // namespace tarnwick
