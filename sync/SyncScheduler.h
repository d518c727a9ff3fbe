#pragma once

#include "platform/Error.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class Deletions;
class EngineServices;
class FolderSync;

// The order in which accounts, categories and their folders are synced: the all-accounts pass
// (folder lists, then the Inbox, then the rest two seconds later), a category's folders in
// every account, and the merge of past reminder days into Past Due. Main thread.
class SyncScheduler final {
public:
    using ErrorCompletion = std::function<void(Status error)>;

    SyncScheduler(EngineServices &services, FolderSync &folders, Deletions &deletions);

    void syncAllAccounts();
    // `completion` runs once, after every account asked has answered; never with no account.
    void getFolders(ErrorCompletion completion);
    void syncCategory(int category, int batchSize, bool syncOldMessages);
    void coalescePastDue();

private:
    // Starts the folder sync of the category's folder in every account that has one; with
    // `only`, in those of the accounts with these addresses.
    void syncCategoryInAllAccounts(int category, int batchSize, bool fetchNew, bool recent,
                                   bool all, bool old,
                                   const std::optional<QSet<QString>> &only = std::nullopt);

    EngineServices &m_services;
    FolderSync &m_folders;
    Deletions &m_deletions;
};

} // namespace tarnwick
