/*
 * Turns the mail held in the builder's members into the bytes of a MIME message with CR LF line
 * ends. Values are cleaned as they are written, so raw text in a member cannot add header lines or
 * list entries. Parts are then built from the inside out: the text, the files it shows, then the
 * attached files. GPtr owns each GMime object while its parent takes a reference of its own.
 * Serializing is const and builds a new GMime tree on each call, so the builder can be changed and
 * serialized again.
 */
#include "maillib/mime/MessageBuilder.h"

#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"
#include "maillib/mime/HtmlText.h"

#include <QUuid>

namespace tarnwick::maillib {

namespace {

constexpr const char *kUtf8 = "utf-8";

// A line break inside a value would end the header field and let the rest be read as another
// field, so breaks become spaces before the conversion to UTF-8.
QByteArray headerText(const QString &text)
{
    return gmime::singleLine(text).toUtf8();
}

// Mailboxes and message ids never hold white space or list/bracket punctuation; removing
// them keeps one value from turning into several.
QString stripped(const QString &text, QStringView forbidden)
{
    QString result;
    result.reserve(text.size());
    // singleLine() runs first because it turns NUL into a space, which the isSpace() test then
    // drops; NUL itself is not white space to QChar.
    for (const QChar c : gmime::singleLine(text)) {
        if (!c.isSpace() && !forbidden.contains(c))
            result += c;
    }
    return result;
}

QString cleanMailbox(const QString &mailbox)
{
    return stripped(mailbox, u"<>,;\"()");
}

QString cleanId(const QString &id)
{
    return stripped(id, u"<>,;\"()");
}

// The list belongs to the message and is only borrowed here. An address whose mailbox is empty
// after cleaning is skipped, even when it has a display name.
void addAddresses(GMimeMessage *message, GMimeAddressType type, const QList<Address> &addresses)
{
    InternetAddressList *list = g_mime_message_get_addresses(message, type);
    for (const Address &address : addresses) {
        const QByteArray mailbox = cleanMailbox(address.mailbox).toUtf8();
        if (mailbox.isEmpty())
            continue;
        const QByteArray name = headerText(address.displayName).trimmed();
        // A null name writes the bare mailbox. The list takes its own reference, so `ia` can
        // release the adopted one at the end of each round.
        GPtr<InternetAddress> ia(internet_address_mailbox_new(
            name.isEmpty() ? nullptr : name.constData(), mailbox.constData()));
        internet_address_set_charset(ia.get(), kUtf8);
        internet_address_list_add(list, ia.get());
    }
}

// Cleaning strips any brackets an id came with, so each gets exactly one pair: "a@b", "<c@d>" and
// " " give "<a@b> <c@d>". An empty result tells serialize() to leave the header out.
QByteArray idList(const QStringList &ids)
{
    QByteArray value;
    for (const QString &id : ids) {
        const QByteArray clean = cleanId(id).toUtf8();
        if (clean.isEmpty())
            continue;
        if (!value.isEmpty())
            value += ' ';
        value += '<' + clean + '>';
    }
    return value;
}

// Both halves must be valid tokens or both are replaced: "IMAGE/PNG" gives image and png, while
// "/png", "a/b/c" and "text/html; charset=x" all give application/octet-stream, the last because
// of its ";" and space.
void splitMimeType(const QString &mimeType, QByteArray &type, QByteArray &subtype)
{
    const QByteArray text = mimeType.trimmed().toLower().toUtf8();
    const qsizetype slash = text.indexOf('/');
    auto valid = [](const QByteArray &token) {
        if (token.isEmpty())
            return false;
        for (char c : token) {
            if (!std::isalnum(static_cast<unsigned char>(c)) &&
                !QByteArrayView("!#$&^_.+-").contains(c))
                return false;
        }
        return true;
    };
    type = slash > 0 ? text.left(slash) : QByteArray();
    subtype = slash > 0 ? text.mid(slash + 1) : QByteArray();
    if (!valid(type) || !valid(subtype)) {
        type = "application";
        subtype = "octet-stream";
    }
}

// The parameter must already exist, so this runs after the file name is set; a missing list or
// parameter is ignored.
void setParamCharset(GMimeParamList *params, const char *name)
{
    if (!params)
        return;
    if (GMimeParam *param = g_mime_param_list_get_parameter(params, name))
        g_mime_param_set_charset(param, kUtf8);
}

GPtr<GMimeObject> textPart(const char *subtype, const QString &text)
{
    GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text.toUtf8().constData());
    g_mime_text_part_set_charset(part, kUtf8);
    return GPtr<GMimeObject>(GMIME_OBJECT(part));
}

// `object` adopts the part's one reference, and `part` stays a plain alias of it for the typed
// calls.
GPtr<GMimeObject> filePart(const Attachment &attachment, const char *disposition)
{
    QByteArray type, subtype;
    splitMimeType(attachment.mimeType, type, subtype);
    GMimePart *part = g_mime_part_new_with_type(type.constData(), subtype.constData());
    GPtr<GMimeObject> object(GMIME_OBJECT(part));

    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(attachment.data.constData(), attachment.data.size()));
    // DEFAULT says that the stream holds the file's bytes as they are, not yet encoded; the
    // transfer encoding is chosen separately on the part below.
    GPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, content.get());
    // Base64 keeps a file's bytes exactly: left to choose, GMime picks 7bit for a file that
    // happens to be ASCII, and writing with CRLF line ends then turns its LFs into CRLFs.
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

    g_mime_object_set_disposition(object.get(), disposition);
    const QByteArray name = headerText(attachment.fileName).trimmed();
    if (!name.isEmpty()) {
        // GMime stores the name twice, as "filename" in Content-Disposition and as "name" in
        // Content-Type, so both need the charset.
        g_mime_part_set_filename(part, name.constData());
        setParamCharset(g_mime_content_disposition_get_parameters(
                            g_mime_object_get_content_disposition(object.get())),
                        "filename");
        setParamCharset(
            g_mime_content_type_get_parameters(g_mime_object_get_content_type(object.get())),
            "name");
    }
    const QByteArray contentId = cleanId(attachment.contentId).toUtf8();
    if (!contentId.isEmpty())
        g_mime_object_set_content_id(object.get(), contentId.constData());
    return object;
}

// Children are written in list order, which carries meaning: "related" starts with its root part,
// and "alternative" goes from the plainest form to the preferred one.
GPtr<GMimeObject> multipart(const char *subtype, const QList<GPtr<GMimeObject>> &children)
{
    GMimeMultipart *multipart = g_mime_multipart_new_with_subtype(subtype);
    for (const GPtr<GMimeObject> &child : children)
        g_mime_multipart_add(multipart, child.get());
    return GPtr<GMimeObject>(GMIME_OBJECT(multipart));
}

// Keeps both the instant and the offset of `date`: 12:00 at +02:00 passes through 10:00 UTC and
// comes back as 12:00 +02:00. Fractions of a second are dropped.
GDateTimePtr toGDateTime(const QDateTime &date)
{
    GDateTimePtr utc(g_date_time_new_from_unix_utc(date.toSecsSinceEpoch()));
    GTimeZone *zone = g_time_zone_new_offset(date.offsetFromUtc());
    GDateTimePtr zoned(g_date_time_to_timezone(utc.get(), zone));
    g_time_zone_unref(zone);
    return zoned;
}

} // namespace

// The random local part is made once here, so data() and dataWithoutBcc() of one builder carry the
// same generated Message-ID as long as the sender's domain stays the same.
MessageBuilder::MessageBuilder()
    : m_generatedIdLocalPart(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_date(QDateTime::currentDateTime())
{
}

// On failure the error is returned and the list is left as it was; std::nullopt means success.
Status MessageBuilder::addAttachmentFromFile(const QString &path)
{
    Result<Attachment> attachment = Attachment::fromFile(path);
    if (!attachment)
        return attachment.error();
    m_attachments.append(std::move(attachment).value());
    return std::nullopt;
}

// The id is settled here, before serialization. filePart() cleans it again, which changes nothing
// in an id already cleaned.
void MessageBuilder::addRelatedAttachment(const Attachment &attachment)
{
    Attachment related = attachment;
    related.contentId = cleanId(related.contentId);
    if (related.contentId.isEmpty())
        related.contentId =
            QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1String("@tarnwick");
    related.isInline = true;
    m_related.append(related);
}

QString MessageBuilder::messageId() const
{
    const QString explicitId = cleanId(m_messageId);
    if (!explicitId.isEmpty())
        return explicitId;
    const QString mailbox = cleanMailbox(m_from.mailbox);
    const qsizetype at = mailbox.lastIndexOf(u'@');
    const QString domain =
        at >= 0 && at + 1 < mailbox.size() ? mailbox.mid(at + 1) : QStringLiteral("localhost");
    return m_generatedIdLocalPart + u'@' + domain;
}

QByteArray MessageBuilder::data() const
{
    return serialize(true);
}

QByteArray MessageBuilder::dataWithoutBcc() const
{
    return serialize(false);
}

QByteArray MessageBuilder::serialize(bool includeBcc) const
{
    gmime::ensureInitialized();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject *messageObject = GMIME_OBJECT(message.get());

    addAddresses(message.get(), GMIME_ADDRESS_TYPE_FROM, {m_from});
    addAddresses(message.get(), GMIME_ADDRESS_TYPE_TO, m_to);
    addAddresses(message.get(), GMIME_ADDRESS_TYPE_CC, m_cc);
    // Bcc is added in both cases; leaving it out is done by the format options at writing time.
    addAddresses(message.get(), GMIME_ADDRESS_TYPE_BCC, m_bcc);
    addAddresses(message.get(), GMIME_ADDRESS_TYPE_REPLY_TO, m_replyTo);
    g_mime_message_set_subject(message.get(), headerText(m_subject).constData(), kUtf8);
    g_mime_message_set_date(
        message.get(), toGDateTime(m_date.isValid() ? m_date : QDateTime::currentDateTime()).get());
    g_mime_message_set_message_id(message.get(), messageId().toUtf8().constData());
    const QByteArray inReplyTo = idList(m_inReplyTo);
    if (!inReplyTo.isEmpty())
        g_mime_object_set_header(messageObject, "In-Reply-To", inReplyTo.constData(), nullptr);
    const QByteArray references = idList(m_references);
    if (!references.isEmpty())
        g_mime_object_set_header(messageObject, "References", references.constData(), nullptr);

    GPtr<GMimeObject> body;
    // With HTML, an image and an attached file, the tree is mixed(alternative(plain, related(html,
    // image)), file); each wrapper is added only when it has something to hold. The plain form is
    // then derived from the HTML, and m_text is used when there is no HTML.
    if (!m_html.isEmpty()) {
        GPtr<GMimeObject> html = textPart("html", m_html);
        if (!m_related.isEmpty()) {
            QList<GPtr<GMimeObject>> parts{html};
            for (const Attachment &related : m_related)
                parts.append(filePart(related, "inline"));
            html = multipart("related", parts);
        }
        body = multipart("alternative", {textPart("plain", htmlToPlainText(m_html)), html});
    } else {
        body = textPart("plain", m_text);
    }
    if (!m_attachments.isEmpty()) {
        QList<GPtr<GMimeObject>> parts{body};
        for (const Attachment &attachment : m_attachments)
            parts.append(filePart(attachment, "attachment"));
        body = multipart("mixed", parts);
    }
    g_mime_message_set_mime_part(message.get(), body.get());
    // Encoding walks the part tree, so the body must be in place first; it picks transfer
    // encodings that keep the output 7-bit.
    g_mime_object_encode(messageObject, GMIME_ENCODING_CONSTRAINT_7BIT);

    GMimeFormatOptions *format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    if (!includeBcc)
        g_mime_format_options_add_hidden_header(format, "Bcc");
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(messageObject, format, stream.get());
    g_mime_format_options_free(format);
    // The array belongs to the stream, so the bytes are copied into the result before `stream`
    // goes out of scope.
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

} // namespace tarnwick::maillib
