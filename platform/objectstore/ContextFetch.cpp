#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/PredicatePrivate.h"
#include "platform/objectstore/Values.h"

#include <algorithm>
#include <array>
#include <sqlite3.h>

namespace tarnwick::platform {

namespace {

using Type = PredicateNode::Type;
using Op = Predicate::Op;

Error fetchError(const QString &text)
{
    return Error{QStringLiteral("ObjectStore"), 3, text};
}

// A page of a text search first walks about this many of the newest rows of its sort index,
// testing each exactly: a common text fills the page within a few rows, where narrowing by the
// text index would read and sort every match first.
constexpr qint64 kTextSearchWalk = 2000;

// The budget, in progress checks, of a sorted page's first try through the members' indexes.
constexpr qint64 kFewMatchesChecks = 20;

bool containsDouble(const std::vector<double> &sorted, double v)
{
    return std::binary_search(sorted.begin(), sorted.end(), v);
}

struct Entry {
    qint64 id;
    QVariantList keys;
};

// A top-level `attribute == literal` conjunct of the predicate on the fetched entity.
struct ValueEquality {
    int property = -1;
    StoredKey key;
};

ValueEquality equalityOf(const CompiledNode &node)
{
    if (node.type == Type::And) {
        for (const CompiledNode &child : node.children) {
            ValueEquality found = equalityOf(child);
            if (found.property >= 0)
                return found;
        }
        return {};
    }
    // The unsaved changes index the values of looked-up attributes alone.
    if (node.type != Type::Compare || node.op != Op::Equal || !node.path.steps.empty() ||
        !node.path.final || !node.path.final->lookedUpByValue || node.options)
        return {};
    // An absent number equals 0, which no index entry records.
    if (node.kind == ValueKind::Number && node.literal.toDouble() == 0)
        return {};
    if (node.kind != ValueKind::Number && node.kind != ValueKind::Text &&
        node.kind != ValueKind::Date)
        return {};
    StoredKey key = valueKey(node.literal);
    if (key.isNull())
        return {};
    return {node.path.final->index, key};
}

// A top-level `attribute == literal` or `attribute IN literals` conjunct: the only new
// records that can match are those the layers' value index lists under one of the keys.
struct ValueCandidates {
    int property = -1;
    std::vector<StoredKey> keys;
};

ValueCandidates candidatesOf(const CompiledNode &node)
{
    if (node.type == Type::And) {
        for (const CompiledNode &child : node.children) {
            ValueCandidates found = candidatesOf(child);
            if (found.property >= 0)
                return found;
        }
        return {};
    }
    if (node.type != Type::In) {
        const ValueEquality equality = equalityOf(node);
        if (equality.property < 0)
            return {};
        return {equality.property, {equality.key}};
    }
    // An absent number equals 0, which no index entry records; a folded text is not what
    // the index hashed.
    if (!node.path.steps.empty() || !node.path.final || !node.path.final->lookedUpByValue ||
        node.options || node.listHasZero)
        return {};
    if (node.kind != ValueKind::Number && node.kind != ValueKind::Text &&
        node.kind != ValueKind::Date)
        return {};
    ValueCandidates found{node.path.final->index, {}};
    found.keys.reserve(size_t(node.list.size()));
    for (const QVariant &literal : node.list) {
        StoredKey key = valueKey(literal);
        if (key.isNull())
            return {};
        found.keys.push_back(key);
    }
    return found;
}

} // namespace

bool ContextPrivate::evaluate(const CompiledNode &node, qint64 id, int entity)
{
    switch (node.type) {
    case Type::True:
        return true;
    case Type::False:
        return false;
    case Type::And:
        for (const CompiledNode &child : node.children) {
            if (!evaluate(child, id, entity))
                return false;
        }
        return true;
    case Type::Or:
        for (const CompiledNode &child : node.children) {
            if (evaluate(child, id, entity))
                return true;
        }
        return false;
    case Type::Not:
        return !evaluate(node.children.front(), id, entity);
    case Type::IsNil:
    case Type::IsNotNil: {
        if (!node.path.final && node.path.steps.empty())
            return node.type == Type::IsNotNil;
        const bool absent = values::isAbsent(valueAt(id, node.path));
        return node.type == Type::IsNil ? absent : !absent;
    }
    case Type::Compare: {
        const QVariant v = valueAt(id, node.path);
        switch (node.kind) {
        case ValueKind::Number:
            return holds(
                compareNumbers(values::isAbsent(v) ? QVariant(qlonglong(0)) : v, node.literal),
                node.op);
        case ValueKind::Text:
            return text::matches(text::TextOp(node.op), node.options, v, node.literal.toString());
        case ValueKind::Date:
            if (values::isAbsent(v))
                return node.op == Op::NotEqual;
            return holds(compareNumbers(v, node.literal), node.op);
        case ValueKind::Object:
            if (values::isAbsent(v))
                return node.op == Op::NotEqual;
            return (v.toLongLong() == node.literal.toLongLong()) == (node.op == Op::Equal);
        case ValueKind::Binary:
            if (values::isAbsent(v))
                return node.op == Op::NotEqual;
            return (v.toByteArray() == node.literal.toByteArray()) == (node.op == Op::Equal);
        }
        return false;
    }
    case Type::In: {
        if (node.list.isEmpty())
            return false;
        const QVariant v = valueAt(id, node.path);
        switch (node.kind) {
        case ValueKind::Number:
            if (values::isAbsent(v))
                return node.listHasZero;
            if (node.path.final->type == AttributeType::Double)
                return containsDouble(node.doubleList, v.toDouble());
            return node.intSet.contains(v.toLongLong());
        case ValueKind::Text:
            return !values::isAbsent(v) &&
                   node.textSet.contains(node.options ? text::fold(v.toString(), node.options)
                                                      : v.toString());
        case ValueKind::Date:
            return !values::isAbsent(v) && containsDouble(node.doubleList, v.toDouble());
        case ValueKind::Object:
            return !values::isAbsent(v) && node.intSet.contains(v.toLongLong());
        case ValueKind::Binary:
            return false;
        }
        return false;
    }
    case Type::Count: {
        KeyPathRef prefix = node.path;
        prefix.final = nullptr;
        const QVariant owner = valueAt(id, prefix);
        qint64 n = 0;
        if (!values::isAbsent(owner)) {
            const bool existence = node.op == Op::Greater && node.count == 0;
            for (qint64 m :
                 memberList(owner.toLongLong(), node.path.finalOwner, node.path.final->index)) {
                if (exists(m, node.memberEntity) &&
                    evaluate(node.children.front(), m, node.memberEntity)) {
                    ++n;
                    if (existence)
                        break;
                }
            }
        }
        return holds(compareNumbers(qlonglong(n), qlonglong(node.count)), node.op);
    }
    }
    return false;
}

// `attribute == literal` alone, unsorted: the lookup-or-create of an import, run many times
// per second. The same answer as the general path, without its planning: the file's rows
// come from the attribute's index, the pending changes from the layers' value index.
Result<QList<qint64>> ContextPrivate::fetchEqual(const FetchRequest &request, int entity,
                                                 const CompiledNode &node, const StoredKey &key,
                                                 qint64 *countOnly)
{
    const int property = node.path.final->index;
    ReadScope scope(*this);
    checkGeneration();
    auto conn = connection();
    if (!conn)
        return conn.error();

    // Rows whose answer the file may not give: changed or deleted here or in an ancestor,
    // or new and holding the literal.
    QSet<qint64> affected;
    const ValueKey holding{entity, property, key};
    visitLayers([&](const Layer &layer) {
        if (layer.isEmpty())
            return false;
        auto deleted = layer.deleted.constFind(entity);
        if (deleted != layer.deleted.constEnd())
            affected.unite(*deleted);
        auto changed = layer.changed.constFind(qMakePair(entity, property));
        if (changed != layer.changed.constEnd())
            affected.unite(*changed);
        auto found = layer.byValue.constFind(holding);
        if (found != layer.byValue.constEnd()) {
            found->forEach([&](qint64 id) {
                auto row = layer.rows.constFind(id);
                if (row != layer.rows.constEnd() && row->inserted)
                    affected.insert(id);
            });
        }
        return false;
    });

    const auto sqlKey = qMakePair(entity, property);
    auto sql = equalitySql.constFind(sqlKey);
    if (sql == equalitySql.constEnd()) {
        QVariantList binds;
        SqlBuilder builder(*coordinator, binds);
        SqlBuilder::Scope root = builder.rootScope(entity);
        const QString where = builder.where(root, node);
        sql = equalitySql.insert(sqlKey, QStringLiteral("SELECT %1.id FROM %2 WHERE %3 ORDER BY "
                                                        "%1.id")
                                             .arg(root.alias, builder.from(root), where));
    }
    auto st = conn.value()->prepare(*sql);
    if (!st)
        return st.error();
    st.value()->bind(1, node.literal);
    std::vector<qint64> rows;
    while (st.value()->next()) {
        const qint64 id = st.value()->columnInt(0);
        if (!affected.contains(id))
            rows.push_back(id);
    }
    if (st.value()->error())
        return *st.value()->error();
    if (!affected.isEmpty()) {
        const size_t fromFile = rows.size();
        prefetch(entity, affected.values());
        for (qint64 id : std::as_const(affected)) {
            if (exists(id, entity) && evaluate(node, id, entity))
                rows.push_back(id);
        }
        std::sort(rows.begin() + qsizetype(fromFile), rows.end());
        std::inplace_merge(rows.begin(), rows.begin() + qsizetype(fromFile), rows.end());
    }
    if (countOnly) {
        *countOnly = qint64(rows.size());
        return QList<qint64>{};
    }
    QList<qint64> result;
    const size_t offset = size_t(std::max(0, request.fetchOffset));
    for (size_t i = offset; i < rows.size(); ++i) {
        if (request.fetchLimit > 0 && result.size() >= request.fetchLimit)
            break;
        result << rows[i];
    }
    return result;
}

namespace {

// The stamp counters along the chain: any change to a layer or to what was pushed into the
// root moves one of them.
struct ChainStamps {
    std::array<quint64, 8> stamps{};
    std::vector<quint64> deeper;

    explicit ChainStamps(const ContextPrivate &context)
    {
        size_t n = 0;
        for (const ContextPrivate *c = &context; c; c = c->parentD, ++n) {
            if (n < stamps.size())
                stamps[n] = c->stampCounter;
            else
                deeper.push_back(c->stampCounter);
        }
    }
    bool operator==(const ChainStamps &) const = default;
};

} // namespace

Result<QList<qint64>> ContextPrivate::fetchRows(const FetchRequest &request, qint64 *countOnly)
{
    bool stale = false;
    auto rows = fetchRowsOnce(request, countOnly, true, &stale);
    if (!stale)
        return rows;
    // Something changed while the query ran unlocked: this time the view stays still.
    return fetchRowsOnce(request, countOnly, false, &stale);
}

Result<QList<qint64>> ContextPrivate::fetchRowsOnce(const FetchRequest &request, qint64 *countOnly,
                                                    bool unlockedSql, bool *stale)
{
    *stale = false;
    const EntityDescription *entity = model->entityNamed(request.entityName);
    if (!entity)
        return fetchError(QStringLiteral("no entity %1").arg(request.entityName));
    const int e = entity->index();
    auto compiled = compilePredicate(*model, e, request.predicate);
    if (!compiled)
        return compiled.error();
    std::vector<KeyPathRef> sorts;
    for (const SortDescriptor &sd : request.sortDescriptors) {
        auto path = resolveKeyPath(*model, e, sd.keyPath);
        if (!path)
            return path.error();
        if (!path.value().final || !path.value().final->isAttribute() ||
            path.value().final->compressed)
            return fetchError(QStringLiteral("cannot sort by %1").arg(sd.keyPath));
        sorts.push_back(path.value());
    }

    if (sorts.empty() && compiled.value().type == Type::Compare) {
        const ValueEquality equality = equalityOf(compiled.value());
        if (equality.property >= 0)
            return fetchEqual(request, e, compiled.value(), equality.key, countOnly);
    }

    ReadScope scope(*this);
    ReadTransaction transaction(*this);
    checkGeneration();
    auto conn = connection();
    if (!conn)
        return conn.error();
    SqliteConnection &db = *conn.value();

    // Records whose answer may differ from the file's: those whose keys read by the
    // predicate or the sort changed here or in an ancestor, and those reaching such a record
    // through the key paths. Rows in the file among them are left out of the SQL and all of
    // them are evaluated in memory.
    QHash<int, QSet<int>> reads;
    std::vector<std::vector<const PropertyDescription *>> reach;
    collectReads(compiled.value(), e, reads);
    collectReach(compiled.value(), {}, reach);
    for (const KeyPathRef &sort : sorts) {
        int owner = e;
        for (const PropertyDescription *step : sort.steps) {
            reads[owner].insert(step->index);
            owner = step->destination;
        }
        reads[owner].insert(sort.final->index);
        if (!sort.steps.empty())
            reach.push_back(sort.steps);
    }
    QSet<QPair<int, int>> linkRelations; // (owner entity, owner property) read through
    for (const auto &path : reach) {
        int owner = e;
        for (const PropertyDescription *step : path) {
            const PropertyStorage &ps = coordinator->store(owner, step->index);
            if (!ps.linkTable.isEmpty())
                linkRelations.insert(qMakePair(ps.ownerEntity, ps.ownerProperty));
            owner = step->destination;
        }
    }
    QHash<int, QSet<qint64>> existingDirty, insertedDirty;
    QSet<qint64> insertedRoot;
    const ValueCandidates candidates = candidatesOf(compiled.value());
    visitLayers([&](const Layer &layer) {
        if (layer.isEmpty())
            return false;
        for (auto it = reads.cbegin(); it != reads.cend(); ++it) {
            const int x = it.key();
            existingDirty[x].unite(layer.deleted.value(x));
            for (int p : it.value())
                existingDirty[x].unite(layer.changed.value(qMakePair(x, p)));
            if (x != e)
                insertedDirty[x].unite(layer.inserted.value(x));
        }
        existingDirty[e].unite(layer.deleted.value(e));
        if (candidates.property >= 0) {
            // Only new records holding one of the literals can match: a pass saving headers
            // asks by a batch's UIDs or addresses while thousands of new records wait.
            for (const StoredKey &key : candidates.keys) {
                auto holding = layer.byValue.constFind(ValueKey{e, candidates.property, key});
                if (holding == layer.byValue.constEnd())
                    continue;
                holding->forEach([&](qint64 id) {
                    auto row = layer.rows.constFind(id);
                    if (row != layer.rows.constEnd() && row->inserted)
                        insertedRoot.insert(id);
                });
            }
        } else {
            insertedRoot.unite(layer.inserted.value(e));
        }
        if (!linkRelations.isEmpty()) {
            for (auto it = layer.links.cbegin(); it != layer.links.cend(); ++it) {
                if (!linkRelations.contains(qMakePair(it.key().entity, it.key().property)))
                    continue;
                const PropertyDescription &p =
                    model->entity(it.key().entity).property(it.key().property);
                existingDirty[it.key().entity].insert(it.key().src);
                existingDirty[p.destination].insert(it.key().dst);
            }
        }
        return false;
    });
    QSet<qint64> affected = existingDirty.value(e);
    for (const auto &path : reach) {
        std::vector<int> owners{e};
        for (const PropertyDescription *step : path)
            owners.push_back(step->destination);
        QSet<qint64> current = existingDirty.value(owners.back());
        current.unite(insertedDirty.value(owners.back()));
        for (int k = int(path.size()) - 1; k >= 0 && !current.isEmpty(); --k) {
            const PropertyDescription &step = *path[size_t(k)];
            const int owner = owners[size_t(k)];
            QSet<qint64> referrers;
            QVariantList inFile;
            for (qint64 id : current) {
                if (!insertedInChain(id))
                    inFile << qlonglong(id);
            }
            const PropertyStorage &s = coordinator->store(owner, step.index);
            QString sql;
            if (step.isToOne()) {
                sql = QStringLiteral("SELECT id FROM %1 WHERE %2 IN (SELECT value FROM "
                                     "json_each(?1))")
                          .arg(CoordinatorPrivate::table(model->entity(owner)), s.column);
            } else if (s.derived) {
                const QString inverse = coordinator->store(step.destination, step.inverse).column;
                sql = QStringLiteral("SELECT %1 FROM %2 WHERE id IN (SELECT value FROM "
                                     "json_each(?1)) AND %1 IS NOT NULL")
                          .arg(inverse, CoordinatorPrivate::table(model->entity(step.destination)));
                visitLayers([&](const Layer &layer) {
                    if (layer.isEmpty())
                        return false;
                    for (qint64 id : current) {
                        auto row = layer.rows.constFind(id);
                        if (row == layer.rows.constEnd())
                            continue;
                        auto v = row->values.constFind(step.inverse);
                        if (v != row->values.constEnd() && !values::isAbsent(v->value))
                            referrers.insert(v->value.toLongLong());
                    }
                    return false;
                });
            } else {
                sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (SELECT value FROM "
                                     "json_each(?1))")
                          .arg(s.ownerSide ? QStringLiteral("src") : QStringLiteral("dst"),
                               s.linkTable,
                               s.ownerSide ? QStringLiteral("dst") : QStringLiteral("src"));
            }
            if (!inFile.isEmpty()) {
                auto st = db.prepare(sql);
                if (!st)
                    return st.error();
                st.value()->bind(1, jsonArray(inFile));
                while (st.value()->next())
                    referrers.insert(st.value()->columnInt(0));
                if (st.value()->error())
                    return *st.value()->error();
            }
            current = referrers;
            current.unite(existingDirty.value(owner));
            if (owner != e)
                current.unite(insertedDirty.value(owner));
        }
        affected.unite(current);
    }
    // Rows only in pending changes need no keeping out of the SQL.
    QVariantList excluded;
    for (qint64 id : affected) {
        if (!insertedInChain(id))
            excluded << qlonglong(id);
    }
    affected.unite(insertedRoot);

    QVariantList binds;
    SqlBuilder builder(*coordinator, binds);
    const qint64 limit = request.fetchLimit > 0 ? request.fetchLimit : -1;
    // Without a limit every match is read anyway: a related-records test asked once for the
    // whole set can start from an index on the members' side (a few folders' messages), where
    // a test asked row by row reads every row of the fetched entity.
    builder.setMembershipTests(countOnly != nullptr || limit < 0);
    SqlBuilder::Scope root = builder.rootScope(e);
    const qint64 offset = std::max(0, request.fetchOffset);
    // A page sorted first by an indexed attribute of a to-one ("primaryMessage.senderDate")
    // is read from that index, related record first, so SQLite stops after the page instead
    // of sorting every match. Records without the key (no related record, or no value) sort
    // as absent and are read apart from the others.
    QString driver, driverAlias; // the related table the index walk starts from
    if (!countOnly && limit > 0 && !sorts.empty() && sorts[0].steps.size() == 1 &&
        sorts[0].steps[0]->isToOne()) {
        const EntityDescription &target = model->entity(sorts[0].finalOwner);
        for (const QStringList &index : target.indexes()) {
            if (!index.isEmpty() && index.first() == sorts[0].final->name) {
                builder.column(root, sorts[0]);
                driverAlias = root.aliasByPath.value(QLatin1Char('.') + sorts[0].steps[0]->name);
                driver = CoordinatorPrivate::table(target) + QLatin1Char(' ') + driverAlias;
                break;
            }
        }
    }
    QString where = builder.where(root, compiled.value());
    // A page of a text search sorted newest first by an indexed attribute of the record.
    QString walkWhere, scanWhere;
    if (!countOnly && limit > 0 && driver.isEmpty() && builder.indexedTextTests() > 0 &&
        !sorts.empty() && sorts[0].steps.empty() && !request.sortDescriptors.first().ascending) {
        for (const QStringList &index : model->entity(e).indexes()) {
            if (index.isEmpty() || index.first() != sorts[0].final->name)
                continue;
            builder.setTextIndexUse(SqlBuilder::TextIndexUse::None);
            walkWhere = builder.where(root, compiled.value());
            builder.setTextIndexUse(SqlBuilder::TextIndexUse::TrigramsAndScan);
            scanWhere = builder.where(root, compiled.value());
            break;
        }
    }
    QStringList sortColumns, order;
    for (size_t i = 0; i < sorts.size(); ++i) {
        sortColumns << builder.column(root, sorts[i]);
        order << sortColumns.last() + (request.sortDescriptors[int(i)].ascending
                                           ? QStringLiteral(" ASC")
                                           : QStringLiteral(" DESC"));
    }
    order << root.alias + QStringLiteral(".id ASC");
    if (!excluded.isEmpty()) {
        binds << jsonArray(excluded);
        for (QString *clause : {&where, &walkWhere, &scanWhere}) {
            if (!clause->isEmpty())
                *clause = QStringLiteral("(%1) AND %2.id NOT IN (SELECT value FROM json_each(?%3))")
                              .arg(*clause, root.alias)
                              .arg(binds.size());
        }
    }
    const QString from = builder.from(root);

    auto run = [&db, &binds](const QString &sql, const std::function<void(SqliteStatement &)> &row,
                             const QVariantList &extra = {}) -> Status {
        auto st = db.prepare(sql);
        if (!st)
            return st.error();
        for (int i = 0; i < binds.size(); ++i)
            st.value()->bind(i + 1, binds[i]);
        for (int i = 0; i < extra.size(); ++i)
            st.value()->bind(int(binds.size()) + i + 1, extra[i]);
        while (st.value()->next())
            row(*st.value());
        return st.value()->error();
    };

    // A long query holds neither the layers nor the file: the main thread may want them
    // meanwhile. The answer stands only if neither changed before they are taken back, and is
    // then the one a query holding them throughout would have given.
    auto sqlPart = [&](const std::function<Status()> &sql) -> Status {
        if (!unlockedSql)
            return sql();
        const ChainStamps stamps(*this);
        const quint64 generation = coordinator->generation.load();
        scope.release();
        Status status = sql();
        scope.reacquire();
        *stale = !(ChainStamps(*this) == stamps) || coordinator->generation.load() != generation;
        return status;
    };

    if (countOnly) {
        qint64 n = 0;
        if (Status s = sqlPart([&] {
                return run(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(from, where),
                           [&n](SqliteStatement &st) { n = st.columnInt(0); });
            }))
            return *s;
        if (*stale)
            return QList<qint64>{};
        prefetch(e, affected.values());
        for (qint64 id : affected) {
            if (exists(id, e) && evaluate(compiled.value(), id, e))
                ++n;
        }
        *countOnly = n;
        return QList<qint64>{};
    }

    // The first `wanted` rows the SQL part yields, in order (all when `wanted` is negative),
    // with their sort keys when pending changes are to be merged.
    const QString keys = sortColumns.isEmpty() || affected.isEmpty()
                             ? QString()
                             : QStringLiteral(", ") + sortColumns.join(QStringLiteral(", "));
    const int keyCount = keys.isEmpty() ? 0 : int(sorts.size());
    const QString orderBy = order.join(QStringLiteral(", "));
    const QString limitMark = QStringLiteral(" LIMIT ?%1").arg(binds.size() + 1);
    const auto into = [keyCount](std::vector<Entry> &out) {
        return [&out, keyCount](SqliteStatement &st) {
            Entry entry{st.columnInt(0), {}};
            for (int k = 0; k < keyCount; ++k)
                entry.keys << st.column(k + 1);
            out.push_back(std::move(entry));
        };
    };
    // The page by the sort key's index costs the rows walked before `wanted` matches, so a
    // predicate few records meet walks the whole index. The walk is given a budget of SQLite
    // steps that grows with the page; past it, the matches are read through the members'
    // indexes instead and sorted, which is cheap exactly when they are few.
    auto sortedMatches = [&](qint64 wanted,
                             const std::function<void(SqliteStatement &)> &row) -> Status {
        QVariantList sortedBinds;
        SqlBuilder sorted(*coordinator, sortedBinds);
        sorted.setMembershipTests(true);
        SqlBuilder::Scope scope = sorted.rootScope(e);
        QString sortedWhere = sorted.where(scope, compiled.value());
        QStringList columns, sortedOrder;
        for (size_t i = 0; i < sorts.size(); ++i) {
            columns << sorted.column(scope, sorts[i]);
            sortedOrder << columns.last() + (request.sortDescriptors[int(i)].ascending
                                                 ? QStringLiteral(" ASC")
                                                 : QStringLiteral(" DESC"));
        }
        sortedOrder << scope.alias + QStringLiteral(".id ASC");
        if (!excluded.isEmpty()) {
            sortedBinds << jsonArray(excluded);
            sortedWhere = QStringLiteral("(%1) AND %2.id NOT IN (SELECT value FROM json_each(?%3))")
                              .arg(sortedWhere, scope.alias)
                              .arg(sortedBinds.size());
        }
        sortedBinds << qlonglong(wanted);
        const QString sql =
            QStringLiteral("SELECT %1.id%2 FROM %3 WHERE %4 ORDER BY %5 LIMIT ?%6")
                .arg(scope.alias,
                     keys.isEmpty() ? QString()
                                    : QStringLiteral(", ") + columns.join(QStringLiteral(", ")),
                     sorted.from(scope), sortedWhere, sortedOrder.join(QStringLiteral(", ")))
                .arg(sortedBinds.size());
        auto st = db.prepare(sql);
        if (!st)
            return st.error();
        for (int i = 0; i < sortedBinds.size(); ++i)
            st.value()->bind(i + 1, sortedBinds[i]);
        while (st.value()->next())
            row(*st.value());
        return st.value()->error();
    };
    struct WalkBudget {
        qint64 left = 0;
        bool spent = false;
    };
    constexpr int kStepsPerCheck = 1000;
    auto query = [&](qint64 wanted, std::vector<Entry> &out) -> Status {
        const auto row = into(out);
        if (!walkWhere.isEmpty() && wanted > 0) {
            // The walk reads the first rows in the page's order, up to its last row: a full
            // page from them is the page the whole table gives. Where the key is the only sort,
            // the last row is named by key and id, the order's tie-break, so that a key most
            // rows share (contacts who never wrote, all at 0) does not bring them all in.
            const QString &key = sortColumns.first();
            const bool byId = sorts.size() == 1;
            auto last = db.prepare(
                QStringLiteral(
                    "SELECT %1, %3.id FROM %2 %3 WHERE %1 IS NOT NULL ORDER BY %1 DESC%4 "
                    "LIMIT 1 OFFSET ?1")
                    .arg(key, CoordinatorPrivate::table(model->entity(e)), root.alias,
                         byId ? QStringLiteral(", %1.id ASC").arg(root.alias) : QString()));
            if (!last)
                return last.error();
            last.value()->bind(1, qlonglong(kTextSearchWalk - 1));
            const bool found = last.value()->next();
            const QVariant bound = found ? last.value()->column(0) : QVariant();
            const qint64 boundId = found ? last.value()->columnInt(1) : 0;
            if (last.value()->error())
                return *last.value()->error();
            if (bound.isValid() && !bound.isNull()) {
                std::vector<Entry> walked;
                const int b = int(binds.size());
                const QString within =
                    byId ? QStringLiteral("%1 >= ?%2 AND (%1 > ?%2 OR %3.id <= ?%4)")
                               .arg(key)
                               .arg(b + 1)
                               .arg(root.alias)
                               .arg(b + 3)
                         : QStringLiteral("%1 >= ?%2").arg(key).arg(b + 1);
                const QString sql =
                    QStringLiteral("SELECT %1.id%2 FROM %3 WHERE (%4) AND %5 ORDER BY %6 "
                                   "LIMIT ?%7")
                        .arg(root.alias, keys, from, walkWhere, within, orderBy)
                        .arg(b + 2);
                QVariantList extra{bound, qlonglong(wanted)};
                if (byId)
                    extra << qlonglong(boundId);
                if (Status s = run(sql, into(walked), extra))
                    return s;
                if (qint64(walked.size()) >= wanted) {
                    out = std::move(walked);
                    return std::nullopt;
                }
            }
            return run(QStringLiteral("SELECT %1.id%2 FROM %3 WHERE %4 ORDER BY %5")
                               .arg(root.alias, keys, from, scanWhere, orderBy) +
                           limitMark,
                       row, {qlonglong(wanted)});
        }
        if (driver.isEmpty()) {
            QString sql = QStringLiteral("SELECT %1.id%2 FROM %3 WHERE %4 ORDER BY %5")
                              .arg(root.alias, keys, from, where, orderBy);
            if (wanted < 0)
                return run(sql, row);
            return run(sql + limitMark, row, {qlonglong(wanted)});
        }
        const QString &key = sortColumns.first();
        QStringList rest = root.joins.mid(1);
        rest.prepend(QStringLiteral("CROSS JOIN %1 %2 ON %2.%3 = %4.id")
                         .arg(CoordinatorPrivate::table(model->entity(e)), root.alias,
                              coordinator->store(e, sorts[0].steps[0]->index).column, driverAlias));
        const QString indexed =
            QStringLiteral("SELECT %1.id%2 FROM %3 %4 WHERE (%5) AND %6 IS NOT NULL ORDER BY %7")
                .arg(root.alias, keys, driver, rest.join(QLatin1Char(' ')), where, key, orderBy) +
            limitMark;
        const QString absent =
            QStringLiteral("SELECT %1.id%2 FROM %3 WHERE (%4) AND %5 IS NULL ORDER BY %6")
                .arg(root.alias, keys, from, where, key, orderBy) +
            limitMark;
        qint64 got = 0;
        auto counted = [&got, &row](SqliteStatement &st) {
            ++got;
            row(st);
        };
        const bool absentFirst = request.sortDescriptors.first().ascending;
        const auto limitSteps = [&db](WalkBudget *budget) {
            sqlite3_progress_handler(
                db.handle(), kStepsPerCheck,
                [](void *data) {
                    auto *b = static_cast<WalkBudget *>(data);
                    if (--b->left > 0)
                        return 0;
                    b->spent = true;
                    return 1;
                },
                budget);
        };
        // The matches read through the members' indexes, while they take only a few steps:
        // an empty place, or one with a few threads, is answered before the walk would have
        // read its whole budget of rows to find them.
        WalkBudget few{kFewMatchesChecks};
        limitSteps(&few);
        Status fewStatus = sortedMatches(wanted, row);
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        if (!few.spent)
            return fewStatus;
        out.clear();
        WalkBudget budget{20 + 2 * wanted};
        limitSteps(&budget);
        Status status = run(absentFirst ? absent : indexed, counted, {qlonglong(wanted)});
        if (!status && got < wanted)
            status = run(absentFirst ? indexed : absent, counted, {qlonglong(wanted - got)});
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        if (!budget.spent)
            return status;
        out.clear();
        return sortedMatches(wanted, row);
    };

    QList<qint64> result;
    std::vector<Entry> clean;
    if (Status s = sqlPart([&] { return query(limit > 0 ? limit + offset : -1, clean); }))
        return *s;
    if (affected.isEmpty()) {
        for (size_t i = size_t(offset); i < clean.size(); ++i)
            result << clean[i].id;
        return result;
    }
    if (*stale)
        return QList<qint64>{};

    std::vector<Entry> changed;
    prefetch(e, affected.values());
    for (qint64 id : affected) {
        if (!exists(id, e) || !evaluate(compiled.value(), id, e))
            continue;
        Entry entry{id, {}};
        for (const KeyPathRef &sort : sorts)
            entry.keys << valueAt(id, sort);
        changed.push_back(std::move(entry));
    }
    auto before = [&request](const Entry &a, const Entry &b) {
        for (int k = 0; k < a.keys.size(); ++k) {
            int c = values::compareStored(a.keys[k], b.keys[k]);
            if (!request.sortDescriptors[k].ascending)
                c = -c;
            if (c != 0)
                return c < 0;
        }
        return a.id < b.id;
    };
    std::sort(changed.begin(), changed.end(), before);
    std::vector<Entry> merged;
    merged.reserve(clean.size() + changed.size());
    std::merge(clean.begin(), clean.end(), changed.begin(), changed.end(),
               std::back_inserter(merged), before);
    for (size_t i = size_t(offset); i < merged.size(); ++i) {
        if (limit > 0 && qint64(result.size()) >= limit)
            break;
        result << merged[i].id;
    }
    return result;
}

} // namespace tarnwick::platform
