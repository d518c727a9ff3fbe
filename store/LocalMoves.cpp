/*
 * Mirrors a server move in the store before the server answers: willMoveMessages() files and marks
 * the records, then didMoveMessages() gives them their new UIDs or cancelMoveMessages() files them
 * back. All three work on the service's context for moves, gather the touched records and end with
 * one save-and-refresh. Running, shared under a mutex, holds the IDs of moves in progress, and
 * clearTemporarySettings() consults it on the queued context to spare their marks. That clean-up
 * queues three steps: move marks, sequence numbers, then threads without a primary message.
 */
#include "store/LocalMoves.h"

#include "platform/Dispatch.h"
#include "platform/objectstore/Predicate.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/FolderRecords.h"
#include "store/Message.h"
#include "store/RecordHandOver.h"
#include "store/Thread.h"
#include "store/ThreadingService.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace tarnwick {

using platform::FetchRequest;
using platform::ManagedObject;
using platform::ObjectID;
using platform::Predicate;

// Shared by LocalMoves, its holds and the queued clean-up blocks, so it outlives whichever goes
// first. The mutex guards every field, since the blocks read them on the queued context's queue
// while moves write on the main thread.
struct LocalMoves::Running {
    mutable std::mutex mutex;
    QSet<ObjectID> moving;
    // Records of moves asked for and not yet filed, with the number of holds on each.
    QHash<ObjectID, int> held;
    CompleteMessages completeMessages;

    // Either entry is enough: a hold covers the time before willMoveMessages() files the record,
    // `moving` the time from there to the answer.
    bool contains(ObjectID id) const
    {
        std::lock_guard lock(mutex);
        return moving.contains(id) || held.contains(id);
    }
};

struct LocalMoves::MarkHold {
    std::shared_ptr<Running> running;
    QList<ObjectID> ids;

    // Two holds on one record count 2: dropping the first leaves 1 and the record still moving,
    // dropping the second erases the entry. A record listed twice in one hold is counted twice and
    // released twice, so the count still comes out even.
    ~MarkHold()
    {
        std::lock_guard lock(running->mutex);
        for (ObjectID id : ids) {
            auto entry = running->held.find(id);
            if (entry != running->held.end() && --*entry <= 0)
                running->held.erase(entry);
        }
    }
};

namespace {

QString nowText()
{
    return QDateTime::currentDateTime().toString();
}

// The store keeps both folders' sides in step.
void refile(Message *message, Folder *target)
{
    message->setFolder(target);
}

// Skips null and repeated records, so callers can pass a missing folder or thread unchecked, and a
// thread shared by several messages is refreshed once.
void remember(QList<ManagedObject *> &records, ManagedObject *record)
{
    if (record && !records.contains(record))
        records.append(record);
}

// Threads an interrupted run left without a primary message get their newest one, a slice at a
// time: after a crash over a large store the repair can take seconds, and the account lookups
// of the launch wait on this queue.
void repairThreadSlice(std::weak_ptr<platform::ManagedObjectContext> weak,
                       std::shared_ptr<const QList<ObjectID>> ids, qsizetype from,
                       const std::function<void()> &save)
{
    constexpr qsizetype kSlice = 200;
    const auto context = weak.lock();
    if (!context)
        return;
    // 450 threads are done as 0 to 199, 200 to 399 and 400 to 449; an empty list makes one pass
    // that only saves.
    const qsizetype end = std::min(ids->size(), from + kSlice);
    for (qsizetype i = from; i < end; ++i) {
        auto *thread = dynamic_cast<Thread *>(context->existingObject(ids->at(i)));
        // Work that ran between two slices may have repaired or removed it already.
        if (!thread || thread->isDeleted() || thread->primaryMessage())
            continue;
        if (Message *newest = thread->lastMessage())
            thread->setPrimaryMessage(newest);
        else
            context->deleteObject(thread);
    }
    save();
    if (end < ids->size())
        context->perform([weak = std::move(weak), ids = std::move(ids), end, save] {
            repairThreadSlice(weak, ids, end, save);
        });
}

} // namespace

LocalMoves::LocalMoves(DataStoreService &service)
    : m_service(service)
    , m_running(std::make_shared<Running>())
{
}

LocalMoves::~LocalMoves() = default;

bool LocalMoves::isMoving(ObjectID message) const
{
    return m_running->contains(message);
}

std::shared_ptr<void> LocalMoves::holdMarks(const QList<ObjectID> &messages)
{
    auto hold = std::make_shared<MarkHold>();
    hold->running = m_running;
    hold->ids = messages;
    std::lock_guard lock(m_running->mutex);
    for (ObjectID id : messages)
        ++m_running->held[id];
    return hold;
}

// Must be set before the second clean-up step runs: without a handler that step only logs a
// warning, and the messages keep their sequence number 2.
void LocalMoves::setCompleteMessagesHandler(CompleteMessages handler)
{
    std::lock_guard lock(m_running->mutex);
    m_running->completeMessages = std::move(handler);
}

void LocalMoves::willMoveMessages(const QList<Message *> &messages, const QString &folderPath)
{
    const auto main = m_service.moveMessagesContext();
    if (!main)
        return;
    QList<ManagedObject *> refreshed;
    for (Message *given : messages) {
        Message *message = RecordHandOver::makeSafe(given, main);
        if (!message || !main->existingObject(message->objectID()))
            continue;
        // Read before refile(): afterwards message->folder() answers the target, and the folder
        // the message left would be missing from the refresh. Its account also decides where the
        // target path is looked up.
        Folder *current = message->folder();
        Account *account = current ? current->account() : nullptr;
        Folder *target = FolderRecords::folderForPath(folderPath, account, true, 0, false, main);
        if (!target)
            continue;
        Thread *thread = message->thread();
        remember(refreshed, message);
        remember(refreshed, current);
        remember(refreshed, target);
        remember(refreshed, thread);
        refile(message, target);
        message->setSequenceNumber(0);
        if (thread)
            thread->setHideFromList(nowText());
        message->setMoved(QStringLiteral("YES"));
        std::lock_guard lock(m_running->mutex);
        // Registered before the save below publishes the mark, so a clean-up that meets the saved
        // "YES" already finds the record moving.
        m_running->moving.insert(message->objectID());
    }
    m_service.saveChangesToMainMocAndRefreshObjects(refreshed);
}

void LocalMoves::didMoveMessages(const QList<Message *> &messages,
                                 const QHash<quint32, quint32> &newUids)
{
    const auto main = m_service.moveMessagesContext();
    if (!main)
        return;
    QList<ManagedObject *> refreshed;
    QMultiHash<quint32, Message *> byOldUid;
    for (Message *given : messages) {
        Message *message = RecordHandOver::makeSafe(given, main);
        if (!message || !main->existingObject(message->objectID()))
            continue;
        message->setMoved(QString(""));
        Thread *thread = message->thread();
        if (thread)
            thread->setHideFromList(nowText());
        Folder *folder = message->folder();
        if (folder)
            folder->setConfirmedExistsOnServer(true);
        remember(refreshed, message);
        remember(refreshed, folder);
        remember(refreshed, thread);
        // Keyed by the UID held before any is rewritten. With newUids 5 to 7 and 7 to 9, the
        // message at 5 becomes 7 and is not picked up again for 9. The multi-hash keeps messages
        // that share an old UID.
        byOldUid.insert(message->uid(), message);
        std::lock_guard lock(m_running->mutex);
        m_running->moving.remove(message->objectID());
    }
    for (auto entry = newUids.cbegin(); entry != newUids.cend(); ++entry) {
        for (Message *message : byOldUid.values(entry.key())) {
            message->setUid(entry.value());
            message->setSequenceNumber(0);
        }
    }
    main->processPendingChanges();
    m_service.saveChangesToMainMocAndRefreshObjects(refreshed);
}

// The source path is looked up in the account of the folder the message lies in now. When no
// source folder is found the message stays where it is, but its mark and sequence number are still
// cleared.
void LocalMoves::cancelMoveMessages(const QList<Message *> &messages, const QString &fromFolderPath)
{
    const auto main = m_service.moveMessagesContext();
    if (!main)
        return;
    QList<ManagedObject *> refreshed;
    for (Message *given : messages) {
        Message *message = RecordHandOver::makeSafe(given, main);
        if (!message || !main->existingObject(message->objectID()))
            continue;
        {
            std::lock_guard lock(m_running->mutex);
            m_running->moving.remove(message->objectID());
        }
        Folder *current = message->folder();
        Account *account = current ? current->account() : nullptr;
        Folder *source =
            FolderRecords::folderForPath(fromFolderPath, account, true, 0, false, main);
        Thread *thread = message->thread();
        remember(refreshed, message);
        remember(refreshed, current);
        remember(refreshed, source);
        remember(refreshed, thread);
        message->setSequenceNumber(0);
        if (thread)
            thread->setHideFromList(nowText());
        message->setMoved(QString(""));
        if (source && current != source)
            refile(message, source);
        if (thread)
            thread->setPreviewString(ThreadingService::changeMarker());
    }
    m_service.saveChangesToMainMocAndRefreshObjects(refreshed);
}

void LocalMoves::clearTemporarySettings()
{
    const auto queued = m_service.queuedManagedObjectContext();
    if (!queued)
        return;
    DataStoreService *service = &m_service;
    const QPointer<QObject> guard(service);
    // The blocks may run after this LocalMoves is gone, so they share Running and must not touch
    // `this`.
    const std::shared_ptr<Running> running = m_running;
    // The blocks run on the context's own queue, which its destruction waits for: they hold it
    // by address, never as its last owner.
    platform::ManagedObjectContext *context = queued.get();
    // The service is asked on the main thread, where it lives and may go.
    auto save = [guard, service, context] {
        // A context already on its way out cannot be locked, and the save is then skipped.
        if (auto owned = context->weak_from_this().lock())
            platform::DispatchQueue::main().async(
                guard, [service, owned = std::move(owned)] { service->saveChangesToMoc(owned); });
    };

    // Moves left unfinished by an earlier run; a move still running here keeps its mark.
    context->perform([context, running, save] {
        auto fetched = context->fetch(FetchRequest(
            Message::entityName(),
            Predicate::compare(QStringLiteral("moved"), Predicate::Op::Like, QStringLiteral("YES")),
            {{QStringLiteral("moved"), false}}));
        if (fetched) {
            for (ManagedObject *record : fetched.value()) {
                if (auto *message = dynamic_cast<Message *>(record);
                    message && !running->contains(message->objectID()))
                    message->setMoved(QString(""));
            }
        }
        save();
    });

    context->perform([context, running, save] {
        auto fetched = context->fetch(FetchRequest(
            Message::entityName(),
            Predicate::compare(QStringLiteral("sequenceNumber"), Predicate::Op::NotEqual, 0),
            {{QStringLiteral("sequenceNumber"), false}}));
        QList<Message *> toComplete;
        if (fetched) {
            for (ManagedObject *record : fetched.value()) {
                auto *message = dynamic_cast<Message *>(record);
                if (!message || running->contains(message->objectID()))
                    continue;
                // A message with sequence number 2 goes to the handler and keeps its number here;
                // any other value, say 5, is reset to 0.
                if (message->sequenceNumber() == 2)
                    toComplete.append(message);
                else
                    message->setSequenceNumber(0);
            }
        }
        if (!toComplete.isEmpty()) {
            CompleteMessages complete;
            {
                // Copied out so that the handler runs unlocked: isMoving() and holdMarks() take
                // this same mutex, and a handler calling them under the lock would deadlock.
                std::lock_guard lock(running->mutex);
                complete = running->completeMessages;
            }
            if (complete)
                complete(toComplete);
            else
                qWarning() << "store:" << toComplete.size()
                           << "messages wait to be completed, but nobody moves them";
        }
        save();
    });

    context->perform([context, save] {
        auto fetched = context->fetch(
            FetchRequest(Thread::entityName(), Predicate::isNil(QStringLiteral("primaryMessage")),
                         {{QStringLiteral("threadId"), false}}));
        if (!fetched)
            return;
        // The slices share one list of IDs instead of copying it, and get the context as a weak
        // pointer so that a waiting slice does not keep it alive.
        auto ids = std::make_shared<QList<ObjectID>>();
        ids->reserve(fetched.value().size());
        for (const ManagedObject *record : fetched.value())
            ids->append(record->objectID());
        repairThreadSlice(context->weak_from_this(), std::move(ids), 0, save);
    });
}

} // namespace tarnwick
