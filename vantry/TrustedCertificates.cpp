/*
 * Connects a page's certificate-error signal to a handler that decides at once, by looking up the
 * chain's first certificate in the captured list.
 */
#include "vantry/TrustedCertificates.h"

#include <QWebEngineCertificateError>
#include <QWebEnginePage>

namespace tarnwick {

void answerCertificateErrors(QWebEnginePage *page, QList<QSslCertificate> trusted)
{
    QObject::connect(page, &QWebEnginePage::certificateError, page,
                     [trusted = std::move(trusted)](const QWebEngineCertificateError &error) {
                         // Accepting and rejecting are non-const calls, so they go through a copy,
                         // which shares its state with the signal's argument.
                         QWebEngineCertificateError copy = error;
                         const QList<QSslCertificate> chain = copy.certificateChain();
                         if (!chain.isEmpty() && trusted.contains(chain.first()))
                             copy.acceptCertificate();
                         else
                             copy.rejectCertificate();
                     });
}

} // namespace tarnwick
