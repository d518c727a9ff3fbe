/*
 * Puts a content policy into a draft's HTML and publishes the result under a scheme of its own.
 * setPage() runs the text through withPolicy() before handing the bytes to the base class, so a
 * page published through it carries the policy.
 */
#include "reader/DraftPageServer.h"

#include <QRegularExpression>

namespace tarnwick {

DraftPageServer::DraftPageServer(QObject *parent)
    : OnePageSchemeHandler(scheme(), QStringLiteral("/preview/%1.html"), parent)
{
}

bool DraftPageServer::isDraftUrl(const QUrl &url)
{
    return url.scheme().toLower().toLatin1() == scheme();
}

QString DraftPageServer::policy()
{
    // Kinds of content not named here fall back to default-src and are refused. form-action and
    // base-uri have no such fallback, so they must be listed.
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
    // "<!DOCTYPE html><p>a" becomes the doctype, the meta elements and then "<p>a". The HTML
    // parser puts the meta elements into an implied head, where a policy has to stand to count.
    const QRegularExpressionMatch match = doctype.match(html);
    if (match.hasMatch())
        return match.captured(0) + meta + html.mid(match.capturedEnd(0));
    return meta + html;
}

QUrl DraftPageServer::setPage(const QString &html)
{
    return publish(withPolicy(html).toUtf8());
}

} // namespace tarnwick
