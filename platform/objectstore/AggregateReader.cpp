/*
 * Turns a statement written in the model's names into SQL over the store file and runs it on a
 * connection of the reader's own. Each run first translates the braced names, then learns the
 * number of result columns, then prepares, binds and steps the statement. The first failure ends
 * the run and is returned in place of rows. Column counts are remembered per translated text, so a
 * repeated statement skips that extra prepare.
 */
#include "platform/objectstore/AggregateReader.h"

#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Sqlite.h"

#include <QRegularExpression>

#include <sqlite3.h>

namespace tarnwick::platform {

namespace {

Error nameError(const QString &name, const QString &why)
{
    return Error{QStringLiteral("ObjectStore"), SQLITE_ERROR,
                 QStringLiteral("aggregate statement: {%1} %2").arg(name, why)};
}

} // namespace

AggregateReader::AggregateReader(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                                 std::unique_ptr<SqliteConnection> connection)
    : m_coordinator(std::move(coordinator))
    , m_connection(std::move(connection))
{
}

// Defined here because the header only forward-declares SqliteConnection, whose full type the
// unique_ptr needs for deletion. Members go in reverse order, so the connection closes before the
// coordinator is released.
AggregateReader::~AggregateReader() = default;

Result<std::unique_ptr<AggregateReader>>
AggregateReader::open(std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    auto connection = coordinator->d().connect();
    if (!connection)
        return connection.error();
    if (Status s = connection.value()->exec(QStringLiteral("PRAGMA query_only=1")))
        return *s;
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<AggregateReader>(
        new AggregateReader(std::move(coordinator), std::move(connection.value())));
}

Result<QString> AggregateReader::translateText(QLatin1StringView statement) const
{
    // In a two-part name the second part is read as a property, even if it is "self" or "other";
    // only a third part picks a link column. Braced text that does not fit the pattern is copied
    // unchanged.
    static const QRegularExpression names(
        QStringLiteral(R"(\{([A-Za-z_]\w*)(?:\.([A-Za-z_]\w*))?(?:\.(self|other))?\})"));
    const CoordinatorPrivate &store = m_coordinator->d();
    const QString text(statement);
    QString sql;
    qsizetype done = 0;
    for (auto it = names.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between two names. In "SELECT {A.b} FROM {A}" the first match starts at
        // 7 and ends at 12, so "SELECT " is copied now and " FROM " on the next turn.
        sql += QStringView(text).mid(done, m.capturedStart() - done);
        done = m.capturedEnd();
        const QString whole = m.captured(0).mid(1, m.capturedLength() - 2);
        const EntityDescription *entity = store.model->entityNamed(m.captured(1));
        if (!entity)
            return nameError(whole, QStringLiteral("is no entity"));
        if (!m.hasCaptured(2)) {
            sql += CoordinatorPrivate::table(*entity);
            continue;
        }
        const PropertyDescription *property = entity->property(m.captured(2));
        if (!property)
            return nameError(whole, QStringLiteral("is no property"));
        const PropertyStorage &storage = store.store(entity->index(), property->index);
        if (property->compressed)
            return nameError(whole, QStringLiteral("is stored compressed"));
        if (m.hasCaptured(3)) {
            if (storage.linkTable.isEmpty())
                return nameError(whole, QStringLiteral("has no link table"));
            const bool self = m.captured(3) == QLatin1String("self");
            // src holds the ids of the relationship's owner side. Asked from that side, self is
            // src and other is dst; asked from the inverse, self is dst and other is src.
            sql += self == storage.ownerSide ? QLatin1String("src") : QLatin1String("dst");
        } else if (!storage.column.isEmpty()) {
            sql += storage.column;
        } else if (!storage.linkTable.isEmpty()) {
            sql += storage.linkTable;
        } else {
            return nameError(whole, QStringLiteral("is read through its inverse"));
        }
    }
    sql += QStringView(text).mid(done);
    return sql;
}

Result<int> AggregateReader::columnCount(const QString &sql)
{
    auto known = m_columnCounts.constFind(sql);
    if (known != m_columnCounts.cend())
        return *known;
    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_connection->handle(), utf8.constData(), int(utf8.size()),
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
        // After a failed prepare the statement is null and finalizing it does nothing, so the
        // connection still reports the prepare's error below.
        sqlite3_finalize(statement);
        return m_connection->error(QStringLiteral("prepare aggregate statement"));
    }
    const int count = sqlite3_column_count(statement);
    sqlite3_finalize(statement);
    m_columnCounts.insert(sql, count);
    return count;
}

Result<QList<AggregateReader::Row>> AggregateReader::run(QLatin1StringView statement,
                                                         const QVariantList &values)
{
    auto sql = translateText(statement);
    if (!sql)
        return sql.error();
    auto columns = columnCount(sql.value());
    if (!columns)
        return columns.error();
    auto prepared = m_connection->prepare(sql.value());
    if (!prepared)
        return prepared.error();
    SqliteStatement &st = *prepared.value();
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values[i]);
    QList<Row> rows;
    while (st.next()) {
        Row row;
        row.reserve(columns.value());
        for (int c = 0; c < columns.value(); ++c)
            row.append(st.column(c));
        rows.append(std::move(row));
    }
    // The loop also ends when a step fails, so rows gathered before the failure are dropped rather
    // than returned as a full answer.
    if (st.error())
        return *st.error();
    return rows;
}

} // namespace tarnwick::platform
