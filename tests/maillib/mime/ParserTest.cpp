/*
 * Checks what MessageParser makes of raw messages: decoded header fields, HTML and plain
 * renderings, and the split of files into attachments and inline parts. The tests parse bytes in
 * the constructor and then read accessors; the bytes come from fixture files or are put together
 * in the test. A parameterised suite applies one set of checks to each listed fixture, and single
 * tests cover charsets, field limits, Content-ID matching and line breaks in headers. The last
 * test parses on many threads and compares with results taken beforehand on one.
 */
#include "FixtureSupport.h"
#include "maillib/mime/CidReferences.h"
#include "maillib/mime/HeaderLimits.h"
#include "maillib/mime/MessageParser.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tarnwick::maillib;
using tarnwick::maillib::test::fixture;

namespace {

// Keeps list order and empty names, so comparing with the expected list also pins the order of the
// parts and shows unnamed ones as empty strings.
QStringList names(const QList<Attachment> &parts)
{
    QStringList result;
    for (const Attachment &part : parts)
        result.append(part.fileName);
    return result;
}

// The store drops the plain rendering's header block by cutting five line breaks.
QString afterFiveBreaks(QString text)
{
    for (int i = 0; i < 5; ++i) {
        // Every character in the class counts as a break of its own, so a CR LF pair would use up
        // two of the five cuts.
        const qsizetype p = text.indexOf(
            QRegularExpression(QStringLiteral("[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]")));
        // A break at the very end is not cut: for a text of a and LF, p + 1 equals the size 2 and
        // the text stays, so the loop cannot empty a text that has nothing after its last break.
        if (p >= 0 && p + 1 < text.size())
            text = text.mid(p + 1);
    }
    return text;
}

} // namespace

TEST(MessageParser, DecodesEveryHeaderField)
{
    const MessageParser parser(fixture("alternative.eml"));
    const MessageHeader &h = parser.header();
    EXPECT_EQ(h.from, (Address{"ann@example.com", "Lee, Ann"}));
    EXPECT_EQ(h.subject, "Quarterly plans");
    EXPECT_EQ(h.messageId, "plans-42@example.com");
    EXPECT_EQ(h.date, QDateTime::fromString("2024-06-04T07:15:00Z", Qt::ISODate));
    EXPECT_EQ(h.inReplyTo, QStringList{"older-1@example.com"});
    EXPECT_EQ(h.references, (QStringList{"root-0@example.com", "older-1@example.com"}));
    EXPECT_EQ(h.to, (QList<Address>{{"bob@example.org", "Bob Stone"}, {"carol@example.net", ""}}));
    EXPECT_EQ(h.cc, (QList<Address>{{"jm@example.de", QString::fromUtf8("Jürgen Müller")}}));
    EXPECT_TRUE(h.bcc.isEmpty());
    EXPECT_EQ(h.replyTo, (QList<Address>{{"lists@example.com", "Lists"}}));
    // Uid and flags are 0 in a header fresh from the parser. withFlags works on the const header
    // and hands back one that carries the flag.
    EXPECT_EQ(h.uid, 0u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.withFlags(MessageFlagSeen).flags, MessageFlagSeen);
    EXPECT_EQ(parser.mainPartMimeType(), "multipart/alternative");
}

// One row of the corpus. The two contains lists hold fragments to be found somewhere in a
// rendering, so they may leave out the rest, while the two name lists must match exactly, and an
// empty list there asserts that no such part exists.
struct FixtureCase {
    const char *file;
    const char *subject;
    const char *mainType;
    QStringList htmlContains;
    QStringList bodyTextContains;
    QStringList attachmentNames;
    QStringList inlineNames;
};

class ParsedFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ParsedFixture, RendersAndListsParts)
{
    const FixtureCase &c = GetParam();
    const QByteArray data = fixture(c.file);
    // A missing file reads as empty data; stopping here keeps that from showing up as a row of
    // misleading parse failures.
    ASSERT_FALSE(data.isEmpty()) << c.file;
    const MessageParser parser(data);
    EXPECT_EQ(parser.data(), data);
    EXPECT_EQ(parser.header().subject, QString::fromUtf8(c.subject));
    EXPECT_EQ(parser.mainPartMimeType(), c.mainType);
    for (const QString &fragment : c.htmlContains)
        EXPECT_TRUE(parser.htmlBodyRendering().contains(fragment))
            << fragment.toStdString() << "\n in: " << parser.htmlBodyRendering().toStdString();
    for (const QString &fragment : c.bodyTextContains) {
        EXPECT_TRUE(parser.plainTextBodyRendering().contains(fragment)) << fragment.toStdString();
        // plainTextRendering is a header block of five line breaks followed by the body. Cutting
        // five breaks must therefore land exactly on the first character of the body text, which a
        // stray or missing break in a header value would shift.
        EXPECT_TRUE(afterFiveBreaks(parser.plainTextRendering())
                        .startsWith(parser.plainTextBodyRendering()));
    }
    EXPECT_EQ(names(parser.attachments()), c.attachmentNames);
    EXPECT_EQ(names(parser.htmlInlineAttachments()), c.inlineNames);
    for (const Attachment &part : parser.attachments())
        EXPECT_FALSE(part.isInline);
    for (const Attachment &part : parser.htmlInlineAttachments())
        EXPECT_TRUE(part.isInline);
}

// Besides the decoding cases some rows fix a rule. calendar-invite.eml keeps an unnamed part as an
// empty name, and traversal-name.eml returns ../../x.desktop with its path parts, so a caller
// building a path cannot take fileName for a bare name. In the same row the script text is escaped
// in the HTML rendering but left as it is in the plain one.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ParsedFixture,
    ::testing::Values(
        FixtureCase{"alternative.eml",
                    "Quarterly plans",
                    "multipart/alternative",
                    {"<p>the plans are &lt;attached&gt; &amp; ready.</p>"},
                    {"the plans are <attached> & ready."},
                    {},
                    {}},
        FixtureCase{"related-cid.eml",
                    "Logo",
                    "multipart/mixed",
                    {"<img src=\"cid:logo@example.com\">"},
                    {"See the logo."},
                    {"unused.png", "report.pdf"},
                    {"logo.png"}},
        FixtureCase{"rfc2047-subject.eml",
                    "📜 Report日本語“quoted”",
                    "text/plain",
                    {"body"},
                    {"body"},
                    {},
                    {}},
        FixtureCase{"rfc2231-names.eml",
                    "Names",
                    "multipart/mixed",
                    {"See attachments."},
                    {"See attachments."},
                    {"€ rates été.pdf", "Grüße part2.bin", "отчёт.txt"},
                    {}},
        FixtureCase{"latin1-undeclared.eml",
                    "Latin",
                    "text/plain",
                    {"Grüße aus Köln, das Café ist geöffnet."},
                    {"Grüße aus Köln, das Café ist geöffnet."},
                    {},
                    {}},
        FixtureCase{"shiftjis-undeclared.eml",
                    "Japanese",
                    "text/plain",
                    {"お世話になっております。"},
                    {"来週の会議の資料を送付いたします。"},
                    {},
                    {}},
        FixtureCase{"calendar-invite.eml",
                    "Invitation: Review",
                    "multipart/mixed",
                    {"<b>review</b>"},
                    {"You are invited to the review."},
                    {"", "invite.ics"},
                    {}},
        FixtureCase{"nested-rfc822.eml",
                    "Fwd: Budget",
                    "multipart/mixed",
                    {"<div>See the forwarded mail below.</div>",
                     "<div>The budget of 100 ¤ is &lt;b&gt;approved&lt;/b&gt;.</div>",
                     "<div>Innermost text.</div>"},
                    {"See the forwarded mail below.", "Innermost text."},
                    {"budget.csv"},
                    {}},
        FixtureCase{"truncated-multipart.eml",
                    "Cut off",
                    "multipart/mixed",
                    {"First part survives.", "Second part is cut off"},
                    {"First part survives.", "Second part is cut off"},
                    {},
                    {}},
        FixtureCase{"missing-boundary.eml",
                    "No boundary",
                    "multipart/mixed",
                    {"The text must not vanish."},
                    {"The text must not vanish."},
                    {},
                    {}},
        FixtureCase{"8bit-headers.eml",
                    "Grüße aus Köln",
                    "text/plain",
                    {"Hallo Jürgen"},
                    {"Hallo Jürgen"},
                    {},
                    {}},
        FixtureCase{
            "8bit-utf8-headers.eml", "Ärger über Öl", "text/plain", {"Hej"}, {"Hej"}, {}, {}},
        FixtureCase{"blank-plain-alternative.eml",
                    "Summer offers",
                    "multipart/alternative",
                    {"<h1>Summer offers</h1>"},
                    {"Everything in the garden is half price this week."},
                    {},
                    {}},
        FixtureCase{"text-without-subtype.eml",
                    "No subtype",
                    "multipart/mixed",
                    {"<div>The figures are in the report.</div>"},
                    {"The figures are in the report."},
                    {"report.pdf"},
                    {}},
        FixtureCase{"named-text-parts.eml",
                    "Named text",
                    "multipart/mixed",
                    {"The build is green again.", "Notes follow the message."},
                    {"The build is green again.", "Notes follow the message."},
                    {"build.log"},
                    {}},
        FixtureCase{"header-without-colon.eml",
                    "Stray line",
                    "text/plain",
                    {"Hello Bob, the header block ends without an empty line"},
                    {"Hello Bob, the header block ends without an empty line\nand this text "
                     "must not vanish."},
                    {},
                    {}},
        FixtureCase{"big5-related-newsletter.eml",
                    "電子報 第十二期",
                    "multipart/related",
                    {"電子報 第十二期：本月活動", "src=\"cid:電子報01.png@news.example.tw\""},
                    {"歡迎轉寄給親友。"},
                    {},
                    {"image001.png"}},
        FixtureCase{"traversal-name.eml",
                    "Harmless <b>file</b>",
                    "multipart/mixed",
                    {"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;img"},
                    {"<script>alert(\"x\")</script>"},
                    {"../../x.desktop"},
                    {}}),
    [](const ::testing::TestParamInfo<FixtureCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in the name of a parameterised
        // test and wants each name once. 8bit-headers.eml becomes 8bit_headers_eml; two files that
        // differ only in punctuation would clash.
        std::string name = info.param.file;
        for (char &ch : name) {
            // std::isalnum is undefined for negative values, which a plain char may hold, hence
            // the cast.
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

TEST(MessageParser, EightBitHeadersAreGuessedNotMangled)
{
    const MessageParser latin1(fixture("8bit-headers.eml"));
    EXPECT_EQ(latin1.header().from,
              (Address{"andre@example.de", QString::fromUtf8("André Müller")}));
    EXPECT_EQ(latin1.header().to, (QList<Address>{{"j@example.de", QString::fromUtf8("Jürgen")}}));
    const MessageParser utf8(fixture("8bit-utf8-headers.eml"));
    EXPECT_EQ(utf8.header().from.displayName, QString::fromUtf8("Zoë Ström"));
}

// Raw 8-bit header text is read as the message's text declares it before any guess: a short
// Turkish subject alone reads as Western European to the detector.
TEST(MessageParser, RawEightBitHeadersAreReadInTheCharsetOfTheText)
{
    // In windows-1254 the byte 0xFE is ş, in windows-1252 it is þ, so çekilişini only comes out if
    // the charset named inside the multipart, after the header block, is applied back to the
    // header. The subject literal is split after \xe7 because a hex escape takes in every hex
    // digit that follows, and the e of ekili is one.
    const QByteArray message = "From: \"\xde\xfckr\xfc \xd6zt\xfcrk\" <s@example.test>\r\n"
                               "Subject: [WM] greencard 2004 \xe7"
                               "ekili\xfeini ka\xe7\xfdrmay\xfdn\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain; charset=windows-1254\r\n\r\n"
                               "Merhaba\r\n--b--\r\n";
    const MessageParser parser(message);
    EXPECT_EQ(parser.header().subject,
              QStringLiteral(u"[WM] greencard 2004 çekilişini kaçırmayın"));
    EXPECT_EQ(parser.header().from.displayName, QStringLiteral(u"Şükrü Öztürk"));
}

// A header field of megabytes is decoded only as far as it is kept: cut, marked, and the rest
// of the message read as usual.
TEST(MessageParser, AHeaderFieldOfMegabytesIsCutAndMarked)
{
    // Raw UTF-8 and encoded words alternate, so the cut has to work for both ways of writing a
    // character and may fall inside either.
    QByteArray subject;
    while (subject.size() < 10 * 1024 * 1024)
        subject += "caf\xc3\xa9 =?utf-8?q?na=C3=AFve?= ";
    QByteArray to;
    for (int i = 0; to.size() < 1024 * 1024; ++i)
        to +=
            "Reader " + QByteArray::number(i) + " <r" + QByteArray::number(i) + "@example.test>, ";
    const QByteArray message = "From: Ann <ann@example.test>\r\nTo: " + to +
                               "\r\nSubject: " + subject +
                               "\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\nThe body.\r\n";
    for (const auto use : {MessageParser::Use::Display, MessageParser::Use::Store}) {
        const MessageParser parser(message, use);
        const QString &kept = parser.header().subject;
        EXPECT_LE(kept.size(), kMaxHeaderFieldLength);
        // The cut may fall short of the limit by up to 63 characters, which leaves room to stop at
        // a whole character or word instead of inside one.
        EXPECT_GT(kept.size(), kMaxHeaderFieldLength - 64);
        EXPECT_TRUE(kept.startsWith(QStringLiteral(u"café naïve café")));
        EXPECT_TRUE(kept.endsWith(QChar(kHeaderCutMark)));
        // A cut inside a multi-byte sequence, between the bytes C3 and A9 of é for example, would
        // decode to the replacement character.
        EXPECT_FALSE(kept.contains(QChar(QChar::ReplacementCharacter)));
        // The list is cut after a whole address: every one kept is one the sender wrote.
        ASSERT_FALSE(parser.header().to.isEmpty());
        // The field as sent holds nearly 30000 addresses of 28 to 36 bytes, so fewer than 8000
        // shows that the list was cut.
        EXPECT_LT(parser.header().to.size(), 8000);
        const Address &last = parser.header().to.last();
        EXPECT_EQ(last.mailbox,
                  QStringLiteral("r%1@example.test").arg(parser.header().to.size() - 1));
        EXPECT_TRUE(parser.plainTextBodyRendering().contains(QStringLiteral("The body.")));
    }
}

TEST(MessageParser, InlinePartsCarryContentIdAndDecodedData)
{
    const MessageParser parser(fixture("related-cid.eml"));
    ASSERT_EQ(parser.htmlInlineAttachments().size(), 1);
    const Attachment &logo = parser.htmlInlineAttachments().first();
    EXPECT_EQ(logo.contentId, "logo@example.com");
    EXPECT_EQ(logo.mimeType, "image/png");
    EXPECT_TRUE(logo.data.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(parser.htmlBodyRendering().count("cid:logo@example.com"), 2);

    // Part ids are unique within the message and the same on every parse of the same bytes.
    const MessageParser again(fixture("related-cid.eml"));
    QStringList ids;
    for (const Attachment &a : parser.attachments() + parser.htmlInlineAttachments())
        ids.append(a.partId);
    QStringList againIds;
    for (const Attachment &a : again.attachments() + again.htmlInlineAttachments())
        againIds.append(a.partId);
    EXPECT_EQ(ids, againIds);
    // Putting the ids in a set drops duplicates, so equal sizes mean that all of them differ,
    // across both lists.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
}

// The image of a related HTML part is inline however the sender wrote its Content-ID and the
// reference to it, and the reference is one the store's rewrite of the HTML finds.
TEST(MessageParser, RelatedImagesAreInlineInEveryFormOfTheirReference)
{
    // One way of writing the pair of Content-ID and reference. Both are raw bytes in the charset
    // of the HTML part, whereas contentId is the decoded form, without brackets, that the parser
    // must report. A null disposition leaves the Content-Disposition line out.
    struct Row {
        const char *name;
        QByteArray contentIdHeader; // raw
        QByteArray reference;       // as the big5 HTML has it, raw
        const char *disposition;
        const char16_t *contentId;
    };
    // Split because the hex escape \xf8 would otherwise swallow the digits 01 as well.
    const QByteArray big5Name = "\xb9q\xa4l\xb3\xf8"
                                "01.png"; // 電子報01.png
    // In the last row percent-decoding gives Big5 bytes and not UTF-8: %B9q stands for B9 71, the
    // first character of the name. Only when read in the charset of the HTML part do the octets
    // give the reported Content-ID.
    const Row rows[] = {
        {"as usual", "<image001.png@01D2A3B4.C5D6E7F0>", "image001.png@01D2A3B4.C5D6E7F0", "inline",
         u"image001.png@01D2A3B4.C5D6E7F0"},
        {"filed as an attachment", "<image001.png@01D2A3B4.C5D6E7F0>",
         "image001.png@01D2A3B4.C5D6E7F0", "attachment", u"image001.png@01D2A3B4.C5D6E7F0"},
        {"no angle brackets", "image001.png@01D2A3B4.C5D6E7F0", "image001.png@01D2A3B4.C5D6E7F0",
         nullptr, u"image001.png@01D2A3B4.C5D6E7F0"},
        {"percent-encoded reference", "<image001.png@01D2A3B4.C5D6E7F0>",
         "image001.png%4001D2A3B4.C5D6E7F0", "inline", u"image001.png@01D2A3B4.C5D6E7F0"},
        {"angle brackets in the reference", "<image001.png@01D2A3B4.C5D6E7F0>",
         "<image001.png@01D2A3B4.C5D6E7F0>", "inline", u"image001.png@01D2A3B4.C5D6E7F0"},
        {"big5 content id", "<" + big5Name + ">", big5Name, "attachment", u"電子報01.png"},
        {"big5 content id, percent-encoded reference", "<" + big5Name + ">",
         "%B9q%A4l%B3%F8"
         "01.png",
         "attachment", u"電子報01.png"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray message =
            "From: news@example.tw\r\nSubject: News\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/related; type=\"text/html\"; boundary=\"r\"\r\n\r\n"
            "--r\r\nContent-Type: text/html; charset=big5\r\n\r\n"
            "<p>\xb9q\xa4l\xb3\xf8</p><img width=600 height=800 src=\"cid:" +
            row.reference +
            "\">\r\n--r\r\nContent-Type: image/png; name=\"image001.png\"\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-ID: " +
            row.contentIdHeader + "\r\n" +
            (row.disposition ? "Content-Disposition: " + QByteArray(row.disposition) +
                                   "; filename=\"image001.png\"\r\n"
                             : QByteArray()) +
            "\r\niVBORw0KGgo=\r\n--r--\r\n";
        // StoreBody leaves the message header out, yet Content-IDs must still be decoded with the
        // charset of the HTML part, as no other charset is declared in the message.
        for (const auto use : {MessageParser::Use::Display, MessageParser::Use::StoreBody}) {
            const MessageParser parser(message, use);
            // A reference from the HTML outweighs the sender's disposition: even the rows marked
            // attachment must end up in the inline list.
            EXPECT_TRUE(parser.attachments().isEmpty());
            ASSERT_EQ(parser.htmlInlineAttachments().size(), 1);
            const Attachment &image = parser.htmlInlineAttachments().first();
            EXPECT_EQ(image.contentId, QString::fromUtf16(row.contentId));
            const QString stored = replaceCidReferences(parser.htmlBodyRendering(), image.contentId,
                                                        QStringLiteral("file:///images/1.png"));
            EXPECT_TRUE(stored.contains(QStringLiteral("src=\"file:///images/1.png\"")))
                << stored.toStdString();
        }
    }
}

TEST(MessageParser, CalendarInviteKeepsBothCalendarParts)
{
    const MessageParser parser(fixture("calendar-invite.eml"));
    ASSERT_EQ(parser.attachments().size(), 2);
    for (const Attachment &part : parser.attachments())
        EXPECT_EQ(part.mimeType, "text/calendar");
    EXPECT_TRUE(parser.attachments()[0].data.startsWith("BEGIN:VCALENDAR"));
    EXPECT_TRUE(parser.attachments()[1].data.startsWith("BEGIN:VCALENDAR"));
}

TEST(MessageParser, EmbeddedMessagesShowNoHeadersAndStayEscaped)
{
    const MessageParser parser(fixture("nested-rfc822.eml"));
    // The search is case-sensitive: Budget with a capital occurs in the subject Fwd: Budget, while
    // the body text has budget in lower case and so does not trip the check.
    EXPECT_FALSE(parser.htmlBodyRendering().contains("Budget"));
    EXPECT_FALSE(parser.htmlBodyRendering().contains("<script"));
    EXPECT_FALSE(parser.htmlBodyRendering().contains("<b>"));
    ASSERT_EQ(parser.attachments().size(), 1);
    EXPECT_EQ(parser.attachments().first().data, "a,b\r\n1,2");
}

TEST(MessageParser, PlainRenderingHeaderBlockIsExactlyFiveLineBreaks)
{
    // Encoded words may decode to line breaks of any kind; none may leak into the header block.
    const QByteArray data = "From: =?UTF-8?Q?Eve=0D=0AX-Evil=3A_1?= <eve@example.com>\r\n"
                            "To: bob@example.org\r\n"
                            "Subject: =?UTF-8?B?T25lCkxpbmXigKhUd2/ChVRocmVl?=\r\n"
                            "Date: Tue, 04 Jun 2024 10:00:00 +0000\r\n"
                            "\r\n"
                            "first line\nsecond line\nthird line\n";
    const MessageParser parser(data);
    EXPECT_EQ(parser.header().subject, QString::fromUtf8("One Line Two Three"));
    // =0D and =0A each turn into a space of their own, hence two after Eve; the underscore is the
    // encoded form of the third.
    EXPECT_EQ(parser.header().from.displayName, "Eve  X-Evil: 1");
    EXPECT_EQ(afterFiveBreaks(parser.plainTextRendering()),
              "first line\nsecond line\nthird line\n");
    EXPECT_TRUE(
        parser.plainTextRendering().startsWith("From: \"Eve  X-Evil: 1\" <eve@example.com>\n"
                                               "To: bob@example.org\nSubject: One"));
}

TEST(MessageParser, Rfc2047SubjectsInManyCharsets)
{
    // Space between two encoded words is dropped, so a and b join to ab, while space next to
    // ordinary text stays, as in Re: café now. An unfinished encoded word is kept literally, and
    // one in an unknown charset still yields its ASCII letters. Byte A4 tells iso-8859-15 from
    // iso-8859-1: € in the first, ¤ in the second.
    const struct {
        const char *raw;
        const char *decoded;
    } cases[] = {
        {"=?UTF-8?B?w4Rwcmlj?=", "Äpric"},
        {"=?ISO-8859-1?Q?caf=E9_cr=E8me?=", "café crème"},
        {"=?iso-8859-15?q?Preis_=A4_5?=", "Preis € 5"},
        {"=?KOI8-R?B?98HTyczJyg==?=", "Василий"},
        {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "日本語"},
        {"=?Shift_JIS?B?k/qWe4zq?=", "日本語"},
        {"=?windows-1252?Q?=93hi=94?=", "“hi”"},
        {"=?GB2312?B?1tDOxA==?=", "中文"},
        {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
        {"Re: =?utf-8?q?caf=C3=A9?= now", "Re: café now"},
        {"=?utf-8?q?broken", "=?utf-8?q?broken"},
        {"=?x-unknown?q?abc?=", "abc"},
    };
    for (const auto &c : cases) {
        const QByteArray data = QByteArray("Subject: ") + c.raw + "\r\n\r\nbody\r\n";
        const MessageParser parser(data);
        EXPECT_EQ(parser.header().subject, QString::fromUtf8(c.decoded)) << c.raw;
    }
}

TEST(MessageParser, ParsesOnManyThreadsAtOnce)
{
    const QStringList files = {"alternative.eml",       "related-cid.eml",
                               "rfc2047-subject.eml",   "rfc2231-names.eml",
                               "latin1-undeclared.eml", "shiftjis-undeclared.eml",
                               "nested-rfc822.eml",     "8bit-headers.eml"};
    // Results of a parse made alone, before any thread starts, to hold the concurrent ones
    // against.
    struct Expected {
        QByteArray data;
        QString html;
        QString text;
        MessageHeader header;
    };
    std::vector<Expected> expected;
    for (const QString &file : files) {
        const QByteArray data = fixture(file);
        const MessageParser parser(data);
        expected.push_back(
            {data, parser.htmlBodyRendering(), parser.plainTextRendering(), parser.header()});
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value since the loop changes it while threads are starting; expected
        // and mismatches are taken by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // With eight files and eight threads each thread starts on a different one and
                // moves on by one per round, so 40 rounds take it through every file five times
                // and different messages are parsed side by side.
                const Expected &e = expected[(t + round) % expected.size()];
                const MessageParser parser(e.data);
                if (parser.htmlBodyRendering() != e.html || parser.plainTextRendering() != e.text ||
                    !(parser.header() == e.header))
                    ++mismatches;
            }
        });
    }
    // Joining comes before the count is read and before expected is destroyed; a std::thread
    // destroyed while joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
