/*
 * Checks how QuoteStripper divides a reply into new text and quoted text, and how it builds the
 * bodies of replies and forwards. The splitting cases pass strings directly and need no store,
 * while the reply and forward checks use records in the queued context, because the header takes
 * the sender from the message linked to the body.
 */
#include "store/QuoteStripper.h"

#include "SavingFixture.h"
#include "store/MessageBody.h"

namespace tarnwick {
namespace {

// One row of the splitting table: html, plain and useHtml are the input, top and quoted the
// expected halves.
struct SplitCase {
    const char *name;
    QString html;
    QString plain;
    bool useHtml;
    QString top;
    QString quoted;
};

TEST(QuoteStripperTest, SplitsAtTheFirstQuotationMarker)
{
    const SplitCase cases[] = {
        {"gmail quote element",
         QStringLiteral("<div>Yes</div><div class=\"gmail_quote\">old</div>"),
         {},
         true,
         QStringLiteral("<div>Yes\n</div>"),
         QStringLiteral("<div class=\"gmail_quote\">old\n</div>")},
        {"plain reply with an On ... wrote: line",
         {},
         QStringLiteral("Thanks\n\nOn Mon, Bob wrote:\n> old\n"),
         false,
         QStringLiteral("Thanks<br /><br />"),
         QStringLiteral("On Mon, Bob wrote:<br />> old")},
        {"signature line with an address in angle brackets",
         {},
         QStringLiteral("Hi\nAnn Lee <ann@example.com>\nOn Mon, Bob wrote:\n> old"),
         false,
         QStringLiteral("Hi<br />Ann Lee"),
         QStringLiteral("<ann@example.com><br />On Mon, Bob wrote:<br />> old")},
        {"html asked, no html: the plain body",
         {},
         QStringLiteral("Just text"),
         true,
         QStringLiteral("Just text"),
         {}},
        {"nothing at all", {}, {}, true, {}, {}},
        {"original-message line followed by more text",
         {},
         QStringLiteral("text\n-----Original Message-----\nmore"),
         false,
         QStringLiteral("text<br />-----Original Message-----<br />more"),
         {}},
        {"original-message line ending the text",
         {},
         QStringLiteral("text\n-----Original Message-----\n"),
         false,
         QStringLiteral("text<br />"),
         QStringLiteral("-----Original Message-----")},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = QuoteStripper::stripQuotedReply(c.html, c.plain, c.useHtml);
        // Rows written with {} hold null strings, which QString compares equal to empty ones, so
        // these checks do not tell the two apart.
        EXPECT_EQ(split.top, c.top);
        EXPECT_EQ(split.quoted, c.quoted);
    }
}

class ReplyBodiesTest : public test::SavingTest {};

TEST_F(ReplyBodiesTest, ReplyAndForwardBodiesKeepMailTextAsText)
{
    onQueued([&] {
        Message *message = insertRecord<Message>(*queued);
        MessageBody *body = insertRecord<MessageBody>(*queued);
        // Without this link the header would have no message to take the sender's address from.
        body->setMessage(message);
        message->setFromAddress(QStringLiteral("ann@example.com"));
        body->setBody(QStringLiteral("one\ntwo <b>bold</b>"));

        // No display name: nothing between the comma and the address.
        const QString header = QuoteStripper::replyHeader(*body);
        EXPECT_TRUE(header.endsWith(QStringLiteral(",  &lt;ann@example.com&gt; wrote:<hr />")))
            << header.toStdString();
        // The reply turns the line break into <br>, whereas the forward below keeps it as a
        // newline. Both escape the markup, since a plain body must show <b> as typed.
        EXPECT_EQ(QuoteStripper::replyHeaderAndBody(*body),
                  header + QStringLiteral("one<br>two &lt;b&gt;bold&lt;/b&gt;"));
        EXPECT_EQ(QuoteStripper::forwardBody(*body),
                  QStringLiteral("<br><br><br><span id=\"forwardBeginsHere\"></span>") + header +
                      QStringLiteral("<br />one\ntwo &lt;b&gt;bold&lt;/b&gt;"));

        // The display name comes from the mail too, so markup in it must not reach the header as
        // an element.
        message->setFromName(QStringLiteral("<img src=x onerror=alert(1)>"));
        EXPECT_FALSE(QuoteStripper::replyHeader(*body).contains(QStringLiteral("<img")));

        // Once an HTML body exists it is used in place of the plain one and follows the header
        // unescaped.
        body->setHtmlBody(QStringLiteral("<p>hi</p>"));
        EXPECT_TRUE(
            QuoteStripper::replyHeaderAndBody(*body).endsWith(QStringLiteral("<hr /><p>hi</p>")));
    });
}

} // namespace
} // namespace tarnwick
