#pragma once

#include "maillib/mime/Attachment.h"
#include "maillib/mime/MessageHeader.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick::maillib {

// One message parsed from its RFC 5322 bytes: header, renderings and parts. Parsing never
// fails and never throws: broken mail (bad transfer encodings, truncated multiparts, missing
// boundaries, 8-bit headers) yields whatever text can be recovered. The object is an
// immutable value once constructed (but for releaseData); parsers on different threads are
// independent.
class MessageParser {
public:
    // What the parsed message is for. Storing a message needs its texts and files, never the
    // HTML of a plain-text message, whose escaping costs as much as its decoding. Storing the
    // body of a message whose header is stored already (a sync's body fetch) needs no header
    // either: StoreBody parses as Store does and leaves header() empty, where decoding the
    // header's addresses and words took a tenth of a small message's parse.
    enum class Use { Display, Store, StoreBody };

    explicit MessageParser(const QByteArray &data, Use use = Use::Display);

    const QByteArray &data() const { return m_data; }
    // Frees the raw bytes, for a holder that has taken what it needs of them and keeps the
    // rest: data() is empty afterwards.
    void releaseData() { m_data = QByteArray(); }
    // Empty for a message parsed for Use::StoreBody.
    const MessageHeader &header() const { return m_header; }

    // The body as HTML without any header block: HTML parts as sent (the reader sandboxes
    // them), text parts escaped with "<br>" line breaks, embedded messages rendered in place
    // by their bodies alone. The best alternative of multipart/alternative is HTML. Empty
    // for a message parsed for storing whose body is one plain-text part.
    const QString &htmlBodyRendering() const { return m_html; }

    // Four header lines ("From: ", "To: ", "Subject: ", "Date: "), an empty line, then the
    // body. Header values never hold line breaks, so the body always starts after exactly
    // five line feeds.
    QString plainTextRendering() const;

    // The body as plain text (text alternatives preferred, HTML converted to text).
    const QString &plainTextBodyRendering() const { return m_text; }

    // The lower-case MIME type of the message's top-level part ("multipart/mixed", ...).
    const QString &mainPartMimeType() const { return m_mainPartMimeType; }

    // Parts shown as files, in message order; those referenced from the HTML rendering by
    // "cid:" are in htmlInlineAttachments() (isInline true) and not here.
    const QList<Attachment> &attachments() const { return m_attachments; }
    const QList<Attachment> &htmlInlineAttachments() const { return m_inlineAttachments; }

private:
    QByteArray m_data;
    MessageHeader m_header;
    QString m_html;
    QString m_text;
    QString m_mainPartMimeType;
    QList<Attachment> m_attachments;
    QList<Attachment> m_inlineAttachments;
};

} // namespace tarnwick::maillib
