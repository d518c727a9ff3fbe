/*
 * Assembles the opening markup of a message block by appending to one string. html asks
 * replyTarget and others for two of the data attributes and takes the rest from the message and
 * its inputs. The literals interlock: one that starts a data attribute first closes the quote of
 * the value before it, so an append cannot be moved or dropped without minding its neighbours.
 */
#include "reader/MessageHeader.h"

#include "platform/Calendar.h"
#include "reader/PageText.h"
#include "rules/EmailUtilities.h"
#include "store/Contact.h"
#include "store/Message.h"

namespace tarnwick {

namespace {

QString attribute(const QString &text)
{
    return PageText::escapeHtml(text);
}

QString apostrophes(QString text)
{
    // Must run before attribute, since a double quote that is already escaped would not be found
    // here.
    return text.replace(u'"', u'\'');
}

} // namespace

QString MessageHeader::replyTarget(const Message &message)
{
    const QList<Contact *> replyTo = message.replyTo();
    // Further Reply-To contacts are ignored. If this leaves no contact, the bare sender address is
    // the answer.
    Contact *target = replyTo.isEmpty() ? message.fromContact() : replyTo.first();
    if (!target)
        return message.fromAddress();
    return EmailUtilities::composeStyleStringForContacts(QList<Contact *>{target});
}

QString MessageHeader::others(const Message &message, const QSet<QString> &ownAddresses)
{
    const Contact *sender = message.fromContact();
    QList<Contact *> kept;
    for (Contact *contact : message.recipientsList()) {
        // The sender is recognised by pointer, the user by address. Just the contact's address is
        // lowered here, so an entry of ownAddresses with capitals would not match.
        if (contact == sender || ownAddresses.contains(contact->email().toLower()))
            continue;
        kept.append(contact);
    }
    return EmailUtilities::composeStyleStringForContacts(kept);
}

QString MessageHeader::html(const Message &message, const Inputs &inputs)
{
    const QDateTime date = message.senderDateAsDate();
    const QString startClass =
        inputs.startClass.isEmpty() ? QStringLiteral("doOpen") : inputs.startClass;
    QString h;
    h.reserve(2048);
    // With empty class inputs, a received message gets "messageItem doOpen", two blanks and
    // "notSent". Both class inputs go in unescaped, so they must be plain class names.
    h += QStringLiteral("<div style=\"") + attribute(inputs.extraStyle) +
         QStringLiteral("\" class=\"messageItem ") + startClass + u' ' + inputs.scrollClass + u' ' +
         (message.wasSentByMe() ? QString() : QStringLiteral("notSent"));
    h += QStringLiteral("\" data-from=\"") + attribute(apostrophes(replyTarget(message)));
    h += QStringLiteral("\" data-from-personalized=\"") +
         attribute(message.fromPersonalizedAndFlipped());
    h += QStringLiteral("\" data-to=\"") + attribute(PageText::recipientText(message.allTo()));
    h += QStringLiteral("\" data-cc=\"") + attribute(PageText::recipientText(message.allCc()));
    h += QStringLiteral("\" data-with=\"") +
         attribute(apostrophes(others(message, inputs.ownAddresses)));
    h += QStringLiteral("\" data-subject=\"") +
         attribute(PageText::subjectOrDefault(message.subject()));
    // This long form is in local time; the visible date below is made from the same value by
    // dateString, which also receives inputs.now.
    h += QStringLiteral("\" data-date=\"") +
         attribute(platform::Calendar::locale().toString(date.toLocalTime(), QLocale::LongFormat));
    h += QStringLiteral("\" data-from-full=\"") +
         attribute(message.fromName() + QStringLiteral(" (") + message.fromAddress() + u')');
    h += QStringLiteral("\" data-mid=\"") + attribute(message.messageId());
    h += QStringLiteral("\"><div style=\"position:relative;\" class=\"messageInfoWrapper\">"
                        "<div class=\"messageDate\">");
    h += PageText::dateString(date, inputs.now);
    h += QStringLiteral("&nbsp;&nbsp;</div><div class=\"gravatarDiv\">");
    // Appended as it stands, because escaping here would show the row's markup as text.
    h += inputs.avatarRow;
    h += QStringLiteral("</div><div class=\"messageInfo\"><span class=\"replyHeader\">"
                        "</span><span class=\"whoFrom\" data-more-address=\"");
    h += attribute(message.fromAddress());
    h += QStringLiteral("\" data-more-name=\"") + attribute(message.fromName());
    h += QStringLiteral("\">") + PageText::escapeHtml(message.fromPersonalizedAndFlipped());
    // The two closing tags belong to messageInfo and messageInfoWrapper; a third would end the
    // messageItem division too early.
    h += QStringLiteral("</span>&nbsp;&nbsp;<span class=\"whoTo\"></span></div></div>");
    return h;
}

} // namespace tarnwick
