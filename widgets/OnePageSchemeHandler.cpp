/*
 * Keeps one page in memory and answers requests for its current path. A subclass calls publish and
 * loads the URL it returns; requestStarted then compares the path asked for with the one stored.
 */
#include "widgets/OnePageSchemeHandler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

namespace tarnwick {

OnePageSchemeHandler::OnePageSchemeHandler(const QByteArray &scheme, const QString &pathPattern,
                                           QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_scheme(scheme)
    , m_pathPattern(pathPattern)
{
}

QUrl OnePageSchemeHandler::publish(QByteArray page)
{
    m_page = std::move(page);
    // Counted up first, so a pattern "/p%1" gives "/p1", then "/p2".
    m_path = m_pathPattern.arg(++m_serial);
    QUrl url;
    url.setScheme(QString::fromLatin1(m_scheme));
    url.setPath(m_path);
    return url;
}

void OnePageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (job->requestMethod() != "GET" || m_path.isEmpty() || job->requestUrl().path() != m_path) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Owned by the job, so the buffer lives as long as the reply may read it.
    auto *body = new QBuffer(job);
    body->setData(m_page);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}

} // namespace tarnwick
