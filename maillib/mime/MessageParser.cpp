#include "maillib/mime/MessageParser.h"

#include "maillib/mime/Charset.h"
#include "maillib/mime/CidReferences.h"
#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"
#include "maillib/mime/HeaderDecoding.h"
#include "maillib/mime/HeaderLimits.h"
#include "maillib/mime/HtmlText.h"
#include "maillib/mime/PartRenderer.h"
#include "platform/PhaseClock.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace tarnwick::maillib {

namespace {

QString joinAddresses(const QList<Address> &addresses)
{
    QStringList texts;
    texts.reserve(addresses.size());
    for (const Address &address : addresses)
        texts.append(address.rfc822Text());
    return texts.join(QLatin1String(", "));
}

// The bytes after the first empty line (LF or CRLF line ends); empty when there is none.
QByteArray bodyAfterHeaders(const QByteArray &data)
{
    const qsizetype lf = data.indexOf("\n\n");
    const qsizetype crlf = data.indexOf("\n\r\n");
    if (lf < 0 && crlf < 0)
        return {};
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return data.mid(crlf + 3);
    return data.mid(lf + 2);
}

// "Name:" with a field name of printable characters (RFC 5322 2.2), white space before the
// colon allowed as obsolete syntax does (RFC 5322 4.5).
bool isHeaderField(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':')
        ++i;
    if (i == 0)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}

// Where the body starts when the header block ends in lines that are no header fields and no
// empty line follows them: GMime would read them as broken header lines and drop them with
// the body they start. -1 when the header block is well formed, or when a header field still
// follows (GMime then drops only the stray line and keeps the fields).
qsizetype strayBodyStart(const QByteArray &data)
{
    qsizetype stray = -1;
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        QByteArrayView line(data.constData() + pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (isHeaderField(line)) {
            if (stray >= 0)
                return -1;
        } else if (!continuation && stray < 0) {
            stray = pos;
        }
        pos = end + 1;
    }
    return stray;
}

// Past this many bytes a field of the message's own header is cut before GMime reads it, which
// takes a second or more per 10 MB of one field. What is left is still longer than what
// decoding reads (kMaxRawHeaderFieldBytes), so the decoded field is marked as cut.
constexpr qsizetype kMaxParsedFieldBytes = 2 * kMaxRawHeaderFieldBytes;

// The message with every field of its header block cut to kMaxParsedFieldBytes, the body as
// it is; null when no field is that long. One pass over the header block.
QByteArray withBoundedHeaderFields(const QByteArray &data)
{
    struct Span {
        qsizetype start;
        qsizetype end; // after the field's last line end
    };
    std::vector<Span> longFields;
    qsizetype fieldStart = -1;
    qsizetype pos = 0;
    const auto closeField = [&](qsizetype end) {
        if (fieldStart >= 0 && end - fieldStart > kMaxParsedFieldBytes)
            longFields.push_back({fieldStart, end});
    };
    while (pos < data.size()) {
        qsizetype end = data.indexOf('\n', pos);
        end = end < 0 ? data.size() : end + 1;
        const char first = data.at(pos);
        if (first == '\n' || (first == '\r' && pos + 1 < data.size() && data.at(pos + 1) == '\n'))
            break;
        if (first != ' ' && first != '\t') {
            closeField(pos);
            fieldStart = pos;
        }
        pos = end;
    }
    closeField(pos);
    if (longFields.empty())
        return {};
    QByteArray bounded;
    bounded.reserve(data.size() - qsizetype(longFields.size()) * kMaxParsedFieldBytes);
    qsizetype copied = 0;
    for (const Span &field : longFields) {
        qsizetype keep = field.start + kMaxParsedFieldBytes;
        // Not inside a UTF-8 sequence, and no line end of the field kept half.
        for (int back = 0; back < 3 && (static_cast<unsigned char>(data.at(keep)) & 0xC0) == 0x80;
             ++back)
            --keep;
        while (keep > field.start && (data.at(keep - 1) == '\r' || data.at(keep - 1) == '\n'))
            --keep;
        bounded.append(data.constData() + copied, keep - copied);
        bounded.append("\r\n");
        copied = field.end;
    }
    bounded.append(data.constData() + copied, data.size() - copied);
    return bounded;
}

} // namespace

MessageParser::MessageParser(const QByteArray &data, Use use)
    : m_data(data)
{
    const platform::PhaseClock::Scope timed(platform::PhaseClock::Phase::Parse);
    gmime::ensureInitialized();
    const QByteArray bounded = withBoundedHeaderFields(data);
    const QByteArray &input = bounded.isNull() ? data : bounded;
    QByteArray repaired;
    if (const qsizetype bodyStart = strayBodyStart(input); bodyStart >= 0) {
        // The inserted empty line ends like the line it comes before.
        const qsizetype lineEnd = input.indexOf('\n', bodyStart);
        const bool crlf = lineEnd > 0 && input[lineEnd - 1] == '\r';
        repaired = input.left(bodyStart) + (crlf ? "\r\n" : "\n") + input.mid(bodyStart);
    }
    const QByteArray &bytes = repaired.isNull() ? input : repaired;
    // GMime reads the bytes in place instead of from a copy of the whole message: its memory
    // stream only reads through the array it is given (and so do the substreams the parts
    // keep), and a stream that does not own the array never frees it. Every GMime object
    // made from it is gone before `borrowed` is.
    GByteArray borrowed{reinterpret_cast<guint8 *>(const_cast<char *>(bytes.constData())),
                        guint(bytes.size())};
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(&borrowed));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(
        g_mime_parser_construct_message(parser.get(), gmime::parserOptions()));

    GMimeObject *body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!message || !body) {
        // Not even a header block GMime accepts: keep the bytes readable as text.
        if (message && use != Use::StoreBody)
            m_header = decodeHeader(GMIME_OBJECT(message.get()));
        m_mainPartMimeType = QStringLiteral("text/plain");
        m_text = decodeText(message ? bodyAfterHeaders(bytes) : bytes);
        m_text.remove(QChar(0));
        m_html = plainTextToHtml(m_text);
        return;
    }

    const QByteArray textCharset = PartRenderer::textCharset(body);
    if (use != Use::StoreBody)
        m_header = decodeHeader(GMIME_OBJECT(message.get()), textCharset);
    m_mainPartMimeType = PartRenderer::mimeTypeOf(body);

    PartRenderer renderer(textCharset);
    if (use != Use::Display && PartRenderer::isPlainTextLeaf(body)) {
        m_text = renderer.render(body, PartRenderer::Mode::Text);
        return;
    }
    m_html = withUtf8CidReferences(renderer.render(body, PartRenderer::Mode::Html), textCharset);
    const QList<Attachment> files = renderer.attachments();
    m_text = renderer.render(body, PartRenderer::Mode::Text);

    const QSet<QString> referenced = referencedContentIds(m_html);
    for (Attachment file : files) {
        if (!file.contentId.isEmpty() && referenced.contains(file.contentId)) {
            file.isInline = true;
            m_inlineAttachments.append(std::move(file));
        } else {
            m_attachments.append(std::move(file));
        }
    }
}

QString MessageParser::plainTextRendering() const
{
    const QString date =
        m_header.date.isValid() ? m_header.date.toString(Qt::RFC2822Date) : QString();
    QString text;
    text.reserve(m_text.size() + 256);
    text += QLatin1String("From: ") + gmime::singleLine(m_header.from.rfc822Text()) + u'\n';
    text += QLatin1String("To: ") + gmime::singleLine(joinAddresses(m_header.to)) + u'\n';
    text += QLatin1String("Subject: ") + gmime::singleLine(m_header.subject) + u'\n';
    text += QLatin1String("Date: ") + date + QLatin1String("\n\n");
    text += m_text;
    return text;
}

} // namespace tarnwick::maillib
