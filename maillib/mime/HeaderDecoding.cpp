#include "maillib/mime/HeaderDecoding.h"

#include "maillib/mime/Charset.h"
#include "maillib/mime/GMimeRuntime.h"
#include "maillib/mime/GPtr.h"
#include "maillib/mime/HeaderLimits.h"

#include <QTimeZone>

#include <cstring>
#include <map>

namespace tarnwick::maillib {

namespace {

// A header value as decoding reads it: at most kMaxRawHeaderFieldBytes of the raw value,
// unfolded, in UTF-8; `cut` when the raw value was longer.
struct RawValue {
    QByteArray bytes;
    bool cut = false;
};

// The first header of that name; null bytes when absent. Raw 8-bit text that is not UTF-8 is
// read in `charset` (the one the message's text declares) when given, else in the
// detector's guess. An address list is cut after its last whole address.
RawValue rawHeader(GMimeHeaderList *headers, const char *name, const QByteArray &charset,
                   bool addressList = false)
{
    GMimeHeader *header = g_mime_header_list_get_header(headers, name);
    if (!header)
        return {};
    const char *raw = g_mime_header_get_raw_value(header);
    if (!raw)
        return {QByteArray(""), false};
    RawValue value;
    QByteArray prefix = rawHeaderPrefix(raw, qsizetype(std::strlen(raw)), &value.cut);
    if (value.cut && addressList) {
        if (const qsizetype comma = prefix.lastIndexOf(','); comma > 0)
            prefix.truncate(comma);
    }
    // The prefix borrows the header's bytes: unfolding copies it, ended by a NUL.
    GCharPtr unfolded(g_mime_utils_header_unfold(QByteArray(prefix.constData(), prefix.size())));
    value.bytes = toUtf8Bytes(QByteArray(unfolded.get()).trimmed(), charset);
    return value;
}

QString decodeUnstructured(const RawValue &value)
{
    if (value.bytes.isEmpty())
        return {};
    GCharPtr decoded(
        g_mime_utils_header_decode_text(gmime::parserOptions(), value.bytes.constData()));
    return boundedHeaderText(gmime::singleLine(gmime::toQString(decoded.get())), value.cut);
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

MessageHeader decodeHeader(GMimeObject *message, const QByteArray &textCharset)
{
    MessageHeader header;
    GMimeHeaderList *headers = g_mime_object_get_header_list(message);
    if (!headers)
        return header;
    const auto raw = [&](const char *name) { return rawHeader(headers, name, textCharset).bytes; };
    const auto addresses = [&](const char *name) {
        return parseAddressBytes(rawHeader(headers, name, textCharset, true).bytes);
    };

    QList<Address> from = addresses("From");
    if (from.isEmpty())
        from = addresses("Sender");
    if (!from.isEmpty())
        header.from = from.first();

    header.subject = decodeUnstructured(rawHeader(headers, "Subject", textCharset));
    header.messageId = boundedHeaderText(decodeMessageId(raw("Message-ID")));
    header.date = decodeDate(raw("Date"));
    header.inReplyTo = decodeIdList(raw("In-Reply-To"));
    header.references = decodeIdList(raw("References"));
    header.to = addresses("To");
    header.cc = addresses("Cc");
    header.bcc = addresses("Bcc");
    header.replyTo = addresses("Reply-To");
    return header;
}

} // namespace tarnwick::maillib
