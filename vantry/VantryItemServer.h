#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace tarnwick {

// Serves an entry's HTML that is too large for the web engine's data URLs from a scheme of our
// own, with a <base> element first so that its links still resolve against the service. It
// holds one page, replaced at each serve(); a request for anything else fails. The scheme must
// be registered before the application object exists. Main thread.
class VantryItemServer final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static QByteArray scheme() { return QByteArrayLiteral("vantry-item"); }
    static void registerScheme();

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // The address the page is now served at.
    QUrl serve(const QString &html, const QUrl &baseUrl);
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QByteArray m_page;
    QString m_path;
    int m_serial = 0;
};

} // namespace tarnwick
