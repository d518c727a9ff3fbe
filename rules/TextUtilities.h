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

} // namespace tarnwick
