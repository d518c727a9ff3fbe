/*
 * Creates contexts, runs work on their queues, and carries out their edits, fetches, saves and
 * change reports. An edit settles incoming changes, writes the context's layer under its lock with
 * a new stamp, and notes the change once the lock is released. Noting posts one flush to the
 * queue, which hands the gathered report to the observers. A save flushes first, then pushes to
 * the parent or, in a root context, goes to the file. Edits of a relationship or a deletion also
 * bring the other side up to date, through the same steps.
 */
#include "platform/objectstore/ManagedObjectContext.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Values.h"

#include <QDebug>

namespace tarnwick::platform {

ContextPrivate::ContextPrivate(ManagedObjectContext *q, ConcurrencyType type, QString label)
    : q(q)
    , label(std::move(label))
    , type(type)
{
}

namespace {

// Only logs; the call goes ahead on the wrong thread all the same.
void warnOffQueue(const ContextPrivate &d, const char *what)
{
    if (!d.queue->isCurrent())
        qWarning().noquote() << "object store:" << what << "of context" << d.label
                             << "called off its queue";
}

} // namespace

ManagedObjectContext::ManagedObjectContext() = default;

// The last reference may be dropped by a task on the context's own queue, for example the flush of
// scheduleFlush, which locks a weak pointer while it runs. The destructor then runs on that
// queue's thread. A main-queue context has no ownQueue and skips this.
ManagedObjectContext::~ManagedObjectContext()
{
    // A queue cannot join its own thread: let a global queue finish it off instead.
    if (m_d->ownQueue && m_d->ownQueue->isCurrent()) {
        // Moved, not copied: a local copy could be the last one if the global task ran first.
        std::shared_ptr<SerialQueue> queue(std::move(m_d->ownQueue));
        DispatchQueue::global().async([queue = std::move(queue)] {});
    }
}

std::shared_ptr<ManagedObjectContext>
ManagedObjectContext::create(ConcurrencyType type,
                             std::shared_ptr<PersistentStoreCoordinator> coordinator,
                             const QString &label, QueuePriority priority)
{
    std::shared_ptr<ManagedObjectContext> context(new ManagedObjectContext);
    const QString name = label.isEmpty() ? QStringLiteral("objectstore.root") : label;
    context->m_d = std::make_unique<ContextPrivate>(context.get(), type, name);
    ContextPrivate &d = *context->m_d;
    d.self = context;
    // The raw pointers are taken before the shared one is moved from, which leaves coordinator
    // null. coordinatorRef then keeps what they point to alive for as long as the context.
    d.coordinator = &coordinator->d();
    d.model = &coordinator->model();
    d.coordinatorRef = std::move(coordinator);
    // The main queue is borrowed, so ownQueue stays null and the priority goes unused.
    if (type == ConcurrencyType::MainQueue) {
        d.queue = &DispatchQueue::main();
    } else {
        // A private context mostly stores, writes or searches for someone who is not waiting
        // on the main thread's paint: the main thread goes first.
        d.ownQueue = std::make_unique<SerialQueue>(name, priority);
        d.queue = d.ownQueue.get();
    }
    return context;
}

std::shared_ptr<ManagedObjectContext>
ManagedObjectContext::createChild(ConcurrencyType type,
                                  std::shared_ptr<ManagedObjectContext> parent,
                                  const QString &label, QueuePriority priority)
{
    // Children without a label build on the parent's: under "objectstore.root" the first level is
    // "objectstore.root.child" and the next "objectstore.root.child.child".
    auto context =
        create(type, parent->coordinator(),
               label.isEmpty() ? parent->label() + QStringLiteral(".child") : label, priority);
    // Taken before parent is moved from. The shared pointer keeps the parent alive as long as the
    // child, which is what lets parentD be a plain pointer; a null parentD marks a root context.
    context->m_d->parentD = parent->m_d.get();
    context->m_d->parent = std::move(parent);
    return context;
}

const DispatchQueue &ManagedObjectContext::queue() const
{
    return *m_d->queue;
}

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::parent() const
{
    return m_d->parent;
}

const std::shared_ptr<PersistentStoreCoordinator> &ManagedObjectContext::coordinator() const
{
    return m_d->coordinatorRef;
}

QString ManagedObjectContext::label() const
{
    return m_d->label;
}

void ManagedObjectContext::perform(Task work)
{
    m_d->queue->async(std::move(work));
}

void ManagedObjectContext::performAndWait(Task work)
{
    m_d->queue->sync(std::move(work));
}

ManagedObject *ManagedObjectContext::insertObject(const QString &entityName)
{
    warnOffQueue(*m_d, "insertObject");
    const EntityDescription *entity = m_d->model->entityNamed(entityName);
    if (!entity) {
        qWarning().noquote() << "object store: no entity" << entityName;
        return nullptr;
    }
    // The id comes from the coordinator, which a child shares with its parent, and at insertion
    // rather than at save, so the new record can be linked to by row id while it is still unsaved.
    const ObjectID id(entity->index(), m_d->coordinator->allocateId());
    m_d->settleIncoming();
    {
        std::lock_guard lock(m_d->mutex);
        // The stamp is counted up inside the lock, so of two changes made here the later has the
        // higher one and no two share one.
        m_d->layer.markInserted(id.rowID(), entity->index(), ++m_d->stampCounter);
    }
    m_d->noteInserted(id);
    return m_d->record(id);
}

ManagedObject *ManagedObjectContext::objectWithID(ObjectID id)
{
    // Does not ask whether the row exists; existingObject() does.
    return m_d->record(id);
}

ManagedObject *ManagedObjectContext::existingObject(ObjectID id)
{
    // The entity index is used as an index into the model, so it is checked against the range
    // before anything is looked up with it.
    if (id.isNull() || id.entityIndex() < 0 || id.entityIndex() >= m_d->model->entityCount())
        return nullptr;
    return m_d->exists(id.rowID(), id.entityIndex()) ? m_d->record(id) : nullptr;
}

void ManagedObjectContext::deleteObject(ManagedObject *record)
{
    warnOffQueue(*m_d, "deleteObject");
    if (!record || record->context() != this)
        return;
    m_d->deleteRecord(record->objectID().rowID(), record->entity().index());
}

Result<QList<ObjectID>> ManagedObjectContext::fetchIDs(const FetchRequest &request)
{
    warnOffQueue(*m_d, "fetch");
    auto rows = m_d->fetchRows(request, nullptr);
    if (!rows)
        return rows.error();
    const int entity = m_d->model->entityNamed(request.entityName)->index();
    QList<ObjectID> out;
    out.reserve(rows.value().size());
    for (qint64 id : rows.value())
        out << ObjectID(entity, id);
    return out;
}

Result<QList<ManagedObject *>> ManagedObjectContext::fetch(const FetchRequest &request)
{
    auto ids = fetchIDs(request);
    if (!ids)
        return ids.error();
    QList<ManagedObject *> out;
    out.reserve(ids.value().size());
    // Loading ahead pays off from two records on. The request names one entity, so the first id's
    // entity index stands for the whole list.
    if (ids.value().size() > 1) {
        QList<qint64> rows;
        for (ObjectID id : ids.value())
            rows << id.rowID();
        ReadScope scope(*m_d);
        m_d->prefetch(ids.value().first().entityIndex(), rows);
    }
    for (ObjectID id : ids.value())
        out << m_d->record(id);
    return out;
}

void ManagedObjectContext::prefetchRelated(const QList<ManagedObject *> &records,
                                           const QString &key)
{
    warnOffQueue(*m_d, "prefetchRelated");
    // The first record decides the entity for the whole call, so it must not be null; with fewer
    // than two records there is nothing to batch.
    if (records.size() < 2 || !records.first())
        return;
    const EntityDescription &entity = records.first()->entity();
    const PropertyDescription *p = entity.property(key);
    if (!p || p->kind == PropertyDescription::Kind::Attribute)
        return;
    QList<qint64> rows;
    rows.reserve(records.size());
    for (const ManagedObject *record : records) {
        // Records of another context or entity are left out, since their row ids would be looked
        // up here as rows of the first record's entity.
        if (record && record->context() == this && &record->entity() == &entity)
            rows << record->objectID().rowID();
    }
    m_d->prefetchRelated(entity.index(), rows, p->index);
}

Result<qint64> ManagedObjectContext::count(const FetchRequest &request)
{
    warnOffQueue(*m_d, "count");
    qint64 n = 0;
    // Given a counter, fetchRows reports the number through n; its result is used here just to
    // tell success from failure.
    auto rows = m_d->fetchRows(request, &n);
    if (!rows)
        return rows.error();
    return n;
}

bool ManagedObjectContext::hasChanges() const
{
    if (m_d->handOverPending.load())
        m_d->handOverToRoot(ContextPrivate::HandOver::IfPending);
    std::shared_lock lock(m_d->mutex);
    // Changes that have come in but are not settled yet count too, so this can answer without
    // settling them.
    return !m_d->layer.isEmpty() || !m_d->incoming.empty();
}

qsizetype ManagedObjectContext::pendingBytes() const
{
    // Three separate loads without the lock: while another thread moves changes on, the sum may be
    // off for a moment, so take it as an estimate.
    return m_d->layer.bytes.load() + m_d->incomingBytes.load() + m_d->committingBytes.load();
}

namespace {

// Collects ids under the shared hold and makes the records after it is released, so that record()
// does not run with the lock held.
template<class Test>
QList<ManagedObject *> recordsWhere(ContextPrivate &d, Test test)
{
    QList<ObjectID> ids;
    d.settleIncoming();
    {
        std::shared_lock lock(d.mutex);
        for (auto it = d.layer.rows.cbegin(); it != d.layer.rows.cend(); ++it) {
            if (test(*it))
                ids << ObjectID(it->entity, it.key());
        }
    }
    QList<ManagedObject *> out;
    for (ObjectID id : ids)
        out << d.record(id);
    return out;
}

} // namespace

QList<ManagedObject *> ManagedObjectContext::insertedObjects() const
{
    return recordsWhere(*m_d, [](const RowChange &r) { return r.inserted && !r.deleted; });
}

QList<ManagedObject *> ManagedObjectContext::updatedObjects() const
{
    return recordsWhere(
        *m_d, [](const RowChange &r) { return !r.inserted && !r.deleted && !r.values.isEmpty(); });
}

QList<ManagedObject *> ManagedObjectContext::deletedObjects() const
{
    // A row marked both inserted and deleted is in neither this list nor insertedObjects(), as it
    // was never saved from here; ManagedObject::isDeleted() still answers true for it.
    return recordsWhere(*m_d, [](const RowChange &r) { return r.deleted && !r.inserted; });
}

Status ManagedObjectContext::save()
{
    warnOffQueue(*m_d, "save");
    // Observers run inside this call, before the layer is saved, so an edit a handler makes on
    // this context is in time for the same save.
    processPendingChanges();
    return m_d->parentD ? m_d->pushToParent() : m_d->saveToFile();
}

void ManagedObjectContext::processPendingChanges()
{
    // A usual case: save() has already delivered the report, and the flush posted by the same
    // edits then finds nothing left.
    if (m_d->report.isEmpty())
        return;
    bool observed = false;
    {
        std::lock_guard lock(m_d->observerMutex);
        observed = !m_d->observers.empty();
    }
    // Naming the changed keys is the larger part of a report; no one would read it.
    if (!observed) {
        // Dropped rather than kept, so that an observer added later does not hear of older changes
        // and the report does not grow while nobody listens.
        m_d->report.clear();
        return;
    }
    // Taken out before an observer runs, so a change made in a handler starts a new report instead
    // of altering the one being read.
    ContextChanges changes = m_d->report.take(*m_d->model);
    m_d->deliver(changes);
}

void ManagedObjectContext::refresh(ManagedObject *record, bool mergeChanges)
{
    if (!record || record->context() != this)
        return;
    const qint64 id = record->objectID().rowID();
    m_d->settleIncoming();
    // With mergeChanges the record keeps its unsaved changes and loses just what is cached below;
    // without it, its row in the layer goes as well.
    if (!mergeChanges) {
        std::lock_guard lock(m_d->mutex);
        m_d->layer.eraseRow(id);
        ++m_d->stampCounter;
    }
    m_d->fileRows.remove(id);
    // Entries are keyed by a pair that starts with the record's row id, one for each relationship
    // read, so the whole map is searched. erase() returns the next entry, hence no step in the
    // loop header.
    for (auto it = m_d->fileMembers.begin(); it != m_d->fileMembers.end();)
        it = it.key().first == id ? m_d->fileMembers.erase(it) : std::next(it);
}

void ManagedObjectContext::rollback()
{
    // Settled first, so that what came in before the rollback does not stay behind in incoming and
    // outlive it.
    m_d->settleIncoming();
    {
        std::lock_guard lock(m_d->mutex);
        m_d->layer = Layer{};
        // Taking changes away counts as a change too: a stamp noted earlier must not still look
        // current.
        ++m_d->stampCounter;
    }
    // Observers are not told of a rollback. The reports go along with the changes they describe.
    m_d->report.clear();
    m_d->sinceSave.clear();
    m_d->relayedReports.clear();
}

ObservationToken
ManagedObjectContext::addChangesObserver(std::function<void(const ContextChanges &)> observer)
{
    std::lock_guard lock(m_d->observerMutex);
    const quint64 key = m_d->nextObserver++;
    m_d->observers.emplace(key, std::move(observer));
    std::weak_ptr<ManagedObjectContext> weak = m_d->self;
    // The token holds the context weakly, so it may outlive it and then does nothing. Keys count
    // up and are not reused, so an old token cannot end a later observation.
    return ObservationToken([weak, key] {
        if (auto context = weak.lock()) {
            std::lock_guard lock(context->m_d->observerMutex);
            context->m_d->observers.erase(key);
        }
    });
}

// Walks the path anew for each report. For "sender.avatar.path" it checks "sender" on the record,
// "avatar" on its present sender and "path" on that sender's avatar, and calls the observer at the
// first match, so at most once a report. A deleted record on the way counts as a match. When the
// sender is replaced the first step matches, and later reports follow the new one.
ObservationToken ManagedObjectContext::observe(ManagedObject *record, const QString &keyPath,
                                               std::function<void()> observer)
{
    if (!record || record->context() != this)
        return {};
    const ObjectID start = record->objectID();
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    ContextPrivate *d = m_d.get();
    return addChangesObserver([d, start, keys, observer](const ContextChanges &changes) {
        ObjectID current = start;
        for (int i = 0; i < keys.size() && !current.isNull(); ++i) {
            if (changes.deleted.contains(current) ||
                changes.updated.value(current).contains(keys[i])) {
                observer();
                return;
            }
            // The last key is compared but not followed, so it may be of any kind. A key before it
            // must be a to-one; otherwise the walk ends without a call.
            if (i + 1 < keys.size()) {
                ManagedObject *object = d->record(current);
                const PropertyDescription *p = object->entity().property(keys[i]);
                if (!p || !p->isToOne())
                    return;
                current = object->toOneID(keys[i]);
            }
        }
    });
}

// --- writing ---

void ContextPrivate::setStored(ObjectID id, int property, const QVariant &value)
{
    settleIncoming();
    // Two absent values are equal in whatever form they come; an absent and a present one differ.
    const auto unchanged = [&value](const QVariant &current) {
        return values::isAbsent(current) == values::isAbsent(value) &&
               (values::isAbsent(value) || current == value);
    };
    // A row of this context's own changes that decides the current value, as stored() reads
    // it, takes the new one without being looked up again: a saved header sets a few dozen
    // values of its new records.
    bool set = false;
    {
        std::lock_guard lock(mutex);
        // Something may have come in since the settling above and could decide the value too, so
        // the short way is taken only while incoming is empty.
        auto it = incoming.empty() ? layer.rows.find(id.rowID()) : layer.rows.end();
        if (it != layer.rows.end()) {
            auto v = it->values.constFind(property);
            // An inserted row has nothing beneath it, so a property without an entry is absent.
            // Setting "A" on a new record is written; setting "A" again finds the entry and
            // returns without a stamp or a note.
            if (v != it->values.constEnd() || it->inserted) {
                if (unchanged(v != it->values.constEnd() ? v->value : QVariant()))
                    return;
                layer.setValue(*model, id.rowID(), *it, property, value, ++stampCounter);
                set = true;
            }
        }
    }
    if (!set) {
        // Read before the lock is taken, so that the exclusive hold covers the write alone and not
        // a look through the ancestors and the file.
        if (unchanged(stored(id.rowID(), id.entityIndex(), property)))
            return;
        std::lock_guard lock(mutex);
        layer.setValue(*model, id.rowID(), id.entityIndex(), property, value, ++stampCounter);
    }
    noteUpdated(id, property);
}

void ContextPrivate::setToOne(ManagedObject *record, int property, ManagedObject *target)
{
    settleIncoming();
    const ObjectID self = record->objectID();
    const int entity = self.entityIndex();
    const PropertyDescription &p = model->entity(entity).property(property);
    // Read before the write below, since the old target still has to be let go afterwards.
    const QVariant old = stored(self.rowID(), entity, property);
    const QVariant next = target ? QVariant(qlonglong(target->objectID().rowID())) : QVariant();
    if (values::isAbsent(old) == values::isAbsent(next) &&
        (values::isAbsent(next) || old.toLongLong() == next.toLongLong()))
        return;
    {
        std::lock_guard lock(mutex);
        layer.setValue(*model, self.rowID(), entity, property, next, ++stampCounter);
    }
    noteUpdated(self, property);
    if (p.inverse < 0)
        return;
    const int dest = p.destination;
    const PropertyDescription &q = model->entity(dest).property(p.inverse);
    // One to one: a record may be held by one other at most. Say 1 points to 7 and 3 to 9, and 1
    // is now set to 9: 7 loses its link back to 1, 3 loses its link to 9, and 9 points back to 1.
    // These go through setStored because setToOne would turn to the inverse again for each of
    // them.
    if (q.isToOne()) {
        if (!values::isAbsent(old)) {
            const QVariant back = stored(old.toLongLong(), dest, q.index);
            if (!values::isAbsent(back) && back.toLongLong() == self.rowID())
                setStored(ObjectID(dest, old.toLongLong()), q.index, QVariant());
        }
        if (target) {
            const QVariant previous = stored(target->objectID().rowID(), dest, q.index);
            if (!values::isAbsent(previous) && previous.toLongLong() != self.rowID())
                setStored(ObjectID(entity, previous.toLongLong()), property, QVariant());
            setStored(target->objectID(), q.index, qlonglong(self.rowID()));
        }
    } else {
        // A to-many inverse is read from this to-one and has no value to write, so the old and the
        // new target are just reported as changed.
        if (!values::isAbsent(old))
            noteUpdated(ObjectID(dest, old.toLongLong()), q.index);
        if (target)
            noteUpdated(target->objectID(), q.index);
    }
}

void ContextPrivate::setLink(ManagedObject *record, int property, ManagedObject *member, bool added)
{
    settleIncoming();
    const ObjectID self = record->objectID();
    const PropertyDescription &p = model->entity(self.entityIndex()).property(property);
    const PropertyStorage &s = coordinator->store(self.entityIndex(), property);
    // The to-many is derived from the member's to-one, so the change is made there, and setToOne
    // reports both sides.
    if (s.derived) {
        const QString inverse = model->entity(p.destination).property(p.inverse).name;
        if (added)
            member->setToOne(inverse, record);
        else if (member->toOneID(inverse) == self)
            member->setToOne(inverse, nullptr);
        return;
    }
    const qint64 other = member->objectID().rowID();
    if (linked(self.rowID(), self.entityIndex(), property, other) == added)
        return;
    // Both sides must arrive at the same key, the owner's row first: linking 9 to owner 4 gives 4,
    // 9 whether it is asked of 4 or of 9.
    const LinkKey key = s.ownerSide ? LinkKey{s.ownerEntity, s.ownerProperty, self.rowID(), other}
                                    : LinkKey{s.ownerEntity, s.ownerProperty, other, self.rowID()};
    {
        std::lock_guard lock(mutex);
        layer.setLink(key, added, ++stampCounter);
    }
    noteUpdated(self, property);
    if (p.inverse >= 0)
        noteUpdated(member->objectID(), p.inverse);
}

void ContextPrivate::deleteRecord(qint64 id, int entity)
{
    settleIncoming();
    if (!exists(id, entity))
        return;
    {
        std::lock_guard lock(mutex);
        // Marked before the relationships are followed, so a cascade that comes round to this
        // record fails the exists() check above and ends. The loop below therefore reads the
        // relationships of a row already marked deleted.
        layer.markDeleted(id, entity, ++stampCounter);
    }
    noteDeleted(ObjectID(entity, id));
    const EntityDescription &e = model->entity(entity);
    for (int i = 0; i < e.propertyCount(); ++i) {
        const PropertyDescription &p = e.property(i);
        if (p.isAttribute() || p.deleteRule == DeleteRule::NoAction)
            continue;
        QList<qint64> targets;
        if (p.isToOne()) {
            const QVariant v = stored(id, entity, i);
            if (!values::isAbsent(v))
                targets << v.toLongLong();
        } else {
            const QSet<qint64> m = members(id, entity, i);
            targets = QList<qint64>(m.cbegin(), m.cend());
        }
        const int dest = p.destination;
        for (qint64 t : targets) {
            // A cascade earlier in this loop may have deleted the target already.
            if (!exists(t, dest))
                continue;
            if (p.deleteRule == DeleteRule::Cascade) {
                deleteRecord(t, dest);
                continue;
            }
            if (p.inverse < 0)
                continue;
            const PropertyDescription &q = model->entity(dest).property(p.inverse);
            if (q.isToOne()) {
                const QVariant back = stored(t, dest, q.index);
                // The target may point to another record by now; that link must stay.
                if (!values::isAbsent(back) && back.toLongLong() == id)
                    setStored(ObjectID(dest, t), q.index, QVariant());
            } else {
                noteUpdated(ObjectID(dest, t), q.index);
            }
        }
    }
}

void ContextPrivate::noteInserted(ObjectID id)
{
    report.noteInserted(id);
    // A flush empties report but not sinceSave, so a child keeps an account of its changes across
    // flushes. Neither is locked here, so noting belongs on the context's queue.
    if (parentD)
        sinceSave.noteInserted(id);
    scheduleFlush();
}

void ContextPrivate::noteUpdated(ObjectID id, int property)
{
    report.noteUpdated(id, property);
    if (parentD)
        sinceSave.noteUpdated(id, property);
    scheduleFlush();
}

void ContextPrivate::noteDeleted(ObjectID id)
{
    report.noteDeleted(id);
    if (parentD)
        sinceSave.noteDeleted(id);
    scheduleFlush();
}

void ContextPrivate::scheduleFlush()
{
    // One flush serves a whole burst: forty values set in one task post a single flush, which runs
    // after that task, and the observers get one report.
    if (flushPosted)
        return;
    flushPosted = true;
    std::weak_ptr<ManagedObjectContext> weak = self;
    queue->async([weak] {
        if (auto context = weak.lock()) {
            // Reset before the report is delivered, so that an edit made by a handler can post the
            // next flush.
            context->d().flushPosted = false;
            context->processPendingChanges();
        }
    });
}

void ContextPrivate::deliver(const ContextChanges &changes)
{
    std::vector<std::pair<quint64, std::function<void(const ContextChanges &)>>> targets;
    {
        std::lock_guard lock(observerMutex);
        // Works on a copy, so handlers may add or end observations meanwhile; one added now first
        // hears the next report.
        targets.assign(observers.begin(), observers.end());
    }
    for (const auto &[key, observer] : targets) {
        // An earlier observer may have ended this one (a controller destroyed in a handler).
        {
            std::lock_guard lock(observerMutex);
            if (!observers.count(key))
                continue;
        }
        // Called without observerMutex held: ending a token in the handler locks it on this same
        // thread.
        observer(changes);
    }
}

} // namespace tarnwick::platform
