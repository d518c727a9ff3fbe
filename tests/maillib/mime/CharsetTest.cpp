/*
 * Checks how bytes of known or unknown charset become text, through decodeText, and how
 * guessCharset names a charset. The first test pairs short samples with a label, an empty one
 * meaning that the charset has to be guessed. The second needs longer samples, which give the
 * guesser enough to work with. The last compares guesses made on fresh threads with guesses made
 * in sequence on one thread.
 */
#include "maillib/mime/Charset.h"

#include <QList>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tarnwick::maillib;

TEST(Charset, DecodesDeclaredAndGuessesUndeclared)
{
    // The label is not simply obeyed. Bytes 0x93 and 0x94 under iso-8859-1 are read as the curly
    // quotes of windows-1252, and valid UTF-8 under that label is still read as UTF-8. A byte that
    // does not fit becomes U+FFFD. The UTF-16 row gives its length, 6, because the literal holds
    // zero bytes. Some literals are split because a hex escape would otherwise swallow a following
    // letter such as "b" or "e".
    const struct {
        const char *name;
        QByteArray bytes;
        QByteArray declared;
        QString expected;
    } cases[] = {
        {"ascii", "plain", "", "plain"},
        {"utf-8 undeclared", "caf\xc3\xa9", "", QString::fromUtf8("café")},
        {"latin-1 undeclared",
         "Gr\xfc\xdf"
         "e aus K\xf6ln",
         "", QString::fromUtf8("Grüße aus Köln")},
        {"cp1252 quotes", "\x93hi\x94", "iso-8859-1", QString::fromUtf8("“hi”")},
        {"latin-1 label on utf-8", "na\xc3\xafve", "iso-8859-1", QString::fromUtf8("naïve")},
        {"koi8-r declared", "\xf7\xc1\xd3\xc9\xcc\xc9\xca", "KOI8-R", QString::fromUtf8("Василий")},
        {"iso-2022-jp declared", "\x1b$BF|K\\8l\x1b(B", "iso-2022-jp", QString::fromUtf8("日本語")},
        {"invalid byte in declared",
         "a\xff"
         "b",
         "euc-jp", QString::fromUtf8("a\uFFFDb")},
        {"unknown label", "abc", "x-martian", "abc"},
        {"utf-16 declared",
         QByteArray("\xff\xfe"
                    "h\0i\0",
                    6),
         "utf-16", "hi"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeText(c.bytes, c.declared), c.expected) << c.name;
    }
}

TEST(Charset, UchardetIdentifiesLongerSamples)
{
    // Shift_JIS and Windows-1251 bytes of Japanese and Russian sentences.
    const QByteArray sjis = QByteArray::fromHex(
        "82a890a2986282c982c882c182c482a882e882dc82b7814297888f5482cc89ef8b6382cc8e9197bf82f09197"
        "957482a282bd82b582dc82b7814282b28a6d944682cc82d982c7814182e682eb82b582ad82a88ae882a282a2"
        "82bd82b582dc82b78142");
    // Seven characters are the first 14 bytes, as each takes two in Shift_JIS.
    EXPECT_EQ(decodeText(sjis).left(7), QString::fromUtf8("お世話になって"));
    const QByteArray cp1251 = QByteArray::fromHex(
        "c4eee1f0fbe920e4e5edfc2120cfeee6e0ebf3e9f1f2e02c20efeef1eceef2f0e8f2e520eef2f7b8f220e7e0"
        "20eae2e0f0f2e0eb2e20cfeee6e0ebf3e9f1f2e02c20efeef1eceef2f0e8f2e520eef2f7b8f22e");
    EXPECT_TRUE(decodeText(cp1251).startsWith(QString::fromUtf8("Добрый день!")))
        << decodeText(cp1251).toStdString();
}

TEST(Charset, GuessesDoNotDependOnEarlierGuesses)
{
    const QByteArray sjis = QByteArray::fromHex(
        "82a890a2986282c982c882c182c482a882e882dc82b7814297888f5482cc89ef8b6382cc8e9197bf82f0");
    const QByteArray cp1251 = QByteArray::fromHex(
        "c4eee1f0fbe920e4e5edfc2120cfeee6e0ebf3e9f1f2e02c20efeef1eceef2f0e8f2e520eef2f7b8f2");
    const QByteArray koi8r = QByteArray::fromHex("f7c1d3c9ccc9ca20f0c5d4d2cfd7c9de20c9d7c1cecfd7");
    const QByteArray greek = QByteArray::fromHex("cae1ebe7ecdcf1e120f3e1f220eae1e920eae1ebfc");
    const QByteArray eucKr =
        QByteArray::fromHex("c7d1b1b9beee20c5d8bdbac6aeb4c220c1c1bdc0b4cfb4d9");
    const QList<QByteArray> samples = {
        sjis,
        cp1251,
        "Gr\xfc\xdf"
        "e aus K\xf6ln, das Caf\xe9 ist ge\xf6"
        "ffnet.",
        koi8r,
        "caf\xc3\xa9 cr\xc3\xa8me",
        greek,
        eucKr,
        "plain ascii",
        QByteArray(),
        QByteArray::fromHex("00ff10fe80817f"),
        sjis.left(7), // cut inside a character
        sjis,
    };
    // Each sample alone, on a thread of its own, as the first guess that thread makes.
    std::vector<QByteArray> alone(samples.size());
    // Each thread is joined before the next one starts, so the writes to alone do not overlap, and
    // i is captured by value while the rest is shared by reference.
    for (qsizetype i = 0; i < samples.size(); ++i)
        std::thread([&, i] { alone[i] = guessCharset(samples[i]); }).join();

    // All of them on one thread, forwards and backwards.
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype n = 0; n < samples.size(); ++n) {
            // With 12 samples the second pass runs from index 11 down to 0, which gives most
            // samples a different predecessor than in the first pass.
            const qsizetype i = pass == 0 ? n : samples.size() - 1 - n;
            // A difference means that something left over from an earlier guess on this thread
            // changed the result.
            EXPECT_EQ(guessCharset(samples[i]), alone[i]) << "sample " << i << ", pass " << pass;
        }
    }
}
