#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// What the certificate question shows of a refused server certificate, and the pin the
// engine keeps for it. Pure functions; any thread.
class CertificateText final {
public:
    // The SHA-256 fingerprint, subject, issuer and validity, one per line.
    static QString describe(const QByteArray &der);
    // "AB:CD:..." for people to compare.
    static QString fingerprint(const QByteArray &der);
    // The lower-case hex SHA-256 the engine pins.
    static QString pinOf(const QByteArray &der);

    CertificateText() = delete;
};

} // namespace tarnwick
