#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class Account;
class ConnectionState;
class EngineServices;
class Message;
class RefreshCounters;

// The sync of one folder of one account: new mail since the highest stored UID, then the
// reconciliation of older messages. The fetch runs on the coordinator's serial queue, the
// record work on the queued context's queue; every step is counted in the refresh counters.
// Started on the main thread.
class FolderSync final {
public:
    // Called with the new records' ids (of the queued context; none when nothing was fetched)
    // and whether this is the second reconciliation pass.
    using AfterNewMessages =
        std::function<void(std::optional<QList<platform::ObjectID>> newMessages, bool secondPass)>;

    FolderSync(EngineServices &services, RefreshCounters &counters,
               const ConnectionState &connection);

    // False when the sync was refused (already running, folder unknown, offline).
    bool syncFolderAtPath(const QString &folderPath, int category, Account *account, int batchSize,
                          bool fetchNewMessages, bool deleteRecentOldMessages,
                          bool deleteOldMessages, bool fetchOldMessages,
                          AfterNewMessages customCompletionAfterNew = {});
    // In every account.
    void syncFolderAtPath(const QString &folderPath, bool syncOldMessages);
    void syncFolderAtPath(const QString &folderPath, Account *account, bool syncOldMessages);
    bool shouldSyncFolder(const QString &folderPath, int category, Account *account) const;
    bool folderExistsOnServer(const QString &folderPath, Account *account) const;

private:
    struct Run;
    // On the serial queue.
    void fetchStep(const std::shared_ptr<Run> &run);
    // The rest of the fetch step once the session has come, on the serial queue.
    void fetchWithSession(const std::shared_ptr<Run> &run);
    void reconcile(const std::shared_ptr<Run> &run,
                   std::optional<QList<platform::ObjectID>> newMessages, bool secondPass);

    EngineServices &m_services;
    RefreshCounters &m_counters;
    const ConnectionState &m_connection;
};

} // namespace tarnwick
