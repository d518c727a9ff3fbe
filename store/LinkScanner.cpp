#include "store/LinkScanner.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarnwick {

namespace {

// Letters compare without case the way Unicode folds them onto ASCII: the Kelvin sign is a 'k'
// and the long s an 's'. Word boundaries know only ASCII letters, digits and '_'.
constexpr char16_t kKelvinSign = 0x212A;
constexpr char16_t kLongS = 0x017F;
// Asked at every word boundary: as constants their lengths are not counted again each time.
constexpr std::u16string_view kMailto = u"mailto:";
constexpr std::u16string_view kWww = u"www.";
constexpr std::u16string_view kSchemeEnd = u"://";

constexpr bool isLetter(char16_t c)
{
    const char16_t lower = c | 0x20;
    return (lower >= u'a' && lower <= u'z') || c == kKelvinSign || c == kLongS;
}

constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Looked up once for every character of the text, so a table rather than comparisons.
constexpr auto kWordChars = [] {
    std::array<bool, 0x80> table{};
    for (char16_t c = 0; c < 0x80; ++c)
        table[c] = isLetter(c) || isDigit(c) || c == u'_';
    return table;
}();

bool isWordChar(char16_t c)
{
    return c < 0x80 && kWordChars[c];
}

bool isLinkChar(char16_t c)
{
    return !(c == u' ' || (c >= 0x09 && c <= 0x0D) || c == u'<' || c == u'>' || c == u'(' ||
             c == u')' || c == u'"');
}

bool isSchemeChar(char16_t c)
{
    return isLetter(c) || isDigit(c) || c == u'+' || c == u'.' || c == u'-';
}

bool isHostChar(char16_t c)
{
    return isLetter(c) || isDigit(c) || c == u'-';
}

bool foldedEquals(char16_t c, char16_t lower)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c) == lower;
    return (lower == u'k' && c == kKelvinSign) || (lower == u's' && c == kLongS);
}

bool wordAt(QStringView text, qsizetype pos, std::u16string_view word)
{
    if (pos + qsizetype(word.size()) > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (!foldedEquals(text[pos + qsizetype(i)].unicode(), word[i]))
            return false;
    }
    return true;
}

// The first `a` or `b` in text[from, end), else `end`. Both are looked for with the vectorised
// search for one character, in windows that double: the search for the rarer one never runs
// far past where the other is found, so a search costs what lies before its answer.
qsizetype indexOfEither(QStringView text, qsizetype from, qsizetype end, char16_t a, char16_t b)
{
    for (qsizetype window = 64; from < end; window *= 2) {
        const QStringView part = text.sliced(from, std::min(window, end - from));
        qsizetype at = part.indexOf(QChar(a));
        if (const qsizetype other = (at < 0 ? part : part.first(at)).indexOf(QChar(b)); other >= 0)
            at = other;
        if (at >= 0)
            return from + at;
        from += part.size();
    }
    return end;
}

// Where a link may start, front to back. A scheme ("name://") and a host name ("a.b.cc/") are
// runs of characters that every start inside the run shares, so each run is measured once and
// its facts answer every start within it.
class LinkStarts {
public:
    explicit LinkStarts(QStringView text)
        : m_text(text)
    {
    }

    // Whether a link may start at `s` at all. Every link but a "www." one reaches a ':' or a '/'
    // through scheme and host characters alone ("name://", "mailto:", "host.name/"): before
    // the run of those characters that leads to the next ':' or '/', only "www." can start one.
    // Most text has few of either, and this spares its every word the full check.
    bool mayStartAt(qsizetype s)
    {
        anchorFrom(s);
        return s >= m_runStart || (m_text[s].unicode() | 0x20) == u'w';
    }

    // The first position from `s` on where mayStartAt() can hold: before the run, the next
    // 'w' or 'W'. A long text without ':' or '/' is then crossed in a few searches instead of
    // a check of its every word.
    qsizetype nextPossibleStart(qsizetype s)
    {
        anchorFrom(s);
        return s >= m_runStart ? s : indexOfEither(m_text, s, m_runStart, u'w', u'W');
    }

    // At a word boundary, which the caller has found.
    bool linkAt(qsizetype s)
    {
        const char16_t c = m_text[s].unicode();
        return (isLetter(c) && schemeAt(s)) || prefixAt(s, kMailto) || prefixAt(s, kWww) ||
               (isHostChar(c) && hostWithPathAt(s));
    }

private:
    void anchorFrom(qsizetype s)
    {
        if (s <= m_anchor)
            return;
        m_anchor = indexOfEither(m_text, s, m_text.size(), u':', u'/');
        m_runStart = m_anchor;
        while (m_runStart > s && isSchemeChar(m_text[m_runStart - 1].unicode()))
            --m_runStart;
    }

    bool linkCharAt(qsizetype pos) const
    {
        return pos < m_text.size() && isLinkChar(m_text[pos].unicode());
    }

    bool prefixAt(qsizetype s, std::u16string_view prefix) const
    {
        return wordAt(m_text, s, prefix) && linkCharAt(s + qsizetype(prefix.size()));
    }

    // A letter, scheme characters, "://" and at least one link character.
    bool schemeAt(qsizetype s)
    {
        if (s + 1 >= m_schemeEnd) {
            m_schemeEnd = s + 1;
            while (m_schemeEnd < m_text.size() && isSchemeChar(m_text[m_schemeEnd].unicode()))
                ++m_schemeEnd;
        }
        return wordAt(m_text, m_schemeEnd, kSchemeEnd) &&
               linkCharAt(m_schemeEnd + qsizetype(kSchemeEnd.size()));
    }

    // Dot-separated names, none empty, the last of two letters or more, then '/'.
    bool hostWithPathAt(qsizetype s)
    {
        if (s >= m_hostEnd)
            measureHost(s);
        return m_hostEnd < m_text.size() && m_text[m_hostEnd] == u'/' && m_lastNameIsLetters &&
               m_lastDot > s && m_lastDoubleDot < s;
    }

    void measureHost(qsizetype from)
    {
        m_lastDot = -1;
        m_lastDoubleDot = -1;
        qsizetype letters = 0;
        bool onlyLetters = true;
        qsizetype end = from;
        for (; end < m_text.size(); ++end) {
            const char16_t c = m_text[end].unicode();
            if (c == u'.') {
                if (end > from && m_text[end - 1] == u'.')
                    m_lastDoubleDot = end - 1;
                m_lastDot = end;
                letters = 0;
                onlyLetters = true;
            } else if (isHostChar(c)) {
                ++letters;
                onlyLetters = onlyLetters && isLetter(c);
            } else {
                break;
            }
        }
        m_hostEnd = end;
        m_lastNameIsLetters = m_lastDot >= 0 && onlyLetters && letters >= 2;
    }

    QStringView m_text;
    qsizetype m_anchor = -1;
    qsizetype m_runStart = 0;
    qsizetype m_schemeEnd = -1;
    qsizetype m_hostEnd = -1;
    qsizetype m_lastDot = -1;
    qsizetype m_lastDoubleDot = -1;
    bool m_lastNameIsLetters = false;
};

} // namespace

namespace {

// The first link starting at `from` or later. `starts` may have answered for earlier positions
// of the same text: what it knows of the text ahead holds for every later start.
LinkScanner::Link nextLink(LinkStarts &starts, QStringView text, qsizetype from)
{
    qsizetype s = std::max<qsizetype>(from, 0);
    // Only a word boundary starts a link: each character is classed once, as it comes.
    bool wordBefore = s > 0 && s <= text.size() && isWordChar(text[s - 1].unicode());
    for (; s < text.size(); ++s) {
        if (const qsizetype next = starts.nextPossibleStart(s); next > s) {
            if (next >= text.size())
                break;
            s = next;
            wordBefore = isWordChar(text[s - 1].unicode());
        }
        const bool word = isWordChar(text[s].unicode());
        const bool boundary = word != wordBefore;
        wordBefore = word;
        if (!boundary || !starts.mayStartAt(s) || !starts.linkAt(s))
            continue;
        // Whatever made it a link, it runs to the first character no link holds.
        qsizetype end = s + 1;
        while (end < text.size() && isLinkChar(text[end].unicode()))
            ++end;
        return {s, end};
    }
    return {};
}

} // namespace

LinkScanner::Link LinkScanner::next(QStringView text, qsizetype from)
{
    LinkStarts starts(text);
    return nextLink(starts, text, from);
}

QString LinkScanner::withoutLinks(const QString &text)
{
    // One scanner for every link: a fresh one per link would look again at all the text up to
    // the next ':' or '/', once for each "www." link before it.
    LinkStarts starts(text);
    Link link = nextLink(starts, text, 0);
    if (link.start < 0)
        return text;
    QString kept;
    kept.reserve(text.size());
    qsizetype from = 0;
    for (; link.start >= 0; link = nextLink(starts, text, link.end)) {
        kept += QStringView(text).sliced(from, link.start - from);
        from = link.end;
    }
    kept += QStringView(text).sliced(from);
    return kept;
}

} // namespace tarnwick
