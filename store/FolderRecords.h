#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace tarnwick {

class Account;
class Folder;

// Finding, creating and categorising the folder records of an account. A folder is keyed by
// its local path within its account and compared with "=". Every call runs on the queue of
// the context it is given; the account may belong to another context (it is handed over by
// identity and must be saved). Nothing here saves.
class FolderRecords final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    // The folder with the path (generic or local form) in the account, as the context sees it
    // (unsaved folders included), re-categorised with default 0; null when there is none, or
    // no account, context or path.
    static Folder *folderForPath(const QString &path, Account *account, const Context &context);
    // The existing folder (re-categorised with default 0, not with `category`), else with
    // `create` a new one, else null.
    static Folder *folderForPath(const QString &path, Account *account, bool create, int category,
                                 bool confirmedExistsOnServer, const Context &context);
    // A new folder with the path in local form, linked to the account and categorised with
    // `category` as default. Null without account, context or path.
    static Folder *createFolderForPath(const QString &path, Account *account, int category,
                                       bool confirmedExistsOnServer, const Context &context);
    // Sets the category from the account's folder paths (exact, case-sensitive; else
    // `defaultCategory`), brings the list of a list's Incomplete folder to life and gives a
    // reminder-day folder its day. Answers the folder.
    static Folder *categorizeFolder(Folder *folder, Account *account, int defaultCategory,
                                    const Context &context);
    // Deletes the folder with the path when there is one; answers whether it did.
    static bool deleteFolderForPath(const QString &path, Account *account, const Context &context);
    // The account's reminder-day folders after (upcoming) or before today's midnight, without
    // the past-due folder; in fetch order.
    static QList<Folder *> allReminderFolders(const QString &accountAddress, bool upcoming,
                                              const Context &context);

    FolderRecords() = delete;
};

} // namespace tarnwick
