/*
 * Derives the fields of a reply from one message, reading it without changing it.
 */
#include "nexil/NexilReply.h"

#include "rules/EmailUtilities.h"
#include "store/Contact.h"
#include "store/Message.h"
#include "store/MessageBody.h"

namespace tarnwick {

NexilReply NexilReply::forMessage(const Message &message,
                                  const std::function<bool(const QString &)> &isOwnAddress)
{
    NexilReply reply;
    const QList<Contact *> replyTo = message.replyTo();
    // Only the first reply-to contact is considered; if it is null or has no address, the sender's
    // address is used.
    if (!replyTo.isEmpty() && replyTo.first() && !replyTo.first()->email().isEmpty())
        reply.to = replyTo.first()->email();
    else
        reply.to = message.fromAddress();

    const QString subject = message.subject();
    // The test ignores case, so "re: Lunch" stays as it is and "Lunch" becomes "Re: Lunch".
    reply.subject = subject.toUpper().startsWith(QLatin1String("RE:"))
                        ? subject
                        : QStringLiteral("Re: ") + subject;

    QList<Contact *> cc = message.recipientsList();
    if (Contact *sender = message.fromContact())
        cc.removeOne(sender);
    // Null contacts go first, so email() is safe to call; an empty callback filters out no
    // addresses.
    cc.removeIf([&](Contact *contact) {
        return !contact || (isOwnAddress && isOwnAddress(contact->email()));
    });
    reply.cc = EmailUtilities::composeStyleStringForContacts(cc).replace(u'"', u'\'');

    if (const MessageBody *body = message.messageBody())
        reply.body = body->htmlBody().isEmpty() ? body->body() : body->htmlBody();
    return reply;
}

} // namespace tarnwick
