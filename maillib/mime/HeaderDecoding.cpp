#include "maillib/mime/HeaderDecoding.h"

#include "maillib/mime/Charset.h"
#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"

#include <QTimeZone>

#include <map>

namespace tarnwick::maillib {

namespace {

// The first header of that name, unfolded, converted to UTF-8 bytes; null when absent.
QByteArray rawHeader(GMimeHeaderList *headers, const char *name)
{
    GMimeHeader *header = g_mime_header_list_get_header(headers, name);
    if (!header)
        return {};
    const char *raw = g_mime_header_get_raw_value(header);
    if (!raw)
        return QByteArray("");
    GCharPtr unfolded(g_mime_utils_header_unfold(raw));
    return toUtf8Bytes(QByteArray(unfolded.get()).trimmed());
}

QString decodeUnstructured(const QByteArray &value)
{
    if (value.isEmpty())
        return {};
    GCharPtr decoded(g_mime_utils_header_decode_text(gmime::parserOptions(), value.constData()));
    return gmime::singleLine(gmime::toQString(decoded.get()));
}

QString bareId(const QByteArray &value)
{
    QByteArray id = value.trimmed();
    if (id.startsWith('<'))
        id.remove(0, 1);
    const qsizetype close = id.indexOf('>');
    if (close >= 0)
        id.truncate(close);
    return gmime::singleLine(QString::fromUtf8(id)).trimmed();
}

QString decodeMessageId(const QByteArray &value)
{
    if (value.isEmpty())
        return {};
    GCharPtr id(g_mime_utils_decode_message_id(value.constData()));
    if (id && *id.get())
        return gmime::singleLine(QString::fromUtf8(id.get())).trimmed();
    return bareId(value);
}

QStringList decodeIdList(const QByteArray &value)
{
    QStringList ids;
    if (value.isEmpty())
        return ids;
    GMimeReferences *refs = g_mime_references_parse(gmime::parserOptions(), value.constData());
    if (refs) {
        const int count = g_mime_references_length(refs);
        for (int i = 0; i < count; ++i) {
            const QString id =
                gmime::singleLine(gmime::toQString(g_mime_references_get_message_id(refs, i)))
                    .trimmed();
            if (!id.isEmpty())
                ids.append(id);
        }
        g_mime_references_free(refs);
    }
    if (ids.isEmpty()) {
        const QString id = bareId(value);
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

// A zone made from an offset builds its name and id each time; mail from one sender keeps
// the same few offsets, so each parse thread keeps the zones it made.
QTimeZone zoneAt(int offsetSeconds)
{
    constexpr std::size_t kKept = 64;
    thread_local std::map<int, QTimeZone> zones;
    if (const auto it = zones.find(offsetSeconds); it != zones.end())
        return it->second;
    if (zones.size() >= kKept)
        zones.clear();
    return zones.emplace(offsetSeconds, QTimeZone(offsetSeconds)).first->second;
}

QDateTime decodeDate(const QByteArray &value)
{
    if (value.isEmpty())
        return {};
    GDateTimePtr date(g_mime_utils_header_decode_date(value.constData()));
    if (!date)
        return {};
    const qint64 seconds = g_date_time_to_unix(date.get());
    const int offset =
        static_cast<int>(g_date_time_get_utc_offset(date.get()) / G_TIME_SPAN_SECOND);
    QDateTime result = QDateTime::fromSecsSinceEpoch(seconds, zoneAt(offset));
    // GMime answers an unparsable date with the epoch; that is no date.
    return seconds == 0 ? QDateTime() : result;
}

} // namespace

MessageHeader decodeHeader(GMimeObject *message)
{
    MessageHeader header;
    GMimeHeaderList *headers = g_mime_object_get_header_list(message);
    if (!headers)
        return header;

    QList<Address> from = parseAddressBytes(rawHeader(headers, "From"));
    if (from.isEmpty())
        from = parseAddressBytes(rawHeader(headers, "Sender"));
    if (!from.isEmpty())
        header.from = from.first();

    header.subject = decodeUnstructured(rawHeader(headers, "Subject"));
    header.messageId = decodeMessageId(rawHeader(headers, "Message-ID"));
    header.date = decodeDate(rawHeader(headers, "Date"));
    header.inReplyTo = decodeIdList(rawHeader(headers, "In-Reply-To"));
    header.references = decodeIdList(rawHeader(headers, "References"));
    header.to = parseAddressBytes(rawHeader(headers, "To"));
    header.cc = parseAddressBytes(rawHeader(headers, "Cc"));
    header.bcc = parseAddressBytes(rawHeader(headers, "Bcc"));
    header.replyTo = parseAddressBytes(rawHeader(headers, "Reply-To"));
    return header;
}

} // namespace tarnwick::maillib
