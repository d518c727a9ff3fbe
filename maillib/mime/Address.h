#pragma once

#include <QList>
#include <QString>

namespace tarnwick::maillib {

// One mailbox of an address header, decoded: the display name is Unicode text, never
// MIME-encoded. Either part may be empty in mail from the wild.
struct Address {
    QString mailbox;
    QString displayName;

    // The name followed by the mailbox in angle brackets ("Ann Lee <ann@example.com>"), the
    // name quoted when it holds RFC 5322 specials; the bare mailbox when there is no name.
    QString rfc822Text() const;
    // The same text added to the end of `out`, without a string of its own in between.
    void appendRfc822Text(QString &out) const;

    bool operator==(const Address &) const = default;
};

// Parses an RFC 5322 address list typed as plain Unicode text (not MIME-encoded). Groups are
// flattened into their members; entries without a mailbox are dropped. Never fails: text
// that holds no address gives an empty list.
QList<Address> parseAddressList(const QString &text);

} // namespace tarnwick::maillib
