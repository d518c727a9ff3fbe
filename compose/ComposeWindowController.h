#pragma once

#include "app/ComposeWindow.h"
#include "compose/ComposeEditorHost.h"
#include "compose/ComposeWindowFileBrowserView.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QEvent;
class QKeyEvent;
class QLabel;
class QTimer;
class QUrl;
class QWidget;

namespace tarnwick {

namespace platform {
class UserDefaults;
}

class AppDelegate;
class ComposeAttachments;
class ComposeFacade;
class ComposeFields;
class ComposeTokenField;
class ComposeWebViewTW2;
class Draft;
class InlineImages;
class Message;
class TarnwickService;

// The kind of a compose window. A draft stores it by name.
enum ComposeReplyType {
    kNoReplyType = 0,
    kReply = 1,
    kReplyAll = 2,
    kDelegate = 3,
    kForward = 4,
};

// One compose window: a new message, a reply, a reply to all, a forward or a stored draft
// opened again. Only the compose factory makes them: it sets the presets in the order below,
// shows the window, and keeps it in its list until the window reports that it closed. The
// window fills its fields from the presets, picks its From entry and signature, quotes the
// referenced message when it should, saves its draft every 10 seconds, when it closes (which
// never asks) and when it sends. Whoever made it deletes it once it reports windowClosed, later
// (deleteLater): the report comes from inside the window's closing. Main thread.
class ComposeWindowController final : public QObject,
                                      public ComposeWindow,
                                      public ComposeEditorHost,
                                      public ComposeWindowFileBrowserViewDelegate {
    Q_OBJECT
public:
    // What the window needs of the application around it. Everything is optional: a missing
    // piece is simply not used.
    struct Shell {
        // The settings; the shared ones when null. Not owned.
        platform::UserDefaults *defaults = nullptr;
        // The Edit menu's plain redo item and the redo-move item, swapped while the window is
        // open. Not owned.
        QPointer<QAction> redoAction;
        QPointer<QAction> redoMoveAction;
        // The application files folder; inline pictures are written under it.
        QString filesFolder;
        // The compose page text the editor loads; the stand-in page when empty.
        QString pageText;
        // Called once, when the window has closed (the factory forgets it then).
        std::function<void(ComposeWindowController *)> closed;
        // A clicked http, https or mailto link in the editor.
        std::function<void(const QUrl &)> openLink;
    };
    // The shell's pieces of a running application.
    static Shell shellOf(AppDelegate &app);

    explicit ComposeWindowController(QObject *parent = nullptr);
    explicit ComposeWindowController(Shell shell, QObject *parent = nullptr);
    ~ComposeWindowController() override;

    // ---- Presets, set by the factory in this order before the window is shown.

    // The coordinator: every account, contact and draft query goes through it. Not owned.
    void setEmailService(TarnwickService *service);
    // The stored draft this window edits (a record of the main context), or null.
    void setDraft(Draft *draft);
    // HTML shown when there is no referenced message.
    void setPresetBody(const QString &html);
    // A "mailto" body: text, never HTML.
    void setPresetBodyText(const QString &text);
    void setPresetSubject(const QString &subject);
    // Comma-separated recipients; pieces of the To preset may name address-book groups.
    void setPresetTo(const QString &to);
    void setPresetCc(const QString &cc);
    void setPresetBcc(const QString &bcc);
    // The From entry the caller wants, as the pop-up shows it.
    void setPresetFrom(const QString &from);
    // File paths.
    void setPresetAttachments(const QStringList &paths);
    // Accepted and not read: a reopened draft's signature comes from the draft.
    void setPresetSignature(const QString &signature);
    // The message a reply, reply to all or forward refers to (main context), or null.
    void setPresetMessage(Message *message);
    // One of ComposeReplyType; any other value counts as no reply kind.
    void setReplyType(int replyType);

    // Applies the presets; a second run gives the same result as one.
    void loadPresets();
    // Builds the window on first use and brings it to the front.
    void showWindow();

    // ---- What the factory and the shell ask while the window lives.

    // The record the last save returned (or the preset draft); null before any.
    Draft *draft() const { return m_draft; }
    // ComposeWindow: the window (null before showWindow()), and the send and quote keys.
    QWidget *window() const override;
    bool capturesEvent(QKeyEvent *event) override;

    // ---- The window's actions.

    void sendMessage();
    // The text that kept the message from being handed over (the window stays), or empty
    // when it was handed over; the window does not close by itself here.
    void sendMessageReturningErrorStringAsReply(std::function<void(QString error)> done);
    void toggleQuotedOriginal();
    void openCCField();
    void openBCCField();
    // Stops autosave, saves under the save rule and dismisses the window.
    void unload();
    // Saves under the save rule; `done` (may be empty) runs once the save is decided.
    void saveDraft(std::function<void()> done = {});
    // Saves what was read from the editor with the fields' values: under the save rule, or
    // whatever it says.
    void saveContent(const QString &html, const QString &text, bool regardlessOfRule);
    void beginAutoSavingDraft();
    void endAutoSavingDraft();
    bool isAutoSaving() const;

    // ---- Inside views, for tests and the benchmark.

    ComposeFields *fields() const { return m_fields; }
    ComposeWebViewTW2 *htmlComposer() const { return m_htmlComposer; }
    QString signatureHtml() const { return m_signatureHtml; }
    bool originalQuoted() const { return m_originalQuoted; }
    bool hasLoadedPresets() const { return m_hasLoadedPresets; }
    bool isWebviewSetup() const { return m_webviewSetup; }
    QStringList attachedFiles() const;
    ComposeWindowFileBrowserView *fileBrowserView() const { return m_strip; }
    // The line over the strip that tells where to drop files while a drag is on the window.
    QLabel *draggingInstructions() const { return m_draggingInstructions; }
    QAction *quoteOriginalButton() const { return m_quoteAction; }
    QAction *sendButton() const { return m_sendAction; }
    // ComposeWindowFileBrowserViewDelegate: the strip's drops and removals, and the Attach
    // button's choice.
    void addFiles(const QStringList &paths) override;
    void didDragAttachment() override;
    void removeFileItem(const QString &fileUrl) override;
    // The error sheet of the last refused send while it is shown; null otherwise.
    QWidget *errorSheet() const;
    // Whether the quote toggle acts: there is a referenced message and the window is no
    // forward.
    bool isQuoteButtonEnabled() const;
    // The kind and reference id a save or a send of this window carries.
    int savedReplyType() const;
    QString savedReferenceId() const;
    // The name a draft stores for a kind.
    static QString replyTypeName(int replyType);
    // The kind a stored name stands for; kNoReplyType for any other text.
    static int replyTypeFromName(const QString &name);

Q_SIGNALS:
    // The window has closed; the factory drops it from its list.
    void windowClosed(tarnwick::ComposeWindowController *controller);
    // The attachment list changed.
    void attachmentsChanged();
    // A save was decided: `saved` is whether a record was written.
    void draftSaveDecided(bool saved);
    // The page set-up (signature, quoting, focus) has run.
    void editorSetUp();

private:
    // ComposeEditorHost
    void editorPageReady() override;
    void draggingEntered() override;
    void didDragInlineImage() override;
    void openLink(const QUrl &url) override;

    platform::UserDefaults &defaults() const;
    void windowDidLoad();
    void fillFromPopUp();
    void setUpEditor();
    void quoteOriginal();
    QString signatureFor(const QString &fromTitle) const;
    void replaceSignatureWith(const QString &fromTitle);
    QString expandGroups(const QString &to) const;
    void dismissSelfWindow();
    void updateStrip();
    void setStripOpen(bool open);
    void openStrip(bool forDrag);
    void showDraggingInstructions(bool shown);
    void windowWillClose();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void presentErrorSendingSheetWithString(const QString &text);
    QStringList contactCompletions(ComposeTokenField *field, const QString &substring);
    QStringList expandToken(const QString &token) const;
    void swapRedoItems(bool composeOpen);
    void saveAddresses(const QStringList &fields);
    void addToAddressBook(const QString &email, const QString &firstName, const QString &lastName);

    Shell m_shell;
    TarnwickService *m_emailService = nullptr;
    std::unique_ptr<ComposeFacade> m_facade;
    Draft *m_draft = nullptr;
    QString m_presetBody;
    bool m_presetBodyIsText = false;
    QString m_presetSubject;
    QString m_presetTo;
    QString m_presetCc;
    QString m_presetBcc;
    QString m_presetFrom;
    QStringList m_presetAttachments;
    Message *m_presetMessage = nullptr;
    int m_replyType = kNoReplyType;
    // A reopened draft's stored kind and reference, kept for its saves and its send.
    int m_storedReplyType = kNoReplyType;
    QString m_presetReferenceId;
    // A reopened draft's stored reference id.
    QString m_storedReferenceId;
    QString m_signatureHtml;
    bool m_originalToQuote = false;
    bool m_originalQuoted = false;
    bool m_hasLoadedPresets = false;
    bool m_webviewSetup = false;
    bool m_sending = false;
    bool m_unloading = false;
    bool m_closing = false;
    bool m_closed = false;
    QPointer<QWidget> m_errorSheet;
    QStringList m_emailsToReturn;
    QHash<QString, QString> m_contacts;
    QPointer<QWidget> m_window;
    ComposeFields *m_fields = nullptr;
    ComposeWebViewTW2 *m_htmlComposer = nullptr;
    ComposeWindowFileBrowserView *m_strip = nullptr;
    // The line under the strip, shown while it is open.
    QWidget *m_stripBorder = nullptr;
    QLabel *m_draggingInstructions = nullptr;
    QAction *m_sendAction = nullptr;
    QAction *m_attachAction = nullptr;
    QAction *m_quoteAction = nullptr;
    std::unique_ptr<ComposeAttachments> m_attachments;
    // Shared with the send completions, which outlive the window.
    std::shared_ptr<InlineImages> m_inlineImages;
    QTimer *m_timerToSaveDraft = nullptr;
};

} // namespace tarnwick
