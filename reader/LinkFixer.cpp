/*
 * Rewrites the links of message text in two separate ways. HTML goes through fixUpLinks, one
 * forward scan that copies its input to a new string and inserts text at two kinds of place, after
 * certain tag names and before certain link values; nothing is removed or reordered. Plain text
 * goes through convertLinksInString, which escapes what lies between the links and turns accepted
 * links into anchors. The two share no state, and convertLinksInString sets the target itself, so
 * its output needs no pass through the other.
 */
#include "reader/LinkFixer.h"

#include "reader/PageText.h"
#include "store/LinkScanner.h"

#include <QUrl>

#include <algorithm>
#include <initializer_list>

namespace tarnwick {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u':';
}

bool isSpace(QChar c)
{
    // The slash counts as a blank so that the one closing a tag such as br/ is copied as filler
    // instead of being read as an attribute name.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'/';
}

// Blanks around an attribute's '=': from `p`, the first position that is none.
qsizetype skipBlanks(QStringView html, qsizetype p)
{
    while (p < html.size() && (html.at(p) == u' ' || html.at(p) == u'\t' || html.at(p) == u'\n' ||
                               html.at(p) == u'\r'))
        ++p;
    return p;
}

// Whether the name is one of the lower-case ASCII `names`, ignoring ASCII case only (Unicode
// case folding would take "\u017Frc" for "src").
bool isOneOf(QStringView name, std::initializer_list<QLatin1String> names)
{
    const auto sameLetters = [name](QLatin1String candidate) {
        if (name.size() != candidate.size())
            return false;
        for (qsizetype k = 0; k < name.size(); ++k) {
            char16_t c = name.at(k).unicode();
            if (c >= u'A' && c <= u'Z')
                c += u'a' - u'A';
            if (c != char16_t(candidate.at(k).unicode()))
                return false;
        }
        return true;
    };
    return std::any_of(names.begin(), names.end(), sameLetters);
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

QString LinkFixer::fixUpLinks(const QString &text)
{
    // Every comparison is on views of the text: nothing is copied per tag or attribute.
    const QStringView html(text);
    QString out;
    out.reserve(html.size() + html.size() / 16);
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html.at(i);
        // A '<' in the last position is copied as text; this test is also what allows the code
        // below to read position i + 1.
        if (c != u'<' || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        if (html.mid(i).startsWith(QLatin1String("<!--"))) {
            // Searching from i + 4 starts behind the opening mark. A comment without an end runs
            // to the end of the text, and tags inside comments are copied unchanged.
            qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            end = end < 0 ? n : end + 3;
            out += html.mid(i, end - i);
            i = end;
            continue;
        }
        // End tags, a doctype and the bare sign in "a < b" leave here: the '<' is copied and what
        // follows is read as text.
        if (!html.at(i + 1).isLetter()) {
            out += c;
            ++i;
            continue;
        }
        // A start tag: its name, then its attributes up to '>'.
        qsizetype p = i + 1;
        while (p < n && isNameChar(html.at(p)))
            ++p;
        out += html.mid(i, p - i);
        if (isOneOf(html.mid(i + 1, p - i - 1),
                    {QLatin1String("a"), QLatin1String("area"), QLatin1String("form")}))
            out += QLatin1String(" target=\"_blank\"");
        while (p < n && html.at(p) != u'>') {
            if (isSpace(html.at(p))) {
                out += html.at(p++);
                continue;
            }
            const qsizetype nameStart = p;
            while (p < n && !isSpace(html.at(p)) && html.at(p) != u'=' && html.at(p) != u'>')
                ++p;
            // An empty name here means a stray '=', as blanks and '>' were handled before. Copying
            // it moves p on; otherwise the loop would stand still.
            if (p == nameStart) {
                out += html.at(p++);
                continue;
            }
            const QStringView attribute = html.mid(nameStart, p - nameStart);
            out += attribute;
            qsizetype q = skipBlanks(html, p);
            // This attribute has no value. p still stands right behind the name, so the blanks
            // passed over by q are not lost: the loop copies them next.
            if (q >= n || html.at(q) != u'=')
                continue;
            q = skipBlanks(html, q + 1);
            out += html.mid(p, q - p);
            p = q;
            QChar quote;
            if (p < n && (html.at(p) == u'"' || html.at(p) == u'\'')) {
                quote = html.at(p);
                out += quote;
                ++p;
            }
            const bool linkValue = isOneOf(attribute, {QLatin1String("href"), QLatin1String("src")});
            if (linkValue && html.mid(p).startsWith(QLatin1String("//")))
                out += QLatin1String("http:");
            // The value starts behind the opening quote, which is already in out. Within quotes a
            // '>' does not end the tag; a missing closing quote makes the value run to the end of
            // the text.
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
            out += html.mid(valueStart, p - valueStart);
        }
        // p stands on '>' or at the end of the text; the outer loop copies the '>' as ordinary
        // text.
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
            // A refused link is escaped in one piece with the text before it.
            out += PageText::escapeHtml(text.mid(position, link.end - position));
        } else {
            // The encoded URL is escaped as well, because it lands in both the href and the
            // visible text, and a '&' between query items is special in HTML.
            const QString target = PageText::escapeHtml(url.toString(QUrl::FullyEncoded));
            out += PageText::escapeHtml(text.mid(position, link.start - position));
            out += QStringLiteral("<a href=\"") + target + QStringLiteral("\" target=\"_blank\">") +
                   target + QStringLiteral("</a>");
        }
        // Moves on by at least one character, so the loop ends even if a link were reported that
        // ends at or before position.
        position = std::max(link.end, position + 1);
    }
    out += PageText::escapeHtml(text.mid(position));
    return out;
}

} // namespace tarnwick
