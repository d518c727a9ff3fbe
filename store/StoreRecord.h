#pragma once

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

// The base of the store's typed record classes: typed reads and writes of attributes and
// relationships over the generic record. An absent number or boolean reads as 0, an absent
// text as a null (empty) text and an absent date as an invalid date. Like every record, use
// it only on its context's queue.
class StoreRecord : public platform::ManagedObject {
protected:
    QString textValue(const QString &key) const;
    // A null text stores an absent value; an empty one stores the empty text.
    void setTextValue(const QString &key, const QString &text);
    qint64 integerValue(const QString &key) const;
    void setIntegerValue(const QString &key, qint64 number);
    double doubleValue(const QString &key) const;
    void setDoubleValue(const QString &key, double number);
    bool boolValue(const QString &key) const;
    void setBoolValue(const QString &key, bool flag);
    QDateTime dateValue(const QString &key) const;
    // An invalid date stores an absent value.
    void setDateValue(const QString &key, const QDateTime &date);

    // A record made by a context without this model's factories is not of type T and reads
    // as null instead of being cast blindly.
    template<class T>
    T *toOneRecord(const QString &key) const
    {
        return dynamic_cast<T *>(toOne(key));
    }
    template<class T>
    QList<T *> toManyRecords(const QString &key) const
    {
        QList<T *> records;
        const QList<platform::ManagedObject *> members = toMany(key);
        records.reserve(members.size());
        for (platform::ManagedObject *member : members) {
            if (T *typed = dynamic_cast<T *>(member))
                records.append(typed);
        }
        return records;
    }
    // Makes the relationship hold exactly `members`, touching only what differs.
    void replaceToMany(const QString &key, const QList<platform::ManagedObject *> &members);
};

// Inserts a new record of the typed class T into the context; null for a context whose model
// does not make T for that entity.
template<class T>
T *insertRecord(platform::ManagedObjectContext &context)
{
    return dynamic_cast<T *>(context.insertObject(T::entityName()));
}

} // namespace tarnwick
