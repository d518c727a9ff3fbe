#pragma once

#include <QString>
#include <QUrl>

class QWebEngineProfile;

namespace tarnwick {

// The compose scheme, "tw-compose:": it serves each editor's page text, the page's script and
// style, and the web channel's script, all from our own resources. Its pages may run script
// and style only from this scheme and show pictures only from "data:" and "cid:". The scheme
// must be registered before the application object exists. Main thread.
class ComposeSchemes final {
public:
    static QByteArray scheme();
    static void registerSchemes();

    // The profile every editor shares: kept in memory, with the scheme's handler installed.
    static QWebEngineProfile &profile();

    // Serves `pageText` under a URL of its own until `releasePage` is called with it.
    static QUrl servePage(const QString &pageText);
    static void releasePage(const QUrl &url);

    // The page text as served: its declarations script is allowed by its hash, nothing else
    // written inline runs.
    static QByteArray pageBytes(const QString &pageText);

    ComposeSchemes() = delete;
};

} // namespace tarnwick
