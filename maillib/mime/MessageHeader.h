#pragma once

#include "maillib/mime/Address.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::maillib {

// IMAP system flags as bits of MessageHeader::flags.
enum MessageFlag : quint32 {
    MessageFlagSeen = 1u << 0,
    MessageFlagAnswered = 1u << 1,
    MessageFlagFlagged = 1u << 2,
    MessageFlagDeleted = 1u << 3,
    MessageFlagDraft = 1u << 4,
};

// The header of one message as a plain value: filled by the message parser from RFC 5322
// bytes and by the IMAP layer from FETCH responses (which also sets uid and flags). All
// texts are decoded Unicode and single-line; message ids carry no angle brackets.
struct MessageHeader {
    quint32 uid = 0;
    quint32 flags = 0;
    quint32 size = 0; // RFC822.SIZE from the server's header fetch; 0 when unknown

    Address from;
    QString subject;
    QString messageId;
    QDateTime date; // invalid when the message has no usable Date
    QStringList inReplyTo;
    QStringList references;
    QList<Address> to;
    QList<Address> cc;
    QList<Address> bcc;
    QList<Address> replyTo;

    // The same header as the IMAP message of a locally built copy (for example the Sent copy,
    // which is stored with \Seen and no UID yet).
    MessageHeader withFlags(quint32 newFlags) const
    {
        MessageHeader copy = *this;
        copy.flags = newFlags;
        return copy;
    }

    bool operator==(const MessageHeader &) const = default;
};

} // namespace tarnwick::maillib
