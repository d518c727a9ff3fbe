/*
 * Compares the linear scanners for quotations, links and previews with slow reference versions
 * built on regular expressions, and asks for identical text. Random fragments, or whole sample
 * mails, go through both sides. The references build on each other: the preview takes the top of
 * the split, removes the links and then tidies the spaces. A change to a marker or to the link
 * pattern therefore has to be made both here and in the scanners.
 */
#include "store/LinkScanner.h"
#include "store/MessageSaver.h"
#include "store/QuoteStripper.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>
#include <random>

namespace tarnwick {
namespace {

// The quotation markers and the link pattern written as backtracking regular expressions, with
// the working texts built the straightforward way: the reference the linear scanners must agree
// with. Only ever run here, on texts short enough for backtracking to be harmless.
bool isLineBreak(QChar c)
{
    // Covers line feed, vertical tab, form feed and carriage return, then next line, line
    // separator and paragraph separator. Each character counts by itself, so CR LF is two breaks.
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString referenceHtmlText(const QString &html)
{
    QString text = html;
    for (QChar &c : text) {
        if (isLineBreak(c))
            c = QLatin1Char(' ');
    }
    // Has to follow the loop above, which would otherwise turn these new line breaks into spaces.
    // "a\nb<br>c" first becomes "a b<br>c" and then "a b", a line break and "<br>c". The tags are
    // matched in lower case only.
    for (const QLatin1String tag :
         {QLatin1String("<br"), QLatin1String("</div"), QLatin1String("</p")})
        text.replace(tag, QLatin1Char('\n') + tag);
    return text;
}

// Drops line breaks at both ends and joins the remaining lines with "<br />". "\na\r\nb\n" is cut
// to "a\r\nb", gives the lines "a", "" and "b", and comes out as "a<br /><br />b".
QString referencePlainText(const QString &plain)
{
    qsizetype begin = 0;
    qsizetype end = plain.size();
    while (begin < end && isLineBreak(plain.at(begin)))
        ++begin;
    while (end > begin && isLineBreak(plain.at(end - 1)))
        --end;
    QStringList lines;
    QString line;
    for (qsizetype i = begin; i < end; ++i) {
        if (isLineBreak(plain.at(i))) {
            lines.append(line);
            line.clear();
        } else {
            line.append(plain.at(i));
        }
    }
    // The last line has no break after it, so it is added here. A text of nothing but breaks gives
    // one empty line and so an empty result.
    lines.append(line);
    return lines.join(QStringLiteral("<br />"));
}

// Takes off spaces and tabs only, where QString::trimmed would remove line breaks too. " Yes. \n "
// becomes "Yes. \n", because the line break stops the scan from the end.
QString referenceTrim(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

struct ReferenceMarker {
    QRegularExpression pattern;
    // Added to the start of the match to get the cut. The patterns that begin with ">" use 1, so
    // that this character, often the end of a tag, stays in the top part.
    qsizetype cutOffset;
};

const std::vector<ReferenceMarker> &referenceMarkers()
{
    static const std::vector<ReferenceMarker> markers = [] {
        const QString address = QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
        auto marker = [](const QString &pattern, qsizetype offset) {
            return ReferenceMarker{
                QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption), offset};
        };
        // The order is part of the result, since each pattern sees only the text that the ones
        // before it left.
        return std::vector<ReferenceMarker>{
            marker(QStringLiteral("From:\\s*") + address, 0),
            marker(QStringLiteral(">[ \\t]*From:.*") + address, 1),
            marker(QStringLiteral(">[ \\t]?On.*(\\r|\\n)?.*wrote:[ \\t]?[<\\n]"), 1),
            marker(QStringLiteral("<") + address + QStringLiteral(">"), 0),
            marker(address + QStringLiteral("\\s+wrote:"), 0),
            marker(QStringLiteral("-+original\\s+message-+\\s*$"), 0),
            marker(QStringLiteral("from:\\s*$"), 0),
        };
    }();
    return markers;
}

QuoteStripper::Split referenceSplit(const QString &htmlBody, const QString &plainBody, bool html)
{
    QString text;
    // HTML is used only when asked for and not empty; otherwise the plain body stands in, and with
    // neither the split is empty.
    if (html && !htmlBody.isEmpty())
        text = referenceHtmlText(htmlBody);
    else if (plainBody.isEmpty())
        return {};
    else
        text = referencePlainText(plainBody);
    qsizetype cut = text.size();
    // Looked for before the patterns, so they search only the text ahead of the first such tag.
    // The comparison is exact, including case and quotes.
    const qsizetype gmail = text.indexOf(QStringLiteral("<div class=\"gmail_quote\">"));
    if (gmail >= 0)
        cut = gmail;
    for (const ReferenceMarker &marker : referenceMarkers()) {
        const QRegularExpressionMatch match = marker.pattern.match(text.left(cut));
        if (match.hasMatch())
            cut = match.capturedStart() + marker.cutOffset;
    }
    // Only the top is trimmed. Blanks just before the cut are in neither part, so the two need not
    // add up to the whole text.
    return {referenceTrim(text.left(cut)), text.mid(cut)};
}

QString referenceWithoutLinks(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:\\b[a-z][a-z0-9+.-]*://|\\bmailto:|\\bwww\\.)[^\\s<>()\"]+"
                       "|\\b[a-z0-9-]+(?:\\.[a-z0-9-]+)*\\.[a-z]{2,}/[^\\s<>()\"]*"),
        QRegularExpression::CaseInsensitiveOption);
    QString kept;
    qsizetype from = 0;
    QRegularExpressionMatchIterator links = pattern.globalMatch(text);
    while (links.hasNext()) {
        const QRegularExpressionMatch link = links.next();
        kept += QStringView(text).mid(from, link.capturedStart() - from);
        from = link.capturedEnd();
    }
    // Keeps what follows the last link, or the whole text when there was none.
    kept += QStringView(text).mid(from);
    return kept;
}

QString referencePreview(const QString &bodyRendering, const QString &storedBody)
{
    QString text = bodyRendering;
    // A stored body takes the place of the rendering; the rendering is used only when nothing is
    // stored.
    if (!storedBody.isEmpty()) {
        text = referenceSplit(QString(), storedBody, false).top;
        text.replace(QStringLiteral("<br />"), QStringLiteral(" "));
    }
    text = referenceWithoutLinks(text);
    text.remove(QStringLiteral("()"));
    text.replace(QRegularExpression(QStringLiteral("  +")), QStringLiteral(" "));
    return text;
}

// Short texts assembled at random from the fragments markers and links are made of, so that
// near-misses of every kind turn up: a fixed seed makes every run the same.
QString randomText(std::mt19937 &random, const std::vector<QString> &fragments, int maxCount)
{
    std::uniform_int_distribution<int> count(1, maxCount);
    // Both bounds are included, hence the minus one; an empty list would wrap round to a huge
    // index.
    std::uniform_int_distribution<size_t> pick(0, fragments.size() - 1);
    QString text;
    for (int n = count(random); n > 0; --n)
        text += fragments[pick(random)];
    return text;
}

// Besides whole markers this holds pieces that just miss: last labels that are too short, too long
// or contain a digit, and unusual blanks. U+017F and U+212A are here because matching without
// regard to case can equate them with "s" and "k".
const std::vector<QString> kQuoteFragments = {
    "From:",
    "from: ",
    "FROM:",
    " ",
    "  ",
    "\t",
    "\n",
    "\r\n",
    "\r",
    "\x0b",
    QString(QChar(0x2028)),
    ">",
    "> ",
    ">\t",
    "<",
    "@",
    "ann",
    "Bob.Lee",
    "x",
    "%+_",
    ".",
    "..",
    ".com",
    ".de",
    ".c",
    ".museum",
    ".x1",
    "-",
    "-----",
    "Original",
    "original ",
    "Message",
    "MESSAGE",
    QStringLiteral("me\u017F\u017Fage"),
    QString(QChar(0x212A)),
    QString(QChar(0x0131)),
    QString(QChar(0x0130)),
    QString(QChar(0x00A0)),
    "wrote:",
    "Wrote: ",
    "wrote: <",
    "wrote:\t\n",
    "On",
    "on ",
    " On ",
    "<br>",
    "<br />",
    "</div>",
    "</p>",
    "<p>",
    "<div>",
    "1",
    ":",
    "ann@example.com",
    "b@c.de",
    "<ann@example.com>",
    "Sent:",
    "<div class=\"gmail_quote\">",
};

const std::vector<QString> kLinkFragments = {
    "http",
    "https://",
    "://",
    ":",
    "/",
    "//",
    "mailto:",
    "MAILTO:",
    "www.",
    "WWW.",
    "example",
    ".",
    "..",
    ".com",
    ".c",
    ".org/",
    "a-b",
    "-",
    "_",
    "+",
    "x1",
    "9",
    " ",
    "  ",
    "\t",
    "\n",
    "(",
    ")",
    "()",
    "<",
    ">",
    "\"",
    QString(QChar(0x212A)),
    QString(QChar(0x017F)),
    QString(QChar(0x00A0)),
    QStringLiteral("\u00e9"),
    "ftp+x.y-z://",
    "a.b",
    "/path?q=1",
    "<br />",
    "On Mon, Bob wrote:",
    "> ",
    "@",
};

// The quotation split of `text`, as HTML and as plain text, and the plain reply's top, against
// the marker patterns they replace.
void checkSplit(const QString &text)
{
    // The same text is read once as HTML and once as plain text, since the two working texts
    // differ and markers can match in one and not in the other.
    for (const bool html : {true, false}) {
        const auto expected = referenceSplit(text, text, html);
        const auto split = QuoteStripper::stripQuotedReply(text, text, html);
        ASSERT_EQ(split.top.toStdString(), expected.top.toStdString())
            << "html " << html << " text " << text.toStdString();
        ASSERT_EQ(split.quoted.toStdString(), expected.quoted.toStdString())
            << "html " << html << " text " << text.toStdString();
    }
    // This shortcut returns only the top, which must be the same as that of the full plain split.
    ASSERT_EQ(QuoteStripper::plainReplyTop(text).toStdString(),
              referenceSplit(text, text, false).top.toStdString())
        << text.toStdString();
}

TEST(MailTextScanTest, QuotationSplitAgreesWithTheMarkerPatterns)
{
    std::mt19937 random(20260302);
    for (int i = 0; i < 20000; ++i) {
        const QString text = randomText(random, kQuoteFragments, 24);
        checkSplit(text);
        // A fatal assertion in checkSplit leaves only that function, so the loop has to look for
        // the failure itself to stop at the first bad text.
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// The link removal and the preview of `text` against the patterns they replace.
void checkLinksAndPreview(const QString &text)
{
    ASSERT_EQ(LinkScanner::withoutLinks(text).toStdString(),
              referenceWithoutLinks(text).toStdString())
        << text.toStdString();
    // The text is passed as rendering and as stored body alike. It has at least one fragment and
    // so is not empty, which means the stored body is the one used.
    ASSERT_EQ(MessageSaver::previewText(text, text).toStdString(),
              referencePreview(text, text).toStdString())
        << text.toStdString();
}

TEST(MailTextScanTest, LinksAndPreviewsAgreeWithTheLinkPattern)
{
    std::mt19937 random(20260303);
    for (int i = 0; i < 20000; ++i) {
        const QString text = randomText(random, kLinkFragments, 16);
        checkLinksAndPreview(text);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Longer texts hold many candidates far apart: links and quotation markers after long stretches
// of words, several ':' and '/' on one line, a quotation starting early or late. The scanners
// skip ahead over such stretches, and the split and preview reuse the working text they cut.
TEST(MailTextScanTest, LongTextsAgreeWithThePatterns)
{
    std::vector<QString> fragments = kLinkFragments;
    fragments.insert(fragments.end(), kQuoteFragments.begin(), kQuoteFragments.end());
    // The pick is uniform, so repeating an entry makes it likelier. Each of these 12 words goes in
    // 8 times, 96 entries in all, which stretches the distance between real markers and links.
    for (const char *word : {"lorem ", "first.last%tag+x-y.example.com ", "www", "w", "W.",
                             "example.com", "/", ":", "a:b", "   ", "\t ", " \n "})
        fragments.insert(fragments.end(), 8, QString::fromLatin1(word));
    std::mt19937 random(20260304);
    for (int i = 0; i < 400; ++i) {
        const QString text = randomText(random, fragments, 400);
        checkLinksAndPreview(text);
        if (testing::Test::HasFatalFailure())
            return;
        checkSplit(text);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Mail as mail programs write it: replies, forwards, signatures and lists, in plain text and
// HTML. Every split and preview is what the marker and link patterns make of it.
TEST(MailTextScanTest, OrdinaryMailSplitsAndPreviewsAsThePatternsDo)
{
    const QString mails[] = {
        QStringLiteral("Sounds good, see you then.\r\n\r\nOn Tue, Mar 3, 2026 at 9:14 AM Ann Lee "
                       "<ann@example.com> wrote:\r\n> Shall we meet at ten?\r\n>\r\n> Ann\r\n"),
        QStringLiteral("Thanks!\n\nFrom: Bob Stone <bob.stone@example.org>\nSent: Monday, March 2, "
                       "2026 10:01 AM\nTo: Ann Lee <ann@example.com>\nSubject: RE: budget\n\n"
                       "Numbers attached.\n"),
        QStringLiteral("Below.\n\n-----Original Message-----\nFrom: bob@example.org "
                       "[mailto:bob@example.org]\nSent: Monday\nSubject: hi\n\nhello\n"),
        QStringLiteral("Fine by me.\n\n-----Original Message-----\n"),
        QStringLiteral("<div dir=\"ltr\">Yes, Thursday works.</div><br><div class=\"gmail_quote\">"
                       "<div dir=\"ltr\" class=\"gmail_attr\">On Mon, Mar 2, 2026 at 8:00 PM Bob "
                       "&lt;<a href=\"mailto:bob@example.org\">bob@example.org</a>&gt; wrote:<br>"
                       "</div><blockquote>Thursday?</blockquote></div>"),
        QStringLiteral("<html><body><p>Agreed.</p><div class=\"moz-cite-prefix\">On 02/03/2026 "
                       "10:00, Bob Stone wrote:<br></div><blockquote type=\"cite\">Ok?</blockquote>"
                       "</body></html>"),
        QStringLiteral("<div>See below</div><div><br><blockquote type=\"cite\"><div>On 2 Mar 2026, "
                       "at 10:00, Bob Stone &lt;bob@example.org&gt; wrote:</div><br></blockquote>"
                       "</div>"),
        QStringLiteral("Hi all,\n\nthe release notes are at https://example.org/notes/2026-03 and "
                       "the tracker at www.example.org/issues (login needed).\n\n-- \nAnn Lee\n"
                       "ann@example.com | +1 555 0100\n"),
        QStringLiteral("---------- Forwarded message ---------\nFrom: Carl <carl@example.net>\n"
                       "Date: Mon, Mar 2, 2026\nSubject: photos\nTo: <ann@example.com>\n\nHere.\n"),
        QStringLiteral("Unsubscribe: mailto:list-request@lists.example.org?subject=unsubscribe\n"
                       "Archive: lists.example.org/archive/2026/03 (public)\n"),
        QStringLiteral("> On Mon, Bob wrote:\n> > quoted twice\n\nMy answer first? No, after.\n"),
        QStringLiteral("Reply inline:\n\n> From: Bob\n> the question\n\nThe answer.\n\nBob "
                       "bob@example.org wrote:\n> more\n"),
        QStringLiteral("Short note without any quotation, links or addresses.\n"),
        QStringLiteral("<table><tr><td>Order 1234</td><td>On its way</td></tr></table><p>Track it "
                       "at <a href=\"https://track.example.com/1234\">track.example.com/1234</a>"
                       "</p><p>From: shop@example.com</p>"),
    };
    for (const QString &mail : mails) {
        SCOPED_TRACE(mail.toStdString());
        // Plain mails are also read as HTML and HTML mails as plain text; the scanners must agree
        // with the patterns even on the kind that does not fit.
        for (const bool html : {true, false}) {
            const auto expected = referenceSplit(mail, mail, html);
            const auto split = QuoteStripper::stripQuotedReply(mail, mail, html);
            // These checks are not fatal, so one differing mail does not hide the others, and the
            // trace above names the mail concerned.
            EXPECT_EQ(split.top.toStdString(), expected.top.toStdString());
            EXPECT_EQ(split.quoted.toStdString(), expected.quoted.toStdString());
        }
        EXPECT_EQ(QuoteStripper::plainReplyTop(mail).toStdString(),
                  referenceSplit(mail, mail, false).top.toStdString());
        EXPECT_EQ(MessageSaver::previewText(mail, mail).toStdString(),
                  referencePreview(mail, mail).toStdString());
    }
}

} // namespace
} // namespace tarnwick
