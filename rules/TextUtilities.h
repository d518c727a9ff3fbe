#pragma once

#include <QString>

class QFont;

namespace tarnwick {

// The advance width, in points, of the text laid out on one line in the font. Needs a
// QGuiApplication; main thread (fonts belong to the GUI).
double widthWithFont(const QString &text, const QFont &font);
// The number of characters as a reader perceives them (extended grapheme clusters): a letter
// with combining marks, a flag or a family emoji counts once. Any thread.
qsizetype characterCount(const QString &text);
// Each word's first letter upper-case and the rest lower-case; words are separated by white
// space. Linear; any thread.
QString capitalizedString(const QString &text);

} // namespace tarnwick
