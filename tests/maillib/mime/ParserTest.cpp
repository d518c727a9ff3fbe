#include "FixtureSupport.h"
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
        const qsizetype p = text.indexOf(
            QRegularExpression(QStringLiteral("[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]")));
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
    EXPECT_EQ(h.uid, 0u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.withFlags(MessageFlagSeen).flags, MessageFlagSeen);
    EXPECT_EQ(parser.mainPartMimeType(), "multipart/alternative");
}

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
        FixtureCase{"traversal-name.eml",
                    "Harmless <b>file</b>",
                    "multipart/mixed",
                    {"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;img"},
                    {"<script>alert(\"x\")</script>"},
                    {"../../x.desktop"},
                    {}}),
    [](const ::testing::TestParamInfo<FixtureCase> &info) {
        std::string name = info.param.file;
        for (char &ch : name) {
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
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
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
    EXPECT_EQ(parser.header().from.displayName, "Eve  X-Evil: 1");
    EXPECT_EQ(afterFiveBreaks(parser.plainTextRendering()),
              "first line\nsecond line\nthird line\n");
    EXPECT_TRUE(
        parser.plainTextRendering().startsWith("From: \"Eve  X-Evil: 1\" <eve@example.com>\n"
                                               "To: bob@example.org\nSubject: One"));
}

TEST(MessageParser, Rfc2047SubjectsInManyCharsets)
{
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
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const Expected &e = expected[(t + round) % expected.size()];
                const MessageParser parser(e.data);
                if (parser.htmlBodyRendering() != e.html || parser.plainTextRendering() != e.text ||
                    !(parser.header() == e.header))
                    ++mismatches;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
