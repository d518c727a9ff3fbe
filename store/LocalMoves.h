#pragma once

#include "platform/objectstore/ObjectID.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class DataStoreService;
class Message;

// The optimistic half of a server move: files the records into the target folder at once
// (marked `moved` "YES", so the UID questions leave them out), confirms them with the copies'
// UIDs, or puts them back; and the clean-up that clears marks left behind. The move
// operations run on the main thread (the main context's queue) and make the queued context
// see their result through the service's save-and-refresh; the clean-up only queues work.
// Records whose move is still running here keep their marks through a clean-up; at launch
// nothing runs, so every mark is cleared.
class LocalMoves final {
public:
    // Called on the queued context's queue with the records marked to be completed at launch;
    // the coordinator moves them to the Complete folder.
    using CompleteMessages = std::function<void(const QList<Message *> &messages)>;

    explicit LocalMoves(DataStoreService &service);
    ~LocalMoves();

    void willMoveMessages(const QList<Message *> &messages, const QString &folderPath);
    void didMoveMessages(const QList<Message *> &messages, const QHash<quint32, quint32> &newUids);
    void cancelMoveMessages(const QList<Message *> &messages, const QString &fromFolderPath);

    void setCompleteMessagesHandler(CompleteMessages handler);
    void clearTemporarySettings();

    // Whether a move of the record has started here and not yet answered. Any thread.
    bool isMoving(platform::ObjectID message) const;

    // Counts the records as moving, so that a clean-up keeps their marks, until the last copy
    // of the answer is dropped: a move holds its records from the moment it is asked for,
    // before willMoveMessages() files them. Any thread.
    std::shared_ptr<void> holdMarks(const QList<platform::ObjectID> &messages);

private:
    struct Running;
    struct MarkHold;

    DataStoreService &m_service;
    std::shared_ptr<Running> m_running;
};

} // namespace tarnwick
