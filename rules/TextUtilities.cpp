/*
 * Measures, counts and re-cases text through independent, stateless functions.
 */
#include "TextUtilities.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

namespace tarnwick {

double widthWithFont(const QString &text, const QFont &font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

qsizetype characterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and returns -1 once past the end, so each step closes one cluster:
    // "e" plus a combining accent counts 1.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString capitalizedString(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    for (const QChar c : text) {
        if (c.isSpace()) {
            result.append(c);
            wordStart = true;
            continue;
        }
        // Only white space starts a word: "mary-ann o'neil" becomes "Mary-ann O'neil".
        result.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = false;
    }
    return result;
}

} // namespace tarnwick
