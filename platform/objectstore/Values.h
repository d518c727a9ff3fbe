#pragma once

#include "platform/objectstore/EntityDescription.h"

#include <QDateTime>
#include <QVariant>

namespace tarnwick::platform::values {

// Values inside the store are kept in the form SQLite holds them: qlonglong for integers,
// booleans and record ids, double for doubles and dates (seconds since 2001-01-01 UTC),
// QString, QByteArray, or an invalid QVariant for absent.

constexpr qint64 kReferenceMsecs = 978307200000LL; // 2001-01-01T00:00:00Z

inline bool isAbsent(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

inline bool isIntegral(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

inline bool isNumber(const QVariant &v)
{
    return isIntegral(v) || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// The stored form of an attribute value given through the API; `ok` is false when the
// value cannot be one of the attribute's type.
inline QVariant toStorage(AttributeType type, const QVariant &v, bool *ok)
{
    *ok = true;
    if (isAbsent(v))
        return {};
    switch (type) {
    case AttributeType::Text:
        if (v.typeId() == QMetaType::QString)
            return v;
        if (v.canConvert<QString>() && !isNumber(v))
            return v.toString();
        break;
    case AttributeType::Integer:
    case AttributeType::Boolean:
        if (isIntegral(v))
            return type == AttributeType::Boolean ? qlonglong(v.toLongLong() != 0)
                                                  : qlonglong(v.toLongLong());
        if (isNumber(v))
            return type == AttributeType::Boolean ? qlonglong(v.toDouble() != 0)
                                                  : qlonglong(v.toDouble());
        break;
    case AttributeType::Double:
        if (isNumber(v))
            return v.toDouble();
        break;
    case AttributeType::Date:
        if (v.typeId() == QMetaType::QDateTime) {
            const QDateTime dt = v.toDateTime();
            if (!dt.isValid())
                return {};
            return double(dt.toMSecsSinceEpoch() - kReferenceMsecs) / 1000.0;
        }
        if (isNumber(v))
            return v.toDouble();
        break;
    case AttributeType::Binary:
        if (v.typeId() == QMetaType::QByteArray)
            return v;
        break;
    }
    *ok = false;
    return {};
}

// Normalises what SQLite returned for a column of the attribute.
inline QVariant fromColumn(AttributeType type, const QVariant &v)
{
    bool ok = false;
    QVariant s = toStorage(type, v, &ok);
    return ok ? s : QVariant();
}

// The API form of a stored attribute value.
inline QVariant toApi(AttributeType type, const QVariant &stored)
{
    if (isAbsent(stored))
        return {};
    switch (type) {
    case AttributeType::Boolean:
        return stored.toLongLong() != 0;
    case AttributeType::Date:
        return QDateTime::fromMSecsSinceEpoch(
            kReferenceMsecs + qint64(std::llround(stored.toDouble() * 1000.0)), Qt::UTC);
    default:
        return stored;
    }
}

// -1, 0, 1 in SQLite's order for values of one column: absent first, numbers numerically,
// text by code point, blobs by bytes.
int compareStored(const QVariant &a, const QVariant &b);

} // namespace tarnwick::platform::values
