#pragma once

#include "rules/MailKindMessage.h"
#include "rules/MessageInterface.h"
#include "store/StoreRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

class Attachment;
class Contact;
class Folder;
class MessageBody;
class Notification;
class Thread;

// One message in one folder of one account, keyed by `uid` within its folder. `senderDate` counts
// seconds from the reference date; `moved` and `sequenceNumber` carry the move marks.
class Message final : public StoreRecord, public MessageInterface, public MailKindMessage {
public:
    static QString entityName() { return QStringLiteral("Message"); }
    // 1 January 2001, 00:00:00 UTC: what `senderDate` and other stored times count from.
    static QDateTime referenceDate();

    quint32 uid() const;
    void setUid(quint32 value);
    QString messageId() const;
    void setMessageId(const QString &value);
    QString subject() const;
    void setSubject(const QString &value);
    QString fromName() const;
    void setFromName(const QString &value);
    QString fromAddress() const override;
    void setFromAddress(const QString &value);
    QString allTo() const;
    void setAllTo(const QString &value);
    QString allCc() const;
    void setAllCc(const QString &value);
    QString inReplyToMessageId() const;
    void setInReplyToMessageId(const QString &value);
    double senderDate() const;
    void setSenderDate(double value);
    double senderDateSpecial() const;
    void setSenderDateSpecial(double value);
    QDateTime day() const;
    void setDay(const QDateTime &value);
    bool sent() const;
    void setSent(bool value);
    bool isUnread() const;
    void setIsUnread(bool value);
    // A Sent copy whose APPEND to the server's Sent folder has not succeeded yet: retried at
    // launch and at each all-accounts sync, across quits.
    bool appendPending() const;
    void setAppendPending(bool value);
    QString moved() const;
    void setMoved(const QString &value);
    int sequenceNumber() const;
    void setSequenceNumber(int value);
    QString specialHeader() const override;
    void setSpecialHeader(const QString &value) override;
    QString preview() const;
    void setPreview(const QString &value);
    int attachmentsCount() const;
    void setAttachmentsCount(int value);
    QString isStarred() const;
    void setIsStarred(const QString &value);
    QString from() const;
    void setFrom(const QString &value);
    QString sender() const;
    void setSender(const QString &value);
    int isNew() const;
    void setIsNew(int value);
    qint64 messageSize() const;
    void setMessageSize(qint64 value);
    // Larger than the download limit: the record holds the header and only the text parts
    // that fit, never the whole message; body passes leave it alone.
    bool tooLargeToDownload() const;
    void setTooLargeToDownload(bool value);

    Folder *folder() const;
    void setFolder(Folder *value);
    Thread *thread() const;
    void setThread(Thread *value);
    Thread *primaryThread() const;
    void setPrimaryThread(Thread *value);
    MessageBody *messageBody() const;
    void setMessageBody(MessageBody *value);
    QList<Attachment *> attachments() const;
    void setAttachments(const QList<Attachment *> &members);
    void addAttachmentsObject(Attachment *member);
    void removeAttachmentsObject(Attachment *member);
    Contact *fromContact() const;
    void setFromContact(Contact *value);
    QList<Contact *> to() const;
    void setTo(const QList<Contact *> &members);
    void addToObject(Contact *member);
    void removeToObject(Contact *member);
    QList<Contact *> cc() const;
    void setCc(const QList<Contact *> &members);
    void addCcObject(Contact *member);
    void removeCcObject(Contact *member);
    QList<Contact *> bcc() const;
    void setBcc(const QList<Contact *> &members);
    void addBccObject(Contact *member);
    void removeBccObject(Contact *member);
    QList<Contact *> replyTo() const;
    void setReplyTo(const QList<Contact *> &members);
    void addReplyToObject(Contact *member);
    void removeReplyToObject(Contact *member);
    QList<Folder *> otherFolders() const;
    void setOtherFolders(const QList<Folder *> &members);
    void addOtherFoldersObject(Folder *member);
    void removeOtherFoldersObject(Folder *member);
    QList<Notification *> notification() const;
    void setNotification(const QList<Notification *> &members);
    void addNotificationObject(Notification *member);
    void removeNotificationObject(Notification *member);

    // Where the message is filed, for the mail rules.
    QString folderPath() const override;
    QString folderAccountAddress() const override;

    // `senderDate` as a date.
    QDateTime senderDateAsDate() const;
    // Filed in a Sent folder (category 4).
    bool wasSentByMe() const;
    // "Me" for mail the user sent, else the sender's name, else the sender's address.
    QString fromPersonalizedAndFlipped() const;
    QString nameFlippedCorrectly() const;
    QString sourceStyleEmail() const;
    // To, Cc and Bcc contacts (a contact in two of them twice), the sender, then each
    // Reply-To contact not yet listed.
    QList<Contact *> recipientsList() const;
    QList<Contact *> recipientsListWithoutSender() const;
    bool hasBody() const override;
    // Whether downloaded contents are stored, even ones without any text (only attachments,
    // or an empty text part): saving contents writes both texts, empty ones as empty text,
    // while a body record made with the header, or cleared for a download again, has none.
    bool hasStoredContents() const;
    bool primarilyHtml() const;
    // The attachments, without "winmail.dat" files unless they are to be shown; the forms
    // without argument read the user default "showWinmailDatFiles".
    QList<Attachment *> allAttachments() const;
    QList<Attachment *> allAttachments(bool showWinmailDatFiles) const;
    QList<Attachment *> attachmentsInlineOnly() const;
    QList<Attachment *> attachmentsInlineOnly(bool showWinmailDatFiles) const;
    QList<Attachment *> attachmentsNoInline() const;
    QList<Attachment *> attachmentsNoInline(bool showWinmailDatFiles) const;
    // The move marks in `sequenceNumber`: 1 hidden while its move runs, 2 complete at the
    // next launch, 0 none.
    void setHideWhileMoving(bool hide);
    bool hideWhileMoving() const;
    bool completeOnLaunch() const;

    // For the mail-kind heuristics.
    QString htmlBodyText() const override;
    QString plainBodyText() const override;
    bool hasRecipients() const override;
};

} // namespace tarnwick
