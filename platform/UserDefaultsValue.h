#pragma once

#include <QJsonValue>
#include <QStringList>
#include <QVariant>

// The values UserDefaults keeps: their one stored form, their file form, and how a value of
// one kind reads as another. Pure functions, safe from any thread.
namespace tarnwick::platform::defaults {

// Brings a value into the form it is kept in (integers as qint64, floats as double, dates in
// UTC, hashes as maps), so that it reads back with the same type after a restart; answers
// false for what cannot be stored.
bool normalize(const QVariant &in, QVariant &out);
// Equality of normalized values that also tells types apart (QVariant calls true equal to 1)
// and counts NaN equal to NaN.
bool sameValue(const QVariant &a, const QVariant &b);

// The file form of a normalized value, and back; decode() answers an invalid QVariant for
// anything malformed.
QJsonValue encode(const QVariant &value);
QVariant decode(const QJsonValue &json);

// Reads the way the desktop platform's settings do: a text "YES", "true" or starting with a
// digit 1-9 is true, a text's leading number is its number, numbers read as text; anything
// else is false, 0 or empty. A list reads as texts only when every item is a text.
bool toBool(const QVariant &value);
qint64 toInteger(const QVariant &value);
double toDouble(const QVariant &value);
QString toText(const QVariant &value);
QStringList toTextList(const QVariant &value);

} // namespace tarnwick::platform::defaults
