#pragma once

#include <QString>

#include <optional>

namespace tarnwick::maillib {

// IMAP's modified UTF-7 for mailbox names (RFC 3501 section 5.1.3).
QString encodeModifiedUtf7(const QString &text);
// Null when the text is not valid modified UTF-7.
std::optional<QString> decodeModifiedUtf7(const QString &encoded);

} // namespace tarnwick::maillib
