#pragma once

#include "maillib/mime/MessageHeader.h"

#include <gmime/gmime.h>

namespace tarnwick::maillib {

// Mailboxes of a GMime address list, groups flattened, entries without a mailbox dropped.
QList<Address> addressesFromList(InternetAddressList *list);

// Parses an address header value given as UTF-8 (or raw 8-bit) bytes.
QList<Address> parseAddressBytes(const QByteArray &value);

// The header fields of a message or embedded message, decoded from the raw header values so
// that 8-bit headers in an undeclared charset are guessed rather than mangled.
MessageHeader decodeHeader(GMimeObject *message);

} // namespace tarnwick::maillib
