#pragma once

#include "platform/Dispatch.h"
#include "platform/Error.h"
#include "platform/objectstore/ContextChanges.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObservationToken.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick::platform {

class ContextPrivate;
class PersistentStoreCoordinator;

enum class ConcurrencyType { PrivateQueue, MainQueue };

// A scratch pad of records. A root context sits on the coordinator and its save() writes the
// file in one transaction; a child's save() pushes its changes into its parent without
// running on, or waiting for, the parent's queue. Every operation except perform(),
// performAndWait(), queue() and parent() must run on the context's own queue (a private
// serial queue or the Qt main thread). Failures come back as values; a failed save keeps
// the changes.
class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    // A private queue gives way to the main thread and other interactive work unless asked
    // for a higher priority: for a context whose answers someone is waiting for.
    static std::shared_ptr<ManagedObjectContext>
    create(ConcurrencyType type, std::shared_ptr<PersistentStoreCoordinator> coordinator,
           const QString &label = {}, QueuePriority priority = QueuePriority::Background);
    static std::shared_ptr<ManagedObjectContext>
    createChild(ConcurrencyType type, std::shared_ptr<ManagedObjectContext> parent,
                const QString &label = {}, QueuePriority priority = QueuePriority::Background);
    ~ManagedObjectContext();

    const DispatchQueue &queue() const;
    std::shared_ptr<ManagedObjectContext> parent() const;
    const std::shared_ptr<PersistentStoreCoordinator> &coordinator() const;
    QString label() const;

    // Runs work on the context's queue: later, or now and waiting (inline when already on
    // that queue). Never performAndWait() on a context whose queue may be waiting for yours.
    void perform(Task work);
    void performAndWait(Task work);

    // A new record with a permanent id; null for an unknown entity.
    ManagedObject *insertObject(const QString &entityName);
    // This context's record for the id, without checking that the row exists.
    ManagedObject *objectWithID(ObjectID id);
    // This context's record for the id, or null when the row is not in this context's view
    // (never saved, deleted here or in an ancestor, or gone from the file).
    ManagedObject *existingObject(ObjectID id);
    // Deletes the record and applies the delete rules of its relationships at once.
    void deleteObject(ManagedObject *record);

    // Fetches see the unsaved inserts, updates and deletes of this context and its ancestors.
    Result<QList<ManagedObject *>> fetch(const FetchRequest &request);
    Result<QList<ObjectID>> fetchIDs(const FetchRequest &request);
    Result<qint64> count(const FetchRequest &request);
    // Reads from the file, in one query or two, what `key` of each record leads to (the
    // related rows of a to-one, the members of a to-many), which the records would otherwise
    // read one at a time as they are asked. Answers are unchanged; records of one entity.
    void prefetchRelated(const QList<ManagedObject *> &records, const QString &key);

    bool hasChanges() const;
    // Roughly what the unsaved changes hold in memory, in bytes, those a save is writing to
    // the file included; any thread. A value that replaces an unsaved one adds to it, so it
    // rather overstates.
    qsizetype pendingBytes() const;
    QList<ManagedObject *> insertedObjects() const;
    QList<ManagedObject *> updatedObjects() const;
    QList<ManagedObject *> deletedObjects() const;

    Status save();
    // Posts the change report of the changes made so far now, instead of at the end of the
    // current queue turn.
    void processPendingChanges();
    // mergeChanges: keep this context's unsaved changes of the record and take everything
    // else fresh from the parent (or the file); otherwise drop its unsaved changes too.
    void refresh(ManagedObject *record, bool mergeChanges);
    // Drops every unsaved change of this context.
    void rollback();

    // Change reports, called on this context's queue.
    ObservationToken addChangesObserver(std::function<void(const ContextChanges &)> observer);
    // Called on this context's queue when a key of the record changes, or for a key path
    // ("messageBody.htmlBody") when any record along the path changes the key it reads.
    ObservationToken observe(ManagedObject *record, const QString &keyPath,
                             std::function<void()> observer);

    ContextPrivate &d() const { return *m_d; }

private:
    ManagedObjectContext();
    std::unique_ptr<ContextPrivate> m_d;
};

} // namespace tarnwick::platform
