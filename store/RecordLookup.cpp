/*
 * Builds a predicate on one attribute, fetches with it and, in getOrCreate, inserts a record when
 * nothing matches. getOrCreate goes through resultsForRequest, which takes its predicate from
 * comparison. A nullopt from either stops the chain, while an empty list means the fetch worked
 * and found nothing; only the empty list leads to an insertion. No state is kept between calls.
 */
#include "store/RecordLookup.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/ComparisonOperator.h"

#include <QDebug>

namespace tarnwick {

using platform::Predicate;

namespace {

// A variant holding a null text is not null itself.
bool isMissing(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    // An empty text that is not null passes as a value: QString("") is accepted, QString() is
    // missing.
    return value.typeId() == QMetaType::QString && value.toString().isNull();
}

} // namespace

std::optional<Predicate> RecordLookup::comparison(const QString &field,
                                                  const QString &comparisonOperator,
                                                  const QVariant &value)
{
    const auto parsed = ComparisonOperator::parse(comparisonOperator);
    if (!parsed)
        return std::nullopt;
    // Other operators compare the variant with its own type; LIKE turns it into text first, so the
    // number 42 becomes "42".
    QVariant operand = value;
    // The value names one record; it is never a pattern.
    if (parsed->op == Predicate::Op::Like)
        operand = Predicate::escapeLike(value.toString());
    return Predicate::compare(field, parsed->op, operand, parsed->options);
}

std::optional<QList<platform::ManagedObject *>>
RecordLookup::resultsForRequest(const QString &entityName, const QString &field,
                                const QVariant &value, const QString &comparisonOperator,
                                const Context &context)
{
    // A missing value is let through here; getOrCreate rejects it itself, before it could become
    // the key of a new record.
    if (!context || entityName.isEmpty() || field.isEmpty())
        return std::nullopt;
    const auto condition = comparison(field, comparisonOperator, value);
    if (!condition) {
        qWarning().noquote() << "store: unknown comparison" << comparisonOperator << "for"
                             << entityName << field;
        return std::nullopt;
    }
    auto fetched = context->fetch(platform::FetchRequest(entityName, *condition));
    if (!fetched) {
        qWarning().noquote() << "store: lookup of" << entityName << "by" << field
                             << "failed:" << fetched.error().description;
        return std::nullopt;
    }
    return std::move(fetched).value();
}

platform::ManagedObject *RecordLookup::getOrCreate(const QString &entityName, const QString &field,
                                                   const QVariant &value,
                                                   const QString &comparisonOperator,
                                                   const Context &context)
{
    if (!context || entityName.isEmpty() || field.isEmpty() || isMissing(value))
        return nullptr;
    // The model is consulted before the fetch, so an unknown entity or a field that is a
    // relationship ends here with nothing fetched or inserted.
    const platform::EntityDescription *entity =
        context->coordinator() ? context->coordinator()->model().entityNamed(entityName) : nullptr;
    const platform::PropertyDescription *property = entity ? entity->property(field) : nullptr;
    if (!property || !property->isAttribute())
        return nullptr;
    const auto found = resultsForRequest(entityName, field, value, comparisonOperator, context);
    // A failed lookup creates nothing: the record may well exist.
    if (!found)
        return nullptr;
    // The result is unsorted, so with duplicates no particular one of them is promised.
    if (!found->isEmpty())
        return found->first();
    platform::ManagedObject *record = context->insertObject(entityName);
    // The value is stored as given, not in the escaped form a LIKE lookup compares with.
    if (record)
        record->setValue(field, value);
    return record;
}

} // namespace tarnwick
