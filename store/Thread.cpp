/*
 * Gives typed access to a thread's stored attributes and relationships and derives its subject,
 * senders, recipients, files and first or last message. Derived values are worked out from the
 * messages relationship on each call; nothing is cached here. One mail can be present as copies in
 * several folders: the sorted lists, the subject and the senders start from one copy each, while
 * the unread check, recipients and first or last message look at every copy.
 */
#include "store/Thread.h"

#include "platform/Calendar.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Message.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace tarnwick {

namespace {

// A message without a folder yields a null path, which sorts ahead of any real path, so
// oneCopyEach() prefers that copy.
QString folderPathOf(const Message *message)
{
    const Folder *folder = message->folder();
    return folder ? folder->path() : QString();
}

// Of the copies of one message (one Message-ID in several folders) the one whose folder path
// sorts first, in code point order.
QList<Message *> oneCopyEach(QList<Message *> messages)
{
    // Sorting by path first makes the choice independent of the relationship's order: of copies in
    // Archive and Inbox the Archive one is kept. Messages without an id cannot be matched and are
    // all kept.
    std::stable_sort(messages.begin(), messages.end(), [](const Message *a, const Message *b) {
        return folderPathOf(a) < folderPathOf(b);
    });
    QList<Message *> kept;
    QSet<QString> seen;
    for (Message *message : messages) {
        const QString id = message->messageId();
        if (!id.isEmpty()) {
            if (seen.contains(id))
                continue;
            seen.insert(id);
        }
        kept.append(message);
    }
    return kept;
}

// Copies of one message (one Message-ID in two folders) keep their files in folders of their
// own, so a part is also known by its message's id and its attachment id. Of two copies of a
// part the one stored later is listed, whatever order the relationship hands them out in.
QList<Attachment *> onePerPath(QList<Message *> messages, bool withoutInline)
{
    std::sort(messages.begin(), messages.end(),
              [](const Message *a, const Message *b) { return a->objectID() < b->objectID(); });
    QList<Attachment *> list;
    QHash<QString, qsizetype> slotForPath;
    QHash<QString, qsizetype> slotForPart;
    for (const Message *message : messages) {
        const QList<Attachment *> attachments =
            withoutInline ? message->attachmentsNoInline() : message->allAttachments();
        for (Attachment *attachment : attachments) {
            const QString path = attachment->filepath();
            if (path.isEmpty())
                continue;
            // The line break keeps the two ids apart, so that "a1" with "2" and "a" with "12" give
            // different keys. With either id empty there is no key, and only the path can identify
            // the file.
            const QString part =
                message->messageId().isEmpty() || attachment->attachmentId().isEmpty()
                    ? QString()
                    : message->messageId() + u'\n' + attachment->attachmentId();
            qsizetype slot = slotForPath.value(path, -1);
            if (slot < 0 && !part.isEmpty())
                slot = slotForPart.value(part, -1);
            if (slot >= 0) {
                // The later attachment takes over the slot, so the list keeps the position of the
                // first one. Its path is recorded too, so that a further attachment with that path
                // lands in the same slot.
                list[slot] = attachment;
                slotForPath.insert(path, slot);
            } else {
                slotForPath.insert(path, list.size());
                if (!part.isEmpty())
                    slotForPart.insert(part, list.size());
                list.append(attachment);
            }
        }
    }
    return list;
}

// The whole number at the start of the text: optional blanks and sign, then digits up to the
// first other character; 0 when there are none.
qint64 leadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        negative = text.at(i++) == u'-';
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        // Stops before the next step could overflow: up to this bound, value * 10 + 9 still fits
        // in a qint64. The remaining digits are dropped.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        value = value * 10 + (text.at(i).unicode() - u'0');
    }
    return negative ? -value : value;
}

} // namespace

QString Thread::threadId() const
{
    return textValue(QStringLiteral("threadId"));
}

void Thread::setThreadId(const QString &value)
{
    setTextValue(QStringLiteral("threadId"), value);
}

QString Thread::previewString() const
{
    return textValue(QStringLiteral("previewString"));
}

void Thread::setPreviewString(const QString &value)
{
    setTextValue(QStringLiteral("previewString"), value);
}

QString Thread::hideFromList() const
{
    return textValue(QStringLiteral("hideFromList"));
}

void Thread::setHideFromList(const QString &value)
{
    setTextValue(QStringLiteral("hideFromList"), value);
}

QString Thread::moved() const
{
    return textValue(QStringLiteral("moved"));
}

void Thread::setMoved(const QString &value)
{
    setTextValue(QStringLiteral("moved"), value);
}

QString Thread::generic1() const
{
    return textValue(QStringLiteral("generic1"));
}

void Thread::setGeneric1(const QString &value)
{
    setTextValue(QStringLiteral("generic1"), value);
}

QString Thread::generic2() const
{
    return textValue(QStringLiteral("generic2"));
}

void Thread::setGeneric2(const QString &value)
{
    setTextValue(QStringLiteral("generic2"), value);
}

QList<Message *> Thread::messages() const
{
    return toManyRecords<Message>(QStringLiteral("messages"));
}

void Thread::setMessages(const QList<Message *> &members)
{
    replaceToMany(QStringLiteral("messages"), {members.begin(), members.end()});
}

void Thread::addMessagesObject(Message *member)
{
    addToMany(QStringLiteral("messages"), member);
}

void Thread::removeMessagesObject(Message *member)
{
    removeFromMany(QStringLiteral("messages"), member);
}

Message *Thread::primaryMessage() const
{
    return toOneRecord<Message>(QStringLiteral("primaryMessage"));
}

void Thread::setPrimaryMessage(Message *value)
{
    setToOne(QStringLiteral("primaryMessage"), value);
}

Account *Thread::account() const
{
    return toOneRecord<Account>(QStringLiteral("account"));
}

void Thread::setAccount(Account *value)
{
    setToOne(QStringLiteral("account"), value);
}

bool Thread::hasUnreadMessages() const
{
    // Copies are not merged here, so the thread counts as unread while any copy of a mail is
    // unread.
    const QList<Message *> all = messages();
    return std::any_of(all.begin(), all.end(), [](const Message *m) { return m->isUnread(); });
}

QList<Message *> Thread::messagesWithBodies() const
{
    QList<Message *> withBodies = messages();
    withBodies.removeIf([](const Message *m) { return !m->hasBody(); });
    return withBodies;
}

QString Thread::subject() const
{
    const QList<Message *> sorted = messagesSortedAscending(true);
    if (sorted.isEmpty())
        return QStringLiteral("No messages");
    QString subject = sorted.first()->subject();
    // Each prefix is cut at most once and in this order: "Re: Fwd: Hello" becomes "Hello", while
    // "Fwd: Re: Hello" becomes "Re: Hello". The size test leaves a subject that is nothing but a
    // prefix alone, so cutting never empties it.
    for (const QLatin1String prefix : {QLatin1String("Re: "), QLatin1String("Fwd: ")}) {
        if (subject.size() > prefix.size() && subject.startsWith(prefix, Qt::CaseInsensitive))
            subject.remove(0, prefix.size());
    }
    return subject;
}

QList<Message *> Thread::messagesSortedAscending(bool ascending) const
{
    QList<Message *> sorted = oneCopyEach(messages());
    // The stable sort leaves messages of equal date in the folder path order of oneCopyEach() in
    // both directions, so a descending list need not be the exact reverse of the ascending one.
    std::stable_sort(sorted.begin(), sorted.end(), [ascending](const Message *a, const Message *b) {
        return ascending ? a->senderDate() < b->senderDate() : a->senderDate() > b->senderDate();
    });
    return sorted;
}

QList<Contact *> Thread::recipientsList() const
{
    QList<Contact *> list;
    QSet<platform::ObjectID> seen;
    for (const Message *message : messages()) {
        for (Contact *contact : message->recipientsList()) {
            // Contacts are compared by record, not by address, and listed in the order they are
            // first met.
            if (!seen.contains(contact->objectID())) {
                seen.insert(contact->objectID());
                list.append(contact);
            }
        }
    }
    return list;
}

QList<Attachment *> Thread::attachments() const
{
    return onePerPath(messages(), false);
}

QList<Attachment *> Thread::attachmentsNoInline() const
{
    QList<Attachment *> list = onePerPath(messages(), true);
    std::stable_sort(list.begin(), list.end(), [](const Attachment *a, const Attachment *b) {
        return a->name() < b->name();
    });
    return list;
}

bool Thread::hasAttachmentsNoInline() const
{
    // Every stored file makes the list, whichever copy of it is listed.
    for (const Message *message : messages()) {
        for (const Attachment *attachment : message->attachmentsNoInline()) {
            if (!attachment->filepath().isEmpty())
                return true;
        }
    }
    return false;
}

QList<Message *> Thread::messagesReceived() const
{
    QList<Message *> received = messagesSortedAscending(true);
    // Runs on one copy of each mail, so the copy whose folder path sorts first decides whether it
    // counts as sent.
    received.removeIf([](const Message *m) { return m->wasSentByMe(); });
    return received;
}

QDateTime Thread::lastUpdated() const
{
    const Message *last = lastMessage();
    // Without messages the current time stands in, so the answer then changes from call to call.
    return last ? last->senderDateAsDate() : platform::Calendar::now();
}

QDateTime Thread::lastDateReceivedLocally() const
{
    const QString marker = previewString();
    if (marker.size() < 4)
        return {};
    // The marker carries seconds since the reference date after three leading characters: "abc120"
    // gives 120 seconds past it. Fewer than four characters leave no room for a digit and answer
    // an invalid date; a marker without digits there reads as 0, the reference date itself.
    return Message::referenceDate().addSecs(leadingInteger(QStringView(marker).mid(3)));
}

Message *Thread::lastMessage() const
{
    Message *last = nullptr;
    for (Message *message : messages()) {
        // The strict comparison keeps the first message met when dates tie; a thread without
        // messages answers null.
        if (!last || message->senderDate() > last->senderDate())
            last = message;
    }
    return last;
}

Message *Thread::firstMessage() const
{
    Message *first = nullptr;
    for (Message *message : messages()) {
        if (!first || message->senderDate() < first->senderDate())
            first = message;
    }
    return first;
}

ContactText::Senders Thread::allSenders() const
{
    ContactText::Senders senders;
    QSet<QString> seen;
    // Received messages come oldest first, so senders are listed by their earliest mail and carry
    // the name given in it. Messages without an address are left out.
    for (const Message *message : messagesReceived()) {
        const QString address = message->fromAddress();
        if (address.isEmpty() || seen.contains(address))
            continue;
        seen.insert(address);
        const QString name = message->fromName();
        // An absent name becomes an empty text that is not null.
        senders.append({address, name.isEmpty() ? QString("") : name});
    }
    return senders;
}

} // namespace tarnwick
