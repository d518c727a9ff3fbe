// Undo of moves through the coordinator's undo stack, and the single redo slot behind the
// shell's redo item.
#include "platform/UndoManager.h"
#include "sync/RedoMenuItem.h"
#include "sync/TarnwickServiceMovesPrivate.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

using moves::Group;
using moves::Kind;
using moves::Request;

// Hands the coordinator one Undo request for these messages. The completion is moved into the
// request, so it must not be used here afterwards.
void TarnwickService::moveMessagesForUndo(const QList<Message *> &messages,
                                          const QString &folderPath, ErrorCompletion completion)
{
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::Undo;
    request->target.folderPath = folderPath;
    request->messages = messages;
    request->completion = std::move(completion);
    // Numbers the undo step. setupRedo compares this number to tell a further move of the same
    // step from the first move of a newer one.
    request->undoAction = ++moveState().lastUndoAction;
    MoveState::submit(*this, std::move(request));
}

// Fills the redo slot from one undone group and switches the menu item on. With several source
// folders, the title and the stored path name the group handled last.
void TarnwickService::MoveState::setupRedo(TarnwickService &self, const Group &group)
{
    MoveState &state = self.moveState();
    // One undo step may make several undo moves (one per source folder): the redo repeats
    // them all, so the slot collects every move of the latest step.
    if (state.redoAction != group.request->undoAction) {
        // A different number means another undo step, so the moves kept from the former one must
        // not be redone with it.
        state.redoMoves.clear();
        state.redoAction = group.request->undoAction;
    }
    const QString sourcePath = group.sourcePath;
    // The group's address serves as its identity: a group reported twice keeps its single entry,
    // and its messages are not redone twice.
    auto same = std::find_if(state.redoMoves.begin(), state.redoMoves.end(),
                             [&](const RedoMove &move) { return move.group == &group; });
    if (same == state.redoMoves.end())
        state.redoMoves.append(RedoMove{group.messages, sourcePath, &group});
    // Rebuilt from the whole slot, so groups of three and two messages leave five here.
    // redoLastMove falls back on this list when the slot is empty.
    self.m_messagesLastMovedInUndo.clear();
    for (const RedoMove &move : std::as_const(state.redoMoves))
        self.m_messagesLastMovedInUndo.append(move.messages);
    self.m_messagesLastMovedInUndoFromFolderPath = sourcePath;
    if (self.m_redoMoveMenuItem) {
        self.m_redoMoveMenuItem->setTitle(
            QStringLiteral("Redo Move to %1").arg(withoutRoot(group.sourceFolder)));
        self.m_redoMoveMenuItem->setEnabled(true);
    }
    self.m_redoAvailable = true;
}

// Submits one ordinary folder move for each usable entry of the slot, back to the folder the undo
// names as its source, then switches the redo item off.
void TarnwickService::redoLastMove()
{
    MoveState &state = moveState();
    if (!state.redoMoves.isEmpty()) {
        // One redo is one user action: its moves share one undo step.
        const auto undo = std::make_shared<moves::UndoRecord>();
        for (const MoveState::RedoMove &move : std::as_const(state.redoMoves)) {
            // An entry without messages or without a path has nothing to move; the others still
            // go.
            if (move.messages.isEmpty() || move.folderPath.isEmpty())
                continue;
            auto request = std::make_shared<Request>();
            request->target.kind = Kind::FolderPath;
            request->target.folderPath = move.folderPath;
            request->messages = move.messages;
            request->undo = undo;
            MoveState::submit(*this, std::move(request));
        }
    } else if (!m_messagesLastMovedInUndo.isEmpty() &&
               !m_messagesLastMovedInUndoFromFolderPath.isEmpty()) {
        moveMessages(m_messagesLastMovedInUndo, m_messagesLastMovedInUndoFromFolderPath);
    }
    if (m_redoMoveMenuItem) {
        m_redoMoveMenuItem->setTitle(QStringLiteral("Redo"));
        m_redoMoveMenuItem->setEnabled(false);
    }
    m_redoAvailable = false;
}

// Creates the manager on first use. After setUndoManager with null, the next call makes a new one.
platform::UndoManager &TarnwickService::undoManager()
{
    if (!m_undoManager)
        m_undoManager = std::make_shared<platform::UndoManager>();
    return *m_undoManager;
}

void TarnwickService::setUndoManager(std::shared_ptr<platform::UndoManager> undoManager)
{
    m_undoManager = std::move(undoManager);
}

bool TarnwickService::redoAvailable() const
{
    return m_redoAvailable;
}

void TarnwickService::setRedoAvailable(bool available)
{
    m_redoAvailable = available;
}

// Null is allowed: setupRedo and redoLastMove test the item before they touch it.
void TarnwickService::setRedoMoveMenuItem(RedoMenuItem *item)
{
    m_redoMoveMenuItem = item;
}

} // namespace tarnwick
