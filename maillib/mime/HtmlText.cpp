#include "maillib/mime/HtmlText.h"

#include <QHash>
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace tarnwick::maillib {

namespace {

const QHash<QString, char16_t> &namedEntities()
{
    // Never destroyed: parse workers may still run while static destructors do.
    static const auto *entities = new QHash<QString, char16_t>{
        {"amp", u'&'},      {"lt", u'<'},       {"gt", u'>'},       {"quot", u'"'},
        {"apos", u'\''},    {"nbsp", 0x00A0},   {"copy", 0x00A9},   {"reg", 0x00AE},
        {"trade", 0x2122},  {"hellip", 0x2026}, {"mdash", 0x2014},  {"ndash", 0x2013},
        {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
        {"laquo", 0x00AB},  {"raquo", 0x00BB},  {"bull", 0x2022},   {"middot", 0x00B7},
        {"euro", 0x20AC},   {"pound", 0x00A3},  {"yen", 0x00A5},    {"cent", 0x00A2},
        {"sect", 0x00A7},   {"deg", 0x00B0},    {"times", 0x00D7},  {"divide", 0x00F7},
        {"auml", 0x00E4},   {"ouml", 0x00F6},   {"uuml", 0x00FC},   {"Auml", 0x00C4},
        {"Ouml", 0x00D6},   {"Uuml", 0x00DC},   {"szlig", 0x00DF},  {"eacute", 0x00E9},
        {"egrave", 0x00E8}, {"agrave", 0x00E0}, {"ccedil", 0x00E7}, {"Eacute", 0x00C9},
        {"zwnj", 0x200C},   {"zwj", 0x200D},    {"shy", 0x00AD},    {"thinsp", 0x2009},
        {"ensp", 0x2002},   {"emsp", 0x2003},
    };
    return *entities;
}

// Decodes the entity starting at html[pos] == '&'; appends it and returns the index after it,
// or appends '&' alone when it is no entity.
qsizetype decodeEntity(QStringView html, qsizetype pos, QString &out)
{
    const qsizetype limit = std::min(html.size(), pos + 12);
    qsizetype end = pos + 1;
    while (end < limit && html[end] != u';' && (html[end].isLetterOrNumber() || html[end] == u'#'))
        ++end;
    const QStringView name = html.mid(pos + 1, end - pos - 1);
    const bool terminated = end < html.size() && html[end] == u';';
    const qsizetype next = terminated ? end + 1 : end;
    if (name.startsWith(u'#') && name.size() > 1) {
        bool ok = false;
        const uint code = (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                               : name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            const char32_t c = code;
            out += QString::fromUcs4(&c, 1);
            return next;
        }
    } else if (!name.isEmpty()) {
        const auto it = namedEntities().constFind(name.toString());
        if (it != namedEntities().constEnd()) {
            out += QChar(*it);
            return next;
        }
    }
    out += u'&';
    return pos + 1;
}

// A tag name folded the way a case-blind comparison folds it (ASCII letters to lower case, the
// Kelvin sign to 'k', the long s to 's'), so that each name is compared as bytes; empty when
// the name holds any other character or is longer than every name asked about.
class FoldedTagName {
public:
    explicit FoldedTagName(QStringView name)
    {
        if (name.size() > qsizetype(sizeof m_buffer))
            return;
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            char folded;
            if (u < 0x80)
                folded = char(u >= u'A' && u <= u'Z' ? u | 0x20 : u);
            else if (u == 0x212A)
                folded = 'k';
            else if (u == 0x017F)
                folded = 's';
            else
                return;
            m_buffer[m_size++] = folded;
        }
    }

    // Byte by byte: the names are a few bytes long, and each tag is asked about some thirty of
    // them, where a call to memcmp for every name of the same length cost more than the rest
    // of the conversion.
    bool is(std::string_view name) const
    {
        if (name.size() != m_size)
            return false;
        for (std::size_t i = 0; i < m_size; ++i) {
            if (m_buffer[i] != name[i])
                return false;
        }
        return true;
    }

private:
    char m_buffer[10] = {}; // "blockquote"
    std::size_t m_size = 0;
};

bool isBlockTag(const FoldedTagName &tag)
{
    static constexpr std::string_view blocks[] = {
        "br",         "p",     "div", "tr", "li", "h1",  "h2", "h3", "h4",      "h5",     "h6",
        "blockquote", "table", "hr",  "ul", "ol", "pre", "dt", "dd", "section", "article"};
    return std::any_of(std::begin(blocks), std::end(blocks),
                       [&](std::string_view block) { return tag.is(block); });
}

bool isHiddenContainer(const FoldedTagName &tag)
{
    return tag.is("script") || tag.is("style") || tag.is("head") || tag.is("title");
}

// A character htmlToPlainText() copies as it is: no markup, entity, white space or NUL.
bool isPlainTextChar(QChar c)
{
    return c != u'<' && c != u'&' && c.unicode() != 0 && (!c.isSpace() || c == QChar(0x00A0));
}

QString tidyLines(const QString &text)
{
    QString result;
    result.reserve(text.size());
    int pendingBreaks = 0;
    bool atLineStart = true;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            ++pendingBreaks;
            continue;
        }
        if (!atLineStart)
            result += pendingBreaks > 0 ? QStringLiteral("\n\n") : QStringLiteral("\n");
        result += trimmed;
        atLineStart = false;
        pendingBreaks = 0;
    }
    return result;
}

} // namespace

QString escapeHtml(const QString &text)
{
    const QStringView in(text);
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        QLatin1String replacement;
        switch (in[i].unicode()) {
        case u'&':
            replacement = QLatin1String("&amp;");
            break;
        case u'<':
            replacement = QLatin1String("&lt;");
            break;
        case u'>':
            replacement = QLatin1String("&gt;");
            break;
        case u'"':
            replacement = QLatin1String("&quot;");
            break;
        case u'\'':
            replacement = QLatin1String("&#39;");
            break;
        case 0:
            replacement = QLatin1String("");
            break;
        default:
            continue;
        }
        out += in.sliced(copied, i - copied);
        out += replacement;
        copied = i + 1;
    }
    out += in.sliced(copied);
    return out;
}

QString plainTextToHtml(const QString &text)
{
    QString out;
    appendPlainTextAsHtml(out, text);
    return out;
}

void appendPlainTextAsHtml(QString &out, QStringView in)
{
    out.reserve(out.size() + in.size() + in.size() / 8);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        QLatin1String replacement;
        switch (in[i].unicode()) {
        case u'&':
            replacement = QLatin1String("&amp;");
            break;
        case u'<':
            replacement = QLatin1String("&lt;");
            break;
        case u'>':
            replacement = QLatin1String("&gt;");
            break;
        case u'"':
            replacement = QLatin1String("&quot;");
            break;
        case u'\'':
            replacement = QLatin1String("&#39;");
            break;
        case 0:
            replacement = QLatin1String("");
            break;
        case u'\r':
        case u'\n':
            replacement = QLatin1String("<br>");
            break;
        default:
            continue;
        }
        out += in.sliced(copied, i - copied);
        out += replacement;
        if (in[i] == u'\r') {
            // Dropped NULs between CR and LF leave one line break.
            qsizetype next = i + 1;
            while (next < in.size() && in[next].unicode() == 0)
                ++next;
            if (next < in.size() && in[next] == u'\n')
                i = next;
        }
        copied = i + 1;
    }
    out += in.sliced(copied);
}

QString htmlToPlainText(const QString &html)
{
    const QStringView in(html);
    QString out;
    out.reserve(html.size() / 2);
    bool lastWasSpace = true;
    QSet<QString> unclosed;
    qsizetype i = 0;
    while (i < in.size()) {
        const QChar c = in[i];
        if (c == u'<') {
            if (in.mid(i, 4) == u"<!--") {
                const qsizetype end = in.indexOf(u"-->", i + 4);
                i = end < 0 ? in.size() : end + 3;
                continue;
            }
            const qsizetype close = in.indexOf(u'>', i + 1);
            if (close < 0)
                break; // a cut-off tag at the end carries no text
            QStringView tag = in.mid(i + 1, close - i - 1);
            const bool closing = tag.startsWith(u'/');
            if (closing)
                tag = tag.mid(1);
            qsizetype nameEnd = 0;
            while (nameEnd < tag.size() && (tag[nameEnd].isLetterOrNumber()))
                ++nameEnd;
            const QStringView name = tag.left(nameEnd);
            const FoldedTagName folded(name);
            i = close + 1;
            if (!closing && isHiddenContainer(folded) && !tag.endsWith(u'/')) {
                // An end tag missed once is missing for every later start tag of that name:
                // searching again for each would make the text quadratic.
                const QString endTag = QLatin1String("</") + name.toString().toLower();
                const qsizetype end =
                    unclosed.contains(endTag) ? -1 : in.indexOf(endTag, i, Qt::CaseInsensitive);
                if (end >= 0) {
                    const qsizetype endClose = in.indexOf(u'>', end);
                    i = endClose < 0 ? in.size() : endClose + 1;
                } else {
                    unclosed.insert(endTag);
                }
                continue;
            }
            if (folded.is("br")) {
                out += u'\n';
                lastWasSpace = true;
            } else if (isBlockTag(folded)) {
                // Adjacent block boundaries make one line break, as a browser shows them.
                if (!out.isEmpty() && !out.endsWith(u'\n'))
                    out += u'\n';
                lastWasSpace = true;
            } else if (folded.is("td") || folded.is("th")) {
                if (!lastWasSpace) {
                    out += u' ';
                    lastWasSpace = true;
                }
            }
            continue;
        }
        if (c.isSpace() && c != QChar(0x00A0)) {
            if (!lastWasSpace) {
                out += u' ';
                lastWasSpace = true;
            }
            ++i;
            continue;
        }
        if (c == u'&') {
            i = decodeEntity(in, i, out);
        } else if (c.unicode() == 0) {
            ++i;
        } else {
            // The run of text up to the next character that asks for more than a copy.
            qsizetype end = i + 1;
            while (end < in.size() && isPlainTextChar(in[end]))
                ++end;
            out += in.sliced(i, end - i);
            i = end;
        }
        lastWasSpace = false;
    }
    out.replace(QChar(0x00A0), u' ');
    return tidyLines(out);
}

} // namespace tarnwick::maillib
