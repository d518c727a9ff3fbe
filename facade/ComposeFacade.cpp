/*
 * Passes a compose window's requests on to the engine's services, looking each service up at the
 * moment of the call. Nothing is cached here, so an absent service yields an empty answer, or an
 * error where the call can give one. Sending is the one path with work of its own: the inline
 * pictures are loaded and labelled first, and only when all are ready does the message go to the
 * SMTP service.
 */
#include "facade/ComposeFacade.h"

#include "mail/AccountService.h"
#include "mail/SMTPService.h"
#include "maillib/mime/Attachment.h"
#include "platform/AddressBook.h"
#include "platform/Dispatch.h"
#include "sync/TarnwickService.h"

namespace tarnwick {

ComposeFacade::ComposeFacade(TarnwickService &engine)
    : m_engine(engine)
{
}

QStringList ComposeFacade::fromAddressesAndAliases() const
{
    AccountService *accounts = m_engine.accountService();
    return accounts ? accounts->fromAddressesAndAliases() : QStringList();
}

QString ComposeFacade::signatureForAddressOrAlias(const QString &addressOrAlias) const
{
    AccountService *accounts = m_engine.accountService();
    return accounts ? accounts->signatureForAddressOrAlias(addressOrAlias) : QString();
}

QString ComposeFacade::replyFromAddressForThread(const Thread *thread) const
{
    AccountService *accounts = m_engine.accountService();
    // A null thread is answered here with an empty string and never reaches the account service.
    return accounts && thread ? accounts->replyFromAddressForThread(thread) : QString();
}

void ComposeFacade::sendMessage(const QString &subject, const QString &fromAddress,
                                const QString &to, const QString &cc, const QString &bcc,
                                const QString &html, const QString &text,
                                const QStringList &attachments,
                                const QList<InlinePart> &inlineParts, int replyType,
                                const QString &referenceMessageId, Draft *draft,
                                Completion completion)
{
    // Pictures are read before the SMTP service is looked up, so an unreadable picture is the
    // error reported even when there is no service either. The first failure ends the loop: if the
    // second of three cannot be read, the third is not tried.
    QList<maillib::Attachment> inlines;
    for (const InlinePart &part : inlineParts) {
        Result<maillib::Attachment> read = maillib::Attachment::fromFile(part.filePath);
        if (!read.ok()) {
            // Never inside the caller's call, as the sending service answers.
            platform::DispatchQueue::main().async(
                [completion, error = read.error()] { completion(error); });
            return;
        }
        maillib::Attachment attachment = read.value();
        attachment.contentId = part.contentId;
        // An empty type keeps the one that fromFile left on the attachment.
        if (!part.mimeType.isEmpty())
            attachment.mimeType = part.mimeType;
        attachment.isInline = true;
        inlines.append(attachment);
    }
    SMTPService *smtp = m_engine.smtpService();
    if (!smtp) {
        platform::DispatchQueue::main().async([completion] {
            completion(Error{QStringLiteral("Compose"), 1,
                             QStringLiteral("There is no sending service.")});
        });
        return;
    }
    // Each early return above has queued the completion itself, so it is handed over only when
    // nobody else will call it.
    smtp->sendMessage(subject, fromAddress, to, cc, bcc, html, text, attachments, inlines,
                      replyType, referenceMessageId, draft, std::move(completion));
}

Status ComposeFacade::addPersonToAddressBook(const QString &email, const QString &firstName,
                                             const QString &lastName)
{
    const std::shared_ptr<platform::AddressBook> book = m_engine.addressBook();
    if (!book)
        return Error{QStringLiteral("AddressBook"), 1, QStringLiteral("There is no address book.")};
    platform::AddressBookPerson person;
    person.firstName = firstName;
    person.lastName = lastName;
    person.emails = {email};
    Result<QString> added = book->addPerson(person);
    // Comes before the result is looked at, so a failed add drops the cached addresses too.
    m_engine.clearAddressBookCache();
    if (!added.ok())
        return added.error();
    return std::nullopt;
}

} // namespace tarnwick
