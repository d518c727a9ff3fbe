/*
 * Calls the text functions behind the reader's pages directly, with no records and no web engine:
 * dates, escaping, recipient lists, action addresses, link repair and the zoom rule. Nearly all
 * checks are tables of input and exact output, so a change in quoting, blanks or attribute order
 * fails as surely as a wrong value. To cover a new edge case, add a row to the table of the
 * function concerned.
 */
#include "reader/PageText.h"

#include "reader/ActionUrl.h"
#include "reader/LinkFixer.h"
#include "reader/MessageBodyBlock.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(PageTextTest, RelativeDates)
{
    // The unit is chosen before rounding, and halves round up. 89 seconds are 1.48 minutes and
    // give 1, while 90 are 1.5 and give 2. 3570 seconds are 59.5 minutes and read as 60 minutes,
    // not as 1 hour; 84600 are 23.5 hours and read as 24. From 86400 on, the full date passed in
    // is used. Zero and times in the future share one text.
    const struct {
        qint64 seconds;
        const char *text;
    } cases[] = {
        {-30, "seconds ago"},           {0, "seconds ago"},       {1, "less than a minute ago"},
        {45, "less than a minute ago"}, {60, "1 minute ago"},     {89, "1 minute ago"},
        {90, "2 minutes ago"},          {3570, "60 minutes ago"}, {3600, "1 hour ago"},
        {84600, "24 hours ago"},        {86400, "on FULL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PageText::relativeDate(c.seconds, QStringLiteral("FULL")), QLatin1String(c.text))
            << c.seconds;
}

TEST(PageTextTest, ValuesFromMailCannotLeaveTheirPlace)
{
    const QString hostile = QStringLiteral("<img src=x onerror=\"alert(1)\">'&");
    EXPECT_EQ(PageText::escapeHtml(hostile),
              QStringLiteral("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&#39;&amp;"));
    // Characters beyond ASCII become decimal references. The emoji is two UTF-16 units but must
    // give a single number, 128512, so the pair has to be joined first.
    EXPECT_EQ(PageText::escapeHtmlAscii(QStringLiteral("é😀<")),
              QStringLiteral("&#233;&#128512;&lt;"));

    const struct {
        const char *text;
        const char *json;
    } literals[] = {
        {"it's", "\"it's\""},
        {"a\nb", "\"a\\nb\""},
        {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
        {"</script><script>", "\"\\u003c/script\\u003e\\u003cscript\\u003e\""},
    };
    for (const auto &c : literals)
        EXPECT_EQ(PageText::jsonLiteral(QString::fromUtf8(c.text)), QString::fromUtf8(c.json))
            << c.text;
}

TEST(PageTextTest, RecipientTexts)
{
    // The comma at the end leaves an empty entry, which is dropped instead of producing a trailing
    // separator. A list of nothing but blanks and commas gives an empty text.
    EXPECT_EQ(PageText::recipientText(QStringLiteral("Ann <ann@x.test>,Bob <bob@y.test>,")),
              QStringLiteral("Ann (ann@x.test), Bob (bob@y.test)"));
    EXPECT_EQ(PageText::recipientText(QStringLiteral(", ,")), QString());
}

TEST(ActionUrlTest, SubjectsOfRepliesAndForwards)
{
    // The reply prefix counts in upper or lower case but needs its colon: "Re x" and "Report" both
    // get a new one. A forward is recognised even without the colon, as "fwd x" shows. An empty
    // subject gives the bare prefix with no blank after it.
    const struct {
        const char *subject;
        const char *reply;
        const char *forward;
    } cases[] = {
        {"Re: x", "Re: x", "Fwd: Re: x"},
        {"RE: x", "RE: x", "Fwd: RE: x"},
        {"re:x", "re:x", "Fwd: re:x"},
        {"Report", "Re: Report", "Fwd: Report"},
        {"Re x", "Re: Re x", "Fwd: Re x"},
        {"fwd x", "Re: fwd x", "fwd x"},
        {"Fwd: x", "Re: Fwd: x", "Fwd: x"},
        {"x", "Re: x", "Fwd: x"},
        {"", "Re:", "Fwd:"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ActionUrl::replySubject(QString::fromUtf8(c.subject)), QLatin1String(c.reply))
            << c.subject;
        EXPECT_EQ(ActionUrl::forwardSubject(QString::fromUtf8(c.subject)), QLatin1String(c.forward))
            << c.subject;
    }
}

TEST(ActionUrlTest, FieldsAreSplitBeforeTheyAreDecoded)
{
    // This id contains the field separator itself. Encoding turns its colon into %3A, so a split
    // of the raw address leaves the id whole, whereas decoding first would cut it in two.
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding("<a:-iOS-b@x>"));
    // The separator at the end stands for an empty third field, which must be kept so that the
    // positions of the fields hold.
    const QUrl reply(QStringLiteral("tw-app-reply::-iOS-") + encodedId +
                     QStringLiteral(":-iOS-Ann%20%3Cann%40x.test%3E:-iOS-"));
    const auto action = ActionUrl::parse(reply);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind(), ActionUrl::Kind::Reply);
    EXPECT_EQ(action->fields(), QStringList({"<a:-iOS-b@x>", "Ann <ann@x.test>", QString()}));

    // The bare scheme is still an action, of kind None with no fields. That differs from the
    // foreign addresses further down, for which parse gives nothing.
    const struct {
        const char *url;
        ActionUrl::Kind kind;
        qsizetype fields;
    } cases[] = {
        {"tw-app:", ActionUrl::Kind::None, 0},
        {"tw-app-reply-all::-iOS-id:-iOS-to:-iOS-cc", ActionUrl::Kind::ReplyAll, 3},
        {"tw-app-forward::-iOS-id", ActionUrl::Kind::Forward, 1},
        {"tw-app-show-original:", ActionUrl::Kind::ShowOriginal, 0},
        {"tw-open-draft:", ActionUrl::Kind::OpenDraft, 0},
        {"tw-delete-draft:", ActionUrl::Kind::DeleteDraft, 0},
        {"tw-app-load-images:", ActionUrl::Kind::LoadImages, 0},
    };
    for (const auto &c : cases) {
        const auto parsed = ActionUrl::parse(QUrl(QString::fromLatin1(c.url)));
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(parsed->kind(), c.kind) << c.url;
        EXPECT_EQ(parsed->fields().size(), c.fields) << c.url;
    }
    for (const char *other : {"https://tw-app-reply.example/", "javascript:alert(1)", "file:///x"})
        EXPECT_FALSE(ActionUrl::parse(QUrl(QString::fromLatin1(other)))) << other;
    // A field that is not UTF-8 once decoded is no action at all.
    EXPECT_FALSE(ActionUrl::parse(QUrl(QStringLiteral("tw-app-forward::-iOS-%FF%FE"))));
}

TEST(LinkFixerTest, OnlyLinkValuesChange)
{
    // Addresses that begin with two slashes get http: in href and src only; alt, action and
    // data-src keep theirs. Links and forms also get a target right after the tag name. An
    // existing target stays behind it, and HTML parsers use the first of two equal attributes.
    // Comments and plain text are left as they are.
    const struct {
        const char *html;
        const char *fixed;
    } cases[] = {
        {"<a href=\"//x.test/p\">x</a>", "<a target=\"_blank\" href=\"http://x.test/p\">x</a>"},
        {"<IMG SRC=//x.test/i.png>", "<IMG SRC=http://x.test/i.png>"},
        {"<img src='//x.test/i.png' alt=\"//no\">", "<img src='http://x.test/i.png' alt=\"//no\">"},
        {"<a href=\"https://ok.test\" target=\"_self\">",
         "<a target=\"_blank\" href=\"https://ok.test\" target=\"_self\">"},
        {"text href= and =\"//x\" stay", "text href= and =\"//x\" stay"},
        {"<!-- <a href=\"//x\"> -->", "<!-- <a href=\"//x\"> -->"},
        {"a < b and <3", "a < b and <3"},
        {"<form action=\"//x\">", "<form target=\"_blank\" action=\"//x\">"},
        {"<div title=\"a>b\" data-src=\"//x\">", "<div title=\"a>b\" data-src=\"//x\">"},
        {"<img src=\"//unterminated", "<img src=\"http://unterminated"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LinkFixer::fixUpLinks(QString::fromUtf8(c.html)), QString::fromUtf8(c.fixed))
            << c.html;
}

TEST(LinkFixerTest, PlainTextIsEscapedBeforeItsLinksAreMade)
{
    const struct {
        const char *text;
        const char *html;
    } cases[] = {
        {"plain <b>bold</b>", "plain &lt;b&gt;bold&lt;/b&gt;"},
        {"see http://x.test/a?b=1&c=2 and https://y.test/ then more",
         "see <a href=\"http://x.test/a?b=1&amp;c=2\" "
         "target=\"_blank\">http://x.test/a?b=1&amp;c=2</a>"
         " and <a href=\"https://y.test/\" target=\"_blank\">https://y.test/</a> then more"},
        {"www.x.test now",
         "<a href=\"http://www.x.test\" target=\"_blank\">http://www.x.test</a> now"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LinkFixer::convertLinksInString(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.html))
            << c.text;
    EXPECT_FALSE(LinkFixer::convertLinksInString(QStringLiteral("javascript:alert(1)//x.test"))
                     .contains(QLatin1String("href=\"javascript")));
}

TEST(LinkFixerTest, HugeSingleLineMarkupFinishes)
{
    // None of these tags is closed and the last quote never ends, so a search that ran to the end
    // of the text for each tag would take quadratic time.
    QString html;
    for (int i = 0; i < 200000; ++i)
        html += QStringLiteral("<a href=//x.test/%1 ").arg(i);
    html += QStringLiteral("<img src=\"//x");
    const QString fixed = LinkFixer::fixUpLinks(html);
    EXPECT_GT(fixed.size(), html.size());
    const QString linked = LinkFixer::convertLinksInString(QString(1 << 20, u'<'));
    // Each of the 1048576 brackets becomes the four characters of &lt;, so the length is exactly
    // four times as large.
    EXPECT_EQ(linked.size(), (1 << 20) * 4);
}

TEST(MessageBodyBlockTest, ZoomIsClampedAndSaysItsPercentage)
{
    // The factor is added to 100 and the sum is held between 50 and 300: -20 gives 80, -90 would
    // give 10 and becomes 50, 1000 would give 1100 and becomes 300. No factor gives no rule at
    // all, whereas zero writes out 100%.
    const struct {
        std::optional<int> factor;
        const char *text;
    } cases[] = {
        {std::nullopt, ""},
        {0, "zoom: 100% !important;"},
        {10, "zoom: 110% !important;"},
        {-20, "zoom: 80% !important;"},
        {-90, "zoom: 50% !important;"},
        {1000, "zoom: 300% !important;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageBodyBlock::zoomText(c.factor), QLatin1String(c.text));
}

} // namespace
} // namespace tarnwick
