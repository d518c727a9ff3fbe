#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/Values.h"

#include <QDebug>

namespace tarnwick::platform {

namespace {

// Links that touch a record created and deleted within the same changes never existed.
bool touchesPhantom(const Layer &layer, const LinkKey &key)
{
    for (qint64 id : {key.src, key.dst}) {
        auto row = layer.rows.constFind(id);
        if (row != layer.rows.constEnd() && row->inserted && row->deleted)
            return true;
    }
    return false;
}

} // namespace

Status ContextPrivate::pushToParent()
{
    {
        std::scoped_lock lock(mutex, parentD->mutex);
        Layer &up = parentD->layer;
        for (auto it = layer.rows.cbegin(); it != layer.rows.cend(); ++it) {
            const RowChange &r = *it;
            if (r.inserted && r.deleted)
                continue;
            up.row(it.key(), r.entity);
            if (r.inserted)
                up.markInserted(it.key(), r.entity, ++parentD->stampCounter);
            for (auto v = r.values.cbegin(); v != r.values.cend(); ++v)
                up.setValue(*model, it.key(), r.entity, v.key(), v->value, ++parentD->stampCounter);
            if (r.deleted)
                up.markDeleted(it.key(), r.entity, ++parentD->stampCounter);
        }
        for (auto it = layer.links.cbegin(); it != layer.links.cend(); ++it) {
            if (!touchesPhantom(layer, it.key()))
                up.setLink(it.key(), it->added, ++parentD->stampCounter);
        }
        layer = Layer{};
    }
    ContextChanges pushed = std::exchange(sinceSave, {});
    pushed.fromChildSave = true;
    if (!pushed.isEmpty()) {
        std::weak_ptr<ManagedObjectContext> weakParent = parentD->self;
        parentD->queue->async([weakParent, pushed] {
            if (auto parentContext = weakParent.lock()) {
                ContextPrivate &p = parentContext->d();
                // The parent's own report of the same keys goes to its parent on its save.
                for (ObjectID id : pushed.inserted)
                    p.sinceSave.inserted.insert(id);
                for (auto u = pushed.updated.cbegin(); u != pushed.updated.cend(); ++u)
                    p.sinceSave.updated[u.key()].unite(u.value());
                for (ObjectID id : pushed.deleted)
                    p.sinceSave.deleted.insert(id);
                p.deliver(pushed);
            }
        });
    }
    return std::nullopt;
}

namespace {

class Transaction {
public:
    explicit Transaction(SqliteConnection &db)
        : m_db(db)
    {
    }
    ~Transaction()
    {
        if (m_open)
            m_db.exec(QStringLiteral("ROLLBACK"));
    }
    Status begin()
    {
        Status s = m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        m_open = !s;
        return s;
    }
    Status commit()
    {
        Status s = m_db.exec(QStringLiteral("COMMIT"));
        if (!s)
            m_open = false;
        return s;
    }

private:
    SqliteConnection &m_db;
    bool m_open = false;
};

Status runStatement(SqliteConnection &db, const QString &sql, const QVariantList &binds)
{
    auto st = db.prepare(sql);
    if (!st)
        return st.error();
    for (int i = 0; i < binds.size(); ++i)
        st.value()->bind(i + 1, binds[i]);
    return st.value()->run();
}

} // namespace

Status ContextPrivate::saveToFile()
{
    // A private deep copy: Qt containers share their data with relaxed reference checks, so
    // a shallow copy read on this thread while a child pushes into `layer` would race.
    Layer written;
    {
        std::lock_guard lock(mutex);
        written.rows = layer.rows;
        written.rows.detach();
        for (auto it = written.rows.begin(); it != written.rows.end(); ++it)
            it->values.detach();
        written.links = layer.links;
        written.links.detach();
    }
    if (written.isEmpty())
        return std::nullopt;
    auto conn = connection();
    if (!conn)
        return conn.error();
    SqliteConnection &db = *conn.value();
    Transaction transaction(db);
    if (Status s = transaction.begin())
        return s;

    for (auto it = written.rows.cbegin(); it != written.rows.cend(); ++it) {
        const RowChange &r = *it;
        const qint64 id = it.key();
        const EntityDescription &entity = model->entity(r.entity);
        const QString table = CoordinatorPrivate::table(entity);
        if (r.inserted && r.deleted)
            continue;
        if (r.deleted) {
            if (Status s = runStatement(
                    db, QStringLiteral("DELETE FROM %1 WHERE id = ?1").arg(table), {qlonglong(id)}))
                return s;
            for (int i = 0; i < entity.propertyCount(); ++i) {
                const PropertyStorage &ps = coordinator->store(r.entity, i);
                if (ps.linkTable.isEmpty())
                    continue;
                const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?1")
                                        .arg(ps.linkTable, ps.ownerSide ? QStringLiteral("src")
                                                                        : QStringLiteral("dst"));
                if (Status s = runStatement(db, sql, {qlonglong(id)}))
                    return s;
            }
            continue;
        }
        QStringList columns;
        QVariantList binds;
        if (r.inserted) {
            columns << QStringLiteral("id");
            binds << qlonglong(id);
            for (int i = 0; i < entity.propertyCount(); ++i) {
                const PropertyStorage &ps = coordinator->store(r.entity, i);
                if (ps.column.isEmpty())
                    continue;
                columns << ps.column;
                binds << r.values.value(i).value;
            }
            QStringList marks;
            for (int i = 1; i <= binds.size(); ++i)
                marks << QStringLiteral("?%1").arg(i);
            const QString sql = QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                                    .arg(table, columns.join(QStringLiteral(", ")),
                                         marks.join(QStringLiteral(", ")));
            if (Status s = runStatement(db, sql, binds))
                return s;
            continue;
        }
        if (r.values.isEmpty())
            continue;
        QList<int> keys = r.values.keys();
        std::sort(keys.begin(), keys.end());
        QStringList sets;
        for (int key : keys) {
            binds << r.values.value(key).value;
            sets << QStringLiteral("%1 = ?%2")
                        .arg(coordinator->store(r.entity, key).column)
                        .arg(binds.size());
        }
        binds << qlonglong(id);
        const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE id = ?%3")
                                .arg(table, sets.join(QStringLiteral(", ")))
                                .arg(binds.size());
        if (Status s = runStatement(db, sql, binds))
            return s;
    }
    for (auto it = written.links.cbegin(); it != written.links.cend(); ++it) {
        if (touchesPhantom(written, it.key()))
            continue;
        const PropertyStorage &ps = coordinator->store(it.key().entity, it.key().property);
        const QString sql =
            it->added
                ? QStringLiteral("INSERT OR IGNORE INTO %1 (src, dst) VALUES (?1, ?2)")
                      .arg(ps.linkTable)
                : QStringLiteral("DELETE FROM %1 WHERE src = ?1 AND dst = ?2").arg(ps.linkTable);
        if (Status s = runStatement(db, sql, {qlonglong(it.key().src), qlonglong(it.key().dst)}))
            return s;
    }
    // Ids handed out but not yet written must never be handed out again after a restart.
    if (Status s = runStatement(
            db, QStringLiteral("INSERT OR REPLACE INTO tw_meta(key, value) VALUES ('id_high', ?1)"),
            {qlonglong(coordinator->nextId.load() - 1)}))
        return s;

    coordinator->fileLock.lock();
    Status committed = transaction.commit();
    if (!committed) {
        std::lock_guard lock(mutex);
        for (auto it = written.rows.cbegin(); it != written.rows.cend(); ++it) {
            const RowChange &w = *it;
            auto current = layer.rows.find(it.key());
            if (current == layer.rows.end())
                continue;
            if (w.deleted && current->deleted && current->deleteStamp == w.deleteStamp) {
                layer.eraseRow(it.key());
                continue;
            }
            if (w.inserted && !w.deleted && current->insertStamp == w.insertStamp)
                layer.clearInserted(it.key());
            for (auto v = w.values.cbegin(); v != w.values.cend(); ++v) {
                auto c = current->values.constFind(v.key());
                if (c != current->values.constEnd() && c->stamp == v->stamp)
                    layer.eraseValue(*model, it.key(), v.key());
            }
            current = layer.rows.find(it.key());
            if (current != layer.rows.end() && current->values.isEmpty() && !current->inserted &&
                !current->deleted)
                layer.eraseRow(it.key());
        }
        for (auto it = written.links.cbegin(); it != written.links.cend(); ++it) {
            auto c = layer.links.constFind(it.key());
            if (c != layer.links.constEnd() && c->stamp == it->stamp)
                layer.eraseLink(it.key());
        }
        coordinator->generation.fetch_add(1);
    }
    coordinator->fileLock.unlock();
    if (committed)
        qWarning().noquote() << "object store: save of" << label
                             << "failed:" << committed->description;
    return committed;
}

} // namespace tarnwick::platform
