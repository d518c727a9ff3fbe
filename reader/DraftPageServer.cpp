#include "reader/DraftPageServer.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QWebEngineUrlRequestJob>

namespace tarnwick {

DraftPageServer::DraftPageServer(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

bool DraftPageServer::isDraftUrl(const QUrl &url)
{
    return url.scheme().toLower().toLatin1() == scheme();
}

QString DraftPageServer::policy()
{
    return QStringLiteral("default-src 'none'; script-src 'none'; style-src 'unsafe-inline' "
                          "tw-draft:; img-src tw-draft: data: file:; font-src data: file:; "
                          "frame-src tw-draft: about:; object-src 'none'; form-action 'none'; "
                          "base-uri 'none'");
}

QString DraftPageServer::withPolicy(const QString &html)
{
    const QString meta = QStringLiteral("<meta charset=\"utf-8\"><meta "
                                        "http-equiv=\"Content-Security-Policy\" content=\"") +
                         policy() + QStringLiteral("\">");
    // Ahead of the doctype the page would fall into quirks mode; anything else the policy
    // must precede, or a script ahead of it would run.
    static const QRegularExpression doctype(QStringLiteral("^\\s*<!doctype[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = doctype.match(html);
    if (match.hasMatch())
        return match.captured(0) + meta + html.mid(match.capturedEnd(0));
    return meta + html;
}

QUrl DraftPageServer::setPage(const QString &html)
{
    m_page = withPolicy(html).toUtf8();
    m_path = QStringLiteral("/preview/%1.html").arg(++m_serial);
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme()));
    url.setPath(m_path);
    return url;
}

void DraftPageServer::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (job->requestMethod() != "GET" || job->requestUrl().path() != m_path || m_path.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *body = new QBuffer(job);
    body->setData(m_page);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}

} // namespace tarnwick
