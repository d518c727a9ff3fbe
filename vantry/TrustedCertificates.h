#pragma once

#include <QList>
#include <QSslCertificate>

class QWebEnginePage;

namespace tarnwick {

// Answers `page`'s certificate errors: a chain whose leaf is in `trusted` is accepted (tests
// trust their local server's certificate this way), every other is refused. With an empty list
// only what the system trusts loads.
void answerCertificateErrors(QWebEnginePage *page, QList<QSslCertificate> trusted);

} // namespace tarnwick
