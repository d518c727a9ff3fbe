#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace tarnwick {

// Serves one HTML page at a time from a scheme of our own, for pages too large for the web
// engine's data URLs. Each page gets a new address, so a page still loading from an old address
// fails rather than showing the newer text; anything but a GET of the current address fails.
// Main thread.
class OnePageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // `pathPattern` holds "%1", replaced by the page's serial number.
    OnePageSchemeHandler(const QByteArray &scheme, const QString &pathPattern,
                         QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

protected:
    // Takes the page as served and answers its address.
    QUrl publish(QByteArray page);

private:
    QByteArray m_scheme;
    QString m_pathPattern;
    QByteArray m_page;
    QString m_path;
    int m_serial = 0;
};

} // namespace tarnwick
