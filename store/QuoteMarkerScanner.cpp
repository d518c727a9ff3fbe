#include "store/QuoteMarkerScanner.h"

#include "platform/TextSearch.h"

#include <string_view>

namespace tarnwick {

namespace {

// Letters compare without case the way Unicode folds them onto ASCII: the Kelvin sign is a 'k'
// and the long s an 's', so "meſſage" is "message".
constexpr char16_t kKelvinSign = 0x212A;
constexpr char16_t kLongS = 0x017F;

bool isLetter(char16_t c)
{
    const char16_t lower = c | 0x20;
    return (lower >= u'a' && lower <= u'z') || c == kKelvinSign || c == kLongS;
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isSpace(char16_t c)
{
    return c == u' ' || (c >= 0x09 && c <= 0x0D);
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool isLocalPartChar(char16_t c)
{
    return isLetter(c) || isDigit(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' ||
           c == u'-';
}

bool isDomainChar(char16_t c)
{
    return isLetter(c) || isDigit(c) || c == u'.' || c == u'-';
}

bool foldedEquals(char16_t c, char16_t lower)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c) == lower;
    return (lower == u'k' && c == kKelvinSign) || (lower == u's' && c == kLongS);
}

// Whether `word` (lower case) stands at text[pos], without regard to case.
bool wordAt(QStringView text, qsizetype pos, std::u16string_view word)
{
    if (pos < 0 || pos + qsizetype(word.size()) > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (!foldedEquals(text[pos + qsizetype(i)].unicode(), word[i]))
            return false;
    }
    return true;
}

// Addresses are "local@domain.tld": local-part characters, '@', then domain characters with a
// dot after at least one of them and two to four letters after the dot. The runs of each kind
// around one '@' contain no other '@', so checking every '@' looks at each character a few
// times only.
qsizetype localPartStart(QStringView text, qsizetype at)
{
    qsizetype begin = at;
    while (begin > 0 && isLocalPartChar(text[begin - 1].unicode()))
        --begin;
    return begin;
}

qsizetype domainEnd(QStringView text, qsizetype at)
{
    qsizetype end = at + 1;
    while (end < text.size() && isDomainChar(text[end].unicode()))
        ++end;
    return end;
}

// The domain may go on after its top-level name ("a.bc" in "a.bcdefg" will do).
bool domainStartsAnAddress(QStringView text, qsizetype begin, qsizetype end)
{
    for (qsizetype dot = begin + 1; dot + 2 < end; ++dot) {
        if (text[dot] == u'.' && isLetter(text[dot + 1].unicode()) &&
            isLetter(text[dot + 2].unicode()))
            return true;
    }
    return false;
}

// The whole domain is the address's: it ends in ".tld" of two to four letters.
bool domainEndsAnAddress(QStringView text, qsizetype begin, qsizetype end)
{
    for (qsizetype letters = 2; letters <= 4; ++letters) {
        const qsizetype dot = end - letters - 1;
        if (dot < begin + 1)
            return false;
        if (text[dot] != u'.')
            continue;
        bool allLetters = true;
        for (qsizetype i = dot + 1; i < end && allLetters; ++i)
            allLetters = isLetter(text[i].unicode());
        if (allLetters)
            return true;
    }
    return false;
}

template<typename Check>
qsizetype firstAddressWhere(QStringView text, Check check)
{
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        const qsizetype local = localPartStart(text, at);
        if (local == at)
            continue;
        const qsizetype found = check(local, at);
        if (found >= 0)
            return found;
    }
    return -1;
}

// "From:", any white space, an address.
qsizetype fromThenAddress(QStringView text)
{
    return firstAddressWhere(text, [&](qsizetype local, qsizetype at) -> qsizetype {
        qsizetype from = local;
        while (from > 0 && isSpace(text[from - 1].unicode()))
            --from;
        from -= 5;
        if (!wordAt(text, from, u"from:"))
            return -1;
        return domainStartsAnAddress(text, at + 1, domainEnd(text, at)) ? from : -1;
    });
}

// "<address>".
qsizetype bracketedAddress(QStringView text)
{
    return firstAddressWhere(text, [&](qsizetype local, qsizetype at) -> qsizetype {
        if (local == 0 || text[local - 1] != u'<')
            return -1;
        const qsizetype end = domainEnd(text, at);
        if (end >= text.size() || text[end] != u'>')
            return -1;
        return domainEndsAnAddress(text, at + 1, end) ? local - 1 : -1;
    });
}

// "address wrote:".
qsizetype addressThenWrote(QStringView text)
{
    return firstAddressWhere(text, [&](qsizetype local, qsizetype at) -> qsizetype {
        const qsizetype end = domainEnd(text, at);
        if (!domainEndsAnAddress(text, at + 1, end))
            return -1;
        qsizetype word = end;
        while (word < text.size() && isSpace(text[word].unicode()))
            ++word;
        return word > end && wordAt(text, word, u"wrote:") ? local : -1;
    });
}

// One fact per line of the text (the last index in it where something starts), for queries
// that move only forwards: each line is scanned once, however many queries land in it.
template<typename LastOnLine>
class LineFacts {
public:
    LineFacts(QStringView text, LastOnLine lastOnLine)
        : m_text(text)
        , m_lastOnLine(lastOnLine)
    {
    }

    // The last index in [pos, end of pos's line) where something starts; -1 when none.
    qsizetype lastFrom(qsizetype pos) { return lineAt(pos).last >= pos ? lineAt(pos).last : -1; }

    // Whether the line after pos's line holds it anywhere.
    bool onNextLine(qsizetype pos)
    {
        const qsizetype end = lineAt(pos).end;
        return end < m_text.size() && lineAt(end + 1).last >= 0;
    }

private:
    struct Line {
        qsizetype from = -1;
        qsizetype end = -1;
        qsizetype last = -1;
    };

    const Line &lineAt(qsizetype pos)
    {
        for (const Line &line : m_lines) {
            if (line.from >= 0 && line.from <= pos && pos <= line.end)
                return line;
        }
        Line &line = m_lines[m_next];
        m_next = 1 - m_next;
        line.from = pos;
        line.end = m_text.indexOf(u'\n', pos);
        if (line.end < 0)
            line.end = m_text.size();
        line.last = m_lastOnLine(pos, line.end);
        return line;
    }

    QStringView m_text;
    LastOnLine m_lastOnLine;
    Line m_lines[2];
    int m_next = 0;
};

// A '>' (closing the tag before it), blanks, "From:", then an address on the same line.
qsizetype quotedFromLine(QStringView text)
{
    LineFacts addresses(text, [&](qsizetype from, qsizetype end) {
        const QStringView line = text.sliced(from, end - from);
        qsizetype last = -1;
        for (qsizetype i = line.indexOf(u'@'); i >= 0; i = line.indexOf(u'@', i + 1)) {
            const qsizetype at = from + i;
            if (i >= 1 && isLocalPartChar(text[at - 1].unicode()) &&
                domainStartsAnAddress(text, at + 1, domainEnd(text, at)))
                last = at - 1;
        }
        return last;
    });
    for (qsizetype gt = text.indexOf(u'>'); gt >= 0; gt = text.indexOf(u'>', gt + 1)) {
        qsizetype from = gt + 1;
        while (from < text.size() && isBlank(text[from].unicode()))
            ++from;
        if (wordAt(text, from, u"from:") && addresses.lastFrom(from + 5) >= 0)
            return gt;
    }
    return -1;
}

// "wrote:" followed by '<' or a line end, with at most one blank between.
bool wroteAt(QStringView text, qsizetype pos)
{
    if (!wordAt(text, pos, u"wrote:"))
        return false;
    qsizetype after = pos + 6;
    if (after < text.size() && isBlank(text[after].unicode()))
        ++after;
    return after < text.size() && (text[after] == u'<' || text[after] == u'\n');
}

// A '>', at most one blank, "On", then "wrote:" on the same line or the next.
qsizetype quotedOnWroteLine(QStringView text)
{
    LineFacts wrote(text, [&](qsizetype from, qsizetype end) {
        const QStringView line = text.sliced(from, end - from);
        qsizetype last = -1;
        for (qsizetype i = line.indexOf(u':'); i >= 0; i = line.indexOf(u':', i + 1)) {
            if (i >= 5 && wroteAt(text, from + i - 5))
                last = from + i - 5;
        }
        return last;
    });
    for (qsizetype gt = text.indexOf(u'>'); gt >= 0; gt = text.indexOf(u'>', gt + 1)) {
        qsizetype on = gt + 1;
        if (!wordAt(text, on, u"on")) {
            if (on >= text.size() || !isBlank(text[on].unicode()) || !wordAt(text, on + 1, u"on"))
                continue;
            ++on;
        }
        if (wrote.lastFrom(on + 2) >= 0 || wrote.onNextLine(on + 2))
            return gt;
    }
    return -1;
}

qsizetype endWithoutTrailingSpace(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isSpace(text[end - 1].unicode()))
        --end;
    return end;
}

// "-----Original Message-----" with nothing but white space after it.
qsizetype originalMessageLineEnding(QStringView text)
{
    const qsizetype end = endWithoutTrailingSpace(text);
    qsizetype dashes = end;
    while (dashes > 0 && text[dashes - 1] == u'-')
        --dashes;
    const qsizetype message = dashes - 7;
    if (dashes == end || !wordAt(text, message, u"message"))
        return -1;
    qsizetype space = message;
    while (space > 0 && isSpace(text[space - 1].unicode()))
        --space;
    const qsizetype original = space - 8;
    if (space == message || !wordAt(text, original, u"original"))
        return -1;
    qsizetype begin = original;
    while (begin > 0 && text[begin - 1] == u'-')
        --begin;
    return begin < original ? begin : -1;
}

// "From:" with nothing but white space after it.
qsizetype fromEnding(QStringView text)
{
    const qsizetype from = endWithoutTrailingSpace(text) - 5;
    return wordAt(text, from, u"from:") ? from : -1;
}

struct Marker {
    qsizetype (*find)(QStringView);
    // Markers that begin with the ">" closing the previous tag cut just after it.
    qsizetype cutOffset;
};

constexpr Marker kMarkers[] = {
    {fromThenAddress, 0},  {quotedFromLine, 1},   {quotedOnWroteLine, 1},
    {bracketedAddress, 0}, {addressThenWrote, 0}, {originalMessageLineEnding, 0},
    {fromEnding, 0},
};

} // namespace

qsizetype QuoteMarkerScanner::quotationStart(QStringView text)
{
    // Each marker is searched only before the cut made so far, so a later marker can only
    // move the cut towards the start.
    qsizetype cut = platform::indexOfShortNeedle(text, u"<div class=\"gmail_quote\">");
    if (cut < 0)
        cut = text.size();
    for (const Marker &marker : kMarkers) {
        const qsizetype found = marker.find(text.left(cut));
        if (found >= 0)
            cut = found + marker.cutOffset;
    }
    return cut;
}

} // namespace tarnwick
