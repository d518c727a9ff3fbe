#pragma once

#include <QByteArray>
#include <QString>

#include <gmime/gmime.h>

namespace tarnwick::maillib::gmime {

// Initialises GMime exactly once for the process (thread-safe); every entry point of this
// folder that touches GMime calls it first.
void ensureInitialized();

// Shared, never-modified parser options: loose RFC compliance everywhere, UTF-8 then
// Windows-1252 for undeclared 8-bit text. Safe to read from any thread.
GMimeParserOptions *parserOptions();

// GMime strings are UTF-8 (or NULL).
inline QString toQString(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Header values must stay one line: every line break (including U+0085, U+2028, U+2029)
// and NUL becomes a space.
QString singleLine(const QString &text);

} // namespace tarnwick::maillib::gmime
