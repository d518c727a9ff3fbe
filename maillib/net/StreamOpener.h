#pragma once

#include "platform/Error.h"

#include <QString>

#include <chrono>
#include <cstdint>

struct _mailstream;
struct mailstream_ssl_context;

namespace tarnwick::maillib {

class ProtocolLog;
struct ServerSettings;

// Opens the byte stream under an IMAP or SMTP connection: name lookup, a TCP connect that
// keeps to the time-out, and for TLS the handshake with SNI. Certificates are not checked
// here (see TlsVerifier). Blocking; runs on the connection's worker thread.
class StreamOpener {
public:
    // A connected, blocking socket; the caller owns it.
    static Result<int> connectTcp(const QString &host, std::uint16_t port,
                                  std::chrono::seconds timeout);
    // Takes ownership of the socket, also on failure.
    static Result<_mailstream *> openPlain(int fd, std::chrono::seconds timeout);
    static Result<_mailstream *> openTls(int fd, const QString &host, std::chrono::seconds timeout);

    // The whole opening for a connection of these settings: connect, the TLS handshake for
    // implicit TLS and the certificate check (or the pin's), before a
    // single byte of the protocol is read or sent.
    static Result<_mailstream *> open(const ServerSettings &settings, ProtocolLog &log);

    // The libetpan TLS callback that sets SNI; `data` is a QByteArray holding the host name.
    static void sniCallback(::mailstream_ssl_context *context, void *data);
    // SNI must not carry address literals (RFC 6066 section 3).
    static bool isAddressLiteral(const QString &host);
};

} // namespace tarnwick::maillib
