#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace tarnwick {

// The reader's web page and its navigation policy. The main frame shows only the pages the
// reader loads itself; frames load only the per-message "uid-" files of the files folder;
// every other navigation is refused. Action URLs are honoured only from the main frame while
// it shows our page, and are never navigated to; a request for a new window (a link in a
// message) never opens one and is handed on as a link. Both reports are posted, never made
// from inside the engine's call. Main thread.
class ReaderPage final : public QWebEnginePage {
    Q_OBJECT
public:
    ReaderPage(QWebEngineProfile *profile, QString filesFolder, QObject *parent = nullptr);

    // Loads a page of ours: as text with `baseUrl` when it fits a data URL, else from
    // `spillFile`, which it writes first.
    void showPage(const QString &html, const QUrl &baseUrl, const QString &spillFile);
    // The largest page (in UTF-8 bytes) given to the engine as text.
    static constexpr qsizetype largestTextPage = 1536 * 1024;
    // Loads a page of ours from the draft preview's scheme; its frames may load that scheme
    // and "about:srcdoc" (they hold the draft's body, under the page's policy and sandbox).
    void showDraftPage(const QUrl &url);

    // Whether a frame may load the URL: a "uid-" file directly in the files folder.
    bool isMessageFile(const QUrl &url) const;

Q_SIGNALS:
    void actionRequested(const QUrl &url);
    void linkRequested(const QUrl &url);
    void navigationRefused(const QUrl &url, bool isMainFrame);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    QString m_filesFolder;
    // A load of ours was started and its main-frame navigation not yet seen (a later load
    // replaces an earlier one that never began).
    bool m_loadPending = false;
    bool m_showsOurPage = false;
    bool m_draftFrames = false;
};

} // namespace tarnwick
