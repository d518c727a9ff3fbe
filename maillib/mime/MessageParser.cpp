#include "maillib/mime/MessageParser.h"

#include "maillib/mime/Charset.h"
#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"
#include "maillib/mime/HeaderDecoding.h"
#include "maillib/mime/HtmlText.h"
#include "maillib/mime/PartRenderer.h"

#include <QStringList>

#include <algorithm>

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

// What follows each "cid:" in the HTML, sorted, so that whether the HTML refers to a Content-ID
// ("cid:" and the ID, anywhere) is a binary search rather than a search of the whole HTML for
// each attachment.
class ContentIdReferences {
public:
    ContentIdReferences(const QString &html, const QList<Attachment> &files)
    {
        qsizetype longest = 0;
        for (const Attachment &file : files)
            longest = std::max(longest, file.contentId.size());
        if (longest == 0)
            return;
        const QStringView in(html);
        for (qsizetype at = in.indexOf(u"cid:"); at >= 0; at = in.indexOf(u"cid:", at + 1))
            m_followers.append(in.sliced(at + 4).left(longest));
        std::sort(m_followers.begin(), m_followers.end());
    }

    bool contains(QStringView contentId) const
    {
        const auto it = std::lower_bound(m_followers.begin(), m_followers.end(), contentId);
        return it != m_followers.end() && it->startsWith(contentId);
    }

private:
    QList<QStringView> m_followers;
};

} // namespace

MessageParser::MessageParser(const QByteArray &data)
    : m_data(data)
{
    gmime::ensureInitialized();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.constData(), data.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(
        g_mime_parser_construct_message(parser.get(), gmime::parserOptions()));

    GMimeObject *body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!message || !body) {
        // Not even a header block GMime accepts: keep the bytes readable as text.
        if (message)
            m_header = decodeHeader(GMIME_OBJECT(message.get()));
        m_mainPartMimeType = QStringLiteral("text/plain");
        m_text = decodeText(message ? bodyAfterHeaders(data) : data);
        m_text.remove(QChar(0));
        m_html = plainTextToHtml(m_text);
        return;
    }

    m_header = decodeHeader(GMIME_OBJECT(message.get()));
    GMimeContentType *type = g_mime_object_get_content_type(body);
    GCharPtr mimeType(type ? g_mime_content_type_get_mime_type(type) : nullptr);
    m_mainPartMimeType =
        mimeType ? QString::fromUtf8(mimeType.get()).toLower() : QStringLiteral("text/plain");

    PartRenderer renderer;
    m_html = renderer.render(body, PartRenderer::Mode::Html);
    const QList<Attachment> files = renderer.attachments();
    m_text = renderer.render(body, PartRenderer::Mode::Text);

    const ContentIdReferences references(m_html, files);
    for (Attachment file : files) {
        if (!file.contentId.isEmpty() && references.contains(file.contentId)) {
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
