#include "maillib/ModifiedUtf7.h"

#include <gtest/gtest.h>
#include <random>

namespace tarnwick::maillib {
namespace {

struct CodecCase {
    const char *decoded; // UTF-8
    const char *encoded;
};

// Pairs from RFC 3501 section 5.1.3 and from mailbox names seen on real servers.
const CodecCase kCodecCases[] = {
    {"", ""},
    {"INBOX", "INBOX"},
    {"A&B", "A&-B"},
    {"&", "&-"},
    {"&&", "&-&-"},
    {"INBOX.Été", "INBOX.&AMk-t&AOk-"},
    {"Entwürfe", "Entw&APw-rfe"},
    {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
    {"Отправленные", "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
    {"é&", "&AOk-&-"},
    {"&é", "&-&AOk-"},
    {"a\tb", "a&AAk-b"},
    {"del\x7f", "del&AH8-"},
    {"éé", "&AOkA6Q-"},
    {"ééé", "&AOkA6QDp-"},
    {"\xF0\x9F\x98\x80", "&2D3eAA-"}, // U+1F600, a surrogate pair
    {"a\xF0\x9F\x98\x80"
     "b",
     "a&2D3eAA-b"},
    {"Tarnwick/ReviewOn/12252015", "Tarnwick/ReviewOn/12252015"},
    {" !\"#$%'()*+,-./~", " !\"#$%'()*+,-./~"},
};

TEST(ModifiedUtf7Test, EncodesAndDecodesKnownNames)
{
    for (const auto &c : kCodecCases) {
        const QString decoded = QString::fromUtf8(c.decoded);
        const QString encoded = QString::fromLatin1(c.encoded);
        EXPECT_EQ(encodeModifiedUtf7(decoded), encoded) << c.encoded;
        const auto back = decodeModifiedUtf7(encoded);
        ASSERT_TRUE(back.has_value()) << c.encoded;
        EXPECT_EQ(*back, decoded) << c.encoded;
    }
}

TEST(ModifiedUtf7Test, RejectsMalformedInput)
{
    const char16_t *const invalid[] = {
        u"&",          // unterminated
        u"abc&AOk",    // unterminated shift
        u"&AOk-&AOk-", // null shift: two shifts back to back
        u"&AOk=-",     // "=" is not in the alphabet
        u"&AO/-",      // plain base64 "/" instead of ","
        u"&AOl-",      // non-zero padding bits
        u"&AA-",       // one byte only
        u"&AOkA-",     // odd byte count (3 bytes)
        u"&AOkA6QD-",  // 5 bytes
        u"&AGE-",      // "a" must be written directly
        u"&ACY-",      // "&" must be written as "&-"
        u"&ACAAIA-",   // spaces are printable ASCII
        u"&2D0-",      // lone high surrogate
        u"&3gA-",      // lone low surrogate
        u"&2D0AOk-",   // high surrogate followed by a non-surrogate
        u"&2D0-&3gA-", // a pair split over two shifts
        u"Été",        // raw non-ASCII
        u"a\tb",       // control character outside a shift
        u"a\x7f",      // DEL outside a shift
    };
    for (const char16_t *text : invalid) {
        const QString input = QString::fromUtf16(text);
        EXPECT_FALSE(decodeModifiedUtf7(input).has_value()) << input.toStdString();
    }
}

TEST(ModifiedUtf7Test, EncoderReplacesUnpairedSurrogates)
{
    const QString lone = QStringLiteral("x") + QChar(char16_t(0xd83d)) + QStringLiteral("y");
    const QString encoded = encodeModifiedUtf7(lone);
    const auto back = decodeModifiedUtf7(encoded);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, QString::fromUtf16(u"x\uFFFDy"));

    const QString trailingLow = QStringLiteral("a") + QChar(char16_t(0xdc00));
    EXPECT_EQ(decodeModifiedUtf7(encodeModifiedUtf7(trailingLow)), QString::fromUtf16(u"a\uFFFD"));
}

TEST(ModifiedUtf7Test, EncodedFormIsPrintableAsciiWithoutSlashInShifts)
{
    const QString encoded = encodeModifiedUtf7(QString::fromUtf8("ÿÿÿ?ÿ"));
    for (QChar c : encoded)
        EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() <= 0x7e);
    // "/" must never appear inside a shift: it is the usual hierarchy delimiter.
    EXPECT_FALSE(encoded.contains(QLatin1Char('/'))) << encoded.toStdString();
}

// Random strings mixing direct ASCII, "&", controls, BMP and astral characters must come
// back unchanged, and every encoding must be the only valid one (decode then encode).
TEST(ModifiedUtf7Test, RoundTripsRandomText)
{
    std::mt19937 rng(20151225);
    std::uniform_int_distribution<int> lengthDist(0, 24);
    std::uniform_int_distribution<int> kindDist(0, 5);
    std::uniform_int_distribution<int> asciiDist(0x20, 0x7e);
    std::uniform_int_distribution<int> controlDist(0x00, 0x1f);
    std::uniform_int_distribution<int> bmpDist(0x80, 0xfffd);
    std::uniform_int_distribution<int> astralDist(0x10000, 0x10ffff);
    for (int n = 0; n < 5000; ++n) {
        std::u32string codePoints;
        const int length = lengthDist(rng);
        for (int k = 0; k < length; ++k) {
            char32_t cp = 0;
            switch (kindDist(rng)) {
            case 0:
            case 1:
                cp = static_cast<char32_t>(asciiDist(rng));
                break;
            case 2:
                cp = u'&';
                break;
            case 3:
                cp = static_cast<char32_t>(controlDist(rng));
                break;
            case 4:
                do {
                    cp = static_cast<char32_t>(bmpDist(rng));
                } while (cp >= 0xd800 && cp <= 0xdfff);
                break;
            default:
                cp = static_cast<char32_t>(astralDist(rng));
                break;
            }
            codePoints.push_back(cp);
        }
        const QString text = QString::fromUcs4(codePoints.data(), qsizetype(codePoints.size()));
        const QString encoded = encodeModifiedUtf7(text);
        const auto decoded = decodeModifiedUtf7(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded.toStdString();
        ASSERT_EQ(*decoded, text) << encoded.toStdString();
    }
}

} // namespace
} // namespace tarnwick::maillib
