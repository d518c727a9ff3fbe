/*
 * Formats a DER-encoded certificate as text. The pin and the fingerprint are the same SHA-256
 * digest of the raw bytes in two notations: a digest starting with bytes AB CD gives "abcd..." as
 * the pin and "AB:CD:..." as the fingerprint. describe builds on fingerprint and adds what Qt can
 * parse.
 */
#include "preferences/CertificateText.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QObject>
#include <QSslCertificate>

namespace tarnwick {

QString CertificateText::pinOf(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

QString CertificateText::fingerprint(const QByteArray &der)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString CertificateText::describe(const QByteArray &der)
{
    const QSslCertificate certificate(der, QSsl::Der);
    // A certificate can carry several common names or none, so Qt returns a list.
    const auto names = [](const QStringList &parts) {
        return parts.isEmpty() ? QObject::tr("(none)") : parts.join(QStringLiteral(", "));
    };
    const QLocale locale;
    QStringList lines;
    lines << QObject::tr("SHA-256 fingerprint: %1").arg(fingerprint(der));
    // The fingerprint needs no parsing, so bytes that Qt cannot read as a certificate still yield
    // that one line; a readable certificate yields four.
    if (!certificate.isNull()) {
        lines << QObject::tr("Issued to: %1")
                     .arg(names(certificate.subjectInfo(QSslCertificate::CommonName)));
        lines << QObject::tr("Issued by: %1")
                     .arg(names(certificate.issuerInfo(QSslCertificate::CommonName)));
        lines << QObject::tr("Valid from %1 to %2")
                     .arg(locale.toString(certificate.effectiveDate(), QLocale::ShortFormat),
                          locale.toString(certificate.expiryDate(), QLocale::ShortFormat));
    }
    return lines.join(u'\n');
}

} // namespace tarnwick
