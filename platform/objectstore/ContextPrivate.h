#pragma once

#include "platform/objectstore/ContextChanges.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/LayerLock.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PendingChanges.h"
#include "platform/objectstore/RowValues.h"
#include "platform/objectstore/SmallSet.h"

#include <QHash>
#include <QSet>
#include <QVariant>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace tarnwick::platform {

struct CompiledNode;
struct KeyPathRef;

struct RowChange {
    int entity = -1;
    bool inserted = false;
    bool deleted = false;
    quint64 insertStamp = 0;
    quint64 deleteStamp = 0;
    RowValues values; // attribute and to-one property index -> stored value
};

// A link row of a many-to-many (or inverse-less to-many) relationship, keyed by the side
// that names the link table.
struct LinkKey {
    int entity;
    int property;
    qint64 src;
    qint64 dst;
    bool operator==(const LinkKey &) const = default;
};
inline size_t qHash(const LinkKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.entity, k.property, k.src, k.dst);
}

struct LinkChange {
    bool added = false;
    quint64 stamp = 0;
};

// (entity, to-one property, target id): the records whose to-one changed to the target.
struct TargetKey {
    int entity;
    int property;
    qint64 target;
    bool operator==(const TargetKey &) const = default;
};
inline size_t qHash(const TargetKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.entity, k.property, k.target);
}

// The form under which equal stored values meet (2 and 2.0 alike), built without
// allocating; `None` for values no index records (absent, binary). A text is kept as its
// hash: the index only proposes records, which are then tested on their real values, and
// holding no string keeps the layers from sharing string data between threads.
struct StoredKey {
    enum Kind : quint8 { None, Integer, Real, Text };
    Kind kind = None;
    qint64 number = 0; // Integer: the value; Real: the bits of the double; Text: its hash
    bool isNull() const { return kind == None; }
    bool operator==(const StoredKey &) const = default;
};
StoredKey valueKey(const QVariant &stored);
// The key of a text in that form.
size_t textKey(QStringView text);

// (entity, attribute, value): the records whose attribute changed to the value.
struct ValueKey {
    int entity;
    int property;
    StoredKey value;
    bool operator==(const ValueKey &) const = default;
};
inline size_t qHash(const ValueKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.entity, k.property, int(k.value.kind), k.value.number);
}

// A size kept under a context's lock and read without it from any thread, as a hint: the
// early-write check on the main thread must not wait for a long read of another thread.
class RelaxedSize {
public:
    RelaxedSize() = default;
    RelaxedSize(const RelaxedSize &other)
        : m_value(other.load())
    {
    }
    RelaxedSize &operator=(const RelaxedSize &other)
    {
        m_value.store(other.load(), std::memory_order_relaxed);
        return *this;
    }
    qsizetype load() const { return m_value.load(std::memory_order_relaxed); }
    operator qsizetype() const { return load(); }
    RelaxedSize &operator+=(qsizetype n)
    {
        m_value.store(load() + n, std::memory_order_relaxed); // only under the lock
        return *this;
    }

private:
    std::atomic<qsizetype> m_value{0};
};

// The unsaved changes of one context relative to its parent's view, indexed so that a fetch
// looks only at the records whose read keys changed.
struct Layer {
    QHash<qint64, RowChange> rows;
    QHash<int, QSet<qint64>> inserted;            // by entity
    QHash<int, QSet<qint64>> deleted;             // by entity, rows not inserted here
    QHash<QPair<int, int>, QSet<qint64>> changed; // (entity, property): rows not inserted here
    QHash<TargetKey, SmallSet<qint64>> byTarget;
    QHash<ValueKey, SmallSet<qint64>> byValue;
    QHash<LinkKey, LinkChange> links;
    QHash<TargetKey, SmallSet<LinkKey>> linksBySide; // (owner entity, owner property, id) per side
    // What the rows and values hold, roughly: counted as they arrive and not taken off when a
    // later value replaces one, so it only grows until the layer is written or pushed.
    RelaxedSize bytes;

    bool isEmpty() const { return rows.isEmpty() && links.isEmpty(); }
    RowChange &row(qint64 id, int entity);
    void markInserted(qint64 id, int entity, quint64 stamp);
    void markDeleted(qint64 id, int entity, quint64 stamp);
    // After a commit wrote the row: its remaining changes are updates from now on.
    void clearInserted(qint64 id);
    void setValue(const ManagedObjectModel &model, qint64 id, int entity, int property,
                  const QVariant &value, quint64 stamp);
    // The same into a row of this layer's, `rows[id]`.
    void setValue(const ManagedObjectModel &model, qint64 id, RowChange &row, int property,
                  const QVariant &value, quint64 stamp);
    void eraseValue(const ManagedObjectModel &model, qint64 id, int property);
    void eraseRow(qint64 id);
    void setLink(const LinkKey &key, bool added, quint64 stamp);
    void eraseLink(const LinkKey &key);
    // A row this layer has no changes of yet, taken over from a child with every change
    // stamped `stamp`: what row(), markInserted(), setValue() and markDeleted() would make.
    // Takes the row's values: the caller's row keeps its entity and flags only.
    void addRow(const ManagedObjectModel &model, qint64 id, RowChange &&from, quint64 stamp);

private:
    void unindex(const ManagedObjectModel *model, qint64 id, const RowChange &row, int property,
                 const QVariant &value);
};

// Frees a layer no one reads any more, off the calling queue when it is large.
void discardLater(Layer &&done);

struct FileRow {
    bool exists = false;
    std::vector<QVariant> values; // by property index; to-many slots stay empty
};

class ContextPrivate {
public:
    ContextPrivate(ManagedObjectContext *q, ConcurrencyType type, QString label);

    // Any thread.
    ManagedObjectContext *q;
    std::weak_ptr<ManagedObjectContext> self;
    std::shared_ptr<PersistentStoreCoordinator> coordinatorRef;
    CoordinatorPrivate *coordinator = nullptr;
    const ManagedObjectModel *model = nullptr;
    std::shared_ptr<ManagedObjectContext> parent;
    ContextPrivate *parentD = nullptr;
    QString label;
    ConcurrencyType type;
    const DispatchQueue *queue = nullptr;

    // Guards `layer`, `incoming`, `committing` and `stampCounter`: held shared by every read
    // of them (this context's own, a descendant's, another thread's), alone by whoever
    // changes them (this context's queue, a child's push, a fold, the committer). Locked
    // child before parent, and after the file lock.
    mutable LayerLock mutex;
    Layer layer;
    quint64 stampCounter = 0;
    // A root's only: what children pushed and is not yet folded into `layer`, oldest first,
    // each lying over `layer` and the ones before it. A push only appends here, so that the
    // pushing thread (the main thread, for the main context) pays for a move, not for
    // indexing every row; foldIncoming() does that work on a background thread. Folding
    // copies a row into `layer` before the pushed layer is dropped, and laying the same
    // changes twice gives what laying them once does, so readers see one view throughout.
    // Guarded by `mutex`; the layers are never changed once here.
    std::deque<std::shared_ptr<const Layer>> incoming;
    RelaxedSize incomingBytes; // what `incoming` holds; changed under `mutex`
    bool foldPosted = false;   // under `mutex`
    // One folder at a time; taken before `mutex`, never while holding it.
    std::mutex foldMutex;
    // A root's only: the changes a save is writing to the file, taken out of `layer` whole
    // when the save began and lying under it until the commit. Readers combine it like any
    // other layer, so neither taking the changes nor dropping them once written holds
    // `mutex` for longer than a pointer's swap. Guarded by `mutex`; never changed.
    std::shared_ptr<const Layer> committing;
    // What `committing` holds: still memory that waits for the file, for the early write and
    // for whoever stores in bulk. Changed under `mutex`.
    RelaxedSize committingBytes;

    // Only on the context's queue.
    std::unordered_map<qint64, std::unique_ptr<ManagedObject>> registry;
    QHash<qint64, FileRow> fileRows;
    qsizetype fileRowBytes = 0; // what the cached rows' values hold, roughly
    QHash<QPair<qint64, int>, QSet<qint64>> fileMembers;
    quint64 cacheGeneration = 0;
    std::unique_ptr<SqliteConnection> db;
    QHash<QPair<int, int>, QString> equalitySql; // (entity, attribute) -> SQL of fetchEqual
    PendingChanges report;                       // not yet posted to observers
    PendingChanges sinceSave; // what the next save pushes into the parent's observers
    // Children's reports since the last save, passed on whole with it.
    std::vector<std::shared_ptr<const ContextChanges>> relayedReports;
    bool flushPosted = false;

    std::mutex observerMutex;
    std::map<quint64, std::function<void(const ContextChanges &)>> observers;
    quint64 nextObserver = 1;
    // Whether the parent or a context above it has an observer: who a save's report is for.
    bool observedFromParentUp()
    {
        for (ContextPrivate *c = parentD; c; c = c->parentD) {
            std::lock_guard lock(c->observerMutex);
            if (!c->observers.empty())
                return true;
        }
        return false;
    }

    // Every layer a read of this context combines, newest first, until `visit` returns
    // true; whether it did. Under a ReadScope (or this context's mutex for a chain of one).
    template<class Visit>
    bool visitLayers(Visit &&visit) const
    {
        for (const ContextPrivate *c = this; c; c = c->parentD) {
            for (auto it = c->incoming.crbegin(); it != c->incoming.crend(); ++it) {
                if (visit(**it))
                    return true;
            }
            if (visit(c->layer))
                return true;
            if (c->committing && visit(*c->committing))
                return true;
        }
        return false;
    }

    // Reading (ContextRead.cpp).
    Result<SqliteConnection *> connection();
    bool insertedInChain(qint64 id) const;
    void checkGeneration();
    const FileRow &fileRow(qint64 id, int entity);
    void prefetch(int entity, const QList<qint64> &ids);
    void prefetchRelated(int entity, const QList<qint64> &ids, int property);
    QVariant stored(qint64 id, int entity, int property);
    bool exists(qint64 id, int entity);
    QSet<qint64> members(qint64 id, int entity, int property);
    // The same members in ascending order, for callers that only walk them: most hold a
    // handful, and a set of them costs an allocation and a bucket span to walk.
    std::vector<qint64> memberList(qint64 id, int entity, int property);
    // members(...).contains(other) for a relationship kept in a link table, deciding from the
    // newest layer that names the link or deletes `other`, without gathering the rest.
    bool linked(qint64 id, int entity, int property, qint64 other);
    // The members as the file and the layers over it have them, duplicates allowed.
    void gatherMembers(qint64 id, int entity, int property, std::vector<qint64> &result);
    QVariant valueAt(qint64 id, const KeyPathRef &path);
    ManagedObject *record(ObjectID id);
    ObjectID objectID(qint64 row, int entity) const { return ObjectID(entity, row); }

    // Writing (ManagedObjectContext.cpp).
    void setStored(ObjectID id, int property, const QVariant &value);
    void setToOne(ManagedObject *record, int property, ManagedObject *target);
    void setLink(ManagedObject *record, int property, ManagedObject *member, bool added);
    void deleteRecord(qint64 id, int entity);
    // `property` indexes the properties of the record's own entity.
    void noteUpdated(ObjectID id, int property);
    void noteInserted(ObjectID id);
    void noteDeleted(ObjectID id);
    void scheduleFlush();
    void deliver(const ContextChanges &changes);
    Status pushToParent();
    // Into a root: moves `layer` to the root's `incoming`. MayDefer leaves the move to the
    // root's queue when the chain is busy; until it is done, settleIncoming() does it before
    // this context changes or inspects its own changes, so that a save is never undone by a
    // rollback and never takes changes made after it. IfPending: only a move still owed, and
    // waiting for the chain.
    enum class HandOver { MayDefer, IfPending };
    void handOverToRoot(HandOver how);
    std::atomic<bool> handOverPending{false};
    Status saveToFile();
    // A root's, on its queue, once no bulk load runs: syncs what bulk writes left unsynced,
    // then puts the rows they left out of the text indexes into them, one part per turn of
    // the queue until none is left.
    void catchUpTextIndexes();
    void queueTextIndexCatchUp();
    Status indexListedPart();
    bool catchUpQueued = false; // on the queue only
    // Rows per part: a few milliseconds of filling.
    static constexpr int kIndexPartRows = 512;
    // Folds every pushed layer into `layer`, a few hundred rows per hold of `mutex`. Any
    // thread but one holding `mutex`.
    void foldIncoming();
    void foldIncomingHeld(); // with `foldMutex` held
    // Without `mutex`: waits a moment for the readers blocked on it to take it.
    void letReadersIn() const;
    // Before this context's queue changes or inspects `layer` itself: nothing pushed may lie
    // over it then, and a save of its own must have left it. Free when neither is waiting.
    void settleIncoming()
    {
        if (!parentD)
            foldIncoming();
        else if (handOverPending.load())
            handOverToRoot(HandOver::IfPending);
    }
    // Under `mutex`, after a save failed: its changes become pending again, under what
    // arrived while it ran.
    void restoreCommitting();

    // Fetching (ContextFetch.cpp).
    Result<QList<qint64>> fetchRows(const FetchRequest &request, qint64 *countOnly);
    // One try; with `unlockedSql`, the long queries run without the locks of the ReadScope
    // and `*stale` says whether the chain or the file changed meanwhile (the answer is then
    // to be thrown away).
    Result<QList<qint64>> fetchRowsOnce(const FetchRequest &request, qint64 *countOnly,
                                        bool unlockedSql, bool *stale);
    Result<QList<qint64>> fetchEqual(const FetchRequest &request, int entity,
                                     const CompiledNode &node, const StoredKey &key,
                                     qint64 *countOnly);
    bool evaluate(const CompiledNode &node, qint64 id, int entity);

    // Last member: destroyed first, so work still queued runs while the context is whole.
    std::unique_ptr<SerialQueue> ownQueue;
};

// The file and every layer from this context to the root held shared: the view a read
// combines cannot change under it, and reads of other threads go on beside it. Everything
// it guarantees rests on the writers' side: a change to a layer holds that layer's lock
// alone, and a commit holds the file alone while its changes leave the pending view, so a
// read sees each saved or pushed change exactly once, in the file or pending.
class ReadScope {
public:
    explicit ReadScope(ContextPrivate &context);
    // Takes the locks only if none of them is busy; owns() says whether it did (if not, it
    // holds nothing). For the main thread, which must not wait behind a writer.
    ReadScope(ContextPrivate &context, std::try_to_lock_t);
    ~ReadScope();
    bool owns() const { return m_file.owns(); }
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;
    // Lets every lock go and takes them back in the same order. Holds an outer scope's locks
    // on the same thread keep.
    void release();
    void reacquire();

private:
    SharedFileHold m_file;
    // Chains are short; a read must not allocate to lock them.
    std::array<LayerLock *, 6> m_inline{};
    std::vector<LayerLock *> m_deeper;
    size_t m_count = 0;
};

// One read transaction over the many small queries of one read operation, which SQLite
// would otherwise open and close, with their file locks, around each statement. Taken
// inside a ReadScope, so the snapshot is the one the scope guarantees; nests freely.
class ReadTransaction {
public:
    explicit ReadTransaction(ContextPrivate &context);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    SqliteConnection *m_db = nullptr;
};

} // namespace tarnwick::platform
