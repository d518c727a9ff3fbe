#include "vantry/VantryItemServer.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tarnwick {

void VantryItemServer::registerScheme()
{
    if (QWebEngineUrlScheme::schemeByName(scheme()).name() == scheme())
        return;
    QWebEngineUrlScheme item(scheme());
    item.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure, so that the service's https images are not mixed content.
    item.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(item);
}

QUrl VantryItemServer::serve(const QString &html, const QUrl &baseUrl)
{
    // The first <base> of a document wins, so ours comes before anything of the entry's.
    const QString base = QStringLiteral("<base href=\"%1\">")
                             .arg(baseUrl.toString(QUrl::FullyEncoded).toHtmlEscaped());
    m_page = (base + html).toUtf8();
    m_path = QStringLiteral("/entry-%1.html").arg(++m_serial);
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme()));
    url.setPath(m_path);
    return url;
}

void VantryItemServer::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (job->requestMethod() != "GET" || m_path.isEmpty() || job->requestUrl().path() != m_path) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *body = new QBuffer(job);
    body->setData(m_page);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}

} // namespace tarnwick
