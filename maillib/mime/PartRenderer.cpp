#include "maillib/mime/PartRenderer.h"

#include "maillib/mime/Charset.h"
#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"
#include "maillib/mime/HtmlText.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tarnwick::maillib {

namespace {

// Deeper nesting is a hostile message; what lies below is not rendered.
constexpr int kMaxDepth = 48;

// Content without a transfer encoding to undo, read where the parser left it in memory (for a
// message parsed from memory, the message's own bytes) instead of copied into a buffer of its
// own: for a text body of megabytes that copy, and the fresh pages it is written into, cost
// more than decoding its text. Empty when the content is encoded or not held in memory.
std::optional<QByteArray> unencodedContent(GMimeDataWrapper *content)
{
    switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
        break;
    default:
        return std::nullopt;
    }
    GMimeStream *stream = g_mime_data_wrapper_get_stream(content);
    if (!stream || !GMIME_IS_STREAM_MEM(stream))
        return std::nullopt;
    const GByteArray *buffer = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (!buffer)
        return std::nullopt;
    // The bounds a read of the stream keeps to.
    const gint64 length = gint64(buffer->len);
    const gint64 end = stream->bound_end < 0 ? length : std::min(stream->bound_end, length);
    const gint64 start = stream->bound_start;
    if (start < 0 || start > end)
        return std::nullopt;
    return QByteArray::fromRawData(reinterpret_cast<const char *>(buffer->data) + start,
                                   qsizetype(end - start));
}

// The content with its transfer encoding undone, in a buffer sized up front from the encoded
// length (which bounds the decoded one), so that a large part is not copied again and again as
// the buffer grows.
GPtr<GMimeStream> decodedContent(GMimeDataWrapper *content)
{
    GMimeStream *encoded = g_mime_data_wrapper_get_stream(content);
    const gint64 length = encoded ? g_mime_stream_length(encoded) : -1;
    GByteArray *buffer = g_byte_array_sized_new(length > 0 ? guint(length) : 0);
    GPtr<GMimeStream> decoded(g_mime_stream_mem_new_with_byte_array(buffer));
    g_mime_data_wrapper_write_to_stream(content, decoded.get());
    return decoded;
}

// The part's content with its transfer encoding undone: borrowed from the message when it has
// none, else decoded into `decoded`. Valid while `decoded` and the parsed message live.
QByteArray contentBytes(GMimePart *part, GPtr<GMimeStream> &decoded)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return {};
    if (std::optional<QByteArray> unencoded = unencodedContent(content))
        return *std::move(unencoded);
    decoded = decodedContent(content);
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    return QByteArray::fromRawData(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

QByteArray partBytes(GMimePart *part)
{
    GPtr<GMimeStream> decoded;
    const QByteArray borrowed = contentBytes(part, decoded);
    return QByteArray(borrowed.constData(), borrowed.size());
}

// RFC 2045 5.2: a Content-Type without "type/subtype" is read as text/plain. GMime files
// such a part under application/octet-stream, which would hide its text as a nameless file.
bool hasInvalidContentType(GMimeObject *object)
{
    const char *raw = g_mime_object_get_header(object, "Content-Type");
    if (!raw)
        return false;
    // Asked several times for every part: a view, not copies of the value.
    QByteArrayView value(raw);
    if (const qsizetype semicolon = value.indexOf(';'); semicolon >= 0)
        value.truncate(semicolon);
    value = value.trimmed();
    const qsizetype slash = value.indexOf('/');
    return slash <= 0 || slash == value.size() - 1;
}

bool hasType(GMimeObject *object, const char *type, const char *subtype)
{
    if (hasInvalidContentType(object))
        return g_ascii_strcasecmp(type, "text") == 0 && g_ascii_strcasecmp(subtype, "plain") == 0;
    GMimeContentType *ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

// Text a reader would see: anything but white space and invisible format characters.
bool hasVisibleText(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return !c.isSpace() && c.category() != QChar::Other_Format &&
               c.category() != QChar::Other_Control;
    });
}

// An HTML part without a charset parameter usually names it in a meta element.
QByteArray sniffHtmlCharset(const QByteArray &bytes)
{
    const QByteArray head = bytes.left(4096).toLower();
    qsizetype pos = head.indexOf("charset=");
    if (pos < 0)
        return {};
    pos += 8;
    while (pos < head.size() && (head[pos] == '"' || head[pos] == '\'' || head[pos] == ' '))
        ++pos;
    qsizetype end = pos;
    while (end < head.size() &&
           (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
            head[end] == '_' || head[end] == '.' || head[end] == ':'))
        ++end;
    return head.mid(pos, end - pos);
}

// CRLF line ends become LF in one pass, in place when the text is not shared (a replace per
// line end moves the rest of the text again for every thousand of them).
QString withLfLineEnds(QString text)
{
    // The first CR that starts a CRLF: a search for one character is vectorised, a search for
    // the pair is not.
    const QStringView view(text);
    qsizetype first = view.indexOf(u'\r');
    while (first >= 0 && (first + 1 == view.size() || view[first + 1] != u'\n'))
        first = view.indexOf(u'\r', first + 1);
    if (first < 0)
        return text;
    const qsizetype size = text.size();
    QChar *const data = text.data();
    qsizetype out = first;
    for (qsizetype in = first; in < size; ++in) {
        // Only bytes not yet overwritten are read: `out` never passes `in`.
        if (data[in] == u'\r' && in + 1 < size && data[in + 1] == u'\n')
            continue;
        data[out++] = data[in];
    }
    text.truncate(out);
    return text;
}

bool containsHtml(GMimeObject *object, int depth)
{
    if (depth > kMaxDepth)
        return false;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            if (containsHtml(g_mime_multipart_get_part(multipart, i), depth + 1))
                return true;
        }
        return false;
    }
    return hasType(object, "text", "html");
}

QByteArray leafCharset(GMimeObject *object, int depth)
{
    if (!object || depth > kMaxDepth)
        return {};
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        return leafCharset(inner ? g_mime_message_get_mime_part(inner) : nullptr, depth + 1);
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            const QByteArray found =
                leafCharset(g_mime_multipart_get_part(multipart, i), depth + 1);
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    if (!hasType(object, "text", "*"))
        return {};
    const QByteArray charset =
        QByteArray(g_mime_object_get_content_type_parameter(object, "charset")).trimmed();
    const QByteArray name = charset.toLower();
    const bool saysNothing =
        name == "us-ascii" || name == "ascii" || name == "utf-8" || name == "utf8";
    return saysNothing ? QByteArray() : charset;
}

// The part's Content-ID without angle brackets. GMime reads raw 8-bit bytes in it in its
// fallback charsets; a sender that wrote them meant its text's charset, in which its HTML
// names the id too.
QString contentIdOf(GMimeObject *object, const QByteArray &textCharset)
{
    const char *id = g_mime_object_get_content_id(object);
    if (!id)
        return {};
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    GMimeHeader *header = headers ? g_mime_header_list_get_header(headers, "Content-Id") : nullptr;
    const char *raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (!raw || QByteArrayView(raw).isValidUtf8())
        return gmime::singleLine(gmime::toQString(id));
    GCharPtr unfolded(g_mime_utils_header_unfold(raw));
    QByteArray value = QByteArray(unfolded.get()).trimmed();
    if (value.startsWith('<'))
        value.remove(0, 1);
    if (const qsizetype close = value.indexOf('>'); close >= 0)
        value.truncate(close);
    return gmime::singleLine(QString::fromUtf8(toUtf8Bytes(value.trimmed(), textCharset)));
}

} // namespace

QByteArray PartRenderer::textCharset(GMimeObject *root)
{
    return leafCharset(root, 0);
}

QString PartRenderer::mimeTypeOf(GMimeObject *object)
{
    if (hasInvalidContentType(object))
        return QStringLiteral("text/plain");
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return QStringLiteral("application/octet-stream");
    GCharPtr text(g_mime_content_type_get_mime_type(type));
    return gmime::toQString(text.get()).toLower();
}

bool PartRenderer::isPlainTextLeaf(GMimeObject *object)
{
    return object && GMIME_IS_PART(object) && classify(GMIME_PART(object)) == LeafKind::PlainText;
}

QString PartRenderer::render(GMimeObject *root, Mode mode)
{
    m_mode = mode;
    m_out.clear();
    m_attachments.clear();
    if (root)
        renderObject(root, GMIME_IS_MULTIPART(root) ? QString() : QStringLiteral("1"), 0);
    QString result = std::move(m_out);
    m_out = QString();
    return result;
}

QString PartRenderer::childId(const QString &parentId, int index)
{
    const QString n = QString::number(index + 1);
    return parentId.isEmpty() ? n : parentId + u'.' + n;
}

PartRenderer::LeafKind PartRenderer::classify(GMimePart *part)
{
    GMimeObject *object = GMIME_OBJECT(part);
    const char *disposition = g_mime_object_get_disposition(object);
    const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    const bool inlineDisposition = disposition && g_ascii_strcasecmp(disposition, "inline") == 0;
    if (attachment)
        return LeafKind::File;
    // A name alone does not make plain text a file: without a disposition it is shown, as
    // RFC 2183 leaves to the reader. A named HTML part without one is a file the sender
    // attached, not markup to splice into the body.
    if (hasType(object, "text", "plain"))
        return LeafKind::PlainText;
    if (!inlineDisposition && g_mime_part_get_filename(part))
        return LeafKind::File;
    if (hasType(object, "text", "html"))
        return LeafKind::Html;
    return LeafKind::File;
}

void PartRenderer::renderObject(GMimeObject *object, const QString &partId, int depth)
{
    if (!object || depth > kMaxDepth)
        return;
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        GMimeObject *body = inner ? g_mime_message_get_mime_part(inner) : nullptr;
        if (body)
            renderObject(body, GMIME_IS_MULTIPART(body) ? partId : childId(partId, 0), depth + 1);
        return;
    }
    if (GMIME_IS_MULTIPART(object)) {
        renderMultipart(GMIME_MULTIPART(object), partId, depth);
        return;
    }
    if (GMIME_IS_PART(object))
        renderLeaf(GMIME_PART(object), partId);
}

void PartRenderer::renderMultipart(GMimeMultipart *multipart, const QString &partId, int depth)
{
    const int count = g_mime_multipart_get_count(multipart);
    if (count == 0) {
        // No part was found (boundary missing or never seen): GMime keeps the content as the
        // prologue, which is the only text left to recover.
        const QString prologue = gmime::toQString(g_mime_multipart_get_prologue(multipart));
        if (!prologue.trimmed().isEmpty())
            appendText(prologue, LeafKind::PlainText);
        return;
    }
    GMimeObject *object = GMIME_OBJECT(multipart);
    if (hasType(object, "multipart", "alternative")) {
        renderAlternative(multipart, partId, depth);
        return;
    }
    if (hasType(object, "multipart", "related")) {
        renderRelated(multipart, partId, depth);
        return;
    }
    for (int i = 0; i < count; ++i)
        renderObject(g_mime_multipart_get_part(multipart, i), childId(partId, i), depth + 1);
}

int PartRenderer::alternativeScore(GMimeObject *object) const
{
    const bool wantHtml = m_mode == Mode::Html;
    if (GMIME_IS_MULTIPART(object))
        return containsHtml(object, 0) ? (wantHtml ? 3 : 1) : 2;
    if (GMIME_IS_PART(object)) {
        switch (classify(GMIME_PART(object))) {
        case LeafKind::Html:
            return wantHtml ? 3 : 1;
        case LeafKind::PlainText:
            return wantHtml ? 2 : 3;
        case LeafKind::File:
            return 0;
        }
    }
    return 0;
}

void PartRenderer::renderAlternative(GMimeMultipart *multipart, const QString &partId, int depth)
{
    const int count = g_mime_multipart_get_count(multipart);
    // Best first; RFC 2046 5.1.4: the last of equally good alternatives is the richest.
    QList<std::pair<int, int>> ranked; // score, index
    for (int i = 0; i < count; ++i) {
        const int score = alternativeScore(g_mime_multipart_get_part(multipart, i));
        if (score > 0)
            ranked.append({score, i});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    int best = ranked.isEmpty() ? -1 : ranked.first().second;
    if (m_mode == Mode::Text && ranked.size() > 1) {
        // A plain alternative of nothing but white space stands beside a full HTML part in
        // some senders' mail: the text is then taken from the next alternative that has some.
        QString outer = std::exchange(m_out, QString());
        QString chosen;
        for (const auto &[score, index] : ranked) {
            renderObject(g_mime_multipart_get_part(multipart, index), childId(partId, index),
                         depth + 1);
            QString rendered = std::exchange(m_out, QString());
            if (hasVisibleText(rendered)) {
                chosen = std::move(rendered);
                break;
            }
            if (index == ranked.first().second)
                chosen = std::move(rendered);
        }
        m_out = std::move(outer);
        if (!chosen.isEmpty() && !m_out.isEmpty() && !m_out.endsWith(u'\n'))
            m_out += u'\n';
        m_out += chosen;
        best = -1;
    }
    for (int i = 0; i < count; ++i) {
        GMimeObject *child = g_mime_multipart_get_part(multipart, i);
        if (i == best) {
            renderObject(child, childId(partId, i), depth + 1);
        } else if (GMIME_IS_PART(child) && alternativeScore(child) == 0) {
            // Alternatives no mail view can show (a text/calendar invitation) become files.
            collectFile(GMIME_PART(child), childId(partId, i));
        }
    }
}

void PartRenderer::renderRelated(GMimeMultipart *multipart, const QString &partId, int depth)
{
    const int count = g_mime_multipart_get_count(multipart);
    int root = 0;
    // RFC 2387: the "start" parameter names the root by Content-ID; the default is the first.
    if (const char *start =
            g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "start")) {
        QByteArray wanted = QByteArray(start).trimmed();
        if (wanted.startsWith('<') && wanted.endsWith('>'))
            wanted = wanted.mid(1, wanted.size() - 2);
        for (int i = 0; i < count; ++i) {
            const char *cid = g_mime_object_get_content_id(g_mime_multipart_get_part(multipart, i));
            if (cid && wanted == cid) {
                root = i;
                break;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        GMimeObject *child = g_mime_multipart_get_part(multipart, i);
        if (i == root)
            renderObject(child, childId(partId, i), depth + 1);
        else if (GMIME_IS_PART(child))
            collectFile(GMIME_PART(child), childId(partId, i));
        else
            renderObject(child, childId(partId, i), depth + 1);
    }
}

void PartRenderer::renderLeaf(GMimePart *part, const QString &partId)
{
    const LeafKind kind = classify(part);
    if (kind == LeafKind::File) {
        collectFile(part, partId);
        return;
    }
    QString text = leafText(part, kind);
    if (m_mode == Mode::Text) {
        // The text rendering is made after the HTML one: the leaf's text leaves the cache, so
        // that nothing else shares it and its line ends are changed in place, not in a copy.
        m_textCache.remove(part);
    }
    appendText(std::move(text), kind);
}

const QString &PartRenderer::leafText(GMimePart *part, LeafKind kind)
{
    auto it = m_textCache.find(part);
    if (it != m_textCache.end())
        return *it;
    GPtr<GMimeStream> decoded;
    const QByteArray bytes = contentBytes(part, decoded);
    QByteArray charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (charset.isEmpty() && kind == LeafKind::Html)
        charset = sniffHtmlCharset(bytes);
    QString text = decodeText(bytes, charset);
    text.remove(QChar(0));
    return *m_textCache.insert(part, std::move(text));
}

void PartRenderer::appendText(QString text, LeafKind kind)
{
    if (m_mode == Mode::Html) {
        // Each text part is its own block, so parts never run into one another.
        if (kind == LeafKind::Html) {
            m_out += text;
        } else {
            m_out += QLatin1String("<div>");
            appendPlainTextAsHtml(m_out, text);
            m_out += QLatin1String("</div>");
        }
        return;
    }
    const QString plain =
        withLfLineEnds(kind == LeafKind::Html ? htmlToPlainText(text) : std::move(text));
    if (plain.isEmpty())
        return;
    if (!m_out.isEmpty() && !m_out.endsWith(u'\n'))
        m_out += u'\n';
    m_out += plain;
}

void PartRenderer::collectFile(GMimePart *part, const QString &partId)
{
    if (m_mode != Mode::Html)
        return;
    Attachment attachment;
    attachment.fileName = gmime::singleLine(gmime::toQString(g_mime_part_get_filename(part)));
    attachment.mimeType = mimeTypeOf(GMIME_OBJECT(part));
    attachment.contentId = contentIdOf(GMIME_OBJECT(part), m_textCharset);
    attachment.partId = partId;
    attachment.data = partBytes(part);
    m_attachments.append(std::move(attachment));
}

} // namespace tarnwick::maillib
