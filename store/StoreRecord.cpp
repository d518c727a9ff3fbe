/*
 * Converts between the generic record's QVariant values and the plain types that record classes
 * work with. Reads rely on QVariant's conversions, so an absent or unconvertible value comes back
 * as the type's default, while null texts and invalid dates are written as an empty QVariant.
 */
#include "store/StoreRecord.h"

#include <QSet>

namespace tarnwick {

QString StoreRecord::textValue(const QString &key) const
{
    return value(key).toString();
}

void StoreRecord::setTextValue(const QString &key, const QString &text)
{
    setValue(key, text.isNull() ? QVariant() : QVariant(text));
}

qint64 StoreRecord::integerValue(const QString &key) const
{
    return value(key).toLongLong();
}

void StoreRecord::setIntegerValue(const QString &key, qint64 number)
{
    setValue(key, qlonglong(number));
}

double StoreRecord::doubleValue(const QString &key) const
{
    return value(key).toDouble();
}

void StoreRecord::setDoubleValue(const QString &key, double number)
{
    setValue(key, number);
}

bool StoreRecord::boolValue(const QString &key) const
{
    return value(key).toBool();
}

void StoreRecord::setBoolValue(const QString &key, bool flag)
{
    setValue(key, flag);
}

QDateTime StoreRecord::dateValue(const QString &key) const
{
    return value(key).toDateTime();
}

void StoreRecord::setDateValue(const QString &key, const QDateTime &date)
{
    setValue(key, date.isValid() ? QVariant(date) : QVariant());
}

void StoreRecord::replaceToMany(const QString &key, const QList<platform::ManagedObject *> &members)
{
    // Holds the ids still to be added. With members A, B, B and current records B, C it starts as
    // A and B; the first pass strikes B and drops C, the second adds A once and skips both B
    // entries.
    QSet<platform::ObjectID> wanted;
    for (platform::ManagedObject *member : members) {
        if (member)
            wanted.insert(member->objectID());
    }
    for (platform::ManagedObject *current : toMany(key)) {
        if (!wanted.remove(current->objectID()))
            removeFromMany(key, current);
    }
    for (platform::ManagedObject *member : members) {
        if (member && wanted.remove(member->objectID()))
            addToMany(key, member);
    }
}

} // namespace tarnwick
