/*
 * Pins both directions between plain text and HTML: escaping, rendering text with its line breaks,
 * and reducing HTML to readable text. Tables pair an input with its exact output. The text-to-HTML
 * table drives the returning and the appending variant alike, which must agree, and the last test
 * runs a long input of unclosed containers.
 */
#include "maillib/mime/HtmlText.h"

#include <gtest/gtest.h>

using namespace tarnwick::maillib;

TEST(HtmlText, EscapingLeavesNoMarkup)
{
    EXPECT_EQ(escapeHtml("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(HtmlText, PlainTextAsHtml)
{
    const struct {
        // A QString, since a C string would end at the first NUL. The seven units x CR NUL LF y
        // NUL z give x and yz with one break between them: NULs are dropped, and the CR and LF
        // around one still pair up.
        QString text;
        const char *html;
    } cases[] = {
        {"a<b\r\nc\rd\ne", "a&lt;b<br>c<br>d<br>e"},
        {"\"q\" & 'a' > b", "&quot;q&quot; &amp; &#39;a&#39; &gt; b"},
        {"\r\n\r\n", "<br><br>"},
        {"\n\r", "<br><br>"},
        {"end\r", "end<br>"},
        {QString::fromUtf16(u"x\r\0\ny\0z", 7), "x<br>yz"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(plainTextToHtml(c.text), QString::fromUtf8(c.html)) << qPrintable(c.text);
        // Appending leaves what was there before.
        QString out = QStringLiteral("<p>");
        appendPlainTextAsHtml(out, c.text);
        EXPECT_EQ(out, "<p>" + QString::fromUtf8(c.html));
    }
}

TEST(HtmlText, HtmlToPlainText)
{
    // Block boundaries merge while br tags add up: two empty paragraphs between one and two leave
    // a single line break, but two br tags give two.
    const struct {
        const char *html;
        const char *text;
    } cases[] = {
        {"<p>One</p><p>Two</p>", "One\nTwo"},
        {"a<br>b<br/>c", "a\nb\nc"},
        {"  spaced \n\t out  ", "spaced out"},
        {"<head><title>T</title><style>p{}</style></head><body>Body</body>", "Body"},
        {"x<script>alert('<p>')</script>y", "xy"},
        {"<!-- hidden -->shown<!-- open", "shown"},
        {"&lt;tag&gt; &amp; &quot;q&quot; &#233;&#x20AC; &euro;&nbsp;end",
         "<tag> & \"q\" é€ € end"},
        {"AT&T &bogus; &#xZZ; &", "AT&T &bogus; &#xZZ; &"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"<div>cut off <b", "cut off"},
        {"<p>one</p><p></p><p></p><p>two</p>", "one\ntwo"},
        {"one<br><br>two", "one\n\ntwo"},
        {"a<script>b<SCRIPT>c", "abc"},
        {"a<Title>t<title>u</TITLE>v", "av"},
        // White space of every kind collapses, but no-break spaces do not: each becomes a space.
        {"caf\xc3\xa9\xc2\xa0\xc2\xa0"
         "au\xe2\x80\x83 lait&amp;x<b>y</b>z\xc2\xa0",
         "caf\xc3\xa9  au lait&xyz"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(htmlToPlainText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;
    // NULs within text are dropped, with nothing in their place.
    EXPECT_EQ(htmlToPlainText(QString::fromUtf16(u"a\0b <p>c\0</p>d", 14)), "ab\nc\nd");
}

TEST(HtmlText, StartTagsWithoutEndTagsFinish)
{
    // Each hidden container without its end tag once cost a search to the end of the text.
    EXPECT_EQ(htmlToPlainText(QStringLiteral("<script>x").repeated(100000)),
              QStringLiteral("x").repeated(100000));
}
