#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::maillib {

// How much of one header field is kept. The raw message keeps every byte; what is decoded,
// stored and shown of a field stops here, so that a hostile megabyte-long Subject costs no
// more than an ordinary one.
constexpr qsizetype kMaxHeaderFieldLength = 16 * 1024; // UTF-16 units, the mark included
// Raw bytes of one field that are decoded at most: enough for kMaxHeaderFieldLength
// characters even when every one is a three-byte character inside base64 encoded words.
constexpr qsizetype kMaxRawHeaderFieldBytes = 8 * kMaxHeaderFieldLength;

// What marks a field as cut.
inline constexpr char16_t kHeaderCutMark = u'\u2026';

// The first kMaxRawHeaderFieldBytes bytes of a raw field value, cut after the last white
// space before that point when there is one (encoded words hold none, so none is split).
// `cut` tells whether anything was left out.
QByteArray rawHeaderPrefix(const char *raw, qsizetype length, bool *cut);

// `text` at most kMaxHeaderFieldLength long, cut between two characters (never inside a
// surrogate pair) and ending in the mark when anything was left out of it or, as `wasCut`
// says, of the raw value it was decoded from.
QString boundedHeaderText(QString text, bool wasCut = false);

} // namespace tarnwick::maillib
