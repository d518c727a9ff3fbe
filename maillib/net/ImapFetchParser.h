#pragma once

#include "maillib/net/ImapTypes.h"

#include <cstdint>
#include <optional>

struct mailimap_msg_att;
struct mailimap_envelope;

namespace tarnwick::maillib {

// Turns libetpan's FETCH data into our value types, copying everything out so that nothing
// points into libetpan's response after the next command. Server text is decoded (RFC 2047)
// and made valid UTF-8; nothing the server sends can make it fail, only leave fields empty.
// Header texts sent raw in 8 bits are read as UTF-8 when they are, else in the charset the
// caller found declared by the message's text part, else in the detector's guess; every text
// is cut to kMaxHeaderFieldLength.
class ImapFetchParser {
public:
    static FetchedMessage parseMessage(const mailimap_msg_att *att,
                                       const QByteArray &textCharset = {});
    // The UID of a FETCH response, 0 when it carries none.
    static std::uint32_t uid(const mailimap_msg_att *att);
    // The BODY[] section of a whole-message fetch; null when the response carries none.
    static std::optional<QByteArray> messageBody(const mailimap_msg_att *att);
    static void fillEnvelope(const mailimap_envelope *envelope, MessageHeader &header,
                             const QByteArray &textCharset = {});
    // Whether the envelope's subject or a display name is raw 8-bit text that is not UTF-8,
    // whose reading wants the charset of the message's text.
    static bool hasUndeclaredText(const mailimap_msg_att *att);
    // The charset the first text part of the response's BODYSTRUCTURE declares (ASCII and
    // UTF-8 not counted); empty when none does.
    static QByteArray textPartCharset(const mailimap_msg_att *att);
    // Message ids ("<a@b>") of a References or In-Reply-To value, without angle brackets.
    static QStringList messageIds(const QByteArray &value);
    static QString decodeHeaderText(const char *raw, const QByteArray &charset = {});
    static QDateTime parseDate(const char *raw);
};

} // namespace tarnwick::maillib
