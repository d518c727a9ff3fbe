/*
 * Works out what a record looks like from one context: its values, whether it exists and which
 * records its relationships hold. The unsaved layers of the context and its ancestors are asked
 * nearest first, and the SQLite file answers what none of them decides. Each layer keeps its rows
 * and links together with indexes by target, value and link side, which have to change in step.
 * Reads that go past the context's own layer hold a ReadScope, which locks the coordinator first
 * and then each context from child to root. File rows and members are cached until
 * checkGeneration() finds them outdated or too large.
 */
#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/PredicatePrivate.h"
#include "platform/objectstore/TextCompression.h"
#include "platform/objectstore/Values.h"

#include <QDebug>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace tarnwick::platform {

namespace {

// Past this many cached file rows a context starts its cache afresh rather than grow
// without bound over a long session.
constexpr int kFileRowCacheLimit = 200000;
// Rows of message bodies run to megabytes: the cache is bounded by what its texts hold too.
constexpr qsizetype kFileRowCacheBytes = 32 * 1024 * 1024;

// The size of a text's or binary value's data; `otherwise` for any other value.
qsizetype dataBytes(const QVariant &value, qsizetype otherwise)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        // constData() points at the QString held in the variant, so nothing is copied; a text of
        // 10 characters counts 20 bytes.
        return static_cast<const QString *>(value.constData())->size() * qsizetype(sizeof(QChar));
    case QMetaType::QByteArray:
        return static_cast<const QByteArray *>(value.constData())->size();
    default:
        return otherwise;
    }
}

// Additions to fileRowBytes use this same sum. A text or binary value weighs its data alone, so an
// empty one adds nothing, while any other value, null included, adds sizeof(QVariant).
qsizetype heldBytes(const FileRow &row)
{
    qsizetype bytes = 0;
    for (const QVariant &value : row.values)
        bytes += dataBytes(value, qsizetype(sizeof(QVariant)));
    return bytes;
}

} // namespace

// Gives the key under which byValue files a value. Absent values and values that are neither
// number nor text keep the default key, which setValue(), addRow() and unindex() test with
// isNull() before touching the index.
StoredKey valueKey(const QVariant &stored)
{
    StoredKey key;
    if (values::isAbsent(stored))
        return key;
    if (values::isIntegral(stored)) {
        key.kind = StoredKey::Integer;
        key.number = stored.toLongLong();
    } else if (values::isNumber(stored)) {
        const double d = stored.toDouble();
        // A whole double shares the key of the equal integer, so 3.0 meets 3 while 3.5 is keyed by
        // its bits. Below 9e15 a double holds whole numbers exactly, so the cast loses nothing;
        // NaN fails the first test and infinity the second.
        if (d == std::floor(d) && std::abs(d) < 9e15) {
            key.kind = StoredKey::Integer;
            key.number = qint64(d);
        } else {
            key.kind = StoredKey::Real;
            key.number = std::bit_cast<qint64>(d);
        }
    } else if (stored.typeId() == QMetaType::QString) {
        // Read in place: a copy would touch the string's reference count.
        key.kind = StoredKey::Text;
        key.number = qint64(textKey(*static_cast<const QString *>(stored.constData())));
    }
    return key;
}

size_t textKey(QStringView text)
{
    // Equal texts must meet under one key, and different ones may: the index only proposes
    // records. A long text is keyed by its length and samples of it rather than by all of
    // it, for every message body saved was hashed whole on its way into the index of each
    // layer it passed, a sizeable share of saving a large folder.
    constexpr qsizetype kWhole = 512;
    constexpr qsizetype kSample = 128;
    if (text.size() <= kWhole)
        return qHash(text);
    // The three samples cannot overlap past 512 characters. For 1000 characters middle is 436, so
    // characters 0 to 127, 436 to 563 and 872 to 999 are hashed, and two texts that differ only
    // between those stretches share a key.
    const qsizetype middle = (text.size() - kSample) / 2;
    return qHashMulti(0, text.size(), text.first(kSample), text.sliced(middle, kSample),
                      text.last(kSample));
}

namespace {

// What the unsaved changes cost, roughly, for the early write: a row's hash node and flags,
// a value's node and index entries, and the data of texts and binary values.
constexpr qsizetype kRowBytes = 160;
constexpr qsizetype kValueBytes = 96;

// A value without text or binary data costs the flat 96 bytes; a text of 10 characters costs 96 +
// 20 = 116.
qsizetype layerBytes(const QVariant &value)
{
    return kValueBytes + dataBytes(value, 0);
}

} // namespace

// Finds the layer's entry for a record or starts an empty one. The entity counts only when the
// entry is created, and so does the flat row cost, so repeated calls for one id add to bytes once.
RowChange &Layer::row(qint64 id, int entity)
{
    auto it = rows.find(id);
    if (it == rows.end()) {
        it = rows.insert(id, RowChange{});
        it->entity = entity;
        bytes += kRowBytes;
    }
    return *it;
}

void Layer::markInserted(qint64 id, int entity, quint64 stamp)
{
    RowChange &r = row(id, entity);
    r.inserted = true;
    r.insertStamp = stamp;
    inserted[entity].insert(id);
    // Rows inserted in this layer are not listed in changed, as setValue() also observes. Values
    // set before the row was marked have to leave those lists here.
    for (auto v = r.values.cbegin(); v != r.values.cend(); ++v) {
        auto c = changed.find(qMakePair(entity, v.key()));
        if (c != changed.end())
            c->remove(id);
    }
}

void Layer::markDeleted(qint64 id, int entity, quint64 stamp)
{
    RowChange &r = row(id, entity);
    r.deleted = true;
    r.deleteStamp = stamp;
    // A row both inserted and deleted in this layer carries the flag only; clearInserted() adds it
    // to the deleted set if it later stops being an insertion.
    if (!r.inserted)
        deleted[entity].insert(id);
}

// Turns an insertion into an ordinary change while keeping its values: each one now joins changed,
// and a pending deletion joins the deleted set, since both were held back while the row counted as
// inserted.
void Layer::clearInserted(qint64 id)
{
    auto it = rows.find(id);
    if (it == rows.end() || !it->inserted)
        return;
    it->inserted = false;
    inserted[it->entity].remove(id);
    for (auto v = it->values.cbegin(); v != it->values.cend(); ++v)
        changed[qMakePair(it->entity, v.key())].insert(id);
    if (it->deleted)
        deleted[it->entity].insert(id);
}

// Takes one value of a row out of byTarget or byValue. It must be given the value that was
// indexed, so callers run it before they overwrite or erase that value.
void Layer::unindex(const ManagedObjectModel *model, qint64 id, const RowChange &r, int property,
                    const QVariant &value)
{
    if (values::isAbsent(value))
        return;
    const PropertyDescription *described =
        model ? &model->entity(r.entity).property(property) : nullptr;
    // Without a model the stored type has to stand in for the description. A LongLong may then be
    // a target or a plain number, so both indexes are tried; a key that was not indexed is simply
    // not found.
    const bool toOne = described ? described->isToOne() : value.typeId() == QMetaType::LongLong;
    if (toOne) {
        auto t = byTarget.find(TargetKey{r.entity, property, value.toLongLong()});
        if (t != byTarget.end()) {
            t->remove(id);
            // Emptied sets are dropped with their key, so the index does not keep an entry for
            // each value once held.
            if (t->isEmpty())
                byTarget.erase(t);
        }
    }
    if (described && (toOne || !described->lookedUpByValue))
        return;
    StoredKey key = valueKey(value);
    if (!key.isNull()) {
        auto v = byValue.find(ValueKey{r.entity, property, std::move(key)});
        if (v != byValue.end()) {
            v->remove(id);
            if (v->isEmpty())
                byValue.erase(v);
        }
    }
}

void Layer::setValue(const ManagedObjectModel &model, qint64 id, int entity, int property,
                     const QVariant &value, quint64 stamp)
{
    setValue(model, id, row(id, entity), property, value, stamp);
}

// Records one value of a row and keeps the indexes in step. The entity comes from the row itself,
// so a caller that already has the entry saves the lookup by id.
void Layer::setValue(const ManagedObjectModel &model, qint64 id, RowChange &r, int property,
                     const QVariant &value, quint64 stamp)
{
    const int entity = r.entity;
    // The value is charged on each write, and an overwritten value's share is not subtracted, so
    // bytes is an upper estimate of what the values hold.
    bytes += layerBytes(value);
    auto old = r.values.constFind(property);
    // This must come before the insert at the end, which replaces the old value. Otherwise a
    // record moved from target 5 to target 8 would still be listed under 5.
    if (old != r.values.constEnd())
        unindex(&model, id, r, property, old->value);
    // An absent value is left out of the indexes but still stored in r.values. There it means "set
    // to null here", while a property missing from r.values means "not changed in this layer".
    if (!values::isAbsent(value)) {
        const PropertyDescription &described = model.entity(entity).property(property);
        if (described.isToOne()) {
            byTarget[TargetKey{entity, property, value.toLongLong()}].insert(id);
        } else if (described.lookedUpByValue) {
            StoredKey key = valueKey(value);
            if (!key.isNull())
                byValue[ValueKey{entity, property, std::move(key)}].insert(id);
        }
    }
    if (!r.inserted)
        changed[qMakePair(entity, property)].insert(id);
    r.values.insert(property, Stamped{value, stamp});
}

// Takes over a whole row, giving it and all its values the one new stamp. The id must have no row
// in this layer yet, because index entries of an earlier row would not be removed here.
void Layer::addRow(const ManagedObjectModel &model, qint64 id, RowChange &&from, quint64 stamp)
{
    RowChange &r = *rows.emplace(id, std::move(from));
    bytes += kRowBytes;
    r.insertStamp = r.inserted ? stamp : 0;
    r.deleteStamp = r.deleted ? stamp : 0;
    // Inserted takes precedence, so a row with both flags is listed as inserted only, the same
    // state markDeleted() leaves for an inserted row.
    if (r.inserted)
        inserted[r.entity].insert(id);
    else if (r.deleted)
        deleted[r.entity].insert(id);
    const EntityDescription &e = model.entity(r.entity);
    for (auto v = r.values.begin(); v != r.values.end(); ++v) {
        v->stamp = stamp;
        bytes += layerBytes(v->value);
        if (!r.inserted)
            changed[qMakePair(r.entity, v.key())].insert(id);
        if (values::isAbsent(v->value))
            continue;
        const PropertyDescription &described = e.property(v.key());
        if (described.isToOne()) {
            byTarget[TargetKey{r.entity, v.key(), v->value.toLongLong()}].insert(id);
        } else if (described.lookedUpByValue) {
            StoredKey key = valueKey(v->value);
            if (!key.isNull())
                byValue[ValueKey{r.entity, v.key(), std::move(key)}].insert(id);
        }
    }
}

// Forgets a change so that reads fall through to older layers or the file again, which differs
// from setting null. The row's entry stays, even when this was its last value.
void Layer::eraseValue(const ManagedObjectModel &model, qint64 id, int property)
{
    auto it = rows.find(id);
    if (it == rows.end())
        return;
    auto v = it->values.find(property);
    if (v == it->values.end())
        return;
    unindex(&model, id, *it, property, v->value);
    auto c = changed.find(qMakePair(it->entity, property));
    if (c != changed.end())
        c->remove(id);
    it->values.erase(v);
}

// Forgets everything the layer knows of a record's row. Link changes that mention the record are
// not touched; those go through eraseLink().
void Layer::eraseRow(qint64 id)
{
    auto it = rows.find(id);
    if (it == rows.end())
        return;
    for (auto v = it->values.cbegin(); v != it->values.cend(); ++v) {
        // No model is passed, so unindex() goes by the value's type and tries every index the
        // value could be in.
        unindex(nullptr, id, *it, v.key(), v->value);
        auto c = changed.find(qMakePair(it->entity, v.key()));
        if (c != changed.end())
            c->remove(id);
    }
    inserted[it->entity].remove(id);
    deleted[it->entity].remove(id);
    rows.erase(it);
}

// Records that a link was added or removed; a removal is kept as a change of its own so that it
// can hide a link from an older layer or the file. A later call for the same key replaces the
// earlier change.
void Layer::setLink(const LinkKey &key, bool added, quint64 stamp)
{
    links.insert(key, LinkChange{added, stamp});
    // Each link is filed from both ends, with doubled property numbers telling the sides apart:
    // property 3 files the source under 6 and the destination under 7. gatherMembers() computes
    // the same numbers when it looks a side up.
    linksBySide[TargetKey{key.entity, key.property * 2, key.src}].insert(key);
    linksBySide[TargetKey{key.entity, key.property * 2 + 1, key.dst}].insert(key);
}

// Drops the change itself, whether addition or removal, so older layers and the file decide about
// the link again. Both side entries have to go with it, or gatherMembers() would find a key
// without a change and take it for a removal.
void Layer::eraseLink(const LinkKey &key)
{
    links.remove(key);
    for (const TargetKey side : {TargetKey{key.entity, key.property * 2, key.src},
                                 TargetKey{key.entity, key.property * 2 + 1, key.dst}}) {
        auto it = linksBySide.find(side);
        if (it != linksBySide.end()) {
            it->remove(key);
            if (it->isEmpty())
                linksBySide.erase(it);
        }
    }
}

// The coordinator is locked in the initializer, before any context mutex, and the mutexes follow
// from this context up to the root. reacquire() repeats that order.
ReadScope::ReadScope(ContextPrivate &context)
    : m_file(*context.coordinator)
{
    for (ContextPrivate *c = &context; c; c = c->parentD) {
        c->mutex.lock_shared();
        // The first few mutexes fit into the fixed array, and only a deeper chain spills into the
        // vector. m_count counts both kinds, which is why the unlocking loops cap it at the
        // array's size.
        if (m_count < m_inline.size())
            m_inline[m_count] = &c->mutex;
        else
            m_deeper.push_back(&c->mutex);
        ++m_count;
    }
}

// Takes all the locks or none, without waiting for any of them. When one is refused, those already
// taken are given back in reverse.
ReadScope::ReadScope(ContextPrivate &context, std::try_to_lock_t)
    : m_file(*context.coordinator, std::try_to_lock)
{
    if (!m_file.owns())
        return;
    for (ContextPrivate *c = &context; c; c = c->parentD) {
        if (!c->mutex.try_lock_shared()) {
            for (auto it = m_deeper.rbegin(); it != m_deeper.rend(); ++it)
                (*it)->unlock_shared();
            for (size_t i = std::min(m_count, m_inline.size()); i-- > 0;)
                m_inline[i]->unlock_shared();
            // Clearing the record of held mutexes matters as much as unlocking them: the
            // destructor runs for a failed scope too and would unlock them a second time.
            m_deeper.clear();
            m_count = 0;
            m_file.abandon();
            return;
        }
        if (m_count < m_inline.size())
            m_inline[m_count] = &c->mutex;
        else
            m_deeper.push_back(&c->mutex);
        ++m_count;
    }
}

// Mutexes are given back from the root end towards the context itself. The coordinator's lock goes
// last, since members are destroyed after this body.
ReadScope::~ReadScope()
{
    for (auto it = m_deeper.rbegin(); it != m_deeper.rend(); ++it)
        (*it)->unlock_shared();
    for (size_t i = std::min(m_count, m_inline.size()); i-- > 0;)
        m_inline[i]->unlock_shared();
}

// Lets go of every lock for a while but remembers the mutexes so that reacquire() can take the
// same ones. The destructor unlocks what is remembered, so reacquire() has to run before the scope
// ends.
void ReadScope::release()
{
    for (auto it = m_deeper.rbegin(); it != m_deeper.rend(); ++it)
        (*it)->unlock_shared();
    for (size_t i = std::min(m_count, m_inline.size()); i-- > 0;)
        m_inline[i]->unlock_shared();
    m_file.release();
}

// Whatever was read before release() may have changed by the time this returns, so it has to be
// read again.
void ReadScope::reacquire()
{
    m_file.acquire();
    for (size_t i = 0; i < std::min(m_count, m_inline.size()); ++i)
        m_inline[i]->lock_shared();
    for (LayerLock *m : m_deeper)
        m->lock_shared();
}

// Holds the reads that follow on this connection to one state of the file. SQLite's plain BEGIN is
// deferred, so that state is fixed by the first read rather than here.
ReadTransaction::ReadTransaction(ContextPrivate &context)
{
    auto conn = context.connection();
    // Autocommit is off while a transaction is open. An outer one already gives the same
    // guarantee, and by not setting m_db the destructor leaves it for its owner to end.
    if (!conn || !sqlite3_get_autocommit(conn.value()->handle()))
        return;
    // exec() returns a status that is true on failure, so the connection is remembered only when
    // BEGIN succeeded.
    if (!conn.value()->exec(QStringLiteral("BEGIN")))
        m_db = conn.value();
}

ReadTransaction::~ReadTransaction()
{
    // The rollback runs only if the commit failed, so that the connection is not left inside a
    // transaction.
    if (m_db && m_db->exec(QStringLiteral("COMMIT")))
        m_db->exec(QStringLiteral("ROLLBACK"));
}

// Opens the context's connection on first use and hands out a pointer that db keeps owning. A
// failure is returned and not remembered, so the next call tries again.
Result<SqliteConnection *> ContextPrivate::connection()
{
    if (!db) {
        auto opened = coordinator->connect();
        if (!opened)
            return opened.error();
        db = std::move(opened).value();
        // A root save updates every index of every table it writes: with SQLite's small
        // default cache (2 MB), each of those index inserts reads its pages afresh. Not more
        // than a few times that: the pages of every body written pass through the cache too
        // and fill whatever it is given, which a first sync paid for in memory (32 MB held
        // 25 MB more at its peak than 8 MB, and wrote no faster).
        if (!parentD) {
            // A negative cache_size is in KiB, so this asks for 8 MB. A failure is only logged, as
            // the connection works with the default size too.
            if (Status s = db->exec(QStringLiteral("PRAGMA cache_size=-8192")))
                qWarning().noquote() << "object store: cache size:" << s->description;
            db->deferCheckpoints();
        }
    }
    return db.get();
}

// Runs before the caches are consulted. It may empty them, which ends the life of any reference
// fileRow() returned earlier.
void ContextPrivate::checkGeneration()
{
    // Read once and stored below: if the generation moves again while the caches are cleared, the
    // next call sees the difference and clears them again.
    const quint64 now = coordinator->generation.load();
    if (now != cacheGeneration || fileRows.size() > kFileRowCacheLimit ||
        fileRowBytes > kFileRowCacheBytes) {
        fileRows.clear();
        fileRowBytes = 0;
        fileMembers.clear();
        cacheGeneration = now;
    }
}

namespace {

// Ids as a JSON array for json_each(), built by hand: a JSON document costs more than the
// query it feeds.
template<typename Ids>
QString idArray(const Ids &ids)
{
    QString array(QLatin1Char('['));
    for (qint64 id : ids) {
        // A length above one means an id already follows the bracket, so 7 and 9 give [7,9]. No
        // ids give [], for which json_each() yields no rows.
        if (array.size() > 1)
            array += QLatin1Char(',');
        array += QString::number(id);
    }
    return array + QLatin1Char(']');
}

// Lists the columns to select and notes in properties which property each belongs to. The id comes
// first, so properties[c] is found in column c + 1. Properties without a column are skipped, and
// properties must arrive empty for the positions to match.
QString selectColumns(const CoordinatorPrivate &coordinator, int entity, QList<int> *properties)
{
    const EntityDescription &e = coordinator.model->entity(entity);
    QStringList columns{QStringLiteral("id")};
    for (int i = 0; i < e.propertyCount(); ++i) {
        const PropertyStorage &s = coordinator.store(entity, i);
        if (!s.column.isEmpty()) {
            columns << s.column;
            properties->append(i);
        }
    }
    return columns.join(QStringLiteral(", "));
}

FileRow readRow(const ManagedObjectModel &model, int entity, const SqliteStatement &st,
                const QList<int> &properties)
{
    const EntityDescription &e = model.entity(entity);
    FileRow row;
    row.exists = true;
    // The row is sized for every property and filled by property index, not column position, so a
    // property without a column stays null in its own slot.
    row.values.resize(size_t(e.propertyCount()));
    for (int c = 0; c < properties.size(); ++c) {
        const PropertyDescription &p = e.property(properties[c]);
        QVariant v = st.column(c + 1);
        if (p.compressed && v.typeId() == QMetaType::QByteArray) {
            const QByteArray stored = v.toByteArray();
            // A blob that is not marked as compressed goes on unchanged, so both forms can stand
            // in one column; one that fails to decompress reads as an empty text.
            if (textcompression::isCompressed(stored))
                v = textcompression::decompress(stored).value_or(QString());
        }
        // To-one values become a LongLong or an invalid variant, so callers can test for absence
        // and then read the target id directly.
        row.values[size_t(p.index)] =
            p.isToOne() ? (values::isAbsent(v) ? QVariant() : QVariant(v.toLongLong()))
                        : values::fromColumn(p.type, v);
    }
    return row;
}

} // namespace

// Returns the file's version of a record, without any layer's changes. The cache goes by id alone,
// so it relies on no two entities sharing an id. The reference lasts only until the cache next
// changes; callers copy out what they need at once.
const FileRow &ContextPrivate::fileRow(qint64 id, int entity)
{
    checkGeneration();
    auto it = fileRows.constFind(id);
    if (it != fileRows.constEnd())
        return *it;
    FileRow row;
    auto conn = connection();
    if (conn) {
        QList<int> properties;
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE id = ?1")
                                .arg(selectColumns(*coordinator, entity, &properties),
                                     CoordinatorPrivate::table(model->entity(entity)));
        auto st = conn.value()->prepare(sql);
        if (st) {
            st.value()->bind(1, qlonglong(id));
            if (st.value()->next())
                row = readRow(*model, entity, *st.value(), properties);
            else if (st.value()->error())
                qWarning().noquote()
                    << "object store: reading" << id << st.value()->error()->description;
        }
    }
    // stored() indexes into values without asking whether the row exists, so a missing or
    // unreadable row still gets one null per property. It is cached as well, which spares a
    // repeated query.
    if (!row.exists)
        row.values.resize(size_t(model->entity(entity).propertyCount()));
    // This insert may take the cache past its bound. It is not trimmed until the next
    // checkGeneration(), so the reference returned here is still good.
    fileRowBytes += heldBytes(row);
    return *fileRows.insert(id, std::move(row));
}

// Reads many rows with one query so that later fileRow() calls find them cached. Every failure
// just returns, since a row not loaded here is read singly when asked for.
void ContextPrivate::prefetch(int entity, const QList<qint64> &ids)
{
    checkGeneration();
    QList<qint64> missing;
    for (qint64 id : ids) {
        if (!fileRows.contains(id) && !insertedInChain(id))
            missing << id;
    }
    // A single missing row would cost fileRow() one query as well, so nothing is gained.
    if (missing.size() < 2)
        return;
    auto conn = connection();
    if (!conn)
        return;
    QList<int> properties;
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE id IN (SELECT value FROM json_each(?1))")
            .arg(selectColumns(*coordinator, entity, &properties),
                 CoordinatorPrivate::table(model->entity(entity)));
    auto st = conn.value()->prepare(sql);
    if (!st)
        return;
    st.value()->bind(1, idArray(missing));
    // Within the cache's bound: rows past it are read when asked for, rather than holding
    // every message text of a large fetch at once. A row that took the cache past its bound
    // would have the next read start it afresh, and every row read here would go unused.
    std::vector<std::pair<qint64, FileRow>> fresh;
    fresh.reserve(size_t(missing.size()));
    qsizetype freshBytes = 0;
    while (st.value()->next()) {
        FileRow row = readRow(*model, entity, *st.value(), properties);
        const qsizetype bytes = heldBytes(row);
        // With 30 MB gathered, a row of 3 MB passes the 32 MB bound and ends the loop; it and the
        // rows after it are left to fileRow().
        if (freshBytes + bytes > kFileRowCacheBytes)
            break;
        freshBytes += bytes;
        fresh.emplace_back(st.value()->columnInt(0), std::move(row));
    }
    // The rows asked for now are the ones about to be read: older ones make room for them.
    if (fileRowBytes + freshBytes > kFileRowCacheBytes) {
        fileRows.clear();
        fileRowBytes = 0;
    }
    // None of these ids was cached, and the IN query returns each row once even if ids repeats
    // one, so no row is counted twice.
    fileRowBytes += freshBytes;
    for (auto &[id, row] : fresh)
        fileRows.insert(id, std::move(row));
}

// Warms the caches for a list of records and one of their relationships: the target rows for a
// to-one, the member sets for a to-many. Other properties get no further than the records' own
// rows.
void ContextPrivate::prefetchRelated(int entity, const QList<qint64> &ids, int property)
{
    ReadScope scope(*this);
    prefetch(entity, ids);
    const PropertyDescription &p = model->entity(entity).property(property);
    if (p.isToOne()) {
        QList<qint64> related;
        related.reserve(ids.size());
        for (qint64 id : ids) {
            // Goes through stored() rather than the file row, so a target changed but not yet
            // saved is the one fetched.
            const QVariant target = stored(id, entity, property);
            if (!values::isAbsent(target))
                related << target.toLongLong();
        }
        prefetch(p.destination, related);
        return;
    }
    if (!p.isToMany())
        return;
    // Has to run before the filter below: emptying fileMembers afterwards would lose sets the
    // filter had counted as present.
    checkGeneration();
    // Records new in the chain have no members in the file; those read before keep theirs.
    QSet<qint64> wanted;
    for (qint64 id : ids) {
        if (!fileMembers.contains(qMakePair(id, property)) && !insertedInChain(id))
            wanted.insert(id);
    }
    if (wanted.size() < 2)
        return;
    auto conn = connection();
    if (!conn)
        return;
    const PropertyStorage &s = coordinator->store(entity, property);
    QString sql;
    // A derived relationship has no table of its own; its members are the destination rows whose
    // inverse column names the record. Both queries return the asking record first and the member
    // second, so one loop reads either.
    if (s.derived)
        sql = QStringLiteral("SELECT %2, id FROM %1 WHERE %2 IN (SELECT value FROM json_each(?1))")
                  .arg(CoordinatorPrivate::table(model->entity(p.destination)),
                       coordinator->store(p.destination, p.inverse).column);
    else
        sql = QStringLiteral("SELECT %2, %3 FROM %1 WHERE %2 IN (SELECT value FROM json_each(?1))")
                  .arg(s.linkTable, s.ownerSide ? QStringLiteral("src") : QStringLiteral("dst"),
                       s.ownerSide ? QStringLiteral("dst") : QStringLiteral("src"));
    auto st = conn.value()->prepare(sql);
    if (!st)
        return;
    st.value()->bind(1, idArray(wanted));
    QHash<qint64, QSet<qint64>> found;
    while (st.value()->next())
        found[st.value()->columnInt(0)].insert(st.value()->columnInt(1));
    // A query cut short leaves the members to be read one record at a time, as before.
    if (st.value()->error())
        return;
    // Every id asked for gets an entry, an empty set if no row came back, so gatherMembers() knows
    // there are none without another query.
    for (qint64 id : std::as_const(wanted))
        fileMembers.insert(qMakePair(id, property), found.value(id));
}

// Tells whether any layer of the chain holds the record as new, in which case the file has nothing
// on it. It takes no lock itself, so callers hold a ReadScope.
bool ContextPrivate::insertedInChain(qint64 id) const
{
    return visitLayers([id](const Layer &layer) {
        auto it = layer.rows.constFind(id);
        return it != layer.rows.constEnd() && it->inserted;
    });
}

// Returns the nearest recorded value of a property. Deletion is not considered: a deleted record
// still answers with its values, and exists() is the one to ask about that.
QVariant ContextPrivate::stored(qint64 id, int entity, int property)
{
    // This context's own changes lie over everything else and only its own queue takes them
    // away, so an answer found there needs neither the file nor the ancestors (unless a push
    // still lies over them).
    {
        std::shared_lock lock(mutex);
        auto it = incoming.empty() ? layer.rows.constFind(id) : layer.rows.constEnd();
        if (it != layer.rows.constEnd()) {
            auto v = it->values.constFind(property);
            if (v != it->values.constEnd())
                return v->value;
            // The record began in this layer, so a property without a value here was never set,
            // and neither an ancestor nor the file can know more.
            if (it->inserted)
                return {};
        }
    }
    ReadScope scope(*this);
    QVariant found;
    if (visitLayers([&](const Layer &layer) {
            auto it = layer.rows.constFind(id);
            if (it == layer.rows.constEnd())
                return false;
            auto v = it->values.constFind(property);
            if (v != it->values.constEnd()) {
                found = v->value;
                return true;
            }
            // Returning true ends the walk. For a record inserted in this layer that happens with
            // found still null, which is then the answer.
            return it->inserted;
        }))
        return found;
    return fileRow(id, entity).values[size_t(property)];
}

bool ContextPrivate::exists(qint64 id, int entity)
{
    {
        std::shared_lock lock(mutex);
        auto it = incoming.empty() ? layer.rows.constFind(id) : layer.rows.constEnd();
        // Only an insertion or a deletion settles the question; a row with mere value changes
        // leaves it to the ancestors and the file. Deletion wins when both flags are set.
        if (it != layer.rows.constEnd() && (it->deleted || it->inserted))
            return !it->deleted;
    }
    ReadScope scope(*this);
    bool exists = false;
    if (visitLayers([&](const Layer &layer) {
            auto it = layer.rows.constFind(id);
            if (it == layer.rows.constEnd() || (!it->deleted && !it->inserted))
                return false;
            // The nearest layer decides: a record inserted by the parent and deleted in the child
            // does not exist for the child.
            exists = !it->deleted;
            return true;
        }))
        return exists;
    return fileRow(id, entity).exists;
}

QSet<qint64> ContextPrivate::members(qint64 id, int entity, int property)
{
    std::vector<qint64> result;
    gatherMembers(id, entity, property, result);
    QSet<qint64> answer;
    if (!result.empty())
        answer.reserve(qsizetype(result.size()));
    for (qint64 member : result)
        answer.insert(member);
    return answer;
}

// Gives the same members as members(), as a list in ascending id order. std::unique drops only
// neighbouring repeats, so sorting comes first: 7, 3, 7 becomes 3, 7.
std::vector<qint64> ContextPrivate::memberList(qint64 id, int entity, int property)
{
    std::vector<qint64> result;
    gatherMembers(id, entity, property, result);
    if (result.size() > 1) {
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
    }
    return result;
}

// Starts from the members the file holds and replays each layer's changes over them. The result
// may name a member twice, so callers remove repeats. Whether the record itself is deleted is not
// looked at.
void ContextPrivate::gatherMembers(qint64 id, int entity, int property, std::vector<qint64> &result)
{
    ReadScope scope(*this);
    checkGeneration();
    const PropertyDescription &p = model->entity(entity).property(property);
    const PropertyStorage &s = coordinator->store(entity, property);
    const int dest = p.destination;
    // Worked on as a plain list, duplicates allowed, and made a set once at the end: walking
    // a set costs a whole bucket span however few members it holds, once per layer, and most
    // of these lists hold a handful.
    result.clear();

    const auto key = qMakePair(id, property);
    auto cached = fileMembers.constFind(key);
    if (cached != fileMembers.constEnd()) {
        result.assign(cached->cbegin(), cached->cend());
    } else if (insertedInChain(id)) {
        // Not in the file yet, so nothing in the file points at it.
    } else {
        QSet<qint64> inFile;
        auto conn = connection();
        if (conn) {
            QString sql;
            if (s.derived)
                sql = QStringLiteral("SELECT id FROM %1 WHERE %2 = ?1")
                          .arg(CoordinatorPrivate::table(model->entity(dest)),
                               coordinator->store(dest, p.inverse).column);
            else
                sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1")
                          .arg(s.ownerSide ? QStringLiteral("dst") : QStringLiteral("src"),
                               s.linkTable,
                               s.ownerSide ? QStringLiteral("src") : QStringLiteral("dst"));
            auto st = conn.value()->prepare(sql);
            if (st) {
                st.value()->bind(1, qlonglong(id));
                while (st.value()->next())
                    inFile.insert(st.value()->columnInt(0));
            }
        }
        // The list is copied before the set is moved into the cache. The cache keeps the file's
        // members alone, so it stays valid while the layers change.
        result.assign(inFile.cbegin(), inFile.cend());
        fileMembers.insert(key, std::move(inFile));
    }

    // Oldest changes first: the root's, then each child's on top.
    std::vector<const Layer *> layers;
    visitLayers([&layers](const Layer &layer) {
        if (!layer.isEmpty())
            layers.push_back(&layer);
        // Returning false keeps the walk going through the whole chain, so every layer with
        // changes is collected, nearest first.
        return false;
    });
    // Walked backwards so that the nearest layer has the last word: a link added in the root and
    // removed in the child ends up removed.
    for (auto at = layers.crbegin(); at != layers.crend(); ++at) {
        const Layer &layer = **at;
        if (s.derived) {
            // A member leaves if this layer deletes it or points its inverse elsewhere or at
            // nothing. A row that does not mention the inverse leaves the older answer standing.
            std::erase_if(result, [&](qint64 member) {
                auto row = layer.rows.constFind(member);
                if (row == layer.rows.constEnd())
                    return false;
                auto v = row->values.constFind(p.inverse);
                return row->deleted ||
                       (v != row->values.constEnd() &&
                        (values::isAbsent(v->value) || v->value.toLongLong() != id));
            });
            auto added = layer.byTarget.constFind(TargetKey{dest, p.inverse, id});
            if (added != layer.byTarget.constEnd()) {
                added->forEach([&](qint64 m) {
                    auto row = layer.rows.constFind(m);
                    // byTarget still lists a row after it is marked deleted, so the flag is
                    // checked here. A member already in the list is simply added again.
                    if (row != layer.rows.constEnd() && !row->deleted)
                        result.push_back(m);
                });
            }
        } else {
            const int side = s.ownerSide ? 0 : 1;
            auto changes = layer.linksBySide.constFind(
                TargetKey{s.ownerEntity, s.ownerProperty * 2 + side, id});
            if (changes != layer.linksBySide.constEnd()) {
                changes->forEach([&](const LinkKey &k) {
                    const qint64 other = s.ownerSide ? k.dst : k.src;
                    if (layer.links.value(k).added)
                        result.push_back(other);
                    else
                        std::erase(result, other);
                });
            }
            // Runs after the links, so that a link added to a record deleted in the same layer
            // does not bring it back.
            std::erase_if(result, [&](qint64 member) {
                auto row = layer.rows.constFind(member);
                return row != layer.rows.constEnd() && row->deleted;
            });
        }
    }
}

// Answers for one pair without building the member set where it can. It must agree with members(),
// so a change to the rules in gatherMembers() has to be made here too.
bool ContextPrivate::linked(qint64 id, int entity, int property, qint64 other)
{
    const PropertyStorage &s = coordinator->store(entity, property);
    if (s.derived)
        return members(id, entity, property).contains(other);
    {
        ReadScope scope(*this);
        checkGeneration();
        // The key always has the owner's record as source: for id 5 and other 9 it is 5 to 9 when
        // this side owns the link, and 9 to 5 otherwise.
        const LinkKey key = s.ownerSide ? LinkKey{s.ownerEntity, s.ownerProperty, id, other}
                                        : LinkKey{s.ownerEntity, s.ownerProperty, other, id};
        // Unlike gatherMembers(), this goes from the nearest layer outwards and stops at the first
        // that decides, which gives the same result as replaying them all from the root.
        std::optional<bool> decided;
        visitLayers([&](const Layer &layer) {
            if (layer.isEmpty())
                return false;
            // Within a layer members() drops deleted rows after applying its links.
            if (auto row = layer.rows.constFind(other);
                row != layer.rows.constEnd() && row->deleted)
                decided = false;
            else if (auto link = layer.links.constFind(key); link != layer.links.constEnd())
                decided = link->added;
            return decided.has_value();
        });
        if (decided)
            return *decided;
        if (auto cached = fileMembers.constFind(qMakePair(id, property));
            cached != fileMembers.constEnd())
            return cached->contains(other);
        if (insertedInChain(id))
            return false;
    }
    // Neither the layers nor the cache decided, so the file is asked for the whole set, which
    // gatherMembers() then caches for later questions about this record.
    return members(id, entity, property).contains(other);
}

// Follows the to-one steps of a path from a record and reads the final property at the end. A null
// link or a record that no longer exists on the way makes the whole answer null.
QVariant ContextPrivate::valueAt(qint64 id, const KeyPathRef &path)
{
    int entity = path.rootEntity;
    for (const PropertyDescription *step : path.steps) {
        const QVariant next = stored(id, entity, step->index);
        if (values::isAbsent(next))
            return {};
        id = next.toLongLong();
        entity = step->destination;
        // Needed because stored() would go on reading values from a deleted record.
        if (!exists(id, entity))
            return {};
    }
    // A path without a final property stands for the record it reaches, so the answer is its id;
    // with no steps either, that is the id passed in.
    if (!path.final)
        return qlonglong(id);
    return stored(id, entity, path.final->index);
}

// Gives the context's one object for an id, creating it on first request. The registry owns it, so
// the pointer is good only as long as its entry. Neither the layers nor the file are consulted:
// getting an object does not mean the record exists.
ManagedObject *ContextPrivate::record(ObjectID id)
{
    if (id.isNull() || id.entityIndex() < 0 || id.entityIndex() >= model->entityCount())
        return nullptr;
    auto it = registry.find(id.rowID());
    if (it != registry.end())
        return it->second.get();
    const EntityDescription &entity = model->entity(id.entityIndex());
    std::unique_ptr<ManagedObject> object =
        entity.factory() ? entity.factory()() : std::make_unique<ManagedObject>();
    object->m_context = q;
    object->m_entity = &entity;
    object->m_id = id;
    // Taken before the move below, which leaves object empty.
    ManagedObject *raw = object.get();
    registry.emplace(id.rowID(), std::move(object));
    return raw;
}

} // namespace tarnwick::platform
