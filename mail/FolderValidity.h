#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QString>

#include <memory>

namespace tarnwick {

class Account;
class Folder;

// UIDs name messages only within one UIDVALIDITY of a folder (RFC 3501 2.3.1.1): a folder
// deleted and made again under the same name starts over with other UIDs. This keeps the
// value per folder record and drops the folder's cached messages when the server reports
// another one. Runs on the queue of the context it is given; never saves.
class FolderValidity final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    // Records `uidValidity` (0, which no server sends, changes nothing) for the folder and
    // answers true when a different value was stored before, after deleting every cached
    // message of the folder except those whose move is still running.
    static bool adopt(const QString &localPath, Account *account, quint32 uidValidity,
                      const Context &context);
    // The same for a folder record of the context found beforehand.
    static bool adopt(Folder *folder, quint32 uidValidity, const Context &context);

    FolderValidity() = delete;
};

} // namespace tarnwick
