/*
 * Filters the requests of a page by scheme, folder and resource type, and reports each decision as
 * a signal. allows() holds the whole decision and changes nothing; interceptRequest() applies it.
 * The remote flag and the folders are read at every request, so they must be set before the page
 * that needs them starts loading.
 */
#include "reader/RemoteContentInterceptor.h"

#include "reader/ActionUrl.h"
#include "reader/DraftPageServer.h"

#include <QDir>
#include <QFileInfo>

namespace tarnwick {

RemoteContentInterceptor::RemoteContentInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void RemoteContentInterceptor::setFileFolders(const QStringList &folders)
{
    m_folders.clear();
    for (const QString &folder : folders) {
        // An empty entry would still turn into some prefix, so it is left out. The closing slash
        // keeps neighbours apart: "/data/files/" does not match "/data/files-old/a.html".
        if (!folder.isEmpty())
            m_folders.append(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + u'/');
    }
}

bool RemoteContentInterceptor::allows(const QUrl &url, int resourceType) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data"))
        return true;
    if (ActionUrl::isActionScheme(url) || DraftPageServer::isDraftUrl(url))
        return true;
    if (scheme == QLatin1String("file")) {
        // The cleaned path, so that ".." cannot climb out of an allowed folder.
        const QString path = QDir::cleanPath(url.toLocalFile());
        for (const QString &folder : m_folders) {
            if (path.startsWith(folder))
                return true;
        }
        return false;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // Both conditions must hold: with remote content allowed, a script or a frame from the web
        // is still blocked.
        return m_remoteAllowed &&
               (resourceType == QWebEngineUrlRequestInfo::ResourceTypeImage ||
                resourceType == QWebEngineUrlRequestInfo::ResourceTypeStylesheet);
    }
    return false;
}

void RemoteContentInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const int type = int(info.resourceType());
    if (allows(url, type)) {
        Q_EMIT requestAllowed(url, type);
        return;
    }
    info.block(true);
    Q_EMIT requestBlocked(url, type);
}

} // namespace tarnwick
