/*
 * Keeps a web page on its one address by filtering at three points. The request interceptor blocks
 * fetches outside the permitted schemes, acceptNavigationRequest decides each navigation of the
 * page, and createWindow gives a requested window a short-lived page that only catches its first
 * address. Clicked web and mail links from both the page and such a window end in openLink, which
 * the subclass supplies.
 */
#include "widgets/LocalWebPage.h"

#include <QWebChannel>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <functional>
#include <utility>

namespace tarnwick {

namespace {

class LocalRequests final : public QWebEngineUrlRequestInterceptor {
public:
    LocalRequests(QByteArray scheme, LocalWebPage::WebPictures pictures, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_scheme(std::move(scheme))
        , m_pictures(pictures)
    {
    }

    // Returning without a call to block lets a request through. QUrl holds schemes in lower case,
    // so m_scheme must be lower case to match.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String(m_scheme) || scheme == u"data" || scheme == u"blob")
            return;
        // Even when web pictures are allowed, only image requests pass; scripts, styles and frames
        // from the web stay blocked.
        if (m_pictures == LocalWebPage::WebPictures::Allowed &&
            (scheme == u"https" || scheme == u"http") &&
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage)
            return;
        info.block(true);
    }

private:
    const QByteArray m_scheme;
    const LocalWebPage::WebPictures m_pictures;
};

// A window the page asks for: its first navigation is a link to hand on, then it goes.
class NewWindowCatcher final : public QWebEnginePage {
public:
    NewWindowCatcher(QWebEngineProfile *profile, std::function<void(const QUrl &)> open,
                     QObject *parent)
        : QWebEnginePage(profile, parent)
        , m_open(std::move(open))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool) override
    {
        if (type == NavigationTypeLinkClicked && LocalWebPage::isOpenedOutside(url) && m_open)
            m_open(url);
        // Clearing the callback means one window hands on one link at most. The deletion is
        // deferred because the engine is still calling into this object.
        m_open = nullptr;
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl &)> m_open;
};

} // namespace

LocalWebPage::LocalWebPage(QWebEngineProfile *profile, const QByteArray &scheme,
                           WebPictures pictures, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    setUrlRequestInterceptor(new LocalRequests(scheme, pictures, this));
    QWebEngineSettings *s = settings();
    // This stops scripts from opening windows without a user's action; a clicked link that wants a
    // new window still reaches createWindow.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
}

void LocalWebPage::setBridge(QObject *bridge)
{
    auto *channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    setWebChannel(channel);
}

bool LocalWebPage::isOpenedOutside(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

bool LocalWebPage::takeAction(const QUrl &, bool)
{
    return false;
}

bool LocalWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // The fragment is removed from url only, so m_pageUrl must be set without one: a page "x:/p"
    // accepts "x:/p#top". The test for empty keeps an empty address from matching an unset page.
    if (!m_pageUrl.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_pageUrl)
        return true;
    // Runs before the link test, so a subclass can claim an address that would otherwise go to
    // openLink.
    if (takeAction(url, isMainFrame))
        return false;
    if (type == NavigationTypeLinkClicked && isOpenedOutside(url))
        openLink(url);
    return false;
}

QWebEnginePage *LocalWebPage::createWindow(WebWindowType)
{
    // The catcher is a child of this page, so it is deleted with the page if no navigation ever
    // arrives.
    return new NewWindowCatcher(
        profile(), [this](const QUrl &url) { openLink(url); }, this);
}

} // namespace tarnwick
