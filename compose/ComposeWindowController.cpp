/*
 * Runs one compose window from its presets to its closing. Presets are stored first; showWindow
 * builds the widgets once, loadPresets fills the fields, and the web page starts loading. When the
 * page reports ready, editorPageReady leads to setUpEditor, which puts in the signature and the
 * quoted or stored body and chooses the focus. Closing takes two passes through eventFilter: the
 * first close is refused while the draft is saved, and the second, made after a fade, goes through
 * and notifies the shell. The attachment strip is redrawn from m_attachments and also opens while
 * something is dragged in.
 */
#include "compose/ComposeWindowController.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "compose/ComposeAttachments.h"
#include "compose/ComposeFields.h"
#include "compose/ComposePageText.h"
#include "compose/ComposePopUpButton.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/InlineImages.h"
#include "facade/ComposeFacade.h"
#include "platform/UserDefaults.h"
#include "store/AttachmentFiles.h"
#include "store/Draft.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/QuoteStripper.h"
#include "sync/TarnwickService.h"
#include "widgets/ComposeBorderView.h"
#include "widgets/ComposeTextField.h"
#include "widgets/HexColor.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick {

namespace {

constexpr int dismissAnimationMs = 250;
// A row of tiles 100 points high.
constexpr int stripOpenHeight = 100;
constexpr int stripMaxItems = 6;

// Every line-break character becomes one space.
QString removeNewlines(QString text)
{
    // Replacement is one for one, so the length stays the same: "a", carriage return, line feed,
    // "b" becomes "a", two spaces, "b". Besides the ASCII breaks this covers the Unicode
    // next-line, line-separator and paragraph-separator characters.
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 ||
            u == 0x2029)
            c = u' ';
    }
    return text;
}

} // namespace

ComposeWindowController::Shell ComposeWindowController::shellOf(AppDelegate &app)
{
    Shell shell;
    shell.defaults = &app.defaults();
    shell.redoAction = app.window().redoAction();
    shell.redoMoveAction = app.window().redoMoveAction();
    shell.filesFolder = app.applicationFilesDirectory();
    // The callback can be called after the application delegate is gone, so it holds a guarded
    // pointer and then does nothing.
    QPointer<AppDelegate> guard(&app);
    shell.closed = [guard](ComposeWindowController *controller) {
        if (guard)
            guard->composeControllerClosed(controller);
    };
    return shell;
}

// An empty shell is a working set-up: defaults() falls back to the shared store, links go to the
// desktop, the page text is filled from the resource, and there are no redo items to swap.
ComposeWindowController::ComposeWindowController(QObject *parent)
    : ComposeWindowController(Shell(), parent)
{
}

ComposeWindowController::ComposeWindowController(Shell shell, QObject *parent)
    : QObject(parent)
    , m_shell(std::move(shell))
    , m_attachments(std::make_unique<ComposeAttachments>())
{
}

ComposeWindowController::~ComposeWindowController()
{
    endAutoSavingDraft();
    if (m_window) {
        // The filter comes off first, so events sent to the window during its destruction do not
        // reach a controller that is itself being destroyed. The window has no parent, so deleting
        // it falls to this destructor.
        m_window->removeEventFilter(this);
        delete m_window.data();
    }
}

platform::UserDefaults &ComposeWindowController::defaults() const
{
    return m_shell.defaults ? *m_shell.defaults : platform::UserDefaults::shared();
}

// ---- Presets

void ComposeWindowController::setEmailService(TarnwickService *service)
{
    m_emailService = service;
    // The facade is built on this very service, so it is replaced together with it and dropped
    // when the service is null.
    m_facade = service ? std::make_unique<ComposeFacade>(*service) : nullptr;
}

void ComposeWindowController::setDraft(Draft *draft)
{
    m_draft = draft;
    // Reply type and reference are copied from the draft here, for savedReplyType and
    // savedReferenceId to fall back on. A null draft resets both.
    m_storedReplyType = draft ? replyTypeFromName(draft->replyType()) : kNoReplyType;
    m_storedReferenceId = draft ? draft->inReplyTo() : QString();
}

void ComposeWindowController::setPresetBody(const QString &html)
{
    m_presetBody = html;
    // The flag belongs to the body set last: quoteOriginal uses it to choose between setBodyHtml
    // and setBodyText.
    m_presetBodyIsText = false;
}

void ComposeWindowController::setPresetBodyText(const QString &text)
{
    m_presetBody = text;
    m_presetBodyIsText = true;
}

void ComposeWindowController::setPresetSubject(const QString &subject)
{
    m_presetSubject = subject;
}

void ComposeWindowController::setPresetTo(const QString &to)
{
    m_presetTo = to;
}

void ComposeWindowController::setPresetCc(const QString &cc)
{
    m_presetCc = cc;
}

void ComposeWindowController::setPresetBcc(const QString &bcc)
{
    m_presetBcc = bcc;
}

void ComposeWindowController::setPresetFrom(const QString &from)
{
    m_presetFrom = from;
}

void ComposeWindowController::setPresetAttachments(const QStringList &paths)
{
    m_presetAttachments = paths;
}

void ComposeWindowController::setPresetSignature(const QString &) {}

void ComposeWindowController::setPresetMessage(Message *message)
{
    m_presetMessage = message;
}

void ComposeWindowController::setReplyType(int replyType)
{
    m_replyType = replyType;
}

// These names are what setDraft looks for in a stored draft, so changing one makes drafts that
// carry the old name come back as kNoReplyType.
QString ComposeWindowController::replyTypeName(int replyType)
{
    switch (replyType) {
    case kReply:
        return QStringLiteral("kReply");
    case kReplyAll:
        return QStringLiteral("kReplyAll");
    case kDelegate:
        return QStringLiteral("kDelegate");
    case kForward:
        return QStringLiteral("kForward");
    default:
        return QStringLiteral("kNoReplyType");
    }
}

int ComposeWindowController::replyTypeFromName(const QString &name)
{
    // Searches through replyTypeName, so the two directions cannot drift apart. A new reply type
    // must be added to this list as well as to the switch. An unknown or empty name gives
    // kNoReplyType.
    for (int kind : {kReply, kReplyAll, kDelegate, kForward})
        if (name == replyTypeName(kind))
            return kind;
    return kNoReplyType;
}

int ComposeWindowController::savedReplyType() const
{
    // A reopened reply or forward draft has no referenced message, yet stays what it was, so
    // that its send still answers the message it was written to.
    if (m_presetMessage || m_replyType != kNoReplyType || !m_draft)
        return m_replyType;
    return m_storedReplyType;
}

QString ComposeWindowController::savedReferenceId() const
{
    // The order of preference is the message itself, then the id loadPresets kept from it, then
    // the id stored in the draft.
    if (m_presetMessage)
        return m_presetMessage->messageId();
    return m_presetReferenceId.isEmpty() ? m_storedReferenceId : m_presetReferenceId;
}

QString ComposeWindowController::expandGroups(const QString &to) const
{
    if (!m_emailService)
        return to;
    const QStringList groups = m_emailService->groupsNamesFromAddressBook();
    QStringList out;
    // Pieces are compared with the group names exactly, spaces included. If "Team" is a group
    // holding a and b, "Team,c" becomes "a,b,c".
    for (const QString &piece : to.split(u',')) {
        if (groups.contains(piece))
            out.append(m_emailService->addressesFromGroupWithName(piece));
        else
            out.append(piece);
    }
    return out.join(u',');
}

QStringList ComposeWindowController::expandToken(const QString &token) const
{
    if (!m_emailService || !m_emailService->groupsNamesFromAddressBook().contains(token))
        return {token};
    return m_emailService->addressesFromGroupWithName(token);
}

void ComposeWindowController::loadPresets()
{
    // The presets need fields to go into, so the window is built first. windowDidLoad may already
    // run this method on the way, in which case the steps below are repeated on the same fields.
    if (!m_fields)
        showWindow();
    if (!m_presetTo.isEmpty())
        m_fields->toField()->setText(expandGroups(removeNewlines(m_presetTo)));
    if (!m_presetCc.isEmpty()) {
        openCCField();
        m_fields->ccField()->setText(removeNewlines(m_presetCc));
    }
    if (!m_presetBcc.isEmpty()) {
        openBCCField();
        m_fields->bccField()->setText(removeNewlines(m_presetBcc));
    }
    if (!m_presetFrom.isEmpty()) {
        const int index = m_fields->fromPopUp()->findText(m_presetFrom);
        if (index >= 0)
            m_fields->fromPopUp()->setCurrentIndex(index);
    }
    // A reopened draft is set up as a new message, whatever it answers.
    const int setUpKind = (m_presetMessage || !m_draft) ? m_replyType : int(kNoReplyType);
    if (setUpKind == kReply || setUpKind == kReplyAll)
        m_originalToQuote = defaults().boolValue(QStringLiteral("quoteOriginalInReplies"));
    else
        m_originalToQuote = true;
    if (!m_presetSubject.isEmpty())
        m_fields->subjectField()->setText(m_presetSubject);
    // A draft's own attachments replace any preset paths.
    if (m_draft)
        m_presetAttachments = m_draft->attachments();
    if (m_presetMessage)
        m_presetReferenceId = m_presetMessage->messageId();
    // Preset paths are attached only for a draft or a forward; for a plain reply they stay in the
    // preset unused. The list is cleared afterwards so that a forward does not add them again on
    // another run.
    if (!m_presetAttachments.isEmpty() && (m_draft || m_replyType == kForward)) {
        m_attachments->addFiles(m_presetAttachments);
        m_presetAttachments.clear();
        updateStrip();
        Q_EMIT attachmentsChanged();
    }
    if (m_quoteAction)
        m_quoteAction->setEnabled(isQuoteButtonEnabled());
    // None of them is missing after the first run.
    for (QString *preset :
         {&m_presetTo, &m_presetCc, &m_presetBcc, &m_presetFrom, &m_presetSubject})
        if (preset->isNull())
            *preset = QStringLiteral("");
    m_hasLoadedPresets = true;
}

// ---- The window

QWidget *ComposeWindowController::window() const
{
    return m_window;
}

void ComposeWindowController::showWindow()
{
    // The redo items are swapped only when the window is built, and windowWillClose swaps them
    // back once; showing an existing window again leaves them alone.
    if (!m_window) {
        swapRedoItems(true);
        windowDidLoad();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Builds the widgets and starts the page. The order matters: the presets are loaded before the
// page, and the page reports ready later through the event loop, so setUpEditor finds the body,
// the quoting choice and the From menu in place.
void ComposeWindowController::windowDidLoad()
{
    auto *window = new QWidget(nullptr, Qt::Window);
    // Closing only hides the window, so the fade and the closing notices can still use it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(tr("New Message"));
    window->resize(720, 640);
    m_window = window;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *toolbar = new QToolBar(window);
    m_sendAction = toolbar->addAction(tr("Send"), this, &ComposeWindowController::sendMessage);
    m_attachAction = toolbar->addAction(tr("Attach"), this, [this] {
        // Opened rather than run in an event loop of its own: the window can close while the
        // dialog is up and takes the dialog with it, which a dialog on that loop's stack would
        // not survive, nor this controller's code after the loop.
        auto *dialog = new QFileDialog(m_window, tr("Attach Files"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &paths) {
            if (!paths.isEmpty())
                addFiles(paths);
        });
        dialog->open();
    });
    m_quoteAction =
        toolbar->addAction(tr("Quote"), this, &ComposeWindowController::toggleQuotedOriginal);
    layout->addWidget(toolbar);

    m_fields = new ComposeFields(window);
    layout->addWidget(m_fields);
    connect(m_fields->plusCcButton(), &QPushButton::clicked, this, [this] {
        openCCField();
        m_fields->ccField()->setFocus();
    });
    connect(m_fields->plusBccButton(), &QPushButton::clicked, this, [this] {
        openBCCField();
        m_fields->bccField()->setFocus();
    });
    for (ComposeTokenField *field :
         {m_fields->toField(), m_fields->ccField(), m_fields->bccField()}) {
        // Captures this, which outlives the fields: the destructor deletes the window and they go
        // with it.
        field->setExpander([this](const QString &token) { return expandToken(token); });
        field->setCompletionSource([this, field](const QString &substring) {
            return contactCompletions(field, substring);
        });
        // Every address row is there to drop on.
        connect(field, &ComposeTokenField::tokenDragStarted, this, [this] {
            openCCField();
            openBCCField();
        });
    }
    // Moving through the menu previews the signature of the highlighted entry. The entry already
    // current is skipped, since its signature is in place.
    connect(m_fields->fromPopUp(), &ComposePopUpButton::entryHighlighted, this, [this](int index) {
        if (index != m_fields->fromPopUp()->currentIndex())
            replaceSignatureWith(m_fields->fromPopUp()->itemText(index));
    });
    // Settles the signature when the menu closes, undoing a preview if the reported entry is a
    // different one. A negative index looks up an empty title.
    connect(m_fields->fromPopUp(), &ComposePopUpButton::menuClosed, this, [this](int index) {
        replaceSignatureWith(index >= 0 ? m_fields->fromPopUp()->itemText(index) : QString());
    });

    m_strip = new ComposeWindowFileBrowserView(window);
    m_strip->setDelegate(this);
    m_strip->setFixedHeight(ComposeFields::closedRowHeight);
    layout->addWidget(m_strip);
    m_stripBorder = new ComposeBorderView(window);
    m_stripBorder->hide();
    layout->addWidget(m_stripBorder);
    // The label is a child of the strip but in no layout, so eventFilter and
    // showDraggingInstructions have to set its geometry.
    m_draggingInstructions = new QLabel(tr("Drop files here to attach them"), m_strip);
    m_draggingInstructions->setObjectName(QStringLiteral("draggingInstructions"));
    m_draggingInstructions->setAlignment(Qt::AlignCenter);
    // Drops over the words land on the strip below them.
    m_draggingInstructions->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_draggingInstructions->hide();
    m_strip->installEventFilter(this);

    m_htmlComposer = new ComposeWebViewTW2(window);
    layout->addWidget(m_htmlComposer, 1);

    m_quoteAction->setEnabled(isQuoteButtonEnabled());
    // Tests isNull and not isEmpty, so a To preset that was set to an empty text still counts as a
    // compose request with presets.
    if (!m_hasLoadedPresets && (m_draft || m_presetMessage || !m_presetTo.isNull()))
        loadPresets();
    // Needed for DragEnter to reach eventFilter, which opens the strip and then refuses the drop
    // for the window itself.
    window->setAcceptDrops(true);
    QString pageText = m_shell.pageText;
    if (pageText.isEmpty())
        pageText = ComposePageText::fill(ComposePageText::resource(),
                                         ComposePageText::currentFonts(defaults()));
    // Must come before the page is ready: the view reports readiness only to a host it knows, and
    // without that report setUpEditor would not run.
    m_htmlComposer->setCwc(this);
    m_htmlComposer->loadPage(pageText);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, HexColor::colorWithHexColorString(QStringLiteral("f6f6f6")));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->installEventFilter(this);
    // setUpEditor takes the signature from the menu's current entry, so the menu is filled within
    // this same pass.
    fillFromPopUp();
    beginAutoSavingDraft();
}

// Chooses the sender in this order: the address the facade names for the thread being answered,
// the draft's own sender, the default from the settings, and at last the first entry. An address
// that is no longer in the menu falls through to the first entry too.
void ComposeWindowController::fillFromPopUp()
{
    ComposePopUpButton *popUp = m_fields->fromPopUp();
    popUp->clear();
    if (m_facade)
        popUp->addItems(m_facade->fromAddressesAndAliases());
    QString wanted = m_draft ? m_draft->from() : QString();
    if (wanted.isEmpty())
        wanted = defaults().stringValue(QStringLiteral("defaultSendFrom"));
    if (wanted.isEmpty())
        wanted = QStringLiteral(" ");
    if (m_presetMessage && m_facade) {
        const int reply =
            popUp->findText(m_facade->replyFromAddressForThread(m_presetMessage->thread()));
        if (reply >= 0) {
            popUp->setCurrentIndex(reply);
            return;
        }
    }
    const int index = popUp->findText(wanted);
    popUp->setCurrentIndex(index >= 0 ? index : 0);
}

// ---- Signatures, quoting and the editor's set-up

QString ComposeWindowController::signatureFor(const QString &fromTitle) const
{
    return m_facade ? m_facade->signatureForAddressOrAlias(fromTitle) : QString();
}

void ComposeWindowController::replaceSignatureWith(const QString &fromTitle)
{
    // Kept in the escaped form, the same text that is handed to the page, so both sides hold one
    // version of the signature.
    m_signatureHtml = ComposeWebViewTW2::escapeArgument(signatureFor(fromTitle));
    m_htmlComposer->replaceSignature(m_signatureHtml);
}

void ComposeWindowController::editorPageReady()
{
    setUpEditor();
}

void ComposeWindowController::setUpEditor()
{
    // The set-up is done once per window; running it again would add a second signature or put the
    // original body back over what has been written.
    if (m_webviewSetup)
        return;
    m_webviewSetup = true;
    if (m_draft) {
        // The stored body already holds its signature.
        m_signatureHtml = m_draft->signature();
    } else {
        m_signatureHtml =
            ComposeWebViewTW2::escapeArgument(signatureFor(m_fields->fromPopUp()->currentText()));
        m_htmlComposer->addSignature(m_signatureHtml);
    }
    if (m_originalToQuote)
        quoteOriginal();
    // With a recipient already filled in for a reply or a reopened draft, typing starts in the
    // body. Otherwise the To field is the first thing to fill.
    if ((m_draft || m_presetMessage) && !m_presetTo.isEmpty()) {
        m_htmlComposer->setFocus();
        m_htmlComposer->setFocusInPage();
    } else {
        m_fields->toField()->setFocus();
    }
    Q_EMIT editorSetUp();
}

// A referenced message takes precedence and the preset body is then ignored, even if the message
// has no body to quote yet. Without a message, the preset body becomes the content of the editor;
// this is also how a reopened draft gets its text back.
void ComposeWindowController::quoteOriginal()
{
    if (m_presetMessage) {
        MessageBody *body = m_presetMessage->messageBody();
        const QString quoted = body ? QuoteStripper::replyHeaderAndBody(*body) : QString();
        if (!quoted.isEmpty())
            m_htmlComposer->addQuotedOriginal(ComposeWebViewTW2::escapeArgument(quoted));
    } else if (!m_presetBody.isEmpty()) {
        // Plain text is passed on as it is, because escapeArgument would turn its line breaks into
        // spaces and show "&#39;" for each apostrophe.
        if (m_presetBodyIsText)
            m_htmlComposer->setBodyText(m_presetBody);
        else
            m_htmlComposer->setBodyHtml(ComposeWebViewTW2::escapeArgument(m_presetBody));
    }
    m_originalQuoted = true;
}

void ComposeWindowController::toggleQuotedOriginal()
{
    // Does nothing before the window is built. Afterwards m_originalQuoted alone decides the
    // direction; the page is not asked whether the quote is still there.
    if (!m_htmlComposer)
        return;
    if (m_originalQuoted) {
        m_htmlComposer->removeQuotedOriginal();
        m_originalQuoted = false;
    } else {
        quoteOriginal();
    }
}

bool ComposeWindowController::isQuoteButtonEnabled() const
{
    // There must be a message to quote, and in a forward the original is the point of the mail, so
    // it cannot be switched off.
    return m_presetMessage && m_replyType != kForward;
}

// ---- Address rows and contact completions

void ComposeWindowController::openCCField()
{
    if (m_fields)
        m_fields->openCcRow();
}

void ComposeWindowController::openBCCField()
{
    if (m_fields)
        m_fields->openBccRow();
}

// Answers twice: it returns the list from the previous search right away, and when the new search
// finishes it offers the fresh list to the field. Without a service the stored list is returned
// and no search starts.
QStringList ComposeWindowController::contactCompletions(ComposeTokenField *field,
                                                        const QString &substring)
{
    if (!m_emailService)
        return m_emailsToReturn;
    // The search can finish after the window or the controller is gone, so both are held by
    // guarded pointers and checked separately. The list is stored even if only the field has
    // disappeared.
    QPointer<ComposeWindowController> self(this);
    QPointer<ComposeTokenField> target(field);
    TarnwickService *engine = m_emailService;
    m_emailService->searchContacts(
        substring, 10, true,
        [self, target, substring, engine](TarnwickService::ContactSuggestions suggestions) {
            if (!self)
                return;
            const QStringList groups = engine->groupsNamesFromAddressBook();
            QStringList list;
            QStringList addresses;
            for (auto it = suggestions.cbegin(); it != suggestions.cend(); ++it) {
                // A group is listed by its bare name, which expandToken later matches to expand
                // it.
                if (groups.contains(it.key())) {
                    list.append(it.key());
                    continue;
                }
                // Quotes are removed before comparing, so an address given with and without them
                // is offered once. A key "x" in quotes with the value "Ann" in quotes becomes Ann
                // <x>.
                const QString address = QString(it.key()).remove(u'"');
                if (addresses.contains(address))
                    continue;
                addresses.append(address);
                list.append(
                    QStringLiteral("%1 <%2>").arg(QString(it.value()).remove(u'"'), address));
            }
            self->m_emailsToReturn = list;
            if (target)
                target->offerCompletions(substring, list);
        });
    return m_emailsToReturn;
}

// ---- Keys

bool ComposeWindowController::capturesEvent(QKeyEvent *event)
{
    if (!event || event->type() != QEvent::KeyPress)
        return false;
    const bool command = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    // Key_Return is the main key and Key_Enter the one on the keypad. When the setting disables
    // the shortcut, the key is not consumed and keeps its ordinary meaning.
    if (command && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !defaults().boolValue(QStringLiteral("disableSendShortcut"))) {
        sendMessage();
        return true;
    }
    // No other modifier may be held: Ctrl+O matches, Ctrl+Shift+O does not. The keypad flag is
    // masked out because it is not a key the user holds.
    if (command && key == Qt::Key_O &&
        (event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier)) == 0) {
        // Where the quote button is disabled the toggle would put the preset body back over
        // what the user wrote, so the key is used up and does nothing there.
        if (isQuoteButtonEnabled())
            toggleQuotedOriginal();
        return true;
    }
    return false;
}

// ---- Closing

bool ComposeWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps the label over the whole strip when its height changes, for instance when a drag opens
    // it.
    if (watched == m_strip && event->type() == QEvent::Resize && m_draggingInstructions)
        m_draggingInstructions->setGeometry(m_strip->rect());
    if (watched == m_window && event->type() == QEvent::DragEnter) {
        // Files are taken by the strip or the editor, never by the window itself.
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (drag->mimeData() && drag->mimeData()->hasUrls())
            draggingEntered();
        drag->setDropAction(Qt::IgnoreAction);
        drag->ignore();
        return true;
    }
    if (watched == m_window) {
        if (event->type() == QEvent::Close) {
            // The user's close arrives with m_closing false: it is refused and unload starts
            // saving. The close at the end of the fade arrives with m_closing true and is let
            // through. A further click during the save is also refused, and unload ignores it.
            if (!m_closing) {
                event->ignore();
                unload();
                return true;
            }
            // This object is still used below once the notices are out, so whoever receives them
            // must put off deleting the controller.
            windowWillClose();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ComposeWindowController::unload()
{
    if (m_closing || m_unloading)
        return;
    m_unloading = true;
    // Timed saving stops before the final save, so that no timed save starts beside it.
    endAutoSavingDraft();
    // The window is dismissed from the callback, not after the call, so it stays until the save
    // reports back. The controller may be gone by then, hence the guard.
    saveDraft([self = QPointer<ComposeWindowController>(this)] {
        if (self)
            self->dismissSelfWindow();
    });
}

void ComposeWindowController::dismissSelfWindow()
{
    if (m_closing || !m_window)
        return;
    // Set before the fade begins, since this flag is what lets the close at its end pass
    // eventFilter.
    m_closing = true;
    // Also called from unload, windowWillClose and the destructor, so ending the timed saving must
    // stay harmless when repeated.
    endAutoSavingDraft();
    auto *fade = new QPropertyAnimation(m_window, "windowOpacity", this);
    fade->setDuration(dismissAnimationMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QPointer<QWidget> window(m_window);
    connect(fade, &QPropertyAnimation::finished, this, [window] {
        if (window)
            window->close();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ComposeWindowController::windowWillClose()
{
    // Makes the notices go out once, even if the window gets another close event later.
    if (m_closed)
        return;
    m_closed = true;
    endAutoSavingDraft();
    swapRedoItems(false);
    Q_EMIT windowClosed(this);
    if (m_shell.closed)
        m_shell.closed(this);
}

void ComposeWindowController::swapRedoItems(bool composeOpen)
{
    QAction *plain = m_shell.redoAction;
    QAction *move = m_shell.redoMoveAction;
    // Only one of the two actions may hold this key at a time: Qt treats a shortcut shared by two
    // active actions as ambiguous and triggers neither.
    const QKeySequence redoKey(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    if (move) {
        move->setVisible(!composeOpen);
        move->setShortcut(composeOpen ? QKeySequence() : redoKey);
    }
    if (plain) {
        plain->setVisible(composeOpen);
        plain->setShortcut(composeOpen ? redoKey : QKeySequence());
    }
}

// ---- The editor's notices

void ComposeWindowController::draggingEntered()
{
    // Reached from the window's filter and from the editor's drag. The strip is opened first, to
    // give the words room; if its new size comes later, the resize event adjusts the label.
    openStrip(true);
    showDraggingInstructions(true);
}

void ComposeWindowController::didDragInlineImage()
{
    showDraggingInstructions(false);
    // Not a plain close: openStrip(false) goes through updateStrip, so the strip stays open if
    // files are attached.
    openStrip(false);
}

void ComposeWindowController::showDraggingInstructions(bool shown)
{
    if (!m_draggingInstructions)
        return;
    m_draggingInstructions->setGeometry(m_strip->rect());
    m_draggingInstructions->setVisible(shown);
    if (shown)
        m_draggingInstructions->raise();
}

void ComposeWindowController::openLink(const QUrl &url)
{
    if (m_shell.openLink)
        m_shell.openLink(url);
    else
        QDesktopServices::openUrl(url);
}

// ---- The attachment strip

QStringList ComposeWindowController::attachedFiles() const
{
    return m_attachments->attachedFiles();
}

void ComposeWindowController::addFiles(const QStringList &paths)
{
    // A false result means nothing was added, so there is no redraw and no signal.
    if (m_attachments->addFiles(paths)) {
        updateStrip();
        Q_EMIT attachmentsChanged();
    }
}

void ComposeWindowController::didDragAttachment()
{
    showDraggingInstructions(false);
    updateStrip();
}

void ComposeWindowController::removeFileItem(const QString &fileUrl)
{
    if (m_attachments->removeFileItem(fileUrl)) {
        updateStrip();
        Q_EMIT attachmentsChanged();
    }
}

// Brings the strip in line with m_attachments: height, border, names and files. Does nothing
// before the window exists, so files attached earlier appear once it is called again after
// building.
void ComposeWindowController::updateStrip()
{
    if (!m_strip)
        return;
    m_strip->setEnlargeImagePreviews(true);
    m_strip->setExpandWidths(true);
    m_strip->setRequiresDoubleClickToOpen(true);
    m_strip->setMaxItems(stripMaxItems);
    const bool open = !m_attachments->isEmpty();
    setStripOpen(open);
    QHash<QString, QString> names;
    if (const TarnwickService::Context context =
            m_emailService ? m_emailService->managedObjectContext() : nullptr) {
        const QHash<QString, QString> stored =
            AttachmentFiles::recordNames(m_attachments->attachedFiles(), *context);
        // The names come back keyed by attached file, while the strip is given the stripFile form,
        // so the keys are converted to match. With no service or no context the map stays empty.
        for (auto name = stored.begin(); name != stored.end(); ++name)
            names.insert(ComposeAttachments::stripFile(name.key()), name.value());
    }
    // Handed over before the files, so the strip already has the names when the list changes.
    m_strip->setFileNames(names);
    m_strip->setFiles(m_attachments->stripFiles());
}

void ComposeWindowController::setStripOpen(bool open)
{
    // A closed strip keeps the height of a closed row and is not hidden, so there is still a place
    // to drop on. Callers must have checked m_strip.
    m_strip->setFixedHeight(open ? stripOpenHeight : ComposeFields::closedRowHeight);
    m_stripBorder->setVisible(open);
}

void ComposeWindowController::openStrip(bool forDrag)
{
    if (!m_strip)
        return;
    // A drag opens the strip even with nothing attached; otherwise the attachments decide.
    if (forDrag)
        setStripOpen(true);
    else
        updateStrip();
}

} // namespace tarnwick
