/*
 * Three accessor pairs pass straight through to the text and integer helpers of StoreRecord under
 * fixed attribute names; the class adds no field, so the values live in the record.
 */
#include "store/Generic.h"

namespace tarnwick {

QString Generic::key() const
{
    return textValue(QStringLiteral("key"));
}

void Generic::setKey(const QString &value)
{
    setTextValue(QStringLiteral("key"), value);
}

QString Generic::value() const
{
    return textValue(QStringLiteral("value"));
}

void Generic::setValue(const QString &value)
{
    setTextValue(QStringLiteral("value"), value);
}

int Generic::number() const
{
    return int(integerValue(QStringLiteral("number")));
}

void Generic::setNumber(int value)
{
    setIntegerValue(QStringLiteral("number"), value);
}

} // namespace tarnwick
