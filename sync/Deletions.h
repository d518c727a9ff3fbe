#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>

#include <functional>

namespace tarnwick {

class EngineServices;
class Folder;
class Message;
class ReviewList;

// Bulk changes that bypass the move bookkeeping (no counters, retries or undo): deleting a
// list or a folder after emptying it into another, emptying Deleted, marking as read. All run
// on the main thread with records of the main context; completions come later, never inside
// the call that asked.
class Deletions final {
public:
    using ErrorCompletion = std::function<void(Status error)>;

    explicit Deletions(EngineServices &services);

    void deleteList(ReviewList *list, ErrorCompletion completion);
    // An empty `movingMessagesTo` empties the folder into the account's Complete folder.
    void deleteFolder(Folder *folder, const QString &movingMessagesTo, ErrorCompletion completion);
    void permanentlyDeleteAllMessagesInTrash(ErrorCompletion completion);
    void markMessagesAsSeen(const QList<Message *> &messages);

private:
    EngineServices &m_services;
};

} // namespace tarnwick
