/*
 * Drives the reader pane: it turns a thread, a draft, a batch selection or nothing into a web
 * page, and turns the page's action URLs and links into calls on its neighbours. A thread enters
 * through setThread(), which replaces the observers and runs the set-up that builds the page;
 * observed changes take the same path or run a small script. m_pageBuilds counts the pages started
 * and m_loadedBuild holds the last one known to have finished; runScript() compares them to hold a
 * script back until its page is ready. The interceptor's remote flag is set before each page is
 * shown.
 */
#include "reader/ThreadView.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "platform/ApplicationFiles.h"
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "reader/ActionUrl.h"
#include "reader/AvatarRow.h"
#include "reader/ComposeFactory.h"
#include "reader/ConversationPage.h"
#include "reader/DraftPageServer.h"
#include "reader/DraftViewGenerator.h"
#include "reader/MessageBodyBlock.h"
#include "reader/OriginalTextWindowController.h"
#include "reader/PageText.h"
#include "reader/ReaderActionBar.h"
#include "reader/ReaderEngine.h"
#include "reader/ReaderExtras.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderSchemes.h"
#include "reader/RemoteContentInterceptor.h"
#include "reader/TarnwickReaderEngine.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Contact.h"
#include "store/Draft.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/QuoteStripper.h"
#include "store/Thread.h"
#include "widgets/AttachmentStrip.h"
#include "widgets/FileBrowserView.h"
#include "widgets/LinkOpener.h"
#include "widgets/SavePanel.h"
#include "widgets/TWWebView.h"

#include <QDir>
#include <QFile>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace tarnwick {

namespace {

// How a page reported as failed is asked whether it loaded after all: every 50 ms, for at
// most two seconds.
constexpr int kLoadConfirmStep = 50;
constexpr int kLoadConfirmTries = 40;

// A neighbour that was not given is replaced by a default-made one, so the calls on it need no
// null checks.
template<class T>
std::shared_ptr<T> orNull(std::shared_ptr<T> given)
{
    return given ? given : std::make_shared<T>();
}

// Longer previews are cut, as the page line shows only the start.
QString previewForScript(const QString &preview)
{
    // Up to 300 UTF-16 units pass whole; 301 units come out as the first 298.
    return preview.size() > 300 ? preview.left(298) : preview;
}

// One entry for each message, in list order, so that comparing two results shows a message added,
// gone or moved. A message without an id is told apart by its address in memory, marked with "#".
QStringList idsOf(const QList<Message *> &messages)
{
    QStringList ids;
    ids.reserve(messages.size());
    for (const Message *message : messages)
        ids.append(message->messageId().isEmpty()
                       ? QStringLiteral("#") + QString::number(quintptr(message))
                       : message->messageId());
    return ids;
}

QString localPath(const QString &fileUrlOrPath)
{
    const QUrl url(fileUrlOrPath);
    return url.isLocalFile() ? url.toLocalFile() : fileUrlOrPath;
}

} // namespace

ThreadView::ThreadView()
    : ThreadView(Options{})
{
}

ThreadView::ThreadView(Options options)
    : m_options(std::move(options))
    , m_n(m_options.neighbours)
    , m_engine(std::make_unique<ReaderEngine>())
{
    m_n.actionBar = orNull(m_n.actionBar);
    m_n.compose = orNull(m_n.compose);
    m_n.extras = orNull(m_n.extras);
    m_n.links = orNull(m_n.links);
    m_n.drafts = orNull(m_n.drafts);
    m_n.savePanel = orNull(m_n.savePanel);
    // A strip made here shares the link opener and the save panel, which is why those are filled
    // in first.
    if (!m_n.strip) {
        FileBrowserView::Neighbours strip;
        strip.opener = m_n.links;
        strip.savePanel = m_n.savePanel;
        strip.setIsSaving = [this](bool saving) {
            if (m_hub)
                m_hub->setIsSaving(saving);
        };
        auto *made = new FileBrowserView(std::move(strip));
        made->configureForReader();
        made->hide();
        // The strip sits in the container, which the main window may delete (and the strip
        // with it) before this object goes: the last owner deletes it only if it is still there.
        const QPointer<FileBrowserView> alive(made);
        m_n.strip = std::shared_ptr<AttachmentStrip>(
            made, [alive](AttachmentStrip *) { delete alive.data(); });
    }

    // Profile, draft server and interceptor are made before setFilesFolder() is called at the end:
    // it hands the interceptor its folder and builds the page on this profile.
    m_profile = new QWebEngineProfile(this);
    ReaderSchemes::installHandlers(*m_profile);
    m_draftServer = new DraftPageServer(this);
    m_profile->installUrlSchemeHandler(DraftPageServer::scheme(), m_draftServer);
    m_interceptor = new RemoteContentInterceptor(this);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest *download) {
                // The engine takes the answer only while it asks, so the save's question waits
                // in a loop of its own, and the reader or the download may go meanwhile.
                const QPointer<ThreadView> alive(this);
                const QPointer<QWebEngineDownloadRequest> asked(download);
                // A local owner, so that the panel lives through its own question even when the
                // reader is destroyed meanwhile.
                const std::shared_ptr<SavePanel> panel = m_n.savePanel;
                const QString chosen = panel->chooseSavePath(
                    m_container,
                    QDir(download->downloadDirectory()).filePath(download->downloadFileName()));
                // Tested before a member or the download is touched again, as either object may be
                // gone by now.
                if (!alive || !asked)
                    return;
                if (chosen.isEmpty()) {
                    download->cancel();
                    return;
                }
                download->setDownloadDirectory(QFileInfo(chosen).absolutePath());
                download->setDownloadFileName(QFileInfo(chosen).fileName());
                download->accept();
            });
    setFilesFolder(m_options.applicationFilesDirectory.isEmpty()
                       ? platform::applicationFilesDirectory()
                       : m_options.applicationFilesDirectory);
}

ThreadView::~ThreadView()
{
    // The observers go first, because their callbacks use this object.
    m_observations.clear();
    releaseStrip();
    // The page goes before the profile it was made on.
    delete m_container.data();
}

platform::UserDefaults &ThreadView::defaults() const
{
    return m_options.defaults ? *m_options.defaults : platform::UserDefaults::shared();
}

QString ThreadView::resourcesFolder() const
{
    return QDir(m_filesFolder).filePath(QStringLiteral("page"));
}

// Moves everything that depends on the files folder to a new one: avatars, page builder,
// interceptor, strip, and the page itself, whose folder is fixed when it is made. The old view is
// deleted with its page, so the new container has no parent until it is placed and stays empty
// until the next load.
void ThreadView::setFilesFolder(const QString &folder)
{
    m_filesFolder = QDir::cleanPath(folder);
    // The builder was made with a reference to the avatar row, so it goes before the row does.
    m_builder.reset();
    delete m_avatars;
    m_avatars = new AvatarRow(m_filesFolder, this);
    m_avatars->setEngine(m_engine.get());
    connect(m_avatars, &AvatarRow::pictureArrived, this,
            [this](const QString &address, const QUrl &file) {
                // Both values are filled in by one arg() call, so a "%2" inside the address is not
                // taken for the second placeholder.
                evaluate(QStringLiteral("setAvatar(%1,%2);")
                             .arg(PageText::jsonLiteral(address),
                                  PageText::jsonLiteral(file.toString(QUrl::FullyEncoded))));
            });
    m_builder = std::make_unique<ConversationPage>(m_filesFolder, *m_avatars);
    m_interceptor->setFileFolders({m_filesFolder});
    // The strip may be one given from outside; the attachments folder is set just when it is a
    // FileBrowserView.
    if (auto *strip = dynamic_cast<FileBrowserView *>(m_n.strip.get()))
        strip->setAttachmentsFolder(QDir(m_filesFolder).filePath(QStringLiteral("attachments")));
    releaseStrip();
    delete m_container.data();
    buildView();
}

void ThreadView::releaseStrip()
{
    // The strip is the neighbour's, not the container's: it leaves before the container goes.
    // A container the window deleted first took the strip with it.
    if (!m_container)
        return;
    if (QWidget *strip = m_n.strip->widget(); strip && strip->parent())
        strip->setParent(nullptr);
}

// Stacks the action bar, the web page and the strip in a new container; the page has the stretch
// and takes the spare height. The interceptor and the settings are put on the page here, before
// its first load, so that they hold for that load as well.
void ThreadView::buildView()
{
    m_container = new QWidget;
    auto *layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (QWidget *bar = m_n.actionBar->widget())
        layout->addWidget(bar);
    m_webView = new TWWebView(m_container);
    m_page = new ReaderPage(m_profile, m_filesFolder, m_webView);
    m_page->setUrlRequestInterceptor(m_interceptor);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // Remote content is decided by the interceptor and each document's policy.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // Once for the page's life: the engine redraws its view's background on every change, and
    // the engine has crashed on changes made while a navigation swapped the view.
    m_page->setBackgroundColor(Qt::transparent);
    m_webView->setPage(m_page);
    layout->addWidget(m_webView, 1);
    if (QWidget *strip = m_n.strip->widget())
        layout->addWidget(strip);
    connect(m_page, &ReaderPage::actionRequested, this, &ThreadView::performAction);
    connect(m_page, &ReaderPage::linkRequested, this, &ThreadView::openLink);
    connect(m_page, &QWebEnginePage::loadFinished, this, &ThreadView::loadFinished);
    connect(m_page, &QWebEnginePage::linkHovered, this, &ThreadView::linkHovered);
}

// The folder is settled before the container is placed, because setFilesFolder() deletes the
// container and makes another. A folder given in the options wins over the hub's.
void ThreadView::attach(AppDelegate &hub)
{
    m_hub = &hub;
    if (m_options.applicationFilesDirectory.isEmpty() &&
        QDir::cleanPath(hub.applicationFilesDirectory()) != m_filesFolder)
        setFilesFolder(hub.applicationFilesDirectory());
    if (QWidget *frame = hub.window().readerPane(); frame && frame->layout())
        frame->layout()->addWidget(m_container);
    if (QSplitter *split = hub.window().sourceListSplitView())
        connect(split, &QSplitter::splitterMoved, this, &ThreadView::viewDidEndLiveResize);
}

void ThreadView::setEmailService(TarnwickService &engine)
{
    setEngine(std::make_unique<TarnwickReaderEngine>(engine));
}

void ThreadView::setEngine(std::unique_ptr<ReaderEngine> engine)
{
    // A null engine falls back to the base, which does nothing. The avatar row was handed a bare
    // pointer to the old engine, so it gets the new one at once.
    m_engine = engine ? std::move(engine) : std::make_unique<ReaderEngine>();
    m_avatars->setEngine(m_engine.get());
}

// ---- Thread change and live refresh

void ThreadView::forgetThread()
{
    // The callbacks carry bare Message pointers, so they are dropped before the shown messages are
    // replaced.
    m_observations.clear();
}

void ThreadView::observeThread()
{
    // A thread without a context is still shown, but is not refreshed when its records change.
    platform::ManagedObjectContext *context = m_thread->context();
    if (!context)
        return;
    m_observations.push_back(context->observe(m_thread, QStringLiteral("messages"),
                                              [this] { threadMessagesChanged(); }));
    // Messages that arrive later get their observers when threadMessagesChanged() goes through
    // showThread() again.
    for (Message *message : m_threadMessages) {
        m_observations.push_back(context->observe(message, QStringLiteral("messageBody.htmlBody"),
                                                  [this, message] { bodyChanged(message); }));
        m_observations.push_back(context->observe(message, QStringLiteral("preview"),
                                                  [this, message] { previewChanged(message); }));
    }
}

void ThreadView::setThread(Thread *thread)
{
    showThread(thread, thread ? thread->messagesSortedAscending(true) : QList<Message *>());
}

void ThreadView::showThread(Thread *thread, QList<Message *> messages)
{
    // The order matters: the old observers go, the thread, messages and ids are stored, and the
    // page is then built from them. The new observers come last, so the set-up runs with none in
    // place.
    forgetThread();
    m_thread = thread;
    // A draft shown before belongs to another page.
    m_draftContext = nullptr;
    m_draftId = {};
    m_threadMessages = std::move(messages);
    m_shownIds = idsOf(m_threadMessages);
    setUpThread(m_thread);
    if (m_thread)
        observeThread();
}

void ThreadView::threadMessagesChanged()
{
    if (!m_thread)
        return;
    QList<Message *> messages = m_thread->messagesSortedAscending(true);
    // Compared as lists of ids: a same-count swap of messages still rebuilds.
    if (idsOf(messages) == m_shownIds)
        return;
    showThread(m_thread, std::move(messages));
}

void ThreadView::previewChanged(Message *message)
{
    if (!m_thread)
        return;
    // Runs in the page as it stands, without a rebuild. The message is named by its file name less
    // the last five characters, as in bodyChanged().
    evaluate(
        QStringLiteral("reloadPreview(%1,%2);")
            .arg(PageText::jsonLiteral(m_builder->files().fileNameForMessage(*message).chopped(5)),
                 PageText::jsonLiteral(previewForScript(message->preview()))));
}

void ThreadView::bodyChanged(Message *message)
{
    if (!m_thread)
        return;
    const QString name = m_builder->files().fileNameForMessage(*message).chopped(5);
    // Goes through setThread() because the ids have not changed: threadMessagesChanged() would
    // compare them, find them equal and build nothing.
    setThread(m_thread);
    evaluate(QStringLiteral("reloadPage(%1);").arg(PageText::jsonLiteral(name)));
}

// ---- Set-up

bool ThreadView::setUpThread(Thread *thread)
{
    // With "disableCollapsing" set, this step leaves the window's width alone. Otherwise a thread
    // widens a narrow window, and the absence of one narrows it once if m_needsToCollapse was set.
    if (!defaults().boolValue(QStringLiteral("disableCollapsing"))) {
        if (thread) {
            open();
        } else if (m_needsToCollapse) {
            collapse();
            m_needsToCollapse = false;
        }
    }
    // Emptied here and filled by reloadAttachments() below, so a thread without attachments ends
    // with the strip hidden.
    m_n.strip->hideAndEmpty();
    if (thread)
        m_numberOfMessagesShown = int(m_threadMessages.size());
    else
        m_numberOfMessagesShown.reset();
    // Must come before the page is built, as reloadConversationView() reads m_minimumFontSize. The
    // old message files are cleared ahead of the build too.
    setMinimumFontSize();
    m_builder->files().deletePreviousFiles();
    if (!thread) {
        if (!m_skipBlankPage)
            loadBlankState();
        m_n.actionBar->setShown(false);
    } else {
        m_n.actionBar->relayout();
        m_n.actionBar->setShown(true);
        m_n.actionBar->disableAdvancedActions(false);
        reloadConversationView();
    }
    reloadAttachments();
    if (thread)
        m_engine->markMessagesAsSeen(thread->messages());
    return true;
}

// Brings the stored zoom into the range that message bodies accept. The page uses it just when
// "enableMinimumFontSize" is set; the engine's default font size is 14 either way.
void ThreadView::setMinimumFontSize()
{
    m_minimumFontSize =
        int(std::clamp<qint64>(defaults().integerValue(QStringLiteral("zoomFactor")),
                               MessageBodyBlock::minimumZoom, MessageBodyBlock::maximumZoom));
    m_page->settings()->setFontSize(QWebEngineSettings::DefaultFontSize, 14);
}

// Collects the addresses of the accounts in the thread's context and of their aliases. They are in
// lower case, so a lookup needs lower-case text as well. The set is empty without a thread or a
// context, and when the fetch fails.
QSet<QString> ThreadView::ownAddresses() const
{
    QSet<QString> own;
    platform::ManagedObjectContext *context = m_thread ? m_thread->context() : nullptr;
    if (!context)
        return own;
    auto accounts = context->fetch(platform::FetchRequest(Account::entityName()));
    if (!accounts.ok())
        return own;
    for (platform::ManagedObject *record : accounts.value()) {
        const auto *account = dynamic_cast<Account *>(record);
        if (!account)
            continue;
        own.insert(account->address().toLower());
        for (const Contact *alias : account->aliasContactObjects())
            own.insert(alias->email().toLower());
    }
    return own;
}

// determineImageLoading() can use up a one-time permission, so it is called once for each build,
// and its answer goes to both the page builder and the interceptor. A second call could answer
// differently and leave the page and the request filter at odds.
void ThreadView::reloadConversationView()
{
    if (!m_thread)
        return;
    ConversationPage::Inputs inputs;
    inputs.loadsRemote = determineImageLoading();
    if (defaults().boolValue(QStringLiteral("enableMinimumFontSize")))
        inputs.zoomFactor = m_minimumFontSize;
    inputs.width = m_webView->width();
    inputs.ownAddresses = ownAddresses();
    inputs.now = platform::Calendar::now();
    // The number this build is about to get: after 6 builds the page is made as revision 7, and
    // the counter reaches 7 once the HTML is ready.
    inputs.revision = m_pageBuilds + 1;
    m_interceptor->setRemoteAllowed(inputs.loadsRemote);
    const QString html = m_builder->build(*m_thread, m_threadMessages, inputs);
    ++m_pageBuilds;
    m_page->showPage(html, QUrl::fromLocalFile(resourcesFolder() + u'/'),
                     QDir(resourcesFolder()).filePath(QStringLiteral("conversation.html")));
}

namespace {

// One of our page resources, whole; none when it is missing or unreadable.
std::optional<QString> pageResource(const QString &name)
{
    QFile file(QStringLiteral(":/reader/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace

void ThreadView::loadBlankState()
{
    const std::optional<QString> page = pageResource(QStringLiteral("blankState.html"));
    // Returns before the counter moves. m_pageBuilds ahead of m_loadedBuild means that a page is
    // on its way; without a load, scripts would wait for an end that does not come.
    if (!page)
        return;
    m_interceptor->setRemoteAllowed(false);
    ++m_pageBuilds;
    m_page->showPage(*page, QUrl::fromLocalFile(resourcesFolder() + u'/'),
                     QDir(resourcesFolder()).filePath(QStringLiteral("blank.html")));
}

// Clears the thread and draft state itself instead of going through setUpThread(), so no blank
// page is loaded in between. For threads the bar is shown with its advanced actions disabled, as
// no single thread stands behind it.
void ThreadView::setBatchSelect(qint64 count, bool drafts)
{
    forgetThread();
    m_thread = nullptr;
    m_threadMessages.clear();
    m_shownIds.clear();
    m_numberOfMessagesShown.reset();
    m_draftContext = nullptr;
    m_draftId = {};
    m_n.strip->hideAndEmpty();
    open();
    QString noun = QStringLiteral("drafts");
    QString help = QStringLiteral("Right click or use the delete key to delete these drafts.");
    if (!drafts) {
        m_n.actionBar->relayout();
        m_n.actionBar->setShown(true);
        m_n.actionBar->disableAdvancedActions(true);
        noun = QStringLiteral("threads");
        help = QStringLiteral("Drag and drop, right click, or use the buttons below<br />or "
                              "their shortcuts to bulk move these threads.");
    }
    const std::optional<QString> format = pageResource(QStringLiteral("batchSelect.html"));
    if (!format)
        return;
    m_interceptor->setRemoteAllowed(false);
    ++m_pageBuilds;
    // One pass over the format: a placeholder inside an argument is not read again.
    m_page->showPage(format->arg(QString::number(count), noun, help),
                     QUrl::fromLocalFile(resourcesFolder() + u'/'),
                     QDir(resourcesFolder()).filePath(QStringLiteral("batch.html")));
}

void ThreadView::setDraft(Draft *draft)
{
    // The blank page the set-up would show is replaced at once: it is not loaded at all.
    m_skipBlankPage = draft != nullptr;
    // Comes before the draft is recorded, because showThread() clears the draft's context and id.
    setThread(nullptr);
    m_skipBlankPage = false;
    if (!draft)
        return;
    // The context and the id are kept, not the pointer: the record may go while its preview still
    // stands, so draftBeingPreviewed() looks it up again at each use.
    m_draftContext = draft->context();
    m_draftId = draft->objectID();
    open();
    m_interceptor->setRemoteAllowed(false);
    ++m_pageBuilds;
    m_page->showDraftPage(m_draftServer->setPage(m_n.drafts->htmlForDraft(*draft)));
}

// Null when no draft is shown, when the lookup finds nothing or when the record is not a draft;
// callers test for it.
Draft *ThreadView::draftBeingPreviewed() const
{
    if (!m_draftContext || m_draftId.isNull())
        return nullptr;
    return dynamic_cast<Draft *>(m_draftContext->existingObject(m_draftId));
}

void ThreadView::openDraft()
{
    if (Draft *draft = draftBeingPreviewed())
        m_n.drafts->openComposeForDraft(*draft);
}

void ThreadView::openComposeForDraft(Draft *draft)
{
    if (draft)
        m_n.drafts->openComposeForDraft(*draft);
}

// Uses the page's own functions instead of calling compose directly. With `true`, runScript()
// first has the thread list go back to the row last clicked, so the reply belongs to that thread.
// Other reply types are ignored.
void ThreadView::replyToShownThread(int replyType)
{
    switch (replyType) {
    case ComposeFactory::Reply:
        runScript(QStringLiteral("openLastReply();"), true);
        return;
    case ComposeFactory::ReplyAll:
        runScript(QStringLiteral("openLastReplyAll();"), true);
        return;
    case ComposeFactory::Forward:
        runScript(QStringLiteral("openLastForward();"), true);
        return;
    default:
        return;
    }
}

void ThreadView::deleteDraft()
{
    Draft *draft = draftBeingPreviewed();
    if (!draft)
        return;
    m_engine->deleteDraft(draft);
    // The page stays; the thread list follows the store.
}

void ThreadView::reloadAttachments()
{
    if (!m_thread)
        return;
    // Inline attachments are left out of the strip; replies and forwards take the full list in
    // performAction().
    const QList<Attachment *> attachments = m_thread->attachmentsNoInline();
    if (attachments.isEmpty())
        return;
    QList<StripFile> files;
    for (const Attachment *attachment : attachments)
        files.append({attachment->name(), attachment->filepath()});
    m_n.strip->showFiles(files);
}

// ---- Images

QString ThreadView::imageKeyFor(const Thread *thread) const
{
    // No thread gives a null key. For a thread without an id the row number is used with a prefix,
    // so that record 7 is not taken for a thread whose id is "7".
    if (!thread)
        return {};
    // A thread without an id is allowed by its record, never by "no id".
    return thread->threadId().isEmpty()
               ? QStringLiteral("\x01record:") + QString::number(thread->objectID().rowID())
               : thread->threadId();
}

// Remote images load when "doNotShowImages" is off or when this thread has the one-time
// permission. A yes clears the permission, so the next rebuild of the same thread, for a new
// message say, follows the setting again.
bool ThreadView::determineImageLoading()
{
    bool load = !defaults().boolValue(QStringLiteral("doNotShowImages"));
    if (!load && m_thread && m_toggleImagesOn && *m_toggleImagesOn == imageKeyFor(m_thread))
        load = true;
    if (load)
        m_toggleImagesOn.reset();
    return load;
}

void ThreadView::loadImagesForThisThread()
{
    if (!m_thread)
        return;
    // Set before the set-up, whose page build reads and clears it. The messages and their
    // observers stay, as the thread is the same.
    m_toggleImagesOn = imageKeyFor(m_thread);
    setUpThread(m_thread);
}

void ThreadView::redownloadContents()
{
    if (m_thread)
        m_engine->redownloadContentsOfThreads({m_thread});
}

void ThreadView::openMoreActionsPanel(QWidget *sender)
{
    m_n.extras->openMoreActionsPanel(m_n.actionBar->hiddenButtonIdentifiers(), sender);
}

void ThreadView::openOriginal()
{
    if (!m_thread)
        return;
    QString text;
    for (const Message *message : m_thread->messagesSortedAscending(true)) {
        // A message whose source is not stored has nothing to show.
        const MessageBody *body = message->messageBody();
        if (!body || body->original().isEmpty())
            continue;
        text += body->original();
        // Each source is followed by three line ends, the last one as well.
        text += QLatin1String("\n\n\n");
    }
    // Opened even when no source was found; it then shows an empty text. It has no parent and its
    // own copy of the text, so it stays as it is when another thread is chosen.
    auto *window = new OriginalTextWindowController(m_n.savePanel);
    window->show();
    window->raise();
    window->activateWindow();
    window->setText(text);
    m_originalText = window;
}

// ---- Widths

int ThreadView::readerWidth() const
{
    // The width last stored by viewDidEndLiveResize(); zero or less counts as none stored.
    const double stored = defaults().doubleValue(QStringLiteral("threadViewWidth"));
    return stored > 0 ? int(stored) : defaultReaderWidth;
}

QWidget *ThreadView::hostWindow() const
{
    // A container that has not been placed is its own window. Null is returned for it, so that the
    // width functions resize the main window or nothing.
    QWidget *window = m_container ? m_container->window() : nullptr;
    return window == m_container ? nullptr : window;
}

void ThreadView::open()
{
    QWidget *window = hostWindow();
    if (!window)
        return;
    // Up to 600 pixels the window counts as closed. With a reader width of 700, a window of 400
    // grows to 1100, while one of 601 is left as it is.
    if (window->width() <= 600)
        window->resize(window->width() + readerWidth(), window->height());
}

void ThreadView::collapse()
{
    QWidget *window = hostWindow();
    // A full-screen window keeps its size.
    if (!window || window->isFullScreen())
        return;
    // Leaves one pixel for the reader: a window of 1100 with a reader of 700 goes to 1100 + 1 -
    // 700 = 401.
    window->resize(window->width() + 1 - m_container->width(), window->height());
}

void ThreadView::toggleOpenClosed()
{
    QWidget *window = hostWindow();
    if (!window)
        return;
    // The same limit as in open(): a window brought down to 401 counts as closed and is widened at
    // the next call.
    if (window->width() > 600)
        collapse();
    else
        open();
}

void ThreadView::closeFilePreview()
{
    FileBrowserView::closePreviewWindow();
}

void ThreadView::openAfterNexil()
{
    QWidget *window = hostWindow();
    if (!window)
        return;
    // Trades the reader's present width for the stored one and keeps the rest: 401 - 1 + 700 =
    // 1100.
    window->resize(window->width() - m_container->width() + readerWidth(), window->height());
}

void ThreadView::viewDidEndLiveResize()
{
    // The limit of 100 keeps a collapsed reader from replacing the stored width with its single
    // pixel. The splitter calls this at each move, so the last width wins.
    if (m_container && m_container->width() > 100) {
        defaults().setValue(QStringLiteral("threadViewWidth"), double(m_container->width()));
        defaults().synchronize();
    }
}

// ---- Scripts and actions

void ThreadView::evaluate(const QString &script)
{
    // Runs at once in the page as it is, among the page's own scripts, so that its functions can
    // be called. Nothing waits for the result.
    m_page->runJavaScript(script);
}

// Hands the script to one of three pages: the one a row change brings, the one still loading, or
// the finished one, at once. There is a single waiting place, so a later script replaces an
// earlier one.
void ThreadView::runScript(const QString &script, bool waitForNextPage)
{
    if (waitForNextPage) {
        // Stored before openLastClickedRow(), since that call may start the new page itself. After
        // 7 builds the mark is 7: the end of page 7 leaves the script waiting, and the end of page
        // 8 runs it. When no other thread is selected, the script is taken back and goes on below.
        m_runJsOnNextLoad = script;
        m_scriptPageBuild = m_pageBuilds;
        if (m_n.extras->openLastClickedRow())
            return;
        m_runJsOnNextLoad.reset();
    }
    // A page still coming up has not defined its functions yet, and the one it replaces is
    // going: a reply asked for by key just after a thread was chosen waits for that thread's
    // page rather than being lost.
    if (m_loadedBuild != m_pageBuilds) {
        m_runJsOnNextLoad = script;
        // One less than the current build, so that the page now loading qualifies: with page 7 on
        // its way the mark is 6, and loadFinished() sees 7 and 6 differ.
        m_scriptPageBuild = m_pageBuilds - 1;
        return;
    }
    evaluate(script);
}

void ThreadView::loadFinished(bool ok)
{
    // Sent for a failure too. When confirmLoaded() then finds the page complete, a second signal,
    // with true, follows for the same page.
    Q_EMIT pageLoaded(ok);
    if (!ok) {
        // The engine can report a page of ours as failed and then show it all the same: a
        // refused action navigation (the page's own buttons) that ends just as the next page
        // starts is taken for that page's end. The page itself tells whether it loaded.
        confirmLoaded(m_pageBuilds, kLoadConfirmTries);
        return;
    }
    // From here on runScript() takes the page's functions as defined.
    m_loadedBuild = m_pageBuilds;
    // A waiting script runs in the first page that finishes after it was asked for; when yet
    // another page has begun by the time it would run, it is dropped.
    if (!m_runJsOnNextLoad || m_pageBuilds == m_scriptPageBuild)
        return;
    const int build = m_pageBuilds;
    QTimer::singleShot(100, this, [this, build] {
        if (!m_runJsOnNextLoad)
            return;
        // Taken out of its place before the builds are compared, so a script whose page has been
        // replaced is gone for good and cannot run later on another thread's page.
        const QString script = *std::exchange(m_runJsOnNextLoad, std::nullopt);
        if (build == m_pageBuilds)
            evaluate(script);
    });
}

// Repeats itself until the page says it is complete, the tries run out, a newer page is started or
// this one is marked as loaded. A "no" with one try left ends the asking, and the page stays
// marked as not loaded.
void ThreadView::confirmLoaded(int build, int triesLeft)
{
    QTimer::singleShot(kLoadConfirmStep, this, [this, build, triesLeft] {
        if (build != m_pageBuilds || m_loadedBuild == build)
            return;
        // Asked in a script world of its own, which the definitions of the page's scripts do not
        // reach.
        m_page->runJavaScript(
            QStringLiteral("document.readyState === 'complete'"),
            QWebEngineScript::ApplicationWorld,
            [this, guard = QPointer<ThreadView>(this), build, triesLeft](const QVariant &complete) {
                // The answer comes later, so everything is tested again: the reader may be gone,
                // another page begun, or the end of this one reported meanwhile.
                if (!guard || build != m_pageBuilds || m_loadedBuild == build)
                    return;
                if (complete.toBool())
                    loadFinished(true);
                else if (triesLeft > 1)
                    confirmLoaded(build, triesLeft - 1);
            });
    });
}

void ThreadView::linkHovered(const QString &url)
{
    if (!defaults().boolValue(QStringLiteral("showLinkURL")))
        return;
    // The engine sends an empty text when the pointer leaves a link. That is no valid URL, so the
    // bar gets an empty text and shows its buttons again.
    const QUrl link(url);
    m_n.actionBar->setInfoText(link.isValid() ? link.toDisplayString() : QString());
}

// Carries out an action URL that ReaderPage let through. The fields are checked again here: with
// too few of them, or an id that is not among the shown messages, the call ends with nothing done.
void ThreadView::performAction(const QUrl &url)
{
    const std::optional<ActionUrl> action = ActionUrl::parse(url);
    if (!action)
        return;
    const QStringList &fields = action->fields();
    // Messages without an id are passed over, so an empty field finds none of them. When two
    // messages share an id, the later one in the list is taken.
    const auto findMessage = [this](const QString &id) -> Message * {
        Message *found = nullptr;
        for (Message *message : m_threadMessages) {
            if (!message->messageId().isEmpty() && message->messageId() == id)
                found = message;
        }
        return found;
    };
    // The attachments of the whole thread, inline ones included, and not just those of the message
    // being answered.
    const auto threadAttachments = [this] {
        QStringList paths;
        if (m_thread) {
            for (const Attachment *attachment : m_thread->attachments())
                paths.append(localPath(attachment->filepath()));
        }
        return paths;
    };
    switch (action->kind()) {
    case ActionUrl::Kind::None:
        return;
    case ActionUrl::Kind::Reply:
    case ActionUrl::Kind::ReplyAll: {
        if (fields.size() < 3)
            return;
        Message *message = findMessage(fields.at(0));
        if (!message)
            return;
        // A message without a body still opens compose, with an empty text in place of the HTML.
        const MessageBody *body = message->messageBody();
        m_n.compose->openCompose(
            fields.at(1), fields.at(2), QString(), ActionUrl::replySubject(message->subject()),
            body ? body->htmlBody() : QString(), threadAttachments(), message,
            action->kind() == ActionUrl::Kind::Reply ? ComposeFactory::Reply
                                                     : ComposeFactory::ReplyAll);
        return;
    }
    case ActionUrl::Kind::Forward: {
        if (fields.isEmpty())
            return;
        Message *message = findMessage(fields.at(0));
        if (!message)
            return;
        // A forward leaves the first three texts empty and takes its body from QuoteStripper,
        // where a reply passes the stored HTML.
        const MessageBody *body = message->messageBody();
        m_n.compose->openCompose(QString(), QString(), QString(),
                                 ActionUrl::forwardSubject(message->subject()),
                                 body ? QuoteStripper::forwardBody(*body) : QString(),
                                 threadAttachments(), message, ComposeFactory::Forward);
        return;
    }
    case ActionUrl::Kind::ShowOriginal:
        openOriginal();
        return;
    case ActionUrl::Kind::OpenDraft:
        openDraft();
        return;
    case ActionUrl::Kind::DeleteDraft:
        deleteDraft();
        return;
    case ActionUrl::Kind::LoadImages:
        loadImagesForThisThread();
        return;
    }
}

// Web links go to the link opener and mail links to compose. A link of another scheme, "file:" for
// one, is dropped without notice.
void ThreadView::openLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        m_n.links->openUrl(url);
        return;
    }
    // Split and decoded by the shell as every other "mailto" link is: the body and fields the
    // link carries reach compose whole.
    if (scheme == QLatin1String("mailto"))
        m_n.compose->openMailtoLink(url.toString(QUrl::FullyEncoded));
}

} // namespace tarnwick
