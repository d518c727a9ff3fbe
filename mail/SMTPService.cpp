/*
 * Sends mail over SMTP and keeps the draft, the local Sent copy and the server's Sent folder in
 * step with the outcome. sendMessage builds the message into a shared Send and passes it to
 * transmit, at once or after a token refresh; transmit stores a local Sent copy and then hands the
 * message to the session. finish settles the result: success deletes the draft and appends the
 * message to the server's Sent folder, while failure removes the local copy and takes the draft
 * out of the outbox. A send that ends before it reaches the session goes through fail or, when no
 * account is found, is answered in sendMessage itself.
 */
#include "mail/SMTPService.h"

#include "mail/AccountService.h"
#include "mail/ErrorSheetPresenter.h"
#include "mail/IMAPService.h"
#include "mail/SMTPServiceCoordinator.h"
#include "mail/SMTPServiceDelegate.h"
#include "mail/SentFolderAppender.h"
#include "maillib/mime/Attachment.h"
#include "maillib/mime/MessageParser.h"
#include "maillib/net/ErrorPolicy.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/AttachmentFiles.h"
#include "store/DataStoreService.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/StoreRecord.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

namespace tarnwick {

namespace {

constexpr int sentCategory = 4;

const QString sendFailedTitle = QStringLiteral("Could not send message");
const QString appendFailedTitle = QStringLiteral("Could not copy message to Sent");

bool answersAMessage(int replyType)
{
    // Reply, reply to all and delegate; a forward starts a conversation of its own.
    return replyType == 1 || replyType == 2 || replyType == 3;
}

QString bareMessageId(QString id)
{
    // Accepts an id with or without its angle brackets: " <a1.b2> " gives "a1.b2", and "<>" gives
    // an empty string, which the caller treats as no id. A bracket at one end only is left in
    // place.
    id = id.trimmed();
    if (id.startsWith(u'<') && id.endsWith(u'>'))
        id = id.mid(1, id.size() - 2).trimmed();
    return id;
}

// Every mailbox of To, Cc and Bcc once: the envelope, which is how Bcc recipients are reached
// now that the header sent over SMTP no longer names them.
QStringList envelopeRecipients(const QList<maillib::Address> &to, const QList<maillib::Address> &cc,
                               const QList<maillib::Address> &bcc)
{
    QStringList recipients;
    QSet<QString> seen;
    for (const auto *list : {&to, &cc, &bcc}) {
        for (const maillib::Address &address : *list) {
            const QString mailbox = address.mailbox.trimmed();
            // Mailboxes are compared in lower case but kept as first written: Info in To and info
            // in Cc give the single recipient Info.
            if (mailbox.isEmpty() || seen.contains(mailbox.toLower()))
                continue;
            seen.insert(mailbox.toLower());
            recipients << mailbox;
        }
    }
    return recipients;
}

} // namespace

// One send from the build to its answer. The draft and the Sent copy are held by id: either
// may be deleted elsewhere while the SMTP server answers.
struct SMTPService::Send {
    platform::ObjectID draft;
    platform::ObjectID sentCopy;
    // Kept as a pointer, unlike the two ids above, so the record must outlive the send and the
    // append that follows it.
    Account *account = nullptr;
    QString sentFolderPath;
    // The full message with its Bcc header, used for the local copy and for the server's Sent
    // folder. What goes over SMTP is dataWithoutBcc.
    QByteArray data;
    QString sender;
    QStringList recipients;
    QByteArray dataWithoutBcc;
    Completion completion;
};

SMTPService::SMTPService(QObject *parent)
    : QObject(parent)
    , m_appender(std::make_unique<SentFolderAppender>(*this, [this](const Error &error) {
        // The message itself has gone out by now, so alwaysShow is false here, where a failed send
        // passes true.
        presentError(appendFailedTitle,
                     QStringLiteral("The message was sent, but it could not be added to the "
                                    "Sent folder on the server; it will be added at the next "
                                    "sync. The error given by the server was: %1")
                         .arg(error.description),
                     false);
    }))
{
}

// Defined here, where SentFolderAppender is a complete type, as the unique_ptr needs to delete it.
SMTPService::~SMTPService() = default;

void SMTPService::setAccountService(AccountService *service)
{
    m_accountService = service;
}

void SMTPService::setImapService(IMAPService *service)
{
    m_imapService = service;
}

void SMTPService::setDataStoreService(DataStoreService *service)
{
    m_dataStoreService = service;
}

void SMTPService::setEmailService(std::shared_ptr<SMTPServiceCoordinator> coordinator)
{
    m_emailService = std::move(coordinator);
}

void SMTPService::setDelegate(std::weak_ptr<SMTPServiceDelegate> delegate)
{
    // Held weakly: a delegate that has gone away is skipped when a send reports its progress.
    m_delegate = std::move(delegate);
}

void SMTPService::setErrorPresenter(std::weak_ptr<ErrorSheetPresenter> presenter)
{
    m_errorPresenter = std::move(presenter);
}

std::optional<maillib::MessageBuilder>
SMTPService::sendMessage(const QString &subject, const QString &fromAddress, const QString &to,
                         const QString &cc, const QString &bcc, const QString &html,
                         const QString &text, const QStringList &attachments,
                         const QList<maillib::Attachment> &inlineAttachments, int replyType,
                         const QString &referenceMessageId, Draft *draft, Completion completion)
{
    auto parsed = [](const QString &list) {
        return list.isEmpty() ? QList<maillib::Address>() : maillib::parseAddressList(list);
    };
    // The two overloads take the bodies in opposite order, html before text above and text before
    // html here. All are plain strings, so the compiler would not notice a swap.
    return sendMessage(subject, fromAddress, parsed(to), parsed(cc), parsed(bcc), text, html,
                       attachments, inlineAttachments, replyType, referenceMessageId, draft,
                       std::move(completion));
}

// A returned builder means that the message was built and passed on, not that it was sent; the
// outcome comes through the completion. An empty result means the send has already failed, and the
// completion is told that as well.
std::optional<maillib::MessageBuilder>
SMTPService::sendMessage(const QString &subject, const QString &fromAddress,
                         const QList<maillib::Address> &to, const QList<maillib::Address> &cc,
                         const QList<maillib::Address> &bcc, const QString &textBody,
                         const QString &htmlBody, const QStringList &attachments,
                         const QList<maillib::Attachment> &inlineAttachments, int replyType,
                         const QString &referenceMessageId, Draft *draft, Completion completion)
{
    auto send = std::make_shared<Send>();
    send->completion = completion ? std::move(completion) : [](Status) {};
    if (draft) {
        send->draft = draft->objectID();
        // Marks the draft as being sent. The paths that end in failure set it back to 0, so a new
        // early return after this line must do the same.
        draft->setOutbox(1);
    }

    const auto queued =
        m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext() : nullptr;
    // The lookup gets the address as the compose window gave it, with any alias mark; the mark is
    // stripped only for the From header. Without a queued context the account is not looked up,
    // since its fields are read there later.
    Account *account = m_accountService && queued
                           ? m_accountService->accountForAddressOrAlias(fromAddress)
                           : nullptr;
    if (!account) {
        if (draft)
            draft->setOutbox(0);
        // Posted, so that the completion does not run before this method has returned. No error
        // sheet is shown on this path.
        platform::DispatchQueue::main().async([completion = send->completion] {
            completion(Error{QString(noAccountErrorDomain), noAccountErrorCode, QString()});
        });
        return std::nullopt;
    }
    send->account = account;
    const std::optional<QString> senderName =
        m_accountService->fromNameForAddressOrAlias(fromAddress);

    // The compose window's From entry marks an alias with a leading "- ".
    const QString sender = AccountDirectory::strippedAliasMark(fromAddress).trimmed();
    maillib::MessageBuilder builder;
    builder.setFrom(maillib::Address{sender, senderName.value_or(QString())});
    const QString answered = bareMessageId(referenceMessageId);
    // Both headers name just the answered message. An empty id leaves them out, even for a reply.
    if (answersAMessage(replyType) && !answered.isEmpty()) {
        builder.setInReplyTo({answered});
        builder.setReferences({answered});
    }
    builder.setTo(to);
    builder.setCc(cc);
    builder.setBcc(bcc);
    builder.setSubject(subject);
    // When both bodies are given, only the HTML one goes into the message.
    if (!htmlBody.isEmpty())
        builder.setHtmlBody(htmlBody);
    else
        builder.setTextBody(textBody);
    // A forward attaches the files the store wrote, whose names carry the part's id: they go
    // out under the names their records keep.
    QHash<QString, QString> storedNames;
    // The block writes to a local variable by reference, which works because performAndWait
    // returns only after the block has run.
    if (!attachments.isEmpty())
        queued->performAndWait(
            [&] { storedNames = AttachmentFiles::recordNames(attachments, *queued); });
    for (const QString &path : attachments) {
        Result<maillib::Attachment> read = maillib::Attachment::fromFile(path);
        // Sending without a file the user attached would look like success and lose it.
        if (!read) {
            fail(send, read.error(),
                 QStringLiteral("The message has been placed in drafts. The attached file "
                                "\"%1\" could not be read.")
                     .arg(QFileInfo(path).fileName()));
            return std::nullopt;
        }
        maillib::Attachment attachment = std::move(read).value();
        // A file without a stored record has no entry here and keeps the name fromFile gave it.
        if (const QString name = storedNames.value(path); !name.isEmpty())
            attachment.fileName = name;
        builder.addAttachment(attachment);
    }
    for (const maillib::Attachment &part : inlineAttachments)
        builder.addRelatedAttachment(part);

    SessionCache::AccountFields fields;
    // The account's fields are read once on the context's queue, and the session lookups below
    // work from this copy.
    queued->performAndWait([&] {
        fields = SessionCache::AccountFields::of(*account);
        send->sentFolderPath = EmailUtilities::folderPathForCategory(sentCategory, *account)
                                   .value_or(account->sentFolderPath());
    });
    // The Send must be complete before a session is asked for, because transmit may run from the
    // refresh callback, long after the arguments of this call are gone.
    send->data = builder.data();
    send->sender = sender;
    send->recipients = envelopeRecipients(to, cc, bcc);
    send->dataWithoutBcc = builder.dataWithoutBcc();
    // A session at hand sends now; an OAuth account whose token is being refreshed sends
    // when the refresh answers.
    if (const auto session = m_accountService->smtpSessionForAccount(fields)) {
        transmit(send, session);
        return builder;
    }
    // Only an OAuth account can still get a session later. For the others a null session is final,
    // so the send fails now.
    if (fields.smtpAuthType != int(maillib::AuthType::XOAuth2)) {
        noSession(send);
        return std::nullopt;
    }
    m_accountService->requestSmtpSession(
        fields, platform::ReplyTo::main(this),
        [this, send](std::shared_ptr<maillib::SmtpSession> session) {
            if (session)
                transmit(send, session);
            else
                noSession(send);
        });
    // The refresh may still fail after this return; the caller then hears of it through the
    // completion.
    return builder;
}

// Ends a send for which no login could be had, either at once or after a token refresh that gave a
// null session.
void SMTPService::noSession(const std::shared_ptr<Send> &send)
{
    const Error missing = maillib::mailError(
        maillib::ErrorCode::AuthenticationRequired,
        QStringLiteral("No password is stored for the account's outgoing server."));
    fail(send, missing,
         QStringLiteral("The message has been placed in drafts. The error given by the server "
                        "was: %1")
             .arg(missing.description));
}

void SMTPService::transmit(const std::shared_ptr<Send> &send,
                           const std::shared_ptr<maillib::SmtpSession> &session)
{
    // Asked for again and tested again, since a token refresh may lie between the build and this
    // call.
    const auto queued =
        m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext() : nullptr;
    if (!queued) {
        fail(send, Error{QString(noAccountErrorDomain), noAccountErrorCode, QString()},
             QStringLiteral("The message has been placed in drafts."));
        return;
    }
    Account *account = send->account;
    // Waiting here puts the id of the Sent copy in place before the session can answer; finish
    // needs it to delete the copy or to append it.
    queued->performAndWait([&] {
        // The copy is parsed from the data with the Bcc header, so the stored message still shows
        // whom it went to.
        const maillib::MessageParser parsed(send->data, maillib::MessageParser::Use::Store);
        // The user's own message is marked as seen, so that it does not count as unread in the
        // Sent folder.
        const maillib::MessageHeader header = parsed.header().withFlags(maillib::MessageFlagSeen);
        Message *copy = insertRecord<Message>(*queued);
        Folder *folder =
            DataStoreService::folderForPath(send->sentFolderPath, account, true, queued);
        m_dataStoreService->saveMessage(&header, &parsed, copy, folder, account, false, queued);
        send->sentCopy = copy->objectID();
    });

    maillib::OperationOptions options;
    options.guard = this;
    // The Bcc recipients are in the envelope list, though the data sent with it does not name
    // them.
    session->sendMessage(send->sender, send->recipients, send->dataWithoutBcc, options,
                         [this, send](Status error) { finish(send, error); });
    // finish gives the matching sendOperationEnded. A send that ends in fail gets neither notice.
    if (const auto told = delegate())
        told->sendOperationBegan();
}

// For sends that did not reach the session: there is no Sent copy to remove and no delegate to
// tell, only the draft to reset and the error to report.
void SMTPService::fail(const std::shared_ptr<Send> &send, const Error &error,
                       const QString &description)
{
    if (!send->draft.isNull() && m_dataStoreService) {
        if (const auto main = m_dataStoreService->mainMoc()) {
            // The draft may have been deleted meanwhile; the lookup and the cast then give null
            // and nothing is reset.
            if (auto *draft = dynamic_cast<Draft *>(main->existingObject(send->draft)))
                draft->setOutbox(0);
        }
    }
    // The draft is reset at once, but the completion and the sheet are posted, so neither runs
    // inside the caller's sendMessage.
    platform::DispatchQueue::main().async(
        this, [this, completion = send->completion, error, description] {
            completion(error);
            presentError(sendFailedTitle, description, true);
        });
}

void SMTPService::finish(const std::shared_ptr<Send> &send, const Status &error)
{
    const auto main = m_dataStoreService ? m_dataStoreService->mainMoc() : nullptr;
    // Null when the send had no draft or the draft has been deleted since; both outcomes below
    // allow for that.
    Draft *draft = main && !send->draft.isNull()
                       ? dynamic_cast<Draft *>(main->existingObject(send->draft))
                       : nullptr;
    if (isFailure(error)) {
        if (draft)
            draft->setOutbox(0);
        if (const auto queued =
                m_dataStoreService ? m_dataStoreService->queuedManagedObjectContext() : nullptr) {
            DataStoreService *store = m_dataStoreService;
            // The copy was made on the queued context, so it is deleted there, without waiting.
            // The block looks it up by id because it may already be gone, and then nothing is
            // saved.
            queued->perform([queued, id = send->sentCopy, store] {
                if (platform::ManagedObject *copy = queued->existingObject(id)) {
                    queued->deleteObject(copy);
                    store->saveChangesToMoc(queued);
                }
            });
        }
        if (const auto told = delegate())
            told->sendOperationEnded(error);
        send->completion(error);
        presentError(sendFailedTitle,
                     QStringLiteral("The message has been placed in drafts. The error given by "
                                    "the server was: %1")
                         .arg(error->description),
                     true);
        return;
    }
    // The draft is deleted only after the server has accepted the message. Without a coordinator
    // it is left as it is.
    if (draft && m_emailService)
        m_emailService->deleteDraft(draft);
    if (const auto told = delegate())
        told->sendOperationEnded(std::nullopt);
    send->completion(std::nullopt);
    // Comes last because the send already counts as a success: a failed append does not reach the
    // completion but goes to the callback given to the appender in the constructor.
    m_appender->append(send->sentCopy, send->data, send->account, send->sentFolderPath);
}

void SMTPService::saveMessage(Message *sentCopy, const QByteArray &data, Account *account,
                              const QString &folderPath)
{
    // A null record is passed on as a null id.
    m_appender->append(sentCopy ? sentCopy->objectID() : platform::ObjectID(), data, account,
                       folderPath);
}

void SMTPService::retryPendingAppends()
{
    m_appender->retryPending();
}

int SMTPService::pendingAppendCount() const
{
    return m_appender->pendingCount();
}

void SMTPService::presentError(const QString &title, const QString &description, bool alwaysShow)
{
    // Without a presenter the error goes to the log, so that it is not lost.
    if (const auto presenter = m_errorPresenter.lock())
        presenter->presentErrorSendingSheet(title, description, std::nullopt, alwaysShow);
    else
        qWarning() << title << "-" << description;
}

} // namespace tarnwick
