#pragma once

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Predicate.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace tarnwick {

// Lookups of records by one attribute: contacts by address, threads by id, messages by
// Message-ID and the like. The value is always an identifier, never a pattern: under LIKE
// its wildcard characters are escaped, so a value of "*" finds only "*". Runs on the
// context's queue; reads see the context's unsaved changes.
class RecordLookup final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    // The comparison named by an operator text (ComparisonOperator), with a LIKE value
    // escaped; nullopt for an unknown operator.
    static std::optional<platform::Predicate>
    comparison(const QString &field, const QString &comparisonOperator, const QVariant &value);

    // The matching records, unsorted; nullopt (logged) when the operator is unknown or the
    // fetch fails.
    static std::optional<QList<platform::ManagedObject *>>
    resultsForRequest(const QString &entityName, const QString &field, const QVariant &value,
                      const QString &comparisonOperator, const Context &context);

    // The first matching record, else a new one with the field set to the value (not saved).
    // Null when the entity, the field or the value is missing, the field is no attribute or
    // the lookup fails.
    static platform::ManagedObject *getOrCreate(const QString &entityName, const QString &field,
                                                const QVariant &value,
                                                const QString &comparisonOperator,
                                                const Context &context);

    // Typed forms that compare with "=".
    template<class T>
    static T *first(const QString &field, const QVariant &value, const Context &context)
    {
        const auto found =
            resultsForRequest(T::entityName(), field, value, QStringLiteral("="), context);
        if (!found)
            return nullptr;
        for (platform::ManagedObject *record : *found) {
            if (T *typed = dynamic_cast<T *>(record))
                return typed;
        }
        return nullptr;
    }
    template<class T>
    static T *getOrCreate(const QString &field, const QVariant &value, const Context &context)
    {
        return dynamic_cast<T *>(
            getOrCreate(T::entityName(), field, value, QStringLiteral("="), context));
    }

    RecordLookup() = delete;
};

} // namespace tarnwick
