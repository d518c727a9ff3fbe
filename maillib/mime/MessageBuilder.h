#pragma once

#include "maillib/mime/Address.h"
#include "maillib/mime/Attachment.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::maillib {

// Builds an outgoing RFC 5322 message: UTF-8 text, 7-bit transfer encodings, CRLF line
// ends. Header values are taken as Unicode and made single-line (line breaks become spaces),
// so no input can add a header. An HTML body gets a generated text/plain alternative and
// takes precedence over a text body. Message-ID and Date are fixed when the builder is made
// unless set. A plain value; use from one thread at a time.
class MessageBuilder {
public:
    MessageBuilder();

    void setFrom(const Address &from) { m_from = from; }
    void setTo(const QList<Address> &to) { m_to = to; }
    void setCc(const QList<Address> &cc) { m_cc = cc; }
    void setBcc(const QList<Address> &bcc) { m_bcc = bcc; }
    void setReplyTo(const QList<Address> &replyTo) { m_replyTo = replyTo; }
    void setSubject(const QString &subject) { m_subject = subject; }
    void setInReplyTo(const QStringList &ids) { m_inReplyTo = ids; }
    void setReferences(const QStringList &ids) { m_references = ids; }
    // Without angle brackets.
    void setMessageId(const QString &id) { m_messageId = id; }
    void setDate(const QDateTime &date) { m_date = date; }
    void setHtmlBody(const QString &html) { m_html = html; }
    void setTextBody(const QString &text) { m_text = text; }

    void addAttachment(const Attachment &attachment) { m_attachments.append(attachment); }
    // An unreadable file is an error and adds nothing; the caller decides whether to send.
    Status addAttachmentFromFile(const QString &path);
    // A part of the HTML body referenced as "cid:<contentId>"; an empty Content-ID is
    // replaced by a generated one (read it back with relatedAttachments()).
    void addRelatedAttachment(const Attachment &attachment);
    const QList<Attachment> &relatedAttachments() const { return m_related; }

    // The Message-ID the built message carries, without angle brackets.
    QString messageId() const;

    // The message with its Bcc header, as kept in the Sent folder.
    QByteArray data() const;
    // The same message without Bcc, as handed to SMTP.
    QByteArray dataWithoutBcc() const;

private:
    QByteArray serialize(bool includeBcc) const;

    Address m_from;
    QList<Address> m_to;
    QList<Address> m_cc;
    QList<Address> m_bcc;
    QList<Address> m_replyTo;
    QString m_subject;
    QStringList m_inReplyTo;
    QStringList m_references;
    QString m_messageId;
    QString m_generatedIdLocalPart;
    QDateTime m_date;
    QString m_html;
    QString m_text;
    QList<Attachment> m_attachments;
    QList<Attachment> m_related;
};

} // namespace tarnwick::maillib
