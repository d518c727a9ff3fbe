#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>

namespace tarnwick {

// A QWebEnginePage that shows one page of ours and never leaves it: it fetches only from our
// scheme, "data:" and "blob:" (and, when asked, pictures from the web), opens no windows, runs
// no plugins and never navigates on a drop. A web or mail link a person clicks, in the page or as a
// new window, is handed to `openLink`, never followed; anything else is dropped. Main thread.
class LocalWebPage : public QWebEnginePage {
public:
    enum class WebPictures { Blocked, Allowed };

    LocalWebPage(QWebEngineProfile *profile, const QByteArray &scheme, WebPictures pictures,
                 QObject *parent);

    // The page's own address: it and its anchors load, nothing else does. Empty loads nothing.
    void setPageUrl(const QUrl &url) { m_pageUrl = url; }
    QUrl pageUrl() const { return m_pageUrl; }

    // The page reaches `bridge` over a web channel as "bridge".
    void setBridge(QObject *bridge);

    // Links that leave for the desktop's opener: web and mail.
    static bool isOpenedOutside(const QUrl &url);

protected:
    virtual void openLink(const QUrl &url) = 0;
    // A navigation away from the page, seen before links: true when it was taken as an action.
    virtual bool takeAction(const QUrl &url, bool isMainFrame);

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    QUrl m_pageUrl;
};

} // namespace tarnwick
