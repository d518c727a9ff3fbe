#pragma once

#include <QString>

#include <optional>

namespace tarnwick::maillib {

// IMAP's modified UTF-7 for mailbox names (RFC 3501 section 5.1.3). Stateless; any thread.
// Encoding never fails: an unpaired surrogate in the input is written as U+FFFD so that
// the result always decodes again.
QString encodeModifiedUtf7(const QString &text);
// Null when the text is not valid modified UTF-7: anything outside printable ASCII, a bad
// or unterminated shift, a null shift ("-&" inside a shift), non-zero padding bits, an odd
// number of bytes, an unpaired surrogate, or a character encoded in a shift that must be
// written directly.
std::optional<QString> decodeModifiedUtf7(const QString &encoded);

} // namespace tarnwick::maillib
