#include "widgets/BoolToStringTransformer.h"

namespace tarnwick {

namespace {

// A text's boolean meaning: after white space, a sign and leading zeros, a first character
// of Y, y, T, t or 1-9 is true. Unlike QVariant::toBool, "NO" reads as false.
bool textMeaning(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

} // namespace

QVariant BoolToStringTransformer::transformedValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QString && value.toString() == u"YES";
}

QVariant BoolToStringTransformer::reverseTransformedValue(const QVariant &value)
{
    bool meaning = false;
    if (value.typeId() == QMetaType::QString)
        meaning = textMeaning(value.toString());
    else if (value.isValid())
        meaning = value.toBool();
    return meaning ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace tarnwick
