#pragma once

#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

// Kept in the schema so that older and newer store files open; nothing creates or reads it.
class Generic final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Generic"); }

    using StoreRecord::setValue;
    using StoreRecord::value;

    QString key() const;
    void setKey(const QString &value);
    QString value() const;
    void setValue(const QString &value);
    int number() const;
    void setNumber(int value);
};

} // namespace tarnwick
