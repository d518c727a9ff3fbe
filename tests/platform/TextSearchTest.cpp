/*
 * Tests a short-needle search and a line-break search in two ways: with fixed tables whose answers
 * are worked out by hand, and with random texts whose answers come from two plain reference scans
 * kept here. Both ways hold the searches to one contract: a start below zero counts as zero, a
 * start past the end finds nothing, and -1 means no match. Positions count UTF-16 units, not
 * visible characters.
 */
#include "platform/TextSearch.h"

#include <QString>

#include <gtest/gtest.h>
#include <random>
#include <string_view>

namespace tarnwick::platform {
namespace {

// What the searches must answer, one character at a time.
qsizetype naiveIndexOf(QStringView text, QStringView needle, qsizetype from)
{
    const std::u16string_view haystack(text.utf16(), size_t(text.size()));
    const std::u16string_view wanted(needle.utf16(), size_t(needle.size()));
    // The clamp must come before the cast, since a negative from would turn into a huge size_t and
    // find nothing. A from beyond the end needs no check: find answers npos, which becomes -1.
    const size_t at = haystack.find(wanted, size_t(std::max<qsizetype>(from, 0)));
    return at == std::u16string_view::npos ? -1 : qsizetype(at);
}

qsizetype naiveLineBreak(QStringView text, qsizetype from)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return i;
    }
    return -1;
}

TEST(TextSearchTest, NeedleIsFoundWhereverItLies)
{
    struct Case {
        const char16_t *text;
        const char16_t *needle;
        qsizetype from;
        qsizetype expected;
    };
    const Case cases[] = {
        {u"", u"  ", 0, -1},
        {u"a  b", u"  ", 0, 1},
        {u"a b c d e f g h i j k l m n o p  q", u"  ", 0, 31},
        // The match starts in one block of eight and ends in the next.
        {u"0123456<br />", u"<br />", 0, 7},
        {u"<br /><br />", u"<br />", 1, 6},
        {u"<br /", u"<br />", 0, -1},
        // First and last characters alike everywhere, the middle only once.
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaabaaaa", u"aba", 0, 25},
        {u"abc", u"abc", 0, 0},
        {u"abc", u"abc", 1, -1},
        {u"abc", u"", 2, 2},
        {u"abc", u"c", 5, -1},
        {u"xx()yy", u"()", -3, 2},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QString needle = QString::fromUtf16(c.needle);
        EXPECT_EQ(indexOfShortNeedle(text, needle, c.from), c.expected)
            << text.toStdString() << " / " << needle.toStdString() << " from " << c.from;
    }
}

TEST(TextSearchTest, LineBreaksOfEveryKindAreFound)
{
    const char16_t breaks[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029};
    // Direct neighbours of the break characters, to catch a range that is one too wide. 0x0A0A
    // holds the line feed value in both bytes, so a comparison by bytes instead of 16-bit units
    // would report it.
    const char16_t others[] = {0x09, 0x0E, 0x20, 0x84, 0x86, 0x2027, 0x202A, 0xFFFF, 0x0A0A};
    for (const char16_t other : others) {
        const QString text(40, QChar(other));
        EXPECT_EQ(indexOfLineBreak(text), -1) << int(other);
    }
    for (const char16_t lineBreak : breaks) {
        // With blocks of eight these are the first and last places of the first two blocks, the
        // start of the third, and the last character of the text.
        for (const qsizetype at : {0, 7, 8, 15, 16, 39}) {
            QString text(40, u'x');
            text[at] = QChar(lineBreak);
            EXPECT_EQ(indexOfLineBreak(text), at) << int(lineBreak) << " at " << at;
            // For at = 39 the start equals the length, 40, so this also covers a search with
            // nothing left to read.
            EXPECT_EQ(indexOfLineBreak(text, at + 1), -1);
        }
    }
}

// Random texts over a small alphabet make matches, near misses and block edges common.
TEST(TextSearchTest, AnswersAsACharacterByCharacterSearchDoes)
{
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    const char16_t alphabet[] = {u'a', u'b', u' ', u'<', u'\n', 0x2028};
    auto randomText = [&](int length) {
        QString text;
        for (int i = 0; i < length; ++i)
            text.append(QChar(alphabet[random() % std::size(alphabet)]));
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        // Texts have 0 to 69 characters, needles 1 to 4, and starts run from -2 to 72, so empty
        // texts, negative starts and starts past the end come up too.
        const QString text = randomText(int(random() % 70));
        const QString needle = randomText(1 + int(random() % 4));
        const qsizetype from = qsizetype(random() % 75) - 2;
        ASSERT_EQ(indexOfShortNeedle(text, needle, from), naiveIndexOf(text, needle, from))
            << text.toStdString() << " / " << needle.toStdString() << " from " << from;
        ASSERT_EQ(indexOfLineBreak(text, from), naiveLineBreak(text, from));
    }
}

} // namespace
} // namespace tarnwick::platform
