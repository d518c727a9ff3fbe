/*
 * Feeds damaged, truncated and extremely nested mail to MessageParser and checks that it still
 * returns usable results. Each test builds a parser straight from bytes, some cut from fixture
 * files and most written inline, and then reads the header, body renderings or attachments. Many
 * checks use contains() because only the recoverable part of the text is promised, not the exact
 * output around it.
 */
#include "FixtureSupport.h"
#include "maillib/mime/MessageParser.h"

#include <gtest/gtest.h>

using namespace tarnwick::maillib;
using tarnwick::maillib::test::fixture;

namespace {

// Puts depth copies of open before core and depth copies of close after it, so depth 2 gives open,
// open, core, close, close. An empty close leaves the levels unterminated.
QByteArray nested(const QByteArray &open, const QByteArray &close, int depth,
                  const QByteArray &core)
{
    QByteArray data;
    for (int i = 0; i < depth; ++i)
        data += open;
    data += core;
    for (int i = 0; i < depth; ++i)
        data += close;
    return data;
}

} // namespace

TEST(BrokenMail, EveryPrefixOfAMessageParses)
{
    // An empty fixture would make the prefix loop pass with almost nothing tested, hence the
    // assertion on the data below.
    for (const char *file : {"related-cid.eml", "nested-rfc822.eml", "rfc2231-names.eml"}) {
        const QByteArray data = fixture(file);
        ASSERT_FALSE(data.isEmpty());
        // The bounds take in both the empty message and the complete one, so cuts fall inside
        // headers, boundaries and encoded data alike.
        for (qsizetype length = 0; length <= data.size(); ++length) {
            const MessageParser parser(data.left(length));
            // Touch every result so a bad one would show up under the sanitizers too.
            EXPECT_GE(parser.plainTextRendering().size(), 0);
            // A decoded part may not be larger than the prefix it came from; a larger one would
            // hold bytes that were not in the input.
            for (const Attachment &part : parser.attachments())
                EXPECT_LE(part.data.size(), length);
        }
    }
}

TEST(BrokenMail, RecoverableTextSurvives)
{
    // The base64 row decodes "SGVsbG8gd29y" to "Hello wor" and then meets "!!", and only the text
    // before that point is required. The NUL row passes its length, 23, because a plain literal
    // would end at the first zero byte. Where the declared charset does not fit the bytes, the
    // expected text shows that the bytes win: UTF-8 sent as us-ascii still gives "naïve".
    const struct {
        const char *name;
        QByteArray data;
        const char *text;
    } cases[] = {
        {"bad base64", "Content-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29y!!bGQ=\r\n",
         "Hello wor"},
        {"bad quoted-printable",
         "Content-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\nbreak =ZZ bad=4\r\n",
         "softbreak"},
        {"unknown transfer encoding", "Content-Transfer-Encoding: x-martian\r\n\r\nplain words\r\n",
         "plain words"},
        {"unknown charset", "Content-Type: text/plain; charset=x-martian\r\n\r\nplain words\r\n",
         "plain words"},
        {"utf-8 declared, latin-1 sent",
         "Content-Type: text/plain; charset=utf-8\r\n\r\ncaf\xe9 cr\xe8me\r\n", "café crème"},
        {"ascii declared, utf-8 sent",
         "Content-Type: text/plain; charset=us-ascii\r\n\r\nna\xc3\xafve\r\n", "naïve"},
        {"no header at all", "just some text\r\nwithout headers\r\n", "without headers"},
        {"boundary never seen",
         "Content-Type: multipart/mixed; boundary=zzz\r\n\r\n--other\r\n\r\nlost boundary text\r\n",
         "lost boundary text"},
        {"multipart with no parts",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b--\r\n", ""},
        {"nul bytes", QByteArray("Subject: a\0b\r\n\r\nte\0xt\r\n", 23), "text"},
        {"type without subtype", "Content-Type: text\r\n\r\nplain words\r\n", "plain words"},
        {"type without subtype, with parameters",
         "Content-Type: text; charset=utf-8\r\n\r\ncaf\xc3\xa9\r\n", "café"},
        {"html without charset",
         "Content-Type: text/html\r\n\r\n<meta charset=\"iso-8859-2\"><p>\xb1\r\n", "ą"},
    };
    for (const auto &c : cases) {
        const MessageParser parser(c.data);
        // An empty expected text is contained in any string, so the row without parts only checks
        // that parsing completes and that no NUL comes out.
        EXPECT_TRUE(parser.plainTextBodyRendering().contains(QString::fromUtf8(c.text)))
            << c.name << ": " << parser.plainTextBodyRendering().toStdString();
        // NUL bytes must be dropped from the rendering: "te", NUL, "xt" has to read as "text".
        EXPECT_FALSE(parser.plainTextBodyRendering().contains(QChar(0))) << c.name;
    }
}

TEST(BrokenMail, AContentTypeWithoutSubtypeIsPlainTextNotAFile)
{
    // Covers a missing subtype, an empty subtype, an empty main type and no type at all before the
    // parameters. Even "image" falls back to text/plain, so the words stay readable in the body.
    for (const QByteArray type : {"text", "text/", "/plain", "image", " ; charset=us-ascii"}) {
        const MessageParser parser("Subject: t\r\nContent-Type: " + type + "\r\n\r\nthe words\r\n");
        EXPECT_EQ(parser.mainPartMimeType(), "text/plain") << type.constData();
        EXPECT_TRUE(parser.attachments().isEmpty()) << type.constData();
        // The input line ends in CRLF, but the rendering uses a bare line feed.
        EXPECT_EQ(parser.plainTextBodyRendering(), "the words\n") << type.constData();
    }
}

TEST(BrokenMail, LinesThatAreNoHeaderFieldsStartTheBodyUnlessAFieldFollows)
{
    // A line that is no field ends the header block, and it becomes the first line of the body
    // instead of being lost. If a real field comes later in the same block, the block goes on:
    // after "stray", Content-Type still counts and the body is read as HTML.
    const struct {
        const char *name;
        QByteArray data;
        const char *subject;
        const char *text;
        const char *html;
    } cases[] = {
        {"no empty line after the stray line", "Subject: s\nFrom: a@b.c\nfirst words\nmore\n", "s",
         "first words\nmore\n", "first words<br>more"},
        {"empty line after the stray line", "Subject: s\r\nfirst words\r\n\r\nmore\r\n", "s",
         "first words\n\nmore\n", "first words"},
        {"no header at all", "first words\nmore\n", "", "first words\nmore\n", "first words"},
        {"continuation lines stay with their field", "Subject: s\n two\nbody\n", "s two", "body\n",
         "body"},
        {"a field after the stray line keeps the header block",
         "Subject: s\nstray\nContent-Type: text/html\n\n<p>para</p>\n", "s", "para", "<p>para</p>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MessageParser parser(c.data);
        // However the header block is split, data() must hand back the input bytes unchanged.
        EXPECT_EQ(parser.data(), c.data);
        // A folded line is joined to its field with one space, so "s" and " two" give "s two".
        EXPECT_EQ(parser.header().subject, QString::fromUtf8(c.subject));
        EXPECT_TRUE(parser.plainTextBodyRendering().contains(QString::fromUtf8(c.text)))
            << parser.plainTextBodyRendering().toStdString();
        EXPECT_TRUE(parser.htmlBodyRendering().contains(QString::fromUtf8(c.html)))
            << parser.htmlBodyRendering().toStdString();
    }
}

TEST(BrokenMail, EmptyAndHeaderOnlyInput)
{
    // The braces matter: with parentheses around QByteArray() this line would declare a function.
    const MessageParser empty{QByteArray()};
    EXPECT_TRUE(empty.plainTextBodyRendering().isEmpty());
    EXPECT_TRUE(empty.header().messageId.isEmpty());
    // Even a message of no bytes has a main part type, so callers need not handle an empty one.
    EXPECT_FALSE(empty.mainPartMimeType().isEmpty());

    // There is no empty line to end the header, yet the fields must be read and must not leak into
    // the body.
    const MessageParser headersOnly("Subject: only\r\nFrom: a@b.c\r\n");
    EXPECT_EQ(headersOnly.header().subject, "only");
    EXPECT_EQ(headersOnly.header().from.mailbox, "a@b.c");
    EXPECT_FALSE(headersOnly.plainTextBodyRendering().contains("only"));
}

TEST(BrokenMail, GarbageHeaderValuesGiveEmptyFields)
{
    const MessageParser parser("From: <<<>>>\r\nTo: ,,,;;;\r\nDate: yesterday-ish\r\n"
                               "Message-ID: not an id\r\nReferences: junk <a@b> more\r\n\r\nx\r\n");
    EXPECT_TRUE(parser.header().to.isEmpty());
    EXPECT_FALSE(parser.header().date.isValid());
    // Only the id in angle brackets is kept; the loose words around it are dropped.
    EXPECT_EQ(parser.header().references, QStringList{"a@b"});
}

TEST(BrokenMail, DeepNestingDoesNotExhaustTheStack)
{
    // With an empty close, each message/rfc822 header directly wraps the next, 2000 levels down to
    // the core message.
    const QByteArray messages = nested("Content-Type: message/rfc822\r\n\r\n", "", 2000,
                                       "Subject: core\r\n\r\ndeep text\r\n");
    // The Subject line joins the first Content-Type in one header block, so it belongs to the
    // outermost message.
    const MessageParser deepMessages("Subject: top\r\n" + messages);
    EXPECT_EQ(deepMessages.header().subject, "top");

    // Each level needs a boundary of its own, b0 to b1999, or the parts would be siblings instead
    // of nested. That is why nested(), which repeats one fixed text, does not fit here.
    QByteArray multiparts;
    for (int i = 0; i < 2000; ++i)
        multiparts += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) +
                      "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    const MessageParser deepMultiparts("Subject: top\r\n" + multiparts + "\r\ncore\r\n");
    // Only the outer subject is checked; getting this far shows that the parser came back from the
    // nesting.
    EXPECT_EQ(deepMultiparts.header().subject, "top");
}
