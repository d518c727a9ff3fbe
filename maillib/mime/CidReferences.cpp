#include "maillib/mime/CidReferences.h"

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
        while (end < html.size() && !endsReference(html.at(end)))
            ++end;
        from = end;
        if (at > 0 && isSchemeCharacter(html.at(at - 1)))
            continue;
        found(at, idStart, end);
    }
}

} // namespace

bool containsCidReference(const QString &html, const QString &contentId)
{
    bool any = false;
    if (contentId.isEmpty())
        return any;
    forEachReference(html, [&](qsizetype, qsizetype idStart, qsizetype end) {
        any = any || QStringView(html).sliced(idStart, end - idStart) == contentId;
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
        if (QStringView(html).sliced(idStart, end - idStart) != contentId)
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
        if (end > idStart)
            ids.insert(html.sliced(idStart, end - idStart));
    });
    return ids;
}

} // namespace tarnwick::maillib
