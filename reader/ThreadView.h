#pragma once

#include "app/ReaderPane.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/objectstore/ObservationToken.h"
#include "reader/OriginalTextWindowController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QWebEngineProfile;

namespace tarnwick::platform {
class ManagedObjectContext;
class UserDefaults;
} // namespace tarnwick::platform

namespace tarnwick {

class AttachmentStrip;
class AvatarRow;
class ComposeFactory;
class ConversationPage;
class Draft;
class DraftPageServer;
class DraftViewGenerator;
class LinkOpener;
class Message;
class ReaderActionBar;
class ReaderEngine;
class ReaderExtras;
class ReaderPage;
class RemoteContentInterceptor;
class SavePanel;
class TWWebView;

// The conversation reader: the selected thread as one page of our own (headers, avatars, the
// messages in frames that run no script), kept current as the thread changes, with its
// action URLs, keys, zoom and the decision whether remote content loads. It owns its view (the
// action bar, the page and the attachment strip, top to bottom), its web profile (off the
// record) and the request interceptor that enforces the content decision for every request.
// Records are of the main context; everything runs on the main thread.
class ThreadView final : public QObject, public ReaderPane {
    Q_OBJECT
public:
    struct Neighbours {
        std::shared_ptr<ReaderActionBar> actionBar;
        std::shared_ptr<AttachmentStrip> strip;
        std::shared_ptr<ComposeFactory> compose;
        std::shared_ptr<ReaderExtras> extras;
        std::shared_ptr<LinkOpener> links;
        std::shared_ptr<DraftViewGenerator> drafts;
        std::shared_ptr<SavePanel> savePanel;
    };
    struct Options {
        // Empty: the hub's, at attach(), else the platform's.
        QString applicationFilesDirectory;
        // The shared settings when null. Not owned.
        platform::UserDefaults *defaults = nullptr;
        Neighbours neighbours;
    };

    ThreadView();
    explicit ThreadView(Options options);
    ~ThreadView() override;

    // ---- ReaderPane
    void attach(AppDelegate &hub) override;
    void setNeedsToCollapse(bool collapse) override { m_needsToCollapse = collapse; }
    void setEmailService(TarnwickService &engine) override;
    void clearThread() override { setThread(nullptr); }
    bool capturesEvent(QKeyEvent *event) override;
    void setThread(Thread *thread) override;
    void toggleOpenClosed() override;
    void openAfterNexil() override;
    void closeFilePreview() override;
    void loadBlankState() override;
    void setBatchSelect(qint64 count, bool drafts) override;
    void setDraft(Draft *draft) override;
    void openDraft() override;
    void deleteDraft() override;
    void openComposeForDraft(Draft *draft) override;
    // As the reply and forward keys do: the last message of the thread's page.
    void replyToShownThread(int replyType) override;

    // The engine the reader asks (tests give one of their own).
    void setEngine(std::unique_ptr<ReaderEngine> engine);

    // ---- State
    QWidget *view() const { return m_container; }
    TWWebView *webView() const { return m_webView; }
    ReaderPage *page() const { return m_page; }
    RemoteContentInterceptor &interceptor() const { return *m_interceptor; }
    Thread *thread() const { return m_thread; }
    bool oneThreadIsSelected() const { return m_thread != nullptr; }
    const QList<Message *> &threadMessages() const { return m_threadMessages; }
    std::optional<int> numberOfMessagesShown() const { return m_numberOfMessagesShown; }
    bool needsToCollapse() const { return m_needsToCollapse; }
    std::optional<QString> toggleImagesOnThreadId() const { return m_toggleImagesOn; }
    QString applicationFilesDirectory() const { return m_filesFolder; }
    // The folder our pages resolve against; also where a page too large for text goes.
    QString resourcesFolder() const;
    // How many pages were built so far.
    int pageBuilds() const { return m_pageBuilds; }
    // The draft the draft page acts on, held by id: null once the record is gone. Forgotten
    // whenever the thread changes.
    Draft *draftBeingPreviewed() const;

    // ---- Set-up and page
    bool setUpThread(Thread *thread);
    void reloadConversationView();
    void reloadAttachments();
    bool determineImageLoading();
    void loadImagesForThisThread();
    void setMinimumFontSize();
    void redownloadContents() override;
    void openMoreActionsPanel(QWidget *sender);
    // A new raw-source window of the thread shown; nothing without a thread.
    void openOriginal() override;
    // The raw-source window opened last, while it is open.
    OriginalTextWindowController *originalTextWindowController() const { return m_originalText; }

    // ---- Widths
    void open();
    void collapse();
    // Stores the reader's width after the user resized it.
    void viewDidEndLiveResize();
    static constexpr int defaultReaderWidth = 700;

    // ---- Scripts
    // With `waitForNextPage`, the script waits for the page of the row the user last clicked
    // when the thread list reopens it, and runs now otherwise.
    void runScript(const QString &script, bool waitForNextPage);
    void evaluate(const QString &script);
    // Carries out an action URL of our page.
    void performAction(const QUrl &url);
    // A link of a message: web links go to the desktop's opener, mail links to compose.
    void openLink(const QUrl &url);

Q_SIGNALS:
    // The main frame finished loading a page the reader built (`ok` as the engine said).
    void pageLoaded(bool ok);

private:
    void buildView();
    void releaseStrip();
    void setFilesFolder(const QString &folder);
    void forgetThread();
    // Shows the thread with its messages oldest first (empty for none).
    void showThread(Thread *thread, QList<Message *> messages);
    void observeThread();
    void threadMessagesChanged();
    void previewChanged(Message *message);
    void bodyChanged(Message *message);
    void loadFinished(bool ok);
    void confirmLoaded(int build, int triesLeft);
    void linkHovered(const QString &url);
    QSet<QString> ownAddresses() const;
    QString imageKeyFor(const Thread *thread) const;
    int readerWidth() const;
    // The window the view is placed in; null while the view is a window of its own or has none.
    QWidget *hostWindow() const;
    platform::UserDefaults &defaults() const;

    Options m_options;
    Neighbours &m_n;
    QString m_filesFolder;
    std::unique_ptr<ReaderEngine> m_engine;
    QWebEngineProfile *m_profile = nullptr;
    RemoteContentInterceptor *m_interceptor = nullptr;
    QPointer<QWidget> m_container;
    TWWebView *m_webView = nullptr;
    ReaderPage *m_page = nullptr;
    AvatarRow *m_avatars = nullptr;
    std::unique_ptr<ConversationPage> m_builder;
    AppDelegate *m_hub = nullptr;

    Thread *m_thread = nullptr;
    QList<Message *> m_threadMessages;
    // The Message-IDs shown, in order: a change of the thread's messages rebuilds the page
    // only when this list changes.
    QStringList m_shownIds;
    std::optional<int> m_numberOfMessagesShown;
    std::vector<platform::ObservationToken> m_observations;
    bool m_needsToCollapse = false;
    std::optional<int> m_minimumFontSize;
    std::optional<QString> m_toggleImagesOn;
    std::optional<QString> m_runJsOnNextLoad;
    int m_scriptPageBuild = 0;
    platform::ManagedObjectContext *m_draftContext = nullptr;
    platform::ObjectID m_draftId;
    DraftPageServer *m_draftServer = nullptr;
    bool m_skipBlankPage = false;
    QPointer<OriginalTextWindowController> m_originalText;
    int m_pageBuilds = 0;
    // The last build whose page reported finishing.
    int m_loadedBuild = -1;
};

} // namespace tarnwick
