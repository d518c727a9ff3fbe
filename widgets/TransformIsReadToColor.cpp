/*
 * Gates a variant by its numeric type before reading it as a flag, so that conversion rules for
 * other types cannot decide the colour.
 */
#include "widgets/TransformIsReadToColor.h"

#include <QColor>

namespace tarnwick {

namespace {

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

QVariant TransformIsReadToColor::transformedValue(const QVariant &value)
{
    // The type check must come first: toLongLong would parse the text "1" as 1, yet a text gives
    // black. A number -1 gives gray.
    const bool marked = isNumber(value) && value.toLongLong() != 0;
    return marked ? QColor::fromRgbF(0.5f, 0.5f, 0.5f) : QColor(Qt::black);
}

} // namespace tarnwick
