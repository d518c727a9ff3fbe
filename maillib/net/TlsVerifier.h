#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct _mailstream;

namespace tarnwick::maillib {

// Checks a server's certificate chain and host name, because libetpan checks neither.
// Trust anchors are the system store plus an optional extra CA file; each is loaded once per
// process and shared. With a pin (see ServerSettings::certificatePin) only the leaf's
// fingerprint decides. Safe to call from any thread.
class TlsVerifier {
public:
    // Chain as DER, leaf first. A failure is a Certificate error (code 4) that carries the
    // leaf.
    static Status verifyChain(const std::vector<QByteArray> &chain, const QString &host,
                              const QString &extraCaFile, const QString &pin = {});
    // Takes the chain of an established TLS stream; a stream without TLS fails.
    static Status verifyStream(_mailstream *stream, const QString &host, const QString &extraCaFile,
                               const QString &pin = {});
    // The pin of a DER certificate: its SHA-256 in lower-case hex.
    static QString pinOf(const QByteArray &der);
};

} // namespace tarnwick::maillib
