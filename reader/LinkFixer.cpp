#include "reader/LinkFixer.h"

#include "reader/PageText.h"
#include "store/LinkScanner.h"

#include <QUrl>

namespace tarnwick {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':';
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'/';
}

// The completed URL of a link as written, or an empty URL for one that is not a web or
// mail link.
QUrl completedUrl(const QString &written)
{
    QString text = written;
    if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        text.prepend(QLatin1String("http://"));
    QUrl url(text, QUrl::TolerantMode);
    if (url.scheme().isEmpty())
        url = QUrl(QStringLiteral("http://") + text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("mailto")))
        return {};
    return url;
}

} // namespace

QString LinkFixer::fixUpLinks(const QString &html)
{
    QString out;
    out.reserve(html.size() + html.size() / 16);
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html.at(i);
        if (c != u'<' || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            end = end < 0 ? n : end + 3;
            out += QStringView(html).mid(i, end - i);
            i = end;
            continue;
        }
        if (!html.at(i + 1).isLetter()) {
            out += c;
            ++i;
            continue;
        }
        // A start tag: its name, then its attributes up to '>'.
        qsizetype p = i + 1;
        while (p < n && isNameChar(html.at(p)))
            ++p;
        const QString name = html.mid(i + 1, p - i - 1).toLower();
        out += QStringView(html).mid(i, p - i);
        if (name == QLatin1String("a") || name == QLatin1String("area") ||
            name == QLatin1String("form"))
            out += QLatin1String(" target=\"_blank\"");
        while (p < n && html.at(p) != u'>') {
            if (isSpace(html.at(p))) {
                out += html.at(p++);
                continue;
            }
            const qsizetype nameStart = p;
            while (p < n && !isSpace(html.at(p)) && html.at(p) != u'=' && html.at(p) != u'>')
                ++p;
            if (p == nameStart) {
                out += html.at(p++);
                continue;
            }
            const QString attribute = html.mid(nameStart, p - nameStart).toLower();
            out += QStringView(html).mid(nameStart, p - nameStart);
            qsizetype q = p;
            while (q < n && (html.at(q) == u' ' || html.at(q) == u'\t' || html.at(q) == u'\n' ||
                             html.at(q) == u'\r'))
                ++q;
            if (q >= n || html.at(q) != u'=')
                continue;
            ++q;
            while (q < n && (html.at(q) == u' ' || html.at(q) == u'\t' || html.at(q) == u'\n' ||
                             html.at(q) == u'\r'))
                ++q;
            out += QStringView(html).mid(p, q - p);
            p = q;
            QChar quote;
            if (p < n && (html.at(p) == u'"' || html.at(p) == u'\'')) {
                quote = html.at(p);
                out += quote;
                ++p;
            }
            const bool linkValue =
                attribute == QLatin1String("href") || attribute == QLatin1String("src");
            if (linkValue && html.mid(p, 2) == QLatin1String("//"))
                out += QLatin1String("http:");
            const qsizetype valueStart = p;
            if (!quote.isNull()) {
                while (p < n && html.at(p) != quote)
                    ++p;
                if (p < n)
                    ++p;
            } else {
                while (p < n && !isSpace(html.at(p)) && html.at(p) != u'>')
                    ++p;
            }
            out += QStringView(html).mid(valueStart, p - valueStart);
        }
        i = p;
    }
    return out;
}

QString LinkFixer::convertLinksInString(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype position = 0;
    while (position < text.size()) {
        const LinkScanner::Link link = LinkScanner::next(text, position);
        if (link.start < 0)
            break;
        const QUrl url = completedUrl(text.mid(link.start, link.end - link.start));
        if (url.isEmpty()) {
            out += PageText::escapeHtml(text.mid(position, link.end - position));
        } else {
            const QString target = PageText::escapeHtml(url.toString(QUrl::FullyEncoded));
            out += PageText::escapeHtml(text.mid(position, link.start - position));
            out += QStringLiteral("<a href=\"") + target + QStringLiteral("\" target=\"_blank\">") +
                   target + QStringLiteral("</a>");
        }
        position = std::max(link.end, position + 1);
    }
    out += PageText::escapeHtml(text.mid(position));
    return out;
}

} // namespace tarnwick
