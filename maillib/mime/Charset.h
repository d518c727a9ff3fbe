#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::maillib {

// Turns message text of any charset into Unicode without ever losing it: a declared charset
// is trusted only when the bytes fit it; otherwise UTF-8 is tried, then uchardet's guess,
// then Windows-1252 (which maps every byte). Bytes invalid in the chosen charset become
// U+FFFD. Thread-safe.
QString decodeText(const QByteArray &bytes, const QByteArray &declaredCharset = {});

// The charset uchardet finds for the bytes, or empty when it has no answer.
QByteArray guessCharset(const QByteArray &bytes);

// For headers sent raw in 8 bits: the bytes as UTF-8, unchanged when they already are; else
// read in `fallbackCharset` (the charset the message's text declares) when iconv knows it,
// else in the detector's guess.
QByteArray toUtf8Bytes(const QByteArray &bytes, const QByteArray &fallbackCharset = {});

} // namespace tarnwick::maillib
