#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class Account;
class Folder;
class Message;

// The store's UID questions and the local half of UID reconciliation. Messages being moved
// (`moved` "YES") are left out of every question, except that their UIDs still count as
// stored when the reconciliation lists what the folder lacks. UIDs are unsigned 32-bit; "no
// UID" is -1. Each operation says on which queue it runs.
class UidQueries final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;
    using NeededUids = std::function<void(QList<quint32> neededUids, Status error)>;
    // Deletes the records (of the context) and saves the context; queued on its queue.
    using DeleteLocalCopies = std::function<void(const QList<platform::ObjectID> &records)>;

    // Waits for the queued context: never call it on that context's queue or from a queue
    // the queued context may wait for. `folderPath` may be generic or local.
    static qint64 highestUid(const QString &folderPath, Account *account, const Context &queued);
    // The same, on the context's own queue.
    static qint64 highestStoredUid(const QString &folderPath, Account *account,
                                   const Context &context);

    // The folder's records with that UID that are not being moved, highest UID first. On
    // the context's queue.
    static QList<Message *> messagesWithUid(quint32 uid, Folder *folder, const Context &context);
    // For each of the UIDs the folder holds, the first record messagesWithUid would give; one
    // question for them all. On the context's queue.
    static QHash<quint32, Message *> firstMessagesWithUids(const QList<quint32> &uids,
                                                           Folder *folder, const Context &context);

    // On the headers context's queue: deletes (through `deleteLocalCopies`, after this block)
    // every record inside the server's window that the server no longer lists, then answers,
    // later on the same queue, the server's UIDs the folder does not hold, highest first.
    // The window ends at the highest UID listed or at `highestStoredBeforeListing` (the
    // highest UID stored before the list was asked for, -1 for none), whichever is higher:
    // a record stored while the list was on its way (new mail, a move settled with its copy's
    // UID) has a higher UID than both and is not the list's to judge. Server UIDs only grow,
    // so a record at or below that UID and missing from the list is gone from the server.
    static void neededMessages(const QList<quint32> &serverUids, const QString &folderPath,
                               Account *account, qint64 highestStoredBeforeListing,
                               const Context &headersContext,
                               const DeleteLocalCopies &deleteLocalCopies, NeededUids completion);

    UidQueries() = delete;
};

} // namespace tarnwick
