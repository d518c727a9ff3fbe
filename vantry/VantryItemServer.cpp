#include "vantry/VantryItemServer.h"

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

VantryItemServer::VantryItemServer(QObject *parent)
    : OnePageSchemeHandler(scheme(), QStringLiteral("/entry-%1.html"), parent)
{
}

QUrl VantryItemServer::serve(const QString &html, const QUrl &baseUrl)
{
    // The first <base> of a document wins, so ours comes before anything of the entry's.
    const QString base = QStringLiteral("<base href=\"%1\">")
                             .arg(baseUrl.toString(QUrl::FullyEncoded).toHtmlEscaped());
    return publish((base + html).toUtf8());
}

} // namespace tarnwick
