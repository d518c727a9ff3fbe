#pragma once

#include <QString>

namespace tarnwick {

// The fields of a "mailto" link (RFC 6068) for a new compose window. The link is split at its
// "?", "&" and "=" first and each piece is percent-decoded afterwards, so an escaped "&", "="
// or "?" stays inside its value. A field named without "=", or whose value holds a plain "=",
// is left null; later fields win, and a "to" field replaces the address before the "?".
// Pure; any thread.
struct MailtoLink {
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    // Text, never HTML.
    QString body;

    static MailtoLink parse(const QString &link);
};

} // namespace tarnwick
