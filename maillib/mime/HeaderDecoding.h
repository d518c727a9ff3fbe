#pragma once

#include "maillib/mime/MessageHeader.h"

#include <gmime/gmime.h>

namespace tarnwick::maillib {

// Mailboxes of a GMime address list, groups flattened, entries without a mailbox dropped.
QList<Address> addressesFromList(InternetAddressList *list);

// Parses an address header value given as UTF-8 (or raw 8-bit) bytes.
QList<Address> parseAddressBytes(const QByteArray &value);

// The header fields of a message or embedded message, decoded from the raw header values:
// raw 8-bit text is read as UTF-8 when it is, else in `textCharset` (the charset the
// message's text declares) when given, else in the detector's guess. Each field is cut to
// kMaxHeaderFieldLength.
MessageHeader decodeHeader(GMimeObject *message, const QByteArray &textCharset = {});

} // namespace tarnwick::maillib
