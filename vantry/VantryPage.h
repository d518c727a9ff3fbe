#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

namespace tarnwick {

class VantryItemServer;

// The web page of the Vantry column and its navigation policy: the view follows only the
// service's own pages (its scheme, host and port, with a path under the API base or the blank
// state page) and the loads the column starts itself; other http, https and mailto links leave
// through `openLink`, once, and every other scheme is dropped. A request for a new window never
// makes one. Script, plugins and local files are off on the page's settings. Main thread.
class VantryPage final : public QWebEnginePage {
    Q_OBJECT
public:
    using OpenLink = std::function<void(const QUrl &)>;

    // `service` is the API base; certificates in `trusted` are accepted besides the system's
    // (tests trust their fixture's).
    // `largeItems` serves HTML too large for setHtml(); without it such HTML is not shown.
    VantryPage(QWebEngineProfile *profile, QUrl service, OpenLink openLink,
               QList<QSslCertificate> trusted, VantryItemServer *largeItems,
               QObject *parent = nullptr);

    // Loads HTML of the service's with the API base as its base URL; HTML too large for a data
    // URL comes from the item server.
    void showHtml(const QString &html);
    // Loads one of the service's pages.
    void showUrl(const QUrl &url);
    // Whether the view itself may show the URL.
    bool followsInView(const QUrl &url) const;

    // What setHtml() takes (its data URL is limited to 2 MB).
    static constexpr qsizetype largestHtml = 1536 * 1024;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void leave(const QUrl &url);

    const QUrl m_service;
    const OpenLink m_openLink;
    VantryItemServer *const m_largeItems;
    // A load of ours whose main-frame navigation has not been seen yet.
    bool m_loadPending = false;
};

} // namespace tarnwick
