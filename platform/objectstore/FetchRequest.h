#pragma once

#include "platform/objectstore/Predicate.h"

#include <QList>
#include <QString>

namespace tarnwick::platform {

struct SortDescriptor {
    // An attribute, possibly through to-one relationships ("primaryMessage.senderDate").
    QString keyPath;
    bool ascending = true;
};

// What a context fetch asks for. Records sort with absent values first (ascending), texts
// by code point; ties are broken by ObjectID so that paging is stable. A plain value.
struct FetchRequest {
    QString entityName;
    Predicate predicate;
    QList<SortDescriptor> sortDescriptors;
    int fetchLimit = 0; // 0: no limit
    int fetchOffset = 0;

    FetchRequest() = default;
    explicit FetchRequest(QString entity, Predicate condition = {}, QList<SortDescriptor> sort = {},
                          int limit = 0)
        : entityName(std::move(entity))
        , predicate(std::move(condition))
        , sortDescriptors(std::move(sort))
        , fetchLimit(limit)
    {
    }
};

} // namespace tarnwick::platform
