#include "maillib/mime/CidReferences.h"

#include "maillib/mime/Charset.h"

#include <QUrl>

namespace tarnwick::maillib {

namespace {

// Characters a URL scheme may have (RFC 3986 3.1): one of them before "cid:" makes it part
// of another scheme's name.
bool isSchemeCharacter(QChar c)
{
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'+' || c == u'-' || c == u'.';
}

// What ends a reference inside HTML: attribute and CSS delimiters, and the URL's fragment or
// query.
bool endsReference(QChar c)
{
    static const QString ends = QStringLiteral("\"'<>()#?,;\\");
    return c.isSpace() || ends.contains(c);
}

// Where the next "cid:" (the scheme in any case) starts at or after `from`; -1 when none does.
// The colon is found first with a plain search, since a case-blind search for the whole scheme
// walks the text several times slower and a long HTML line holds few colons.
qsizetype nextScheme(QStringView html, qsizetype from)
{
    static constexpr qsizetype kNameLength = 3; // "cid"
    for (qsizetype colon = html.indexOf(u':', from + kNameLength); colon >= 0;
         colon = html.indexOf(u':', colon + 1)) {
        if (html.sliced(colon - kNameLength, kNameLength).compare(u"cid", Qt::CaseInsensitive) == 0)
            return colon - kNameLength;
    }
    return -1;
}

// Calls `found(start, idStart, end)` for each reference, in order.
template<class Found>
void forEachReference(const QString &html, Found found)
{
    static constexpr qsizetype kSchemeLength = 4; // "cid:"
    qsizetype from = 0;
    while (true) {
        const qsizetype at = nextScheme(html, from);
        if (at < 0)
            return;
        const qsizetype idStart = at + kSchemeLength;
        qsizetype end = idStart;
        if (end < html.size() && html.at(end) == u'<') {
            // Some senders copy the Content-ID into the URL with its angle brackets.
            qsizetype close = end + 1;
            while (close < html.size() && html.at(close) != u'>' && !endsReference(html.at(close)))
                ++close;
            if (close < html.size() && html.at(close) == u'>')
                end = close + 1;
        }
        if (end == idStart) {
            while (end < html.size() && !endsReference(html.at(end)))
                ++end;
        }
        from = end;
        if (at > 0 && isSchemeCharacter(html.at(at - 1)))
            continue;
        found(at, idStart, end);
    }
}

QStringView withoutAngles(QStringView id)
{
    if (id.size() >= 2 && id.front() == u'<' && id.back() == u'>')
        return id.sliced(1, id.size() - 2);
    return id;
}

// The content id a reference names once percent-decoding (RFC 2392 2) and stray angle
// brackets are undone; null when that is the reference itself.
QString decodedId(QStringView reference)
{
    const QStringView bare = withoutAngles(reference);
    if (!bare.contains(u'%'))
        return bare.size() == reference.size() ? QString() : bare.toString();
    const QByteArray bytes = QByteArray::fromPercentEncoding(bare.toUtf8());
    if (!QByteArrayView(bytes).isValidUtf8())
        return bare.size() == reference.size() ? QString() : bare.toString();
    return withoutAngles(QString::fromUtf8(bytes)).toString();
}

bool names(QStringView reference, const QString &contentId)
{
    if (reference == contentId)
        return true;
    const QString decoded = decodedId(reference);
    return !decoded.isNull() && decoded == contentId;
}

} // namespace

bool containsCidReference(const QString &html, const QString &contentId)
{
    bool any = false;
    if (contentId.isEmpty())
        return any;
    forEachReference(html, [&](qsizetype, qsizetype idStart, qsizetype end) {
        any = any || names(QStringView(html).sliced(idStart, end - idStart), contentId);
    });
    return any;
}

QString replaceCidReferences(const QString &html, const QString &contentId, const QString &url)
{
    if (contentId.isEmpty())
        return html;
    QString out;
    qsizetype copied = 0;
    forEachReference(html, [&](qsizetype start, qsizetype idStart, qsizetype end) {
        if (!names(QStringView(html).sliced(idStart, end - idStart), contentId))
            return;
        if (out.isNull())
            out.reserve(html.size());
        out += QStringView(html).sliced(copied, start - copied);
        out += url;
        copied = end;
    });
    if (out.isNull())
        return html;
    out += QStringView(html).sliced(copied);
    return out;
}

QSet<QString> referencedContentIds(const QString &html)
{
    QSet<QString> ids;
    forEachReference(html, [&](qsizetype, qsizetype idStart, qsizetype end) {
        if (end > idStart) {
            const QStringView reference = QStringView(html).sliced(idStart, end - idStart);
            ids.insert(reference.toString());
            if (const QString decoded = decodedId(reference); !decoded.isEmpty())
                ids.insert(decoded);
        }
    });
    return ids;
}

} // namespace tarnwick::maillib

namespace tarnwick::maillib {

QString withUtf8CidReferences(const QString &html, const QByteArray &charset)
{
    QString out;
    qsizetype copied = 0;
    forEachReference(html, [&](qsizetype, qsizetype idStart, qsizetype end) {
        const QStringView bare = withoutAngles(QStringView(html).sliced(idStart, end - idStart));
        if (!bare.contains(u'%'))
            return;
        const QByteArray bytes = QByteArray::fromPercentEncoding(bare.toLatin1());
        if (QByteArrayView(bytes).isValidUtf8())
            return;
        if (out.isNull())
            out.reserve(html.size());
        out += QStringView(html).sliced(copied, idStart - copied);
        out += QString::fromLatin1(
            QUrl::toPercentEncoding(decodeText(bytes, charset), QByteArrayLiteral("@.!$&*+=~_-")));
        copied = end;
    });
    if (out.isNull())
        return html;
    out += QStringView(html).sliced(copied);
    return out;
}

} // namespace tarnwick::maillib
