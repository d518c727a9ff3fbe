#pragma once

#include "platform/Error.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick::platform {
class UndoManager;
} // namespace tarnwick::platform

namespace tarnwick {

class EngineServices;
class Message;
class MoveCoordinator;
class RedoMenuItem;

namespace moves {
struct Group;
} // namespace moves

// Undo of moves through the coordinator's undo stack (one step per user action, putting each
// message back into the folder it came from), and the single redo slot behind the shell's
// redo item, which repeats every undo move of the latest step. Main thread.
class MoveUndo final {
public:
    using ErrorCompletion = std::function<void(Status error)>;

    MoveUndo(EngineServices &services, MoveCoordinator &moves);
    ~MoveUndo();
    MoveUndo(const MoveUndo &) = delete;
    MoveUndo &operator=(const MoveUndo &) = delete;

    void moveMessagesForUndo(const QList<Message *> &messages, const QString &folderPath,
                             ErrorCompletion completion);
    void redoLastMove();

    // After a successful group: records what it moved in its request's undo step, registering
    // the step on the first group that moved anything.
    void recordUndo(const moves::Group &group);
    // Fills the redo slot after a result of an undo move.
    void setupRedo(const moves::Group &group);

    platform::UndoManager &undoManager();
    void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager);
    bool redoAvailable() const { return m_redoAvailable; }
    void setRedoAvailable(bool available) { m_redoAvailable = available; }
    // Not owned; null until the shell sets it.
    void setRedoMoveMenuItem(RedoMenuItem *item) { m_redoMoveMenuItem = item; }

private:
    struct RedoMove {
        QList<Message *> messages;
        // The folder the undo move took its messages out of (local form).
        QString folderPath;
        const void *group = nullptr; // the undo move's group, by identity
    };

    EngineServices &m_services;
    MoveCoordinator &m_moves;
    std::shared_ptr<platform::UndoManager> m_undoManager;
    RedoMenuItem *m_redoMoveMenuItem = nullptr;
    bool m_redoAvailable = false;
    // The redo slot: every undo move of the latest undo step.
    QList<RedoMove> m_redoMoves;
    quint64 m_redoAction = 0;
    quint64 m_lastUndoAction = 0;
    QList<Message *> m_messagesLastMovedInUndo;
    QString m_messagesLastMovedInUndoFromFolderPath;
};

} // namespace tarnwick
