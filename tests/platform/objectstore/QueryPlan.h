#pragma once

#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/PredicatePrivate.h"

#include <QStringList>

namespace tarnwick::platform::test {

// SQLite's plan for the ids of the records of `entity` that meet `predicate`, as the store
// compiles it, its steps joined by " | ". With `newestFirstBy`, the first `limit` by that
// attribute, descending.
inline QString queryPlan(CoordinatorPrivate &d, const QString &entity, const Predicate &predicate,
                         const QString &newestFirstBy = {}, int limit = 0)
{
    const int e = d.model->entityNamed(entity)->index();
    auto compiled = compilePredicate(*d.model, e, predicate).value();
    QVariantList binds;
    SqlBuilder builder(d, binds);
    auto scope = builder.rootScope(e);
    QString sql = QStringLiteral("EXPLAIN QUERY PLAN SELECT %1.id FROM %2 WHERE %3")
                      .arg(scope.alias, builder.from(scope), builder.where(scope, compiled));
    if (!newestFirstBy.isEmpty())
        sql += QStringLiteral(" ORDER BY %1.%2 DESC LIMIT %3")
                   .arg(scope.alias,
                        d.store(e, d.model->entity(e).property(newestFirstBy)->index).column)
                   .arg(limit);
    auto db = d.connect().value();
    auto st = db->prepare(sql).value();
    for (int i = 0; i < binds.size(); ++i)
        st->bind(i + 1, binds[i]);
    QStringList steps;
    while (st->next())
        steps << st->column(3).toString();
    return steps.join(QStringLiteral(" | "));
}

} // namespace tarnwick::platform::test
