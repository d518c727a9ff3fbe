#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace tarnwick::platform {

class PersistentStoreCoordinator;
class SqliteConnection;

// The read-only path for questions that predicates cannot ask: self-joins, grouping and
// NOT EXISTS over the store file. Statements are fixed texts in the model's names, never built
// from values: `{Entity}` is the entity's table, `{Entity.attribute}` and `{Entity.toOne}` a
// column (the row id column is plain `id`), and for a to-many relationship kept in a link table
// `{Entity.relationship}` is that table, `{Entity.relationship.self}` its column of the entity's
// ids and `{Entity.relationship.other}` its column of the destination's. Every value is a bound
// `?`. Rows come back as plain values (qlonglong, double, QString, QByteArray or invalid for
// NULL); a compressed text is refused, as is a name the model lacks.
//
// Each reader has its own connection with writes switched off (query_only), so it sees what
// has been committed to the file and can change nothing. One thread at a time; fails with
// the domain "ObjectStore".
class AggregateReader final {
public:
    using Row = QVariantList;

    static Result<std::unique_ptr<AggregateReader>>
    open(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    ~AggregateReader();

    // Only a literal is accepted, so that no value can end up in the statement's text.
    template<qsizetype N>
    Result<QList<Row>> rows(const char (&statement)[N], const QVariantList &values = {})
    {
        return run(QLatin1StringView(statement, N - 1), values);
    }
    // The statement in the file's names, for query plans.
    template<qsizetype N>
    Result<QString> translate(const char (&statement)[N]) const
    {
        return translateText(QLatin1StringView(statement, N - 1));
    }

private:
    AggregateReader(std::shared_ptr<PersistentStoreCoordinator> coordinator,
                    std::unique_ptr<SqliteConnection> connection);
    Result<QList<Row>> run(QLatin1StringView statement, const QVariantList &values);
    Result<QString> translateText(QLatin1StringView statement) const;
    Result<int> columnCount(const QString &sql);

    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<SqliteConnection> m_connection;
    QHash<QString, int> m_columnCounts;
};

} // namespace tarnwick::platform
