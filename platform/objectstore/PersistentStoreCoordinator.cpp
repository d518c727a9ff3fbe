/*
 * Opens a store file for a model, brings its tables up to date and guards it with a lock that
 * readers share and a writer holds alone. open() works out where each property is stored, then
 * creates or extends the tables in one transaction, and returns a coordinator only if all of that
 * succeeds. SharedFileHold counts holds per thread, so code that already reads the file can take
 * another hold without blocking. Bulk loads are counted as well, and the end of the last one has
 * the writing context catch up on its text indexes.
 */
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Predicate.h"

#include <QFileInfo>
#include <QSet>

#include <unordered_map>

namespace tarnwick::platform {

void FileLock::lockShared()
{
    std::unique_lock lock(m_mutex);
    // Readers also wait while a writer is merely queued, so a steady stream of them cannot keep it
    // out for good.
    m_changed.wait(lock, [this] { return !m_writer && m_waitingWriters == 0; });
    ++m_readers;
}

bool FileLock::tryLockShared()
{
    std::lock_guard lock(m_mutex);
    // The same condition as in lockShared(), answered at once instead of waited for.
    if (m_writer || m_waitingWriters > 0)
        return false;
    ++m_readers;
    return true;
}

void FileLock::unlockShared()
{
    std::lock_guard lock(m_mutex);
    // A writer can enter only when no reader is left, so earlier departures wake nobody.
    if (--m_readers == 0)
        m_changed.notify_all();
}

// Not reentrant, and not an upgrade: a thread that still holds the shared side would wait for
// itself.
void FileLock::lock()
{
    std::unique_lock lock(m_mutex);
    // Counted before waiting, so new readers are held back from this moment and the present ones
    // can drain.
    ++m_waitingWriters;
    m_changed.wait(lock, [this] { return !m_writer && m_readers == 0; });
    --m_waitingWriters;
    m_writer = true;
}

void FileLock::unlock()
{
    std::lock_guard lock(m_mutex);
    m_writer = false;
    // Readers and writers wait on the same condition, so all are woken and each tests its own case
    // again.
    m_changed.notify_all();
}

namespace {
// How many holds this thread has on each coordinator. The count belongs to the thread, so a hold
// must end on the thread that took it. Entries are erased at zero, so a coordinator later created
// at the same address starts afresh.
thread_local std::unordered_map<const CoordinatorPrivate *, int> t_sharedDepth;
}

SharedFileHold::SharedFileHold(CoordinatorPrivate &coordinator)
    : m_coordinator(coordinator)
{
    acquire();
}

SharedFileHold::SharedFileHold(CoordinatorPrivate &coordinator, std::try_to_lock_t)
    : m_coordinator(coordinator)
{
    int &depth = t_sharedDepth[&m_coordinator];
    // A thread that already holds the file succeeds even if a writer is queued, since it only
    // nests deeper.
    m_owns = depth > 0 || m_coordinator.fileLock.tryLockShared();
    if (m_owns)
        ++depth;
    else
        t_sharedDepth.erase(&m_coordinator);
}

// Gives the hold up before the object dies. Clearing m_owns keeps the destructor, or a second
// call, from releasing it twice.
void SharedFileHold::abandon()
{
    if (m_owns)
        release();
    m_owns = false;
}

SharedFileHold::~SharedFileHold()
{
    if (m_owns)
        release();
}

void SharedFileHold::acquire()
{
    // Only the thread's outermost hold takes the lock. A nested lockShared() could wait behind a
    // queued writer that is itself waiting for this thread, and neither would go on.
    if (t_sharedDepth[&m_coordinator]++ == 0)
        m_coordinator.fileLock.lockShared();
}

void SharedFileHold::release()
{
    auto it = t_sharedDepth.find(&m_coordinator);
    if (--it->second == 0) {
        t_sharedDepth.erase(it);
        m_coordinator.fileLock.unlockShared();
    }
}

// The name comes with its double quotes, ready to be put into a statement.
QString CoordinatorPrivate::table(const EntityDescription &entity)
{
    return QStringLiteral("\"e_%1\"").arg(entity.name());
}

// An empty result means that the attribute has no text index. Otherwise the quotes are part of the
// name, as in table(), and code that needs the bare name cuts off the first and last character.
QString CoordinatorPrivate::textIndexTable(const EntityDescription &entity,
                                           const QString &attribute)
{
    if (!entity.textIndexes().contains(attribute))
        return {};
    return QStringLiteral("\"t_%1_%2\"").arg(entity.name(), attribute);
}

Result<std::unique_ptr<SqliteConnection>> CoordinatorPrivate::connect() const
{
    return SqliteConnection::open(path);
}

// Decides where each property is kept: an attribute or a to-one in a column of its own, a to-many
// in a link table or nowhere of its own. It depends on the model alone, and migrate() builds the
// tables from the result, so it has to run first.
void CoordinatorPrivate::prepareStorage()
{
    storage.assign(size_t(model->entityCount()), {});
    for (int e = 0; e < model->entityCount(); ++e) {
        const EntityDescription &entity = model->entity(e);
        auto &props = storage[size_t(e)];
        props.resize(size_t(entity.propertyCount()));
        for (int i = 0; i < entity.propertyCount(); ++i) {
            const PropertyDescription &p = entity.property(i);
            PropertyStorage &s = props[size_t(i)];
            if (p.isAttribute()) {
                s.column = QStringLiteral("\"a_%1\"").arg(p.name);
            } else if (p.isToOne()) {
                s.column = QStringLiteral("\"r_%1\"").arg(p.name);
            } else {
                const EntityDescription &dest = model->entity(p.destination);
                if (p.inverse >= 0 && dest.property(p.inverse).isToOne()) {
                    // The to-one on the other side already records the link in its column, so a
                    // second copy here could only disagree with it.
                    s.derived = true;
                    continue;
                }
                // Many-to-many pairs share one table, named after the side whose
                // (entity, property) sorts first.
                bool owner = true;
                if (p.inverse >= 0) {
                    // Both sides must arrive at the same table. For Message.tags and Tag.messages,
                    // the pair (Message, tags) sorts first, so both use "j_Message_tags", and
                    // Message is the owner side.
                    const auto mine = std::make_pair(entity.name(), p.name);
                    const auto theirs = std::make_pair(dest.name(), dest.property(p.inverse).name);
                    // Equality counts as owning, for a relationship that is its own inverse.
                    owner = mine <= theirs;
                }
                s.ownerSide = owner;
                s.ownerEntity = owner ? e : p.destination;
                s.ownerProperty = owner ? i : p.inverse;
                const EntityDescription &ownerEntity = model->entity(s.ownerEntity);
                s.linkTable =
                    QStringLiteral("\"j_%1_%2\"")
                        .arg(ownerEntity.name(), ownerEntity.property(s.ownerProperty).name);
            }
        }
    }
}

namespace {

// The declared type sets the column's affinity in SQLite; booleans are declared as integers and
// dates as floating-point numbers.
QString columnType(const PropertyDescription &p)
{
    if (p.isToOne())
        return QStringLiteral("INTEGER");
    switch (p.type) {
    case AttributeType::Text:
        return QStringLiteral("TEXT");
    case AttributeType::Integer:
    case AttributeType::Boolean:
        return QStringLiteral("INTEGER");
    case AttributeType::Double:
    case AttributeType::Date:
        return QStringLiteral("REAL");
    case AttributeType::Binary:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// Returns the first column of the first row. No row gives an invalid QVariant, which lets callers
// tell a missing entry from a stored one.
Result<QVariant> scalar(SqliteConnection &db, const QString &sql, const QVariant &arg = {})
{
    auto st = db.prepare(sql);
    if (!st)
        return st.error();
    if (arg.isValid())
        st.value()->bind(1, arg);
    QVariant v;
    if (st.value()->next())
        v = st.value()->column(0);
    // next() also returns false on failure, so the error has to be asked for before an empty
    // answer is believed.
    if (st.value()->error())
        return *st.value()->error();
    return v;
}

} // namespace

// Brings the file up to the model at each opening: it creates missing tables, columns and indexes
// and leaves columns the model no longer has in place. After BEGIN, each failure must leave
// through fail(), or the transaction would stay open.
Status CoordinatorPrivate::migrate(SqliteConnection &db)
{
    // IMMEDIATE takes SQLite's write lock at the start, so no other connection can change the
    // schema between the checks below and the statements based on them. A Status holds a value
    // only on failure.
    if (Status s = db.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return s;
    auto fail = [&db](Error e) -> Status {
        // The outcome of the rollback is ignored so that the caller gets the error that caused it.
        db.exec(QStringLiteral("ROLLBACK"));
        return e;
    };
    if (Status s = db.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS tw_meta(key TEXT PRIMARY KEY, value)")))
        return fail(*s);
    // Rows a bulk load wrote and left out of a text index (named by its table), until they
    // are put in after the load.
    if (Status s = db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tw_unindexed(tbl TEXT NOT "
                                          "NULL, id INTEGER NOT NULL, PRIMARY KEY (tbl, id)) "
                                          "WITHOUT ROWID")))
        return fail(*s);
    // Asked after the table is sure to exist. Rows can be left here from a load in an earlier
    // session whose catch-up did not finish.
    auto unindexed = hasUnindexedRows(db);
    if (!unindexed)
        return fail(unindexed.error());
    unindexedRows = unindexed.value();
    auto version = scalar(db, QStringLiteral("SELECT value FROM tw_meta WHERE key = ?"),
                          QStringLiteral("model_version"));
    if (!version)
        return fail(version.error());
    // Zero stands for a file without a recorded version, such as a new one.
    previousVersion = version.value().isValid() ? version.value().toInt() : 0;

    // Ids are unique across all entities of the file, so the highest is sought over all their
    // tables.
    qint64 highest = 0;
    QSet<QString> linkTables;
    for (int e = 0; e < model->entityCount(); ++e) {
        const EntityDescription &entity = model->entity(e);
        const QString tableName = table(entity);
        QSet<QString> existing;
        {
            // For a table that does not exist this returns no rows, so an empty set below means
            // that the table has to be created. Column 1 is the name; it gets quotes to compare
            // equal to PropertyStorage::column. The block lets go of the statement before the
            // table is changed.
            auto st = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(tableName));
            if (!st)
                return fail(st.error());
            while (st.value()->next())
                existing.insert(QLatin1Char('"') + st.value()->column(1).toString() +
                                QLatin1Char('"'));
            if (st.value()->error())
                return fail(*st.value()->error());
        }
        if (existing.isEmpty()) {
            QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY")};
            for (int i = 0; i < entity.propertyCount(); ++i) {
                const PropertyStorage &s = store(e, i);
                // A to-many has no column; its links live in a link table or on the other side.
                if (!s.column.isEmpty())
                    columns << s.column + QLatin1Char(' ') + columnType(entity.property(i));
            }
            if (Status s = db.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                                       .arg(tableName, columns.join(QStringLiteral(", ")))))
                return fail(*s);
        } else {
            for (int i = 0; i < entity.propertyCount(); ++i) {
                const PropertyStorage &s = store(e, i);
                if (s.column.isEmpty() || existing.contains(s.column))
                    continue;
                // Rows already in the table read NULL in the added column.
                if (Status st =
                        db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                    .arg(tableName, s.column, columnType(entity.property(i)))))
                    return fail(*st);
            }
        }
        for (int i = 0; i < entity.propertyCount(); ++i) {
            const PropertyStorage &s = store(e, i);
            // This column is the only record of a derived to-many, whose members are found by
            // searching it for the owner's id.
            if (entity.property(i).isToOne()) {
                if (Status st = db.exec(
                        QStringLiteral("CREATE INDEX IF NOT EXISTS \"i_%1_r_%2\" "
                                       "ON %3(%4)")
                            .arg(entity.name(), entity.property(i).name, tableName, s.column)))
                    return fail(*st);
            }
            // Both sides of a many-to-many name the same table, so the set spares the second side
            // the same statements.
            if (!s.linkTable.isEmpty() && !linkTables.contains(s.linkTable)) {
                linkTables.insert(s.linkTable);
                const QString plain = s.linkTable.mid(1, s.linkTable.size() - 2);
                if (Status st = db.exec(
                        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (src INTEGER NOT NULL, "
                                       "dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) "
                                       "WITHOUT ROWID")
                            .arg(s.linkTable)))
                    return fail(*st);
                // The primary key serves lookups by src; this index serves the opposite direction.
                if (Status st = db.exec(
                        QStringLiteral("CREATE INDEX IF NOT EXISTS \"i_%1_dst\" ON %2(dst, src)")
                            .arg(plain, s.linkTable)))
                    return fail(*st);
            }
        }
        for (const QStringList &keys : entity.indexes()) {
            QStringList columns;
            // make() has checked that each key exists and is not a to-many, so there is a property
            // to follow and a column to name.
            for (const QString &key : keys)
                columns << store(e, entity.property(key)->index).column;
            if (Status st = db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"i_%1_%2\" ON "
                                                   "%3(%4)")
                                        .arg(entity.name(), keys.join(QLatin1Char('_')), tableName,
                                             columns.join(QStringLiteral(", ")))))
                return fail(*st);
        }
        // Comes after the columns are in place, because a new text index is filled from them at
        // once.
        for (const QString &attribute : entity.textIndexes()) {
            if (Status st = createTextIndex(db, entity, attribute))
                return fail(*st);
        }
        // An empty table gives NULL, which counts as 0.
        auto maxId = scalar(db, QStringLiteral("SELECT MAX(id) FROM %1").arg(tableName));
        if (!maxId)
            return fail(maxId.error());
        highest = std::max(highest, maxId.value().toLongLong());
    }
    // Deleted rows no longer show in MAX(id), so the recorded mark can be higher. With rows up to
    // 40 and a mark of 57, the next id is 58, and no id up to the mark is given out again.
    auto recorded = scalar(db, QStringLiteral("SELECT value FROM tw_meta WHERE key = ?"),
                           QStringLiteral("id_high"));
    if (!recorded)
        return fail(recorded.error());
    highest = std::max(highest, recorded.value().toLongLong());
    nextId.store(highest + 1);

    auto put = [&db](const QString &key, const QVariant &value) -> Status {
        auto st = db.prepare(QStringLiteral("INSERT OR REPLACE INTO tw_meta(key, value) "
                                            "VALUES (?, ?)"));
        if (!st)
            return st.error();
        st.value()->bind(1, key);
        st.value()->bind(2, value);
        return st.value()->run();
    };
    // A newer build may have written the file; its additions are kept and its number too.
    if (Status s = put(QStringLiteral("model_version"),
                       qlonglong(std::max(previousVersion, model->version()))))
        return fail(*s);
    if (Status s = put(QStringLiteral("model_name"), model->name()))
        return fail(*s);
    // Members set above keep their values if this fails; open() then discards the whole
    // coordinator.
    if (Status s = db.exec(QStringLiteral("COMMIT")))
        return fail(*s);
    return std::nullopt;
}

// Only builds the statement. tw_fold is not part of SQLite, so the connection that runs it must
// have registered that function. Rows without a value get no entry.
QString CoordinatorPrivate::textIndexFill(const EntityDescription &entity,
                                          const QString &attribute) const
{
    const QString column = store(entity.index(), entity.property(attribute)->index).column;
    const int folding = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;
    return QStringLiteral("INSERT INTO %1(rowid, t) SELECT id, tw_fold(%2, %3) FROM %4 WHERE %2 "
                          "IS NOT NULL")
        .arg(textIndexTable(entity, attribute), column)
        .arg(folding)
        .arg(table(entity));
}

// tw_unindexed stores the table name without its quotes, so they are cut off before comparing.
QString CoordinatorPrivate::unindexedIds(const QString &textIndexTable)
{
    // The table's name is the model's own, never text from outside.
    return QStringLiteral("SELECT id FROM tw_unindexed WHERE tbl = '%1'")
        .arg(textIndexTable.mid(1, textIndexTable.size() - 2));
}

// EXISTS stops at the first row it finds and returns 0 or 1 even for an empty table.
Result<bool> CoordinatorPrivate::hasUnindexedRows(SqliteConnection &db)
{
    auto any = scalar(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM tw_unindexed)"));
    if (!any)
        return any.error();
    return any.value().toBool();
}

// Runs on the thread that ended the last bulk load, so the work itself is passed to the writing
// context's queue.
void CoordinatorPrivate::bulkLoadEnded()
{
    std::shared_ptr<ManagedObjectContext> writer;
    {
        std::lock_guard lock(deferringMutex);
        writer = deferringWriter.lock();
    }
    // With no live context there is no queue to work on. Rows listed in tw_unindexed stay there,
    // and migrate() notices them at the next opening.
    if (!writer)
        return;
    if (catchUpDelay.count() == 0) {
        // The captured pointer keeps the context alive until the work has run.
        writer->perform([writer] { writer->d().queueTextIndexCatchUp(); });
        return;
    }
    ++catchUpDue;
    // Only a weak reference waits out the delay, so a pending catch-up does not prolong the
    // context's life.
    writer->queue().after(catchUpDelay, [weak = std::weak_ptr(writer)] {
        if (const auto context = weak.lock()) {
            --context->d().coordinator->catchUpDue;
            context->d().queueTextIndexCatchUp();
        }
    });
}

// The index holds the attribute folded as the case- and diacritic-insensitive comparisons fold
// it (SQLite's trigram tokenizer cannot remove diacritics itself), under the record's id. A
// root save writes the entries of the rows it wrote in the same transaction, all in one
// statement (see SnapshotWriter). Files written by earlier builds kept the index with
// triggers, which wrote it row by row: those are dropped.
Status CoordinatorPrivate::createTextIndex(SqliteConnection &db, const EntityDescription &entity,
                                           const QString &attribute)
{
    const PropertyDescription *property = entity.property(attribute);
    if (!property || !property->isAttribute() || property->type != AttributeType::Text)
        return storeError(
            1, QStringLiteral("no text attribute %1.%2 to index").arg(entity.name(), attribute));
    const QString index = textIndexTable(entity, attribute);
    const QString plain = index.mid(1, index.size() - 2);
    // sqlite_master lists names without quotes, hence the bare name.
    auto exists = scalar(db,
                         QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                        "name = ?"),
                         plain);
    if (!exists)
        return exists.error();
    QStringList statements;
    // Only a newly created index is filled from the table, and the table must exist before the
    // fill; an existing index is kept as it stands.
    if (!exists.value().isValid()) {
        statements << QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(t, tokenize = 'trigram')")
                          .arg(index)
                   << textIndexFill(entity, attribute);
    }
    for (const char *suffix : {"_i", "_u", "_d"})
        statements
            << QStringLiteral("DROP TRIGGER IF EXISTS \"%1%2\"").arg(plain, QLatin1String(suffix));
    for (const QString &statement : std::as_const(statements)) {
        if (Status s = db.exec(statement))
            return s;
    }
    return std::nullopt;
}

// Holds the coordinator for as long as the load lasts; a null one makes the object do nothing.
PersistentStoreCoordinator::BulkLoad::BulkLoad(
    std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : m_coordinator(std::move(coordinator))
{
    if (m_coordinator)
        m_coordinator->d().bulkLoads.fetch_add(1);
}

PersistentStoreCoordinator::BulkLoad::~BulkLoad()
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last load.
    // With two overlapping loads the first to end sees 2 and leaves the catch-up to the other.
    if (m_coordinator && m_coordinator->d().bulkLoads.fetch_sub(1) == 1)
        m_coordinator->d().bulkLoadEnded();
}

PersistentStoreCoordinator::PersistentStoreCoordinator()
    : m_d(std::make_unique<CoordinatorPrivate>())
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

Result<std::shared_ptr<PersistentStoreCoordinator>>
PersistentStoreCoordinator::open(const QString &path,
                                 std::shared_ptr<const ManagedObjectModel> model)
{
    if (!model)
        return storeError(1, QStringLiteral("no model to open %1 with").arg(path));
    if (QFileInfo(path).isDir())
        return storeError(1, QStringLiteral("%1 is a folder").arg(path));
    std::shared_ptr<PersistentStoreCoordinator> coordinator(new PersistentStoreCoordinator);
    CoordinatorPrivate &d = *coordinator->m_d;
    d.path = path;
    d.checkpointer = std::make_unique<WalCheckpointer>(path);
    d.model = std::move(model);
    // Needs the model set above, and must come before migrate(), which reads the layout it
    // prepares.
    d.prepareStorage();
    // This connection serves the migration only and closes when open() returns.
    auto db = d.connect();
    if (!db)
        return db.error();
    if (Status s = d.migrate(*db.value()))
        return *s;
    return coordinator;
}

// The reference is good only while something keeps the model alive; sharedModel() is for callers
// that may outlive the coordinator.
const ManagedObjectModel &PersistentStoreCoordinator::model() const
{
    return *m_d->model;
}

std::shared_ptr<const ManagedObjectModel> PersistentStoreCoordinator::sharedModel() const
{
    return m_d->model;
}

QString PersistentStoreCoordinator::path() const
{
    return m_d->path;
}

// The version read before migrate() wrote its own: 0 for a new file, and possibly higher than the
// model's if a newer build wrote the file.
int PersistentStoreCoordinator::previousModelVersion() const
{
    return m_d->previousVersion;
}

} // namespace tarnwick::platform
