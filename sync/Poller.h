#pragma once

#include "platform/Error.h"

#include <QSet>
#include <QString>

#include <memory>

class QTimer;

namespace tarnwick {

class EngineServices;
class FolderSync;
class RefreshCounters;
class SyncScheduler;

// Keeps the store current by itself: the all-accounts sync every 300 s, and IDLE on every
// account's Inbox, whose wake-ups sync that Inbox (at once, and fully five seconds later).
// Going offline stops both and wipes the counters; coming back starts them again. Main thread.
class Poller final {
public:
    Poller(EngineServices &services, RefreshCounters &counters, FolderSync &folders,
           SyncScheduler &scheduler);
    ~Poller();
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    void beginPolling();
    // Names the first account the default sender when none is.
    void finalSetup();
    void fireTimer();
    void beginIdling();
    bool isPolling() const;
    void stop();

    void disconnect();
    void reconnect();

    // After a count fell: runs IDLE wake-ups that waited for the Inbox.
    void runPendingWakeUps();

private:
    // The body of every IDLE wake-up of `address`.
    void wakeUp(const QString &address, const Status &error);

    EngineServices &m_services;
    RefreshCounters &m_counters;
    FolderSync &m_folders;
    SyncScheduler &m_scheduler;
    std::unique_ptr<QTimer> m_pollingTimer;
    // Accounts whose IDLE woke while the shared Inbox key was busy; their Inbox syncs once
    // that key is free again.
    QSet<QString> m_pendingInboxWakeUps;
};

} // namespace tarnwick
