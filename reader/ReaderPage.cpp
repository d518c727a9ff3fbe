/*
 * Loads the reader's pages and answers the engine's question whether a navigation may go ahead.
 * showPage() and showDraftPage() set m_loadPending before they start a load;
 * acceptNavigationRequest() uses the flag up when it lets that load take the main frame.
 * m_draftFrames tells it which frame URLs go with the current page. Action URLs and new-window
 * links leave as signals from a zero timer, so that receivers can start another load.
 */
#include "reader/ReaderPage.h"

#include "reader/ActionUrl.h"
#include "reader/DraftPageServer.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QWebEngineNewWindowRequest>

namespace tarnwick {

ReaderPage::ReaderPage(QWebEngineProfile *profile, QString filesFolder, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_filesFolder(QDir::cleanPath(std::move(filesFolder)))
{
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                const QUrl url = request.requestedUrl();
                // An action URL asked for as a new window is dropped: it is neither performed nor
                // passed on as a link.
                if (ActionUrl::isActionScheme(url))
                    return;
                QTimer::singleShot(0, this, [this, url] { Q_EMIT linkRequested(url); });
            });
}

void ReaderPage::showPage(const QString &html, const QUrl &baseUrl, const QString &spillFile)
{
    m_loadPending = true;
    m_draftFrames = false;
    // The size is measured in UTF-8 bytes, not in characters: up to and including 1536 * 1024 =
    // 1572864 bytes the page goes as text.
    const QByteArray bytes = html.toUtf8();
    if (bytes.size() <= largestTextPage) {
        setHtml(html, baseUrl);
        return;
    }
    QDir().mkpath(QFileInfo(spillFile).absolutePath());
    // QSaveFile puts the new content in place at commit(), so the engine does not meet a
    // half-written page.
    QSaveFile file(spillFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
    load(QUrl::fromLocalFile(spillFile));
}

void ReaderPage::showDraftPage(const QUrl &url)
{
    m_loadPending = true;
    m_draftFrames = true;
    load(url);
}

bool ReaderPage::isMessageFile(const QUrl &url) const
{
    if (!url.isLocalFile())
        return false;
    // Cleaned before comparing, so that ".." is resolved first. With "/f" as the folder,
    // "/f/uid-1.html" passes, while "/f/sub/uid-1.html" and "/f/../uid-1.html" do not.
    const QFileInfo file(QDir::cleanPath(url.toLocalFile()));
    return QDir::cleanPath(file.absolutePath()) == m_filesFolder &&
           file.fileName().startsWith(QLatin1String("uid-"));
}

bool ReaderPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (ActionUrl::isActionScheme(url)) {
        if (isMainFrame && m_showsOurPage)
            QTimer::singleShot(0, this, [this, url] { Q_EMIT actionRequested(url); });
        else
            Q_EMIT navigationRefused(url, isMainFrame);
        return false;
    }
    if (isMainFrame) {
        // Our own loads come through setHtml() or load(); nothing else takes the main frame.
        if (m_loadPending && (type == NavigationTypeTyped || type == NavigationTypeOther ||
                              type == NavigationTypeReload)) {
            m_loadPending = false;
            m_showsOurPage = true;
            return true;
        }
        Q_EMIT navigationRefused(url, true);
        return false;
    }
    if (isMessageFile(url))
        return true;
    if (m_draftFrames &&
        (DraftPageServer::isDraftUrl(url) || url.toString() == QLatin1String("about:srcdoc")))
        return true;
    Q_EMIT navigationRefused(url, false);
    return false;
}

QWebEnginePage *ReaderPage::createWindow(WebWindowType)
{
    return nullptr;
}

} // namespace tarnwick
