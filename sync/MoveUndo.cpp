/*
 * Turns finished moves into undo steps, and undone moves into a redo that repeats them. A
 * successful group adds its messages to the record its request shares, and the first group with
 * something to record registers one closure, which submits one move per source folder when the
 * user undoes. Those undo moves carry a common action number, by which the redo slot gathers them
 * until a move of another step replaces them. Redo submits ordinary folder moves that share one
 * new record.
 */
#include "sync/MoveUndo.h"

#include "platform/UndoManager.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "sync/EngineServices.h"
#include "sync/MoveCoordinator.h"
#include "sync/MoveRequest.h"
#include "sync/RedoMenuItem.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

using moves::Group;
using moves::Kind;
using moves::Request;

MoveUndo::MoveUndo(EngineServices &services, MoveCoordinator &moves)
    : m_services(services)
    , m_moves(moves)
    , m_undoManager(std::make_shared<platform::UndoManager>())
{
}

MoveUndo::~MoveUndo() = default;

void MoveUndo::moveMessagesForUndo(const QList<Message *> &messages, const QString &folderPath,
                                   ErrorCompletion completion)
{
    // The new action number makes this call an undo step of its own: its first result empties the
    // redo slot of whatever an earlier step left there.
    auto request = std::make_shared<Request>();
    request->target.kind = Kind::Undo;
    request->target.folderPath = folderPath;
    request->messages = messages;
    request->completion = std::move(completion);
    request->undoAction = ++m_lastUndoAction;
    m_moves.submit(std::move(request));
}

void MoveUndo::recordUndo(const Group &group)
{
    DataStoreService *store = m_services.dataStoreService().get();
    const DataStoreService::Context main = store ? store->moveMessagesContext() : nullptr;
    if (!main)
        return;
    moves::UndoRecord &record = *group.request->undo;
    for (Message *message : group.messages) {
        // Groups of one request share the record and a group may be retried, so a message already
        // taken is skipped; a second entry would move it twice on undo. A record that no longer
        // exists in the main context has nothing to put back.
        const platform::ObjectID id = message->objectID();
        if (record.taken.contains(id) || !main->existingObject(id))
            continue;
        // Settled in the target by this group's moves; a failed folder's messages are back
        // where they were and join the record when their retry succeeds.
        if (!message->moved().isEmpty() || message->folderPath() != group.localTarget)
            continue;
        // An empty origin means the group noted no source for this message, and an origin equal to
        // the target means it never changed folder. Neither gives undo anything to do.
        const QString origin = group.origins.value(id);
        if (origin.isEmpty() || origin == group.localTarget)
            continue;
        record.bySource[origin].append(message);
        record.taken.insert(id);
    }
    // Later groups of the same request only add to the record. The closure registered by the first
    // one holds that record by shared pointer and reads it when undo runs, so their messages are
    // included without a second step.
    if (record.registered || record.bySource.isEmpty())
        return;
    record.registered = true;
    const EngineServices::Life life = m_services.life();
    const std::shared_ptr<moves::UndoRecord> undo = group.request->undo;
    undoManager().registerUndo([this, life, undo] {
        const auto alive = life.lock();
        if (!alive)
            return;
        // One number is drawn for the whole step, before the loop. With messages taken from A and
        // B into C, undo submits C to A and C to B under the same number, and setupRedo keeps
        // both.
        const quint64 action = ++m_lastUndoAction;
        for (auto source = undo->bySource.cbegin(); source != undo->bySource.cend(); ++source) {
            auto request = std::make_shared<Request>();
            request->target.kind = Kind::Undo;
            request->target.folderPath = source.key();
            request->messages = source.value();
            request->undoAction = action;
            m_moves.submit(std::move(request));
        }
    });
    undoManager().setActionName(QStringLiteral("Move to %1").arg(group.actionTitle));
}

void MoveUndo::setupRedo(const Group &group)
{
    // One undo step may make several undo moves (one per source folder): the redo repeats
    // them all, so the slot collects every move of the latest step.
    if (m_redoAction != group.request->undoAction) {
        m_redoMoves.clear();
        m_redoAction = group.request->undoAction;
    }
    const QString sourcePath = group.sourcePath;
    auto same = std::find_if(m_redoMoves.begin(), m_redoMoves.end(),
                             [&](const RedoMove &move) { return move.group == &group; });
    // A group that reports again keeps its one entry, so redo does not submit its messages twice.
    // The group pointer is compared, not followed.
    if (same == m_redoMoves.end())
        m_redoMoves.append(RedoMove{group.messages, sourcePath, &group});
    m_messagesLastMovedInUndo.clear();
    for (const RedoMove &move : std::as_const(m_redoMoves))
        m_messagesLastMovedInUndo.append(move.messages);
    m_messagesLastMovedInUndoFromFolderPath = sourcePath;
    if (m_redoMoveMenuItem) {
        // The title is built from the generic folder path, while the move itself uses the local
        // one.
        m_redoMoveMenuItem->setTitle(
            QStringLiteral("Redo Move to %1").arg(moves::withoutRoot(group.sourceFolder)));
        m_redoMoveMenuItem->setEnabled(true);
    }
    m_redoAvailable = true;
}

void MoveUndo::redoLastMove()
{
    if (!m_redoMoves.isEmpty()) {
        // One redo is one user action: its moves share one undo step.
        const auto undo = std::make_shared<moves::UndoRecord>();
        for (const RedoMove &move : std::as_const(m_redoMoves)) {
            if (move.messages.isEmpty() || move.folderPath.isEmpty())
                continue;
            auto request = std::make_shared<Request>();
            request->target.kind = Kind::FolderPath;
            request->target.folderPath = move.folderPath;
            request->messages = move.messages;
            // Replaces the record each request creates for itself. With separate records, redoing
            // a move out of two folders would register two undo steps.
            request->undo = undo;
            m_moves.submit(std::move(request));
        }
    } else if (!m_messagesLastMovedInUndo.isEmpty() &&
               !m_messagesLastMovedInUndoFromFolderPath.isEmpty()) {
        m_moves.moveMessages(m_messagesLastMovedInUndo, m_messagesLastMovedInUndoFromFolderPath,
                             {});
    }
    if (m_redoMoveMenuItem) {
        m_redoMoveMenuItem->setTitle(QStringLiteral("Redo"));
        m_redoMoveMenuItem->setEnabled(false);
    }
    m_redoAvailable = false;
}

platform::UndoManager &MoveUndo::undoManager()
{
    // setUndoManager accepts null, so the reference returned here needs a manager made on demand.
    if (!m_undoManager)
        m_undoManager = std::make_shared<platform::UndoManager>();
    return *m_undoManager;
}

void MoveUndo::setUndoManager(std::shared_ptr<platform::UndoManager> undoManager)
{
    m_undoManager = std::move(undoManager);
}

} // namespace tarnwick
