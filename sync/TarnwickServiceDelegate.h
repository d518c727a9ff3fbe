#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick::platform {
class ManagedObjectContext;
}

namespace tarnwick {

class Message;

// What the coordinator tells the application shell. Folder arguments are the generic form of
// the folder path, account arguments the account's address. Reports come on the main thread
// unless a comment says otherwise.
class TarnwickServiceDelegate {
public:
    virtual ~TarnwickServiceDelegate() = default;

    virtual void dataStoreUpdated() {}
    // New Inbox mail was saved; sent on the queued context's queue, to which the records belong.
    virtual void newIncompleteMessagesReceived(const QList<Message *> &messages) = 0;
    // A sync or move failed or was refused, or the network went away. Sent from the thread of
    // the failing step.
    virtual void tarnwickServiceError(const Status &error, const QString &title,
                                      const std::optional<QString> &additionalDescription) = 0;
    virtual void willGetNewMessagesInCategory(int category, const QString &folder,
                                              const QString &account) = 0;
    virtual void didGetNewMessagesInCategory(int category, const QString &folder,
                                             const QString &account) = 0;
    // Only delegates that answer true here are sent didCancelNewMessagesInCategory.
    virtual bool implementsDidCancelNewMessages() const { return false; }
    virtual void didCancelNewMessagesInCategory(int, const QString &, const QString &) {}
    virtual void willSyncOldMessagesInCategory(int, const QString &, const QString &) {}
    virtual void didSyncOldMessagesInCategory(int, const QString &, const QString &) {}
    virtual void didCancelOperations() = 0;
    // Messages were moved to Complete and counted in today's completed total (StatsService).
    virtual void messagesCompleted(int count) {}
    virtual std::shared_ptr<platform::ManagedObjectContext> searchManagedObjectContext()
    {
        return {};
    }
};

} // namespace tarnwick
