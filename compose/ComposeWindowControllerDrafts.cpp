// The compose window's drafts and sending: the autosave tick and its save rule, the send and
// its refusal, and the recipients offered to the address book.
#include "compose/ComposeAttachments.h"
#include "compose/ComposeFields.h"
#include "compose/ComposePopUpButton.h"
#include "compose/ComposeTokenField.h"
#include "compose/ComposeWebViewTW2.h"
#include "compose/ComposeWindowController.h"
#include "compose/InlineImages.h"
#include "facade/ComposeFacade.h"
#include "platform/UserDefaults.h"
#include "rules/EmailUtilities.h"
#include "store/Message.h"
#include "sync/TarnwickService.h"
#include "widgets/ComposeTextField.h"

#include <QDir>
#include <QMessageBox>
#include <QTimer>

namespace tarnwick {

namespace {

constexpr int autosaveIntervalMs = 10000;
// How much longer than its signature an editor's content may grow before it is worth a draft.
constexpr qsizetype saveRuleMargin = 60;

} // namespace

// An earlier timer is dropped first, so calling this twice leaves one timer with its ten seconds
// started over.
void ComposeWindowController::beginAutoSavingDraft()
{
    endAutoSavingDraft();
    m_timerToSaveDraft = new QTimer(this);
    m_timerToSaveDraft->setInterval(autosaveIntervalMs);
    connect(m_timerToSaveDraft, &QTimer::timeout, this, [this] { saveDraft(); });
    m_timerToSaveDraft->start();
}

// Stopping takes effect at once, while deletion waits for the event loop, so this may be called
// from work the timer's own tick started. Clearing the pointer makes a second call do nothing.
void ComposeWindowController::endAutoSavingDraft()
{
    if (!m_timerToSaveDraft)
        return;
    m_timerToSaveDraft->stop();
    m_timerToSaveDraft->deleteLater();
    m_timerToSaveDraft = nullptr;
}

bool ComposeWindowController::isAutoSaving() const
{
    return m_timerToSaveDraft && m_timerToSaveDraft->isActive();
}

// Reads the editor and passes the content to saveContent(). `done` runs after draftSaveDecided,
// whether or not a record was written.
void ComposeWindowController::saveDraft(std::function<void()> done)
{
    if (!m_htmlComposer) {
        saveContent(QString(), QString(), false);
        if (done)
            done();
        return;
    }
    m_htmlComposer->read(this, [this, done = std::move(done)](const EditorContent &content) {
        // An editor that has not loaded yet, or has stopped answering, would store an empty
        // body over the draft's own: the stored draft stays as it is.
        if (!content.answered && m_draft)
            Q_EMIT draftSaveDecided(false);
        else
            saveContent(content.html, content.text, false);
        if (done)
            done();
    });
}

void ComposeWindowController::saveContent(const QString &html, const QString &text,
                                          bool regardlessOfRule)
{
    if (!m_fields || !m_emailService) {
        Q_EMIT draftSaveDecided(false);
        return;
    }
    if (m_presetMessage)
        m_presetReferenceId = m_presetMessage->messageId();
    const QString to = m_fields->toField()->text();
    const QString cc = m_fields->ccField()->text();
    const QString bcc = m_fields->bccField()->text();
    const QString subject = m_fields->subjectField()->text();
    // HTML and plain text are both measured against the signature's HTML length. With a signature
    // of 200 characters the limit is 260: a body of 260 is not worth a draft, one of 261 is. A
    // shorter body still counts when there is a subject and a recipient in To, Cc or Bcc.
    const qsizetype limit = m_signatureHtml.size() + saveRuleMargin;
    const bool worthSaving =
        html.size() > limit || text.size() > limit ||
        ((!to.isEmpty() || !cc.isEmpty() || !bcc.isEmpty()) && !subject.isEmpty());
    if (!worthSaving && !regardlessOfRule) {
        Q_EMIT draftSaveDecided(false);
        return;
    }
    // The returned record replaces the one passed in, so the next autosave hands the same record
    // back, and the send passes it on too.
    m_draft = m_emailService->saveDraft(m_draft, m_fields->fromPopUp()->currentText(), to, cc, bcc,
                                        subject, html, text, m_attachments->attachedFiles(),
                                        savedReferenceId(), QString(),
                                        replyTypeName(savedReplyType()), m_signatureHtml);
    Q_EMIT draftSaveDecided(true);
}

// ---- Sending

void ComposeWindowController::sendMessage()
{
    // The editor may answer later, so the flag turns away a second send in the meantime. It is
    // cleared when the answer comes, which lets a refused send be tried again.
    if (m_sending || m_closing)
        return;
    m_sending = true;
    sendMessageReturningErrorStringAsReply(
        [self = QPointer<ComposeWindowController>(this)](const QString &error) {
            if (!self)
                return;
            self->m_sending = false;
            if (!error.isEmpty())
                self->presentErrorSendingSheetWithString(error);
            else
                self->dismissSelfWindow();
        });
}

// Reads the editor, checks the addresses, saves, converts inline pictures and hands the message
// over, in this order. An empty string to `done` means the facade has the message; how the
// delivery went comes later, to the completion given there.
void ComposeWindowController::sendMessageReturningErrorStringAsReply(
    std::function<void(QString error)> done)
{
    endAutoSavingDraft();
    if (!m_htmlComposer || !m_fields) {
        done(tr("The message is not ready to send."));
        return;
    }
    m_htmlComposer->read(this, [this, done = std::move(done)](const EditorContent &content) {
        const QString to = m_fields->toField()->text();
        const QString cc = m_fields->ccField()->text();
        const QString bcc = m_fields->bccField()->text();
        // Addresses are checked before the editor's answer is looked at, so a bad address is
        // reported even when the body could not be read.
        const QString bad = EmailUtilities::badAddressesErrorStringInTo(to, cc, bcc);
        if (!content.answered) {
            // The body is unknown, not empty: nothing goes out and a stored draft stays
            // whole; a window without one keeps its fields, as the sheet promises.
            if (!m_draft)
                saveContent(QString(), QString(), true);
            done(bad.isEmpty() ? tr("The message was not ready to send. Please try again.") : bad);
            return;
        }
        // A refused send keeps what was written, as the sheet that reports it promises.
        saveContent(content.html, content.text, !bad.isEmpty());
        if (!bad.isEmpty()) {
            done(bad);
            return;
        }
        if (!m_inlineImages)
            m_inlineImages = std::make_shared<InlineImages>(
                m_shell.filesFolder.isEmpty() ? QDir::tempPath() : m_shell.filesFolder);
        // The save above came first, so the draft holds the HTML as the editor had it, and the
        // converted HTML goes to the send alone.
        const ConvertedBody converted = m_inlineImages->convertInlineAttachments(content.html);
        QList<ComposeFacade::InlinePart> parts;
        for (const InlineAttachment &inlined : converted.inlineAttachments)
            parts.append({inlined.filePath, inlined.contentId, inlined.mimeType});

        const QString subject = m_fields->subjectField()->text();
        // What follows the first space of the pop-up's text is used: "Home ann" gives "ann". Text
        // without a space, or with its first space at the very end, is used whole.
        QString from = m_fields->fromPopUp()->currentText();
        const qsizetype space = from.indexOf(u' ');
        if (space >= 0 && space != from.size() - 1)
            from = from.mid(space + 1);

        // The completion holds its own share of the pictures, so their files can be cleaned up
        // after the window is gone. They are removed when the send reports no error; after an
        // error this completion leaves them on disk.
        std::shared_ptr<InlineImages> images = m_inlineImages;
        m_facade->sendMessage(subject, from, to, cc, bcc, converted.html, content.text,
                              m_attachments->attachedFiles(), parts, savedReplyType(),
                              savedReferenceId(), m_draft, [images](Status error) {
                                  if (!error)
                                      images->removeInlineAttachmentFiles();
                              });
        if (!defaults().boolValue(QStringLiteral("disableSaveContactsWhenSending")))
            saveAddresses({to, cc, bcc});
        done(QString());
    });
}

void ComposeWindowController::presentErrorSendingSheetWithString(const QString &text)
{
    auto *sheet = new QMessageBox(m_window);
    // The box deletes itself when closed, and m_errorSheet, a QPointer, turns null with it. open()
    // below returns at once, where exec() would run a nested event loop inside the editor's
    // answer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setIcon(QMessageBox::Warning);
    sheet->setText(tr("There was an error sending the message. It has been saved to Drafts "
                      "for you to access later."));
    sheet->setInformativeText(text);
    sheet->setStandardButtons(QMessageBox::Ok);
    sheet->setWindowModality(Qt::WindowModal);
    m_errorSheet = sheet;
    sheet->open();
}

QWidget *ComposeWindowController::errorSheet() const
{
    return m_errorSheet;
}

// ---- The address book

void ComposeWindowController::saveAddresses(const QStringList &fields)
{
    for (const QString &field : fields) {
        for (const QString &rawPiece : field.split(u',')) {
            const QString piece = rawPiece.trimmed();
            if (piece.isEmpty())
                continue;
            QString name;
            QString address = piece;
            QString firstName;
            QString lastName;
            const qsizetype open = piece.indexOf(u'<');
            if (open >= 0 && piece.contains(u'>')) {
                name = piece.left(open).trimmed();
                // In "Ann Lee <x>" the bracket is at 8 and the size is 11, so one character from 9
                // is taken: "x". The length leaves out just the last character, so the closing
                // bracket is expected to end the piece. "Ann Lee" then splits into "Ann" and
                // "Lee"; a single word becomes the first name.
                address = piece.mid(open + 1, piece.size() - 1 - (open + 1)).trimmed();
                const qsizetype space = name.indexOf(u' ');
                if (space >= 0) {
                    firstName = name.left(space).trimmed();
                    lastName = name.mid(space + 1).trimmed();
                } else {
                    firstName = name;
                }
            }
            // m_contacts remembers the addresses already met, so one that stands in both To and
            // Cc, or comes again in a later send, is offered once. The match is case-sensitive.
            if (m_contacts.contains(address))
                continue;
            m_contacts.insert(address, name);
            addToAddressBook(address, firstName, lastName);
        }
    }
}

void ComposeWindowController::addToAddressBook(const QString &email, const QString &firstName,
                                               const QString &lastName)
{
    // An address the service already lists is not added again.
    if (defaults().boolValue(QStringLiteral("disableSaveContactsWhenSending")) || !m_facade ||
        !m_emailService || m_emailService->addressesFromAddressBook().contains(email))
        return;
    m_facade->addPersonToAddressBook(email, firstName, lastName);
}

} // namespace tarnwick
