/*
 * Compares the UIDVALIDITY a server reported with the one on the folder record, stores a differing
 * one and drops the messages cached under the old one. The path form looks up the record in the
 * context and leaves the rest to the record form.
 */
#include "mail/FolderValidity.h"

#include "store/Account.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/Message.h"
#include "store/RecordHandOver.h"

namespace tarnwick {

bool FolderValidity::adopt(const QString &localPath, Account *account, quint32 uidValidity,
                           const Context &context)
{
    if (uidValidity == 0 || !context)
        return false;
    Account *local = RecordHandOver::makeSafe(account, context);
    return adopt(FolderRecords::folderForPath(localPath, local, true, 0, false, context),
                 uidValidity, context);
}

bool FolderValidity::adopt(Folder *folder, quint32 uidValidity, const Context &context)
{
    if (uidValidity == 0 || !context || !folder)
        return false;
    const quint32 stored = folder->uidValidity();
    if (stored == uidValidity)
        return false;
    folder->setUidValidity(uidValidity);
    // A stored 0 means no value was known yet: going from 0 to 7 keeps the messages, going from 7
    // to 9 deletes them.
    if (stored == 0)
        return false;
    // A record being moved in is filed here already but belongs to the move, which settles it.
    for (Message *message : folder->messages()) {
        if (message->moved() != QStringLiteral("YES"))
            context->deleteObject(message);
    }
    context->processPendingChanges();
    return true;
}

} // namespace tarnwick
