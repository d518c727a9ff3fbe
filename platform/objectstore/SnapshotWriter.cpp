#include "platform/objectstore/SnapshotWriter.h"

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/PreparedTexts.h"
#include "platform/objectstore/TextCompression.h"
#include "platform/objectstore/TextLookahead.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tarnwick::platform {

namespace {

// Whether the changes delete the row: then no link may lead to it. Links of a record created
// and deleted within the same changes never existed.
bool deletedHere(const Layer &layer, qint64 id, bool *phantom)
{
    auto row = layer.rows.constFind(id);
    if (row == layer.rows.constEnd() || !row->deleted)
        return false;
    *phantom = row->inserted;
    return true;
}

// A link change to write: a link to a row deleted here is not added again after the row's
// own links were removed with it.
bool writesLink(const Layer &layer, const LinkKey &key, bool added)
{
    bool phantom = false;
    for (qint64 id : {key.src, key.dst}) {
        if (deletedHere(layer, id, &phantom) && (added || phantom))
            return false;
    }
    return true;
}

// The ids as a JSON array, for json_each().
QString idList(const std::vector<qint64> &ids)
{
    QByteArray json;
    json.reserve(qsizetype(ids.size()) * 8 + 2);
    json += '[';
    for (qint64 id : ids) {
        if (json.size() > 1)
            json += ',';
        json += QByteArray::number(id);
    }
    json += ']';
    return QString::fromLatin1(json);
}

} // namespace

// The entries of one text index that the save rewrites. FTS5 turns what each statement adds
// into an index segment of its own and merges those segments as they pile up: written by
// one statement per row, a first sync of a few thousand messages spent more time merging the
// subject index than writing the messages.
struct SnapshotWriter::TextIndex {
    QString remove; // binds: the ids as a JSON array
    QString fill;   // the same
    QString list;   // the same: into tw_unindexed
    QString listed; // binds: how many of the listed ids to take
    QString unlist; // binds: the ids as a JSON array
    std::vector<qint64> rows;
    int property = -1;
};

// Statements kept prepared over the whole save, so that a save of many rows binds and steps
// them without looking them up again.
struct SnapshotWriter::EntityStatements {
    std::unique_ptr<SqliteStatement> insert;
    std::unique_ptr<SqliteStatement> remove;
    std::map<std::vector<int>, std::unique_ptr<SqliteStatement>> updates; // by properties set
    std::vector<size_t> textIndexes;                                      // into m_textIndexes
};

SnapshotWriter::SnapshotWriter(SqliteConnection &db, const CoordinatorPrivate &coordinator,
                               bool bulkLoad)
    : m_db(db)
    , m_coordinator(coordinator)
    , m_entities(size_t(coordinator.model->entityCount()))
    , m_bulkLoad(bulkLoad)
{
    const ManagedObjectModel &model = *coordinator.model;
    for (int e = 0; e < model.entityCount(); ++e) {
        const EntityDescription &entity = model.entity(e);
        for (const QString &attribute : entity.textIndexes()) {
            const PropertyDescription *property = entity.property(attribute);
            if (!property)
                continue;
            TextIndex index;
            index.property = property->index;
            const QString table = CoordinatorPrivate::textIndexTable(entity, attribute);
            index.remove =
                QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT value FROM json_each(?1))")
                    .arg(table);
            index.fill = coordinator.textIndexFill(entity, attribute) +
                         QStringLiteral(" AND id IN (SELECT value FROM json_each(?1))");
            index.list = QStringLiteral("INSERT OR IGNORE INTO tw_unindexed(tbl, id) SELECT '%1', "
                                        "value FROM json_each(?1)")
                             .arg(table.mid(1, table.size() - 2));
            index.listed = CoordinatorPrivate::unindexedIds(table) + QStringLiteral(" LIMIT ?1");
            index.unlist = QStringLiteral("DELETE FROM tw_unindexed WHERE tbl = '%1' AND id IN "
                                          "(SELECT value FROM json_each(?1))")
                               .arg(table.mid(1, table.size() - 2));
            m_entities[size_t(e)].textIndexes.push_back(m_textIndexes.size());
            m_textIndexes.push_back(std::move(index));
        }
    }
}

SnapshotWriter::~SnapshotWriter() = default;

template<class MakeSql>
Result<SqliteStatement *> SnapshotWriter::statement(std::unique_ptr<SqliteStatement> &slot,
                                                    MakeSql &&makeSql)
{
    if (!slot) {
        auto prepared = m_db.prepare(makeSql());
        if (!prepared)
            return prepared.error();
        slot = std::move(prepared).value();
    }
    return slot.get();
}

Status SnapshotWriter::write(const Layer &changes)
{
    // In the order of the ids, which is the order the records were made in: new rows then
    // land at the end of each table instead of splitting its pages all over, and the pages
    // written come out full.
    std::vector<std::pair<qint64, const RowChange *>> rows;
    rows.reserve(size_t(changes.rows.size()));
    for (auto it = changes.rows.cbegin(); it != changes.rows.cend(); ++it) {
        if (!(it->inserted && it->deleted))
            rows.emplace_back(it.key(), &*it);
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<const RowChange *> ordered;
    ordered.reserve(rows.size());
    for (const auto &[id, row] : rows)
        ordered.push_back(row);
    std::optional<TextLookahead> lookahead;
    if (TextLookahead::worthIt(ordered))
        lookahead.emplace(std::move(ordered), *m_coordinator.model);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (Status s =
                writeRow(rows[i].first, *rows[i].second, lookahead ? &*lookahead : nullptr, i))
            return s;
    }
    lookahead.reset();
    for (auto it = changes.links.cbegin(); it != changes.links.cend(); ++it) {
        if (!writesLink(changes, it.key(), it->added))
            continue;
        if (Status s = writeLink(it.key(), it->added))
            return s;
    }
    if (m_bulkLoad) {
        if (Status s = listUnindexed())
            return s;
    }
    if (Status s = writeTextIndexes())
        return s;
    // Ids handed out but not yet written must never be handed out again after a restart.
    auto st = m_db.prepare(
        QStringLiteral("INSERT OR REPLACE INTO tw_meta(key, value) VALUES ('id_high', ?1)"));
    if (!st)
        return st.error();
    st.value()->bind(1, qlonglong(m_coordinator.nextId.load() - 1));
    return st.value()->run();
}

Status SnapshotWriter::writeRow(qint64 id, const RowChange &row, TextLookahead *lookahead,
                                size_t index)
{
    const EntityDescription &entity = m_coordinator.model->entity(row.entity);
    EntityStatements &statements = m_entities[size_t(row.entity)];
    noteTextChange(id, row);
    if (row.deleted) {
        auto st = statement(statements.remove, [&] {
            return QStringLiteral("DELETE FROM %1 WHERE id = ?1")
                .arg(CoordinatorPrivate::table(entity));
        });
        if (!st)
            return st.error();
        st.value()->bind(1, qlonglong(id));
        Status s = st.value()->run();
        st.value()->reset();
        for (int i = 0; i < entity.propertyCount() && !s; ++i) {
            const PropertyStorage &ps = m_coordinator.store(row.entity, i);
            if (ps.linkTable.isEmpty())
                continue;
            auto unlink =
                m_db.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1")
                                 .arg(ps.linkTable, ps.ownerSide ? QStringLiteral("src")
                                                                 : QStringLiteral("dst")));
            if (!unlink)
                return unlink.error();
            unlink.value()->bind(1, qlonglong(id));
            s = unlink.value()->run();
        }
        return s;
    }
    SqliteStatement *st = nullptr;
    int position = 1;
    const auto bindValue = [&](int at, int key, const QVariant &value) {
        if (value.typeId() != QMetaType::QString) {
            st->bind(at, value);
            return;
        }
        const auto *text = static_cast<const QString *>(value.constData());
        const bool compressed = entity.property(key).compressed;
        QByteArray utf8;
        if (lookahead && text->size() >= TextLookahead::kLongText)
            utf8 = lookahead->take(index, key);
        if (utf8.isNull()) {
            // Not worth converting apart unless it may be compressed: bind() converts in place.
            if (!compressed || text->size() * 3 < textcompression::kSmallestCompressed) {
                st->bind(at, value);
                return;
            }
            utf8 = PreparedTexts::take(*text);
            if (utf8.isNull()) {
                SqliteStatement::toUtf8(*text, utf8);
                textcompression::compressIfLong(utf8);
            }
        }
        // Valid UTF-8 never starts like a frame, so the lookahead's answer tells which it is.
        if (compressed && textcompression::isCompressed(utf8))
            st->bind(at, QVariant(std::move(utf8)));
        else
            st->bindUtf8(at, std::move(utf8));
    };
    if (row.inserted) {
        auto prepared = statement(statements.insert, [&] {
            QStringList columns{QStringLiteral("id")}, marks{QStringLiteral("?1")};
            for (int i = 0; i < entity.propertyCount(); ++i) {
                const PropertyStorage &ps = m_coordinator.store(row.entity, i);
                if (ps.column.isEmpty())
                    continue;
                columns << ps.column;
                marks << QStringLiteral("?%1").arg(marks.size() + 1);
            }
            return QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                .arg(CoordinatorPrivate::table(entity), columns.join(QStringLiteral(", ")),
                     marks.join(QStringLiteral(", ")));
        });
        if (!prepared)
            return prepared.error();
        st = prepared.value();
        st->bind(position++, qlonglong(id));
        auto value = row.values.cbegin();
        for (int i = 0; i < entity.propertyCount(); ++i) {
            while (value != row.values.cend() && value.key() < i)
                ++value;
            if (m_coordinator.store(row.entity, i).column.isEmpty())
                continue;
            if (value != row.values.cend() && value.key() == i)
                bindValue(position, i, value->value);
            // Unbound parameters are NULL, as an absent value is stored.
            ++position;
        }
    } else {
        if (row.values.isEmpty())
            return std::nullopt;
        std::vector<int> keys;
        keys.reserve(size_t(row.values.size()));
        for (auto value = row.values.cbegin(); value != row.values.cend(); ++value)
            keys.push_back(value.key());
        auto prepared = statement(statements.updates[keys], [&] {
            QStringList sets;
            for (int key : keys)
                sets << QStringLiteral("%1 = ?%2")
                            .arg(m_coordinator.store(row.entity, key).column)
                            .arg(sets.size() + 1);
            return QStringLiteral("UPDATE %1 SET %2 WHERE id = ?%3")
                .arg(CoordinatorPrivate::table(entity), sets.join(QStringLiteral(", ")))
                .arg(keys.size() + 1);
        });
        if (!prepared)
            return prepared.error();
        st = prepared.value();
        for (auto value = row.values.cbegin(); value != row.values.cend(); ++value)
            bindValue(position++, value.key(), value->value);
        st->bind(position, qlonglong(id));
    }
    Status s = st->run();
    st->reset();
    return s;
}

Status SnapshotWriter::writeLink(const LinkKey &key, bool added)
{
    const QString &table = m_coordinator.store(key.entity, key.property).linkTable;
    auto st = statement(m_links[{table, added}], [&] {
        return added ? QStringLiteral("INSERT OR IGNORE INTO %1 (src, dst) VALUES (?1, ?2)")
                           .arg(table)
                     : QStringLiteral("DELETE FROM %1 WHERE src = ?1 AND dst = ?2").arg(table);
    });
    if (!st)
        return st.error();
    st.value()->bind(1, qlonglong(key.src));
    st.value()->bind(2, qlonglong(key.dst));
    Status s = st.value()->run();
    st.value()->reset();
    return s;
}

void SnapshotWriter::noteTextChange(qint64 id, const RowChange &row)
{
    // A new or replaced row, a deleted one, or one whose indexed text changed: its entry is
    // taken out, and put back from the row as written when the row has the text.
    for (size_t i : m_entities[size_t(row.entity)].textIndexes) {
        TextIndex &index = m_textIndexes[i];
        if (row.inserted || row.deleted ||
            row.values.constFind(index.property) != row.values.constEnd())
            index.rows.push_back(id);
    }
}

Status SnapshotWriter::listUnindexed()
{
    for (TextIndex &index : m_textIndexes) {
        if (index.rows.empty())
            continue;
        auto st = m_db.prepare(index.list);
        if (!st)
            return st.error();
        st.value()->bind(1, idList(index.rows));
        if (Status s = st.value()->run())
            return s;
        index.rows.clear();
    }
    return std::nullopt;
}

Result<bool> SnapshotWriter::indexListed(int limit)
{
    for (TextIndex &index : m_textIndexes) {
        auto st = m_db.prepare(index.listed);
        if (!st)
            return st.error();
        st.value()->bind(1, limit);
        while (st.value()->next())
            index.rows.push_back(st.value()->columnInt(0));
        if (Status failed = st.value()->error())
            return *failed;
        st.value()->reset();
        if (index.rows.empty())
            continue;
        // Removed and filled again like the rows of a write: a listed row may have been
        // renamed or deleted after an earlier write indexed it.
        const QString ids = idList(index.rows);
        if (Status s = writeTextIndexes())
            return *s;
        auto unlist = m_db.prepare(index.unlist);
        if (!unlist)
            return unlist.error();
        unlist.value()->bind(1, ids);
        if (Status s = unlist.value()->run())
            return *s;
        break;
    }
    return CoordinatorPrivate::hasUnindexedRows(m_db);
}

Status SnapshotWriter::writeTextIndexes()
{
    for (TextIndex &index : m_textIndexes) {
        if (index.rows.empty())
            continue;
        const QString ids = idList(index.rows);
        for (const QString &sql : {index.remove, index.fill}) {
            auto st = m_db.prepare(sql);
            if (!st)
                return st.error();
            st.value()->bind(1, ids);
            if (Status s = st.value()->run())
                return s;
        }
        index.rows.clear();
    }
    return std::nullopt;
}

} // namespace tarnwick::platform
