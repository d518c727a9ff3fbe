/*
 * Steers an embedded web view so that it stays on one service's pages. showHtml() and showUrl()
 * raise m_loadPending before they start a load, and acceptNavigationRequest() lets that load
 * through once and lowers the flag. Other navigations are judged by followsInView(); a refused
 * main-frame link click goes to leave(), which hands web and mail links to the callback. Requests
 * for a new window take the same choice, but through a posted call.
 */
#include "vantry/VantryPage.h"

#include "rules/DebugLine.h"
#include "vantry/TrustedCertificates.h"
#include "vantry/VantryItemServer.h"

#include <QTimer>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

namespace tarnwick {

namespace {

// ViewController's constructor spells this path too, so change both together; otherwise the first
// load still passes as pending, but links to that page are refused.
const QLatin1String kBlankStatePath("/vantry/appBlankState");

// The added slash keeps the match on whole path segments: with the prefix "/api", "/api" and
// "/api/x" match while "/apix" does not.
bool underPath(const QString &path, const QString &prefix)
{
    return path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

} // namespace

VantryPage::VantryPage(QWebEngineProfile *profile, QUrl service, OpenLink openLink,
                       QList<QSslCertificate> trusted, VantryItemServer *largeItems,
                       QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_service(std::move(service))
    , m_openLink(std::move(openLink))
    , m_largeItems(largeItems)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                // Copied out because the request is the engine's and the posted call runs after
                // this handler has returned.
                const QUrl url = request.requestedUrl();
                // Posted: the link leaves after the engine's call has returned.
                QTimer::singleShot(0, this, [this, url] {
                    if (followsInView(url))
                        showUrl(url);
                    else
                        leave(url);
                });
            });
    answerCertificateErrors(this, std::move(trusted));
}

bool VantryPage::followsInView(const QUrl &url) const
{
    if (url.scheme().compare(m_service.scheme(), Qt::CaseInsensitive) != 0 ||
        url.host().compare(m_service.host(), Qt::CaseInsensitive) != 0 ||
        url.port(443) != m_service.port(443))
        return false;
    // Decoded before the check, so that "/api/%2e%2e/x" is seen as "/api/../x" and refused instead
    // of matching the "/api" prefix.
    const QString path = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    if (path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/..")))
        return false;
    return underPath(path, m_service.path()) || underPath(path, kBlankStatePath);
}

void VantryPage::showHtml(const QString &html)
{
    // Measured in UTF-8 bytes, not characters: a million "é" are 2,000,000 bytes, over the limit
    // of 1,572,864, and go to the item server.
    if (html.toUtf8().size() > largestHtml) {
        if (m_largeItems)
            showUrl(m_largeItems->serve(html, m_service));
        return;
    }
    // Set before the load starts, since the navigation request it causes looks for the flag.
    m_loadPending = true;
    setHtml(html, m_service);
}

void VantryPage::showUrl(const QUrl &url)
{
    m_loadPending = true;
    load(url);
}

void VantryPage::leave(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        m_openLink(url);
}

bool VantryPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Refused before the pending flag is looked at, so an empty URL does not use up the pass of a
    // load still on its way.
    if (url.isEmpty()) {
        TW_LOG_DEBUG_LINE(QStringLiteral("Problem"));
        return false;
    }
    // A link click is not among these types: one that arrives while a load is pending is judged by
    // its own URL and leaves the flag for the load.
    if (isMainFrame && m_loadPending &&
        (type == NavigationTypeTyped || type == NavigationTypeOther ||
         type == NavigationTypeReload)) {
        m_loadPending = false;
        return true;
    }
    if (followsInView(url))
        return true;
    // A frame of the service's page may show nothing else; only a link the user follows
    // leaves.
    if (isMainFrame && type == NavigationTypeLinkClicked)
        QTimer::singleShot(0, this, [this, url] { leave(url); });
    return false;
}

QWebEnginePage *VantryPage::createWindow(WebWindowType)
{
    // Null tells the engine that there is no page to open the window in; the newWindowRequested
    // handler deals with the URL.
    return nullptr;
}

} // namespace tarnwick
