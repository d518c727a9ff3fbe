/*
 * Gives typed access to a stored message and answers questions derived from it. The plain
 * accessors keep no state of their own: they hand an attribute or relation name to the StoreRecord
 * helpers, so a getter and its setter must spell the same name. The derived queries build on those
 * accessors: folder questions go through folder(), body texts through messageBody(), and the
 * filtered attachment lists through allAttachments(), which drops "winmail.dat" files before the
 * inline test runs. Queries that follow a folder, account or body link check it for null first, so
 * they can be asked of a message that is not filed or has no body yet.
 */
#include "store/Message.h"

#include "platform/UserDefaults.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/MessageBody.h"
#include "store/Notification.h"
#include "store/Thread.h"

#include <cmath>

namespace tarnwick {

namespace {

// The flag is text, not a bool, and the comparison is exact: an attachment whose flag is null,
// empty or "yes" in small letters counts as ordinary.
bool isInlineAttachment(const Attachment *attachment)
{
    return attachment->inlineAttachment() == QLatin1String("YES");
}

// The exact opposite of isInlineAttachment(), so the two filters split a list without losing an
// attachment or listing one twice.
bool isOrdinaryAttachment(const Attachment *attachment)
{
    return !isInlineAttachment(attachment);
}

} // namespace

// Must stay the same instant as kReferenceMsecs in MessageSaver.cpp, which subtracts it when a
// header's date is stored; senderDateAsDate() adds it back.
QDateTime Message::referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

quint32 Message::uid() const
{
    return quint32(integerValue(QStringLiteral("uid")));
}

void Message::setUid(quint32 value)
{
    setIntegerValue(QStringLiteral("uid"), value);
}

QString Message::messageId() const
{
    return textValue(QStringLiteral("messageId"));
}

void Message::setMessageId(const QString &value)
{
    setTextValue(QStringLiteral("messageId"), value);
}

QString Message::subject() const
{
    return textValue(QStringLiteral("subject"));
}

void Message::setSubject(const QString &value)
{
    setTextValue(QStringLiteral("subject"), value);
}

QString Message::fromName() const
{
    return textValue(QStringLiteral("fromName"));
}

void Message::setFromName(const QString &value)
{
    setTextValue(QStringLiteral("fromName"), value);
}

QString Message::fromAddress() const
{
    return textValue(QStringLiteral("fromAddress"));
}

void Message::setFromAddress(const QString &value)
{
    setTextValue(QStringLiteral("fromAddress"), value);
}

QString Message::allTo() const
{
    return textValue(QStringLiteral("allTo"));
}

void Message::setAllTo(const QString &value)
{
    setTextValue(QStringLiteral("allTo"), value);
}

QString Message::allCc() const
{
    return textValue(QStringLiteral("allCc"));
}

void Message::setAllCc(const QString &value)
{
    setTextValue(QStringLiteral("allCc"), value);
}

QString Message::inReplyToMessageId() const
{
    return textValue(QStringLiteral("inReplyToMessageId"));
}

void Message::setInReplyToMessageId(const QString &value)
{
    setTextValue(QStringLiteral("inReplyToMessageId"), value);
}

double Message::senderDate() const
{
    return doubleValue(QStringLiteral("senderDate"));
}

void Message::setSenderDate(double value)
{
    setDoubleValue(QStringLiteral("senderDate"), value);
}

double Message::senderDateSpecial() const
{
    return doubleValue(QStringLiteral("senderDateSpecial"));
}

void Message::setSenderDateSpecial(double value)
{
    setDoubleValue(QStringLiteral("senderDateSpecial"), value);
}

QDateTime Message::day() const
{
    return dateValue(QStringLiteral("day"));
}

void Message::setDay(const QDateTime &value)
{
    setDateValue(QStringLiteral("day"), value);
}

bool Message::sent() const
{
    return boolValue(QStringLiteral("sent"));
}

void Message::setSent(bool value)
{
    setBoolValue(QStringLiteral("sent"), value);
}

bool Message::appendPending() const
{
    return boolValue(QStringLiteral("appendPending"));
}

void Message::setAppendPending(bool value)
{
    setBoolValue(QStringLiteral("appendPending"), value);
}

bool Message::isUnread() const
{
    return boolValue(QStringLiteral("isUnread"));
}

void Message::setIsUnread(bool value)
{
    setBoolValue(QStringLiteral("isUnread"), value);
}

// A text mark rather than a flag. MessageSaver leaves records marked "YES" out when it looks for
// UIDs already stored, so such a record does not keep a header with its UID from being saved.
QString Message::moved() const
{
    return textValue(QStringLiteral("moved"));
}

void Message::setMoved(const QString &value)
{
    setTextValue(QStringLiteral("moved"), value);
}

int Message::sequenceNumber() const
{
    return int(integerValue(QStringLiteral("sequenceNumber")));
}

// Writes the same attribute as setHideWhileMoving(), so a number set here replaces the move mark,
// and the other way round.
void Message::setSequenceNumber(int value)
{
    setIntegerValue(QStringLiteral("sequenceNumber"), value);
}

QString Message::specialHeader() const
{
    return textValue(QStringLiteral("specialHeader"));
}

void Message::setSpecialHeader(const QString &value)
{
    setTextValue(QStringLiteral("specialHeader"), value);
}

QString Message::preview() const
{
    return textValue(QStringLiteral("preview"));
}

void Message::setPreview(const QString &value)
{
    setTextValue(QStringLiteral("preview"), value);
}

int Message::attachmentsCount() const
{
    return int(integerValue(QStringLiteral("attachmentsCount")));
}

void Message::setAttachmentsCount(int value)
{
    setIntegerValue(QStringLiteral("attachmentsCount"), value);
}

// Text despite the name, so callers have to compare the value instead of testing it as a bool.
QString Message::isStarred() const
{
    return textValue(QStringLiteral("isStarred"));
}

void Message::setIsStarred(const QString &value)
{
    setTextValue(QStringLiteral("isStarred"), value);
}

QString Message::from() const
{
    return textValue(QStringLiteral("from"));
}

void Message::setFrom(const QString &value)
{
    setTextValue(QStringLiteral("from"), value);
}

QString Message::sender() const
{
    return textValue(QStringLiteral("sender"));
}

void Message::setSender(const QString &value)
{
    setTextValue(QStringLiteral("sender"), value);
}

int Message::isNew() const
{
    return int(integerValue(QStringLiteral("isNew")));
}

void Message::setIsNew(int value)
{
    setIntegerValue(QStringLiteral("isNew"), value);
}

qint64 Message::messageSize() const
{
    return integerValue(QStringLiteral("messageSize"));
}

void Message::setMessageSize(qint64 value)
{
    setIntegerValue(QStringLiteral("messageSize"), value);
}

bool Message::tooLargeToDownload() const
{
    return boolValue(QStringLiteral("tooLargeToDownload"));
}

void Message::setTooLargeToDownload(bool value)
{
    setBoolValue(QStringLiteral("tooLargeToDownload"), value);
}

Folder *Message::folder() const
{
    return toOneRecord<Folder>(QStringLiteral("folder"));
}

void Message::setFolder(Folder *value)
{
    setToOne(QStringLiteral("folder"), value);
}

Thread *Message::thread() const
{
    return toOneRecord<Thread>(QStringLiteral("thread"));
}

void Message::setThread(Thread *value)
{
    setToOne(QStringLiteral("thread"), value);
}

Thread *Message::primaryThread() const
{
    return toOneRecord<Thread>(QStringLiteral("primaryThread"));
}

void Message::setPrimaryThread(Thread *value)
{
    setToOne(QStringLiteral("primaryThread"), value);
}

MessageBody *Message::messageBody() const
{
    return toOneRecord<MessageBody>(QStringLiteral("messageBody"));
}

void Message::setMessageBody(MessageBody *value)
{
    setToOne(QStringLiteral("messageBody"), value);
}

QList<Attachment *> Message::attachments() const
{
    return toManyRecords<Attachment>(QStringLiteral("attachments"));
}

// The helper takes one list type for all record classes, and a QList of Attachment pointers does
// not convert to it. The iterator pair builds that list pointer by pointer, which needs the full
// class definition from the include. The other to-many setters do the same.
void Message::setAttachments(const QList<Attachment *> &members)
{
    replaceToMany(QStringLiteral("attachments"), {members.begin(), members.end()});
}

void Message::addAttachmentsObject(Attachment *member)
{
    addToMany(QStringLiteral("attachments"), member);
}

void Message::removeAttachmentsObject(Attachment *member)
{
    removeFromMany(QStringLiteral("attachments"), member);
}

Contact *Message::fromContact() const
{
    return toOneRecord<Contact>(QStringLiteral("fromContact"));
}

void Message::setFromContact(Contact *value)
{
    setToOne(QStringLiteral("fromContact"), value);
}

QList<Contact *> Message::to() const
{
    return toManyRecords<Contact>(QStringLiteral("to"));
}

void Message::setTo(const QList<Contact *> &members)
{
    replaceToMany(QStringLiteral("to"), {members.begin(), members.end()});
}

// MessageSaver passes this method, and its Cc, Bcc and Reply-To counterparts, as member pointers
// to a generic lambda. An overload of the same name would leave that call ambiguous.
void Message::addToObject(Contact *member)
{
    addToMany(QStringLiteral("to"), member);
}

void Message::removeToObject(Contact *member)
{
    removeFromMany(QStringLiteral("to"), member);
}

QList<Contact *> Message::cc() const
{
    return toManyRecords<Contact>(QStringLiteral("cc"));
}

void Message::setCc(const QList<Contact *> &members)
{
    replaceToMany(QStringLiteral("cc"), {members.begin(), members.end()});
}

void Message::addCcObject(Contact *member)
{
    addToMany(QStringLiteral("cc"), member);
}

void Message::removeCcObject(Contact *member)
{
    removeFromMany(QStringLiteral("cc"), member);
}

QList<Contact *> Message::bcc() const
{
    return toManyRecords<Contact>(QStringLiteral("bcc"));
}

void Message::setBcc(const QList<Contact *> &members)
{
    replaceToMany(QStringLiteral("bcc"), {members.begin(), members.end()});
}

void Message::addBccObject(Contact *member)
{
    addToMany(QStringLiteral("bcc"), member);
}

void Message::removeBccObject(Contact *member)
{
    removeFromMany(QStringLiteral("bcc"), member);
}

QList<Contact *> Message::replyTo() const
{
    return toManyRecords<Contact>(QStringLiteral("replyTo"));
}

void Message::setReplyTo(const QList<Contact *> &members)
{
    replaceToMany(QStringLiteral("replyTo"), {members.begin(), members.end()});
}

void Message::addReplyToObject(Contact *member)
{
    addToMany(QStringLiteral("replyTo"), member);
}

void Message::removeReplyToObject(Contact *member)
{
    removeFromMany(QStringLiteral("replyTo"), member);
}

QList<Folder *> Message::otherFolders() const
{
    return toManyRecords<Folder>(QStringLiteral("otherFolders"));
}

void Message::setOtherFolders(const QList<Folder *> &members)
{
    replaceToMany(QStringLiteral("otherFolders"), {members.begin(), members.end()});
}

void Message::addOtherFoldersObject(Folder *member)
{
    addToMany(QStringLiteral("otherFolders"), member);
}

void Message::removeOtherFoldersObject(Folder *member)
{
    removeFromMany(QStringLiteral("otherFolders"), member);
}

QList<Notification *> Message::notification() const
{
    return toManyRecords<Notification>(QStringLiteral("notification"));
}

void Message::setNotification(const QList<Notification *> &members)
{
    replaceToMany(QStringLiteral("notification"), {members.begin(), members.end()});
}

void Message::addNotificationObject(Notification *member)
{
    addToMany(QStringLiteral("notification"), member);
}

void Message::removeNotificationObject(Notification *member)
{
    removeFromMany(QStringLiteral("notification"), member);
}

// A null string when the message is not filed.
QString Message::folderPath() const
{
    const Folder *owner = folder();
    return owner ? owner->path() : QString();
}

QString Message::folderAccountAddress() const
{
    // Two links can be missing here, the message's folder and the folder's account; either one
    // gives a null string.
    const Folder *owner = folder();
    const Account *account = owner ? owner->account() : nullptr;
    return account ? account->address() : QString();
}

QDateTime Message::senderDateAsDate() const
{
    // Rounds to the nearest millisecond because decimal fractions are not exact in a double: 1.005
    // seconds times 1000 is slightly below 1005, and cutting it off would give 1004.
    return referenceDate().addMSecs(qint64(std::llround(senderDate() * 1000.0)));
}

// Goes by the folder the message is in now, not by the stored `sent` attribute, so the answer can
// change when the message is filed elsewhere. Without a folder it is false.
bool Message::wasSentByMe() const
{
    const Folder *owner = folder();
    return owner && owner->category() == CategorySent;
}

QString Message::fromPersonalizedAndFlipped() const
{
    // Asked before the name, so mail in a Sent folder reads "Me" even though it carries the user's
    // own name and address.
    if (wasSentByMe())
        return QStringLiteral("Me");
    // MessageSaver trims names before storing them, so a display name made of blanks arrives here
    // empty and the address is used.
    const QString name = fromName();
    return name.isEmpty() ? fromAddress() : name;
}

// The stored name alone, with no fallback: it is empty for a sender without a name, where
// fromPersonalizedAndFlipped() would give the address.
QString Message::nameFlippedCorrectly() const
{
    return fromName();
}

QString Message::sourceStyleEmail() const
{
    return fromAddress();
}

// For To A and B, sender A and Reply-To A and C the result is A, B, A, C: the sender is appended
// without a look at the list, and the duplicate check covers the Reply-To contacts.
QList<Contact *> Message::recipientsList() const
{
    QList<Contact *> list = recipientsListWithoutSender();
    if (Contact *sender = fromContact())
        list.append(sender);
    for (Contact *contact : replyTo()) {
        // Compares record pointers, not email addresses. The check also sees contacts appended
        // earlier in this loop.
        if (!list.contains(contact))
            list.append(contact);
    }
    return list;
}

// Plain concatenation in the order To, Cc, Bcc; recipientsList() relies on getting a list of its
// own that it can append to.
QList<Contact *> Message::recipientsListWithoutSender() const
{
    return to() + cc() + bcc();
}

// Asks for text that can be shown. A message with nothing but attachments has a body record with
// two empty texts and answers false here, while hasStoredContents() answers true.
bool Message::hasBody() const
{
    const MessageBody *body = messageBody();
    return body && (!body->htmlBody().isEmpty() || !body->body().isEmpty());
}

bool Message::hasStoredContents() const
{
    const MessageBody *body = messageBody();
    // The null test is the point: MessageSaver::fillContents() writes empty but non-null strings
    // when a part has no text. Testing isEmpty() here would make such a message look as if it had
    // not been downloaded.
    return body && (!body->htmlBody().isNull() || !body->body().isNull());
}

bool Message::primarilyHtml() const
{
    // Inline attachments decide first, even when there is no HTML text or no body record. The list
    // comes through the user default, so a hidden "winmail.dat" does not count.
    if (!attachmentsInlineOnly().isEmpty())
        return true;
    const MessageBody *body = messageBody();
    return body && !body->htmlBody().isEmpty();
}

// The default is read on each call, so a changed setting shows in the next list without anything
// to refresh.
QList<Attachment *> Message::allAttachments() const
{
    return allAttachments(
        platform::UserDefaults::shared().boolValue(QStringLiteral("showWinmailDatFiles")));
}

QList<Attachment *> Message::allAttachments(bool showWinmailDatFiles) const
{
    // A list of its own: filtering it leaves the stored relation alone.
    QList<Attachment *> kept = attachments();
    if (!showWinmailDatFiles)
        kept.removeIf([](const Attachment *attachment) {
            // Tests the end of the path, case included: "a/winmail.dat" and "a/old-winmail.dat"
            // are both dropped, "a/WINMAIL.DAT" stays.
            return attachment->filepath().endsWith(QLatin1String("winmail.dat"));
        });
    return kept;
}

QList<Attachment *> Message::attachmentsInlineOnly() const
{
    QList<Attachment *> kept = allAttachments();
    // Removes the ordinary ones to keep the inline ones; attachmentsNoInline() passes the opposite
    // test. For one setting the two lists together hold what allAttachments() returns.
    kept.removeIf(isOrdinaryAttachment);
    return kept;
}

QList<Attachment *> Message::attachmentsInlineOnly(bool showWinmailDatFiles) const
{
    QList<Attachment *> kept = allAttachments(showWinmailDatFiles);
    kept.removeIf(isOrdinaryAttachment);
    return kept;
}

QList<Attachment *> Message::attachmentsNoInline() const
{
    QList<Attachment *> kept = allAttachments();
    kept.removeIf(isInlineAttachment);
    return kept;
}

QList<Attachment *> Message::attachmentsNoInline(bool showWinmailDatFiles) const
{
    QList<Attachment *> kept = allAttachments(showWinmailDatFiles);
    kept.removeIf(isInlineAttachment);
    return kept;
}

// Overwrites whatever mark was there: a 2 for completion at launch becomes 1 when hiding and 0
// when showing again.
void Message::setHideWhileMoving(bool hide)
{
    setSequenceNumber(hide ? 1 : 0);
}

// Any mark hides the message, so one waiting for completion at launch (2) stays hidden too.
bool Message::hideWhileMoving() const
{
    return sequenceNumber() != 0;
}

// The value 2 has no named setter in this class; it has to be written with setSequenceNumber().
bool Message::completeOnLaunch() const
{
    return sequenceNumber() == 2;
}

// Null both without a body record and with one whose text was not saved yet; hasStoredContents()
// is the way to tell saved contents from missing ones.
QString Message::htmlBodyText() const
{
    const MessageBody *body = messageBody();
    return body ? body->htmlBody() : QString();
}

QString Message::plainBodyText() const
{
    const MessageBody *body = messageBody();
    return body ? body->body() : QString();
}

bool Message::hasRecipients() const
{
    // A linked sender is enough, so the relations are looked at for messages without one. They are
    // tested by their ids, as their emptiness is all that matters and no Contact is needed.
    return fromContact() || !toManyIDs(QStringLiteral("to")).isEmpty() ||
           !toManyIDs(QStringLiteral("cc")).isEmpty() ||
           !toManyIDs(QStringLiteral("bcc")).isEmpty() ||
           !toManyIDs(QStringLiteral("replyTo")).isEmpty();
}

} // namespace tarnwick
