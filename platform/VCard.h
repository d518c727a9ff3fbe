#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::platform {

// What the address book takes from one vCard (RFC 6350 for 4.0, RFC 2426 for 3.0, and the
// common 2.1 forms). A card is a group when KIND (or the CardDAV servers' X-ADDRESSBOOKSERVER-KIND)
// says so.
struct VCard {
    QString uid;
    QString formattedName; // FN
    QString familyName;    // N, first component
    QString givenName;     // N, second component
    QStringList emails;
    QByteArray photo; // decoded inline picture; external references are not followed
    QStringList categories;
    bool isGroup = false;
    QStringList members; // MEMBER values as written ("urn:uuid:...", "mailto:...")
};

// Reads vCards from untrusted bytes: folded lines, escaped characters, quoted parameter
// values, quoted-printable and base64 values, and data: URIs. Never fails: cards and lines
// it cannot make sense of are skipped. Pure; any thread.
class VCardReader final {
public:
    // Every BEGIN:VCARD ... END:VCARD block of the text, in order (nested cards of 2.1
    // AGENT properties are skipped).
    static QList<VCard> read(const QByteArray &text);

    // A card of version 4.0 with the person's names and addresses, lines folded at 75 octets.
    static QByteArray write(const QString &uid, const QString &givenName, const QString &familyName,
                            const QStringList &emails, const QByteArray &photo = {});

    VCardReader() = delete;
};

} // namespace tarnwick::platform
