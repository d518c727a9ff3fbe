/*
 * Brings setting values to one canonical set of types, writes them to JSON and reads them back,
 * and converts a stored value to the type a caller asks for. normalize() has to come first: the
 * other functions switch on the exact type id it leaves behind, so an int that skipped it would
 * trip the assertion in encode() and read as 0 in toInteger(). encode() and decode() mirror each
 * other tag by tag, so a new stored type needs a branch in both as well as in normalize().
 */
#include "UserDefaultsValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tarnwick::platform::defaults {

namespace {

// Gives the shortest text that parses back to exactly the same double, so 0.1 is written as "0.1".
// Both encode() and toText() use it, so a change of format also changes stored files, and
// parseDouble() has to accept whatever comes out.
QString doubleText(double value)
{
    // QString::number() drops the sign of a negative zero.
    if (value == 0.0 && std::signbit(value))
        return QStringLiteral("-0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Reverse of doubleText(). The non-finite spellings are the exact lower-case words
// QString::number() produces; everything else must parse as a whole in the C locale, so "1.5x" or
// an empty text gives nullopt and decode() rejects the value.
std::optional<double> parseDouble(const QString &text)
{
    if (text == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The text conversions below follow the desktop platform's reading of a text as a number:
// leading white space and a sign are skipped, trailing characters ignored.
qsizetype skipSpaceAndSign(const QString &text, bool *negative = nullptr)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (negative)
        *negative = i < text.size() && text.at(i) == QLatin1Char('-');
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    return i;
}

bool textToBool(const QString &text)
{
    qsizetype i = skipSpaceAndSign(text);
    // Leading zeros decide nothing, the first character after them does: "007" arrives at 7 and is
    // true, "0.5" arrives at the point and is false, "000" runs off the end and is false.
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    if (i == text.size())
        return false;
    const char16_t c = text.at(i).unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

qint64 textToInteger(const QString &text)
{
    bool negative = false;
    qsizetype i = skipSpaceAndSign(text, &negative);
    const qint64 limit = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
         ++i) {
        const int digit = text.at(i).unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 passes and gives the maximum exactly, while 8 clamps; for a
        // negative text that 8 is the minimum itself, so the clamped answer is still exact.
        if (value > (limit - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : limit;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

double textToDouble(const QString &text)
{
    const qsizetype start = skipSpaceAndSign(text);
    qsizetype end = start;
    auto digits = [&] {
        while (end < text.size() && text.at(end).isDigit() && text.at(end).unicode() < 128)
            ++end;
    };
    digits();
    if (end < text.size() && text.at(end) == QLatin1Char('.')) {
        ++end;
        digits();
    }
    if (end < text.size() &&
        (text.at(end) == QLatin1Char('e') || text.at(end) == QLatin1Char('E'))) {
        // An exponent counts only when a digit follows the letter and its optional sign. In "3em"
        // or "2e+" end stays before the e, so the result is 3 or 2 and not a failed parse.
        qsizetype exponent = end + 1;
        if (exponent < text.size() &&
            (text.at(exponent) == QLatin1Char('+') || text.at(exponent) == QLatin1Char('-')))
            ++exponent;
        if (exponent < text.size() && text.at(exponent).isDigit()) {
            end = exponent;
            digits();
        }
    }
    // The slice starts after the white space but before the sign, so the parser applies the sign
    // itself: " -2.5x" has start 2, begin 1 and end 5, and "-2.5" is parsed.
    qsizetype begin = 0;
    while (begin < text.size() && text.at(begin).isSpace())
        ++begin;
    bool ok = false;
    const double value = QLocale::c().toDouble(QStringView(text).mid(begin, end - begin), &ok);
    return ok ? value : 0.0;
}

// Drops the fraction toward zero (2.9 gives 2, -2.9 gives -2) and clamps the rest, because casting
// NaN or a double outside the qint64 range is undefined.
qint64 doubleToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // The literal has no exact double and rounds up to 2^63, one past the maximum, so the test
    // must be >=: 2^63 itself has to clamp, while the largest double below it still fits the cast.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

} // namespace

bool normalize(const QVariant &in, QVariant &out)
{
    // Writes out only on success, and containers are built in a local first, so the caller's out
    // is left as it was when the answer is false.
    switch (in.typeId()) {
    case QMetaType::Bool:
        out = in.toBool();
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out = in.toLongLong();
        return true;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (in.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return false;
        out = in.toLongLong();
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        out = in.toDouble();
        return true;
    case QMetaType::QString:
        out = in.toString();
        return true;
    case QMetaType::QByteArray:
        out = in.toByteArray();
        return true;
    case QMetaType::QDateTime: {
        const QDateTime date = in.toDateTime();
        if (!date.isValid())
            return false;
        out = date.toUTC();
        return true;
    }
    case QMetaType::QStringList:
        out = in.toStringList();
        return true;
    case QMetaType::QVariantList: {
        QVariantList list;
        // One item that cannot be stored fails the whole list, at whatever depth it sits. An
        // invalid QVariant counts as such an item.
        for (const QVariant &item : in.toList()) {
            QVariant normalized;
            if (!normalize(item, normalized))
                return false;
            list.append(normalized);
        }
        out = list;
        return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = in.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            QVariant normalized;
            if (!normalize(it.value(), normalized))
                return false;
            map.insert(it.key(), normalized);
        }
        out = map;
        return true;
    }
    default:
        return false;
    }
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // NaN never equals itself under ==, so without this test a stored NaN would look changed
        // at each comparison. The sign bit below separates 0.0 from -0.0, which == treats as equal
        // but doubleText() writes differently.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        return x == y && std::signbit(x) == std::signbit(y);
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size())
            return false;
        // Both maps iterate in key order and have the same size, so walking them in step pairs
        // equal keys, and j needs no end test of its own. The first pair of different keys proves
        // the maps differ.
        for (auto i = x.constBegin(), j = y.constBegin(); i != x.constEnd(); ++i, ++j) {
            if (i.key() != j.key() || !sameValue(i.value(), j.value()))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// Every value becomes a one-member object naming its type, so that integers wider than a
// double's mantissa, non-finite doubles, dates and bytes survive JSON unchanged.
QJsonValue encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QJsonObject{{QStringLiteral("bool"), value.toBool()}};
    case QMetaType::LongLong:
        return QJsonObject{{QStringLiteral("int"), QString::number(value.toLongLong())}};
    case QMetaType::Double:
        return QJsonObject{{QStringLiteral("double"), doubleText(value.toDouble())}};
    case QMetaType::QString:
        return QJsonObject{{QStringLiteral("text"), value.toString()}};
    case QMetaType::QByteArray:
        return QJsonObject{
            {QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject{
            {QStringLiteral("date"), QString::number(value.toDateTime().toMSecsSinceEpoch())}};
    case QMetaType::QStringList:
        return QJsonObject{
            {QStringLiteral("texts"), QJsonArray::fromStringList(value.toStringList())}};
    case QMetaType::QVariantList: {
        QJsonArray list;
        for (const QVariant &item : value.toList())
            list.append(encode(item));
        return QJsonObject{{QStringLiteral("list"), list}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject map;
        const QVariantMap source = value.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            map.insert(it.key(), encode(it.value()));
        return QJsonObject{{QStringLiteral("map"), map}};
    }
    default:
        Q_ASSERT_X(false, "UserDefaults", "only normalized values are encoded");
        return {};
    }
}

// Recursive inverse of encode(): the single member's name picks the type, and the payload must
// have the JSON kind that encode() writes for it. An invalid QVariant can serve as the error
// answer because normalize() never lets one be stored.
QVariant decode(const QJsonValue &json)
{
    const QJsonObject object = json.toObject();
    if (object.size() != 1)
        return {};
    const QString type = object.begin().key();
    const QJsonValue payload = object.begin().value();
    if (type == QLatin1String("bool") && payload.isBool())
        return payload.toBool();
    if (type == QLatin1String("int") || type == QLatin1String("date")) {
        bool ok = false;
        // toString() gives an empty text for a payload that is not a string, and that fails to
        // parse, so {"int": 5} is refused while {"int": "5"} is read as 5. The same holds for
        // "double" below.
        const qint64 number = payload.toString().toLongLong(&ok);
        if (!ok)
            return {};
        if (type == QLatin1String("int"))
            return number;
        return QDateTime::fromMSecsSinceEpoch(number, Qt::UTC);
    }
    if (type == QLatin1String("double")) {
        const std::optional<double> number = parseDouble(payload.toString());
        return number ? QVariant(*number) : QVariant();
    }
    if (type == QLatin1String("text") && payload.isString())
        return payload.toString();
    if (type == QLatin1String("data") && payload.isString()) {
        // Without the abort flag, characters outside the alphabet would be skipped and damaged
        // data would come back as different bytes. An empty payload is valid and yields an empty
        // array.
        auto bytes = QByteArray::fromBase64Encoding(payload.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        return bytes ? QVariant(*bytes) : QVariant();
    }
    if (type == QLatin1String("texts") && payload.isArray()) {
        QStringList list;
        for (const QJsonValue &item : payload.toArray()) {
            if (!item.isString())
                return {};
            list.append(item.toString());
        }
        return list;
    }
    if (type == QLatin1String("list") && payload.isArray()) {
        QVariantList list;
        for (const QJsonValue &item : payload.toArray()) {
            QVariant value = decode(item);
            if (!value.isValid())
                return {};
            list.append(value);
        }
        return list;
    }
    if (type == QLatin1String("map") && payload.isObject()) {
        QVariantMap map;
        const QJsonObject source = payload.toObject();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            QVariant value = decode(it.value());
            if (!value.isValid())
                return {};
            map.insert(it.key(), value);
        }
        return map;
    }
    return {};
}

bool toBool(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return textToBool(value.toString());
    default:
        return false;
    }
}

qint64 toInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return doubleToInteger(value.toDouble());
    case QMetaType::QString:
        return textToInteger(value.toString());
    default:
        return 0;
    }
}

double toDouble(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong:
        return double(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return textToDouble(value.toString());
    default:
        return 0.0;
    }
}

QString toText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        // Digits and not words, so textToBool() and textToInteger() read the text back as the same
        // value.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return doubleText(value.toDouble());
    case QMetaType::QString:
        return value.toString();
    default:
        return {};
    }
}

QStringList toTextList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    // A list answers only when every item is a text.
    QStringList texts;
    // An empty list has no item to fail the test and gives an empty result. normalize() does not
    // turn a QVariantList of texts into a QStringList, so both types arrive here.
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        texts.append(item.toString());
    }
    return texts;
}

} // namespace tarnwick::platform::defaults
