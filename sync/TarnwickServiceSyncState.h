#pragma once

// Shared by the coordinator's sync sources only: the sync area's private state and the
// helpers that run its steps on the right queues.

#include "rules/AccountInterface.h"
#include "sync/TarnwickService.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick {

class Account;

// What the sync steps read of an account record, copied on the queued context's queue (the
// record's owner) so that the main thread and the serial queue can use the values freely.
struct AccountFacts final : AccountInterface {
    Account *record = nullptr;
    QString accountName;
    bool recordDeleted = false;
    QString inbox;
    QString review;
    QString complete;
    QString sent;
    QString deleted;
    QString pastDue;
    QString prefix;
    QString delimiter;
    QString emailAddress;

    QString inboxFolderPath() const override { return inbox; }
    QString reviewFolderPath() const override { return review; }
    QString completeFolderPath() const override { return complete; }
    QString sentFolderPath() const override { return sent; }
    QString deletedFolderPath() const override { return deleted; }
    QString pastDueFolderPath() const override { return pastDue; }
    QString namespacePrefix() const override { return prefix; }
    QString namespaceDelimiter() const override { return delimiter; }
    QString address() const override { return emailAddress; }

    // Reads the record on its context's queue; waits when called from elsewhere.
    static AccountFacts of(Account *account);
};

struct TarnwickService::SyncState {
    enum class Report { WillGet, DidGet, WillSync, DidSync };

    // Bumped each time the counters are wiped: reports made for a sync that started before
    // the wipe are dropped, so its late did-get cannot eat the count of a newer sync.
    std::atomic<quint64> counterEpoch{0};
    // Main thread: accounts whose IDLE woke while the shared Inbox key was busy; their Inbox
    // syncs once that key is free again.
    QSet<QString> pendingInboxWakeUps;

    // Runs `work` on the main queue unless the coordinator is gone by then.
    static void onMain(const std::weak_ptr<TarnwickService *> &life,
                       std::function<void(TarnwickService &)> work);
    // Queues one counter change (and its delegate report) to the main queue; with an epoch,
    // the change is dropped once the counters have been wiped since.
    static void queueReport(TarnwickService &self, Report report, int category,
                            const QString &folder, const QString &account,
                            std::optional<quint64> epoch = std::nullopt);
    // Main thread, after a counter fell: runs IDLE wake-ups that waited for the Inbox.
    static void runPendingWakeUps(TarnwickService &self);
    // The body of every IDLE wake-up of `address`.
    static void wakeUp(TarnwickService &self, const QString &address, const Status &error);

    // Starts the folder sync of the category's folder in every account that has one.
    static void syncCategoryInAllAccounts(TarnwickService &self, int category, int batchSize,
                                          bool fetchNew, bool recent, bool all, bool old);

    // The fetch step of a started folder sync, on the serial queue.
    struct FolderSync;
    static void fetchStep(TarnwickService &self, const std::shared_ptr<FolderSync> &sync);
    static void reconcile(TarnwickService &self, const std::shared_ptr<FolderSync> &sync,
                          std::optional<QList<Message *>> newMessages, bool secondPass);
};

} // namespace tarnwick
