#pragma once

#include "rules/ContactText.h"
#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Account;
class Attachment;
class Contact;
class Message;

// One conversation, keyed by `threadId` (the Message-ID of its root). `previewString` is the change
// marker that the thread list and the reader observe.
class Thread final : public StoreRecord {
public:
    static QString entityName() { return QStringLiteral("Thread"); }

    QString threadId() const;
    void setThreadId(const QString &value);
    QString previewString() const;
    void setPreviewString(const QString &value);
    QString hideFromList() const;
    void setHideFromList(const QString &value);
    QString moved() const;
    void setMoved(const QString &value);
    QString generic1() const;
    void setGeneric1(const QString &value);
    QString generic2() const;
    void setGeneric2(const QString &value);

    QList<Message *> messages() const;
    void setMessages(const QList<Message *> &members);
    void addMessagesObject(Message *member);
    void removeMessagesObject(Message *member);
    Message *primaryMessage() const;
    void setPrimaryMessage(Message *value);
    Account *account() const;
    void setAccount(Account *value);

    bool hasUnreadMessages() const;
    QList<Message *> messagesWithBodies() const;
    // The oldest message's subject without one leading "Re: " and then one "Fwd: ";
    // "No messages" for a thread without messages.
    QString subject() const;
    // One message per Message-ID (the copy in the folder whose path sorts first), by date.
    // A message without Message-ID is its own copy.
    QList<Message *> messagesSortedAscending(bool ascending) const;
    // Every message's recipients, each contact once, in order of first appearance.
    QList<Contact *> recipientsList() const;
    // The attachments with a file, one per path (a later one replacing an earlier one).
    QList<Attachment *> attachments() const;
    // The same for the non-inline attachments, sorted by name.
    QList<Attachment *> attachmentsNoInline() const;
    // Whether attachmentsNoInline() lists any, without listing them: a row's height asks.
    bool hasAttachmentsNoInline() const;
    // The messages not sent by the user, one per Message-ID, oldest first.
    QList<Message *> messagesReceived() const;
    // The newest message's date; now for a thread without messages.
    QDateTime lastUpdated() const;
    // The time written into `previewString`; invalid when there is none.
    QDateTime lastDateReceivedLocally() const;
    Message *lastMessage() const;
    Message *firstMessage() const;
    // Address and name (empty when the message gave none) of each sender of
    // `messagesReceived`, oldest first; the name met first wins.
    ContactText::Senders allSenders() const;
};

} // namespace tarnwick
