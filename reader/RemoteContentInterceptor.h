#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

namespace tarnwick {

// Decides every request a reader page makes, whatever its kind. Files only from inside the
// allowed folders; data: and the draft preview's own scheme always; the page's action URLs pass on
// to the navigation policy; web requests only while remote content is allowed for the page build,
// and then only for pictures and style sheets (never a script, frame, object, font, prefetch, ping
// or navigation); anything else is blocked. Main thread (Qt calls it there).
class RemoteContentInterceptor final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit RemoteContentInterceptor(QObject *parent = nullptr);

    void setRemoteAllowed(bool allowed) { m_remoteAllowed = allowed; }
    bool remoteAllowed() const { return m_remoteAllowed; }
    // Absolute folder paths whose files a page may load.
    void setFileFolders(const QStringList &folders);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // The decision for a request of this URL and resource type.
    bool allows(const QUrl &url, int resourceType) const;

Q_SIGNALS:
    void requestBlocked(const QUrl &url, int resourceType);
    void requestAllowed(const QUrl &url, int resourceType);

private:
    bool m_remoteAllowed = false;
    QStringList m_folders;
};

} // namespace tarnwick
