#pragma once

#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/Sqlite.h"
#include "platform/objectstore/WalCheckpointer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::platform {

// Readers hold it shared while they combine file rows with pending changes; a root save
// holds it exclusively only around COMMIT and the removal of what it wrote, so no reader
// ever sees a change both in the file and pending, or in neither. Writers are preferred
// (a waiting commit stops new readers), and a thread may nest shared holds.
class FileLock {
public:
    void lockShared();
    // Without waiting: false while a writer holds the lock or waits for it.
    bool tryLockShared();
    void unlockShared();
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    int m_waitingWriters = 0;
    bool m_writer = false;
};

// How one property lives in the file.
struct PropertyStorage {
    QString column;         // attributes and to-one relationships
    bool derived = false;   // a to-many read from its to-one inverse's column
    QString linkTable;      // other to-many relationships: (src, dst) rows
    bool ownerSide = false; // this side's ids are in `src`
    int ownerEntity = -1;   // canonical side of the link, used to key pending link changes
    int ownerProperty = -1;
};

class ManagedObjectContext;

class CoordinatorPrivate {
public:
    QString path;
    std::shared_ptr<const ManagedObjectModel> model;
    int previousVersion = 0;
    std::atomic<qint64> nextId{1};
    std::atomic<quint64> generation{1};
    FileLock fileLock;
    std::vector<std::vector<PropertyStorage>> storage; // [entity][property]
    std::unique_ptr<WalCheckpointer> checkpointer;

    // Bulk loads under way (PersistentStoreCoordinator::BulkLoad).
    std::atomic<int> bulkLoads{0};
    // Whether tw_unindexed may hold rows: the rows a bulk load's writes left out of the text
    // indexes, which queries then take beside the indexes' answers. Set before the write that
    // adds them commits; cleared under the exclusive file lock with the commit that empties
    // the table. True when unsure, which costs a query a look at an empty table.
    std::atomic<bool> unindexedRows{false};
    // Whether a bulk write committed without a sync since the last sync of the WAL.
    std::atomic<bool> syncOwed{false};
    // The root context whose write left rows out, which puts them in when the last bulk load
    // ends.
    std::mutex deferringMutex;
    std::weak_ptr<ManagedObjectContext> deferringWriter;
    // How long after the last bulk load ends its rows go into the text indexes and its writes
    // are synced: a sync's passes follow one another, each a bulk load of its own, and the
    // next one's writes would wait for the sync and the filling in between.
    std::chrono::milliseconds catchUpDelay{500};
    std::atomic<int> catchUpDue{0}; // delays after a load that have not run yet
    void bulkLoadEnded();

    static QString table(const EntityDescription &entity);
    // The FTS5 table of an attribute's text index (quoted); empty when it has none.
    static QString textIndexTable(const EntityDescription &entity, const QString &attribute);
    Status createTextIndex(SqliteConnection &db, const EntityDescription &entity,
                           const QString &attribute);
    // The SQL that adds the index entries of every row holding the attribute; a condition on
    // the rows may follow it (after " AND ").
    QString textIndexFill(const EntityDescription &entity, const QString &attribute) const;
    // The ids of rows a bulk load left out of a text index (named by its quoted table), as a
    // subquery.
    static QString unindexedIds(const QString &textIndexTable);
    // Whether tw_unindexed lists any row, as the file (or the connection's transaction) has it.
    static Result<bool> hasUnindexedRows(SqliteConnection &db);
    const PropertyStorage &store(int entity, int property) const
    {
        return storage[size_t(entity)][size_t(property)];
    }
    qint64 allocateId() { return nextId.fetch_add(1); }
    Result<std::unique_ptr<SqliteConnection>> connect() const;

    void prepareStorage();
    Status migrate(SqliteConnection &db);
};

// Holds the coordinator's file lock shared for the current thread, nesting freely.
class SharedFileHold {
public:
    explicit SharedFileHold(CoordinatorPrivate &coordinator);
    // Held only if that needs no waiting (always when this thread holds it already).
    SharedFileHold(CoordinatorPrivate &coordinator, std::try_to_lock_t);
    ~SharedFileHold();
    bool owns() const { return m_owns; }
    SharedFileHold(const SharedFileHold &) = delete;
    SharedFileHold &operator=(const SharedFileHold &) = delete;
    // Let go for a while and take it back; only between the two may the file change.
    void release();
    void acquire();
    // Lets go for good.
    void abandon();

private:
    CoordinatorPrivate &m_coordinator;
    bool m_owns = true;
};

} // namespace tarnwick::platform
