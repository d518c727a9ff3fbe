/*
 * Builds messages with MessageBuilder and checks them twice: as raw bytes, for ASCII-only output,
 * proper line breaks and the header names present, and again through MessageParser, to see that
 * the values come back. The small helpers do the byte checks, and fullBuilder supplies a message
 * with its header fields filled in but no body. One test runs text with line breaks through many
 * setters to show that a value stays inside its own field. The tests that attach files use a
 * temporary folder.
 */
#include "maillib/mime/MessageBuilder.h"
#include "maillib/mime/MessageParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick::maillib;

namespace {

// Zero bytes are refused along with those from 0x80 up. The cast is needed because char may be
// signed, and a byte such as 0xC3 would then be negative and pass the comparison.
bool isSevenBit(const QByteArray &data)
{
    for (char c : data) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == 0)
            return false;
    }
    return true;
}

// Header names of the top-level header block, in order.
QList<QByteArray> headerNames(const QByteArray &data)
{
    QList<QByteArray> names;
    // Cuts at the first empty line, so header-like lines in the body or in MIME parts are not
    // counted. Splitting at the line feed leaves a carriage return at the end of each line, which
    // is harmless because only the text before the colon is used.
    for (const QByteArray &line : data.left(data.indexOf("\r\n\r\n")).split('\n')) {
        // A line that starts with a space or tab continues the field above it and has no name of
        // its own.
        if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t'))
            continue;
        // Names are lowered, so callers must compare with lower-case names such as "bcc".
        names.append(line.left(line.indexOf(':')).toLower());
    }
    return names;
}

// True if a line feed has no carriage return before it or a carriage return has no line feed after
// it. The index tests come first, so a break at either end of the data counts as bare without
// reading outside it.
bool hasBareLineBreaks(const QByteArray &data)
{
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r'))
            return true;
        if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))
            return true;
    }
    return false;
}

// The caller must still set a text or HTML body. The hidden recipient's address appears in Bcc
// alone, so a test can search the raw bytes for it.
MessageBuilder fullBuilder()
{
    MessageBuilder builder;
    builder.setFrom({"ann@example.com", "Ann Lée"});
    builder.setTo({{"bob@example.org", "Bob Stone"}, {"carol@example.net", ""}});
    builder.setCc({{"jm@example.de", "Jürgen Müller"}});
    builder.setBcc({{"secret@example.com", "Hidden Person"}});
    builder.setReplyTo({{"lists@example.com", "Lists"}});
    // Long and mostly outside ASCII at its ends, so it has to be both encoded and folded, and the
    // emoji needs four bytes in UTF-8.
    builder.setSubject("Grüße – 日本語 and a very long subject line that GMime will have to fold "
                       "somewhere along the way 😀");
    builder.setInReplyTo({"older-1@example.com"});
    builder.setReferences({"root-0@example.com", "older-1@example.com"});
    builder.setMessageId("new-7@example.com");
    builder.setDate(QDateTime::fromString("2024-06-04T09:15:00+02:00", Qt::ISODate));
    return builder;
}

} // namespace

TEST(MessageBuilder, RoundTripsEveryHeaderField)
{
    MessageBuilder builder = fullBuilder();
    builder.setTextBody("Hello Bob,\nsee you at the café.\n");
    const QByteArray data = builder.data();
    // The names, subject and body hold non-ASCII text, so this passes only if both headers and
    // body were encoded.
    EXPECT_TRUE(isSevenBit(data));
    EXPECT_FALSE(hasBareLineBreaks(data));

    const MessageParser parser(data);
    const MessageHeader &h = parser.header();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(h.from, (Address{"ann@example.com", "Ann Lée"}));
    EXPECT_EQ(h.to, (QList<Address>{{"bob@example.org", "Bob Stone"}, {"carol@example.net", ""}}));
    EXPECT_EQ(h.cc, (QList<Address>{{"jm@example.de", "Jürgen Müller"}}));
    EXPECT_EQ(h.bcc, (QList<Address>{{"secret@example.com", "Hidden Person"}}));
    EXPECT_EQ(h.replyTo, (QList<Address>{{"lists@example.com", "Lists"}}));
    // Folding must not add or lose a space when the pieces are joined again.
    EXPECT_EQ(h.subject, "Grüße – 日本語 and a very long subject line that GMime will have to fold "
                         "somewhere along the way 😀");
    EXPECT_EQ(h.inReplyTo, QStringList{"older-1@example.com"});
    EXPECT_EQ(h.references, (QStringList{"root-0@example.com", "older-1@example.com"}));
    EXPECT_EQ(h.messageId, "new-7@example.com");
    // The same moment in another offset: 09:15 at +02:00 is 07:15 UTC, and QDateTime compares
    // moments, not the text of the time.
    EXPECT_EQ(h.date, QDateTime::fromString("2024-06-04T07:15:00Z", Qt::ISODate));
    EXPECT_EQ(parser.mainPartMimeType(), "text/plain");
    EXPECT_EQ(parser.plainTextBodyRendering(), "Hello Bob,\nsee you at the café.\n");
}

TEST(MessageBuilder, BccOnlyInTheKeptCopy)
{
    MessageBuilder builder = fullBuilder();
    builder.setTextBody("x");
    // Both copies come from one builder, so taking the full copy first must not make Bcc show up
    // in the second.
    const QByteArray kept = builder.data();
    const QByteArray sent = builder.dataWithoutBcc();
    EXPECT_TRUE(headerNames(kept).contains("bcc"));
    EXPECT_FALSE(headerNames(sent).contains("bcc"));
    // Looks beyond the header names: the hidden address may not occur anywhere in the bytes that
    // are sent.
    EXPECT_FALSE(sent.contains("secret@example.com"));
    EXPECT_TRUE(MessageParser(sent).header().bcc.isEmpty());
    // Both copies are the same message.
    EXPECT_EQ(MessageParser(sent).header().messageId, MessageParser(kept).header().messageId);
    EXPECT_EQ(MessageParser(sent).header().date, MessageParser(kept).header().date);
}

TEST(MessageBuilder, GeneratesMessageIdAndDateOnce)
{
    MessageBuilder builder;
    builder.setFrom({"ann@example.com", ""});
    builder.setTextBody("x");
    // The id exists before any data has been built, and it ends in the domain of the From mailbox
    // set above.
    EXPECT_TRUE(builder.messageId().endsWith("@example.com"));
    const MessageParser first(builder.data());
    const MessageParser second(builder.dataWithoutBcc());
    // Reading the id and building either copy must agree on one value; a new id for each call
    // would make the kept and sent copies look like different messages.
    EXPECT_EQ(first.header().messageId, builder.messageId());
    EXPECT_EQ(second.header().messageId, builder.messageId());
    EXPECT_TRUE(first.header().date.isValid());
    // No date was set, so one is generated, and the second build must reuse it instead of reading
    // the clock again.
    EXPECT_EQ(first.header().date, second.header().date);
}

TEST(MessageBuilder, HeaderInjectionIsImpossible)
{
    // Tries to start two new header fields and then, with an empty line, to end the header block
    // and begin a body.
    const QString evil = "x\r\nBcc: eve@evil.test\r\nX-Injected: 1\r\n\r\n<body>";
    // The same attempt with other characters that may count as line ends: U+2028, U+0085 and a
    // carriage return without a line feed.
    const QString evilUnicode =
        QString::fromUtf8("x\u2028X-Injected: 2\u0085X-Injected: 3\rX-Injected: 4");
    // Each case names one field and places the value there, in some cases with ordinary text
    // around it, so a failure message tells which setter let it through.
    const struct {
        const char *name;
        std::function<void(MessageBuilder &, const QString &)> set;
    } cases[] = {
        {"subject", [](MessageBuilder &b, const QString &v) { b.setSubject(v); }},
        {"from name",
         [](MessageBuilder &b, const QString &v) {
             b.setFrom({"ann@example.com", v});
         }},
        {"from mailbox",
         [](MessageBuilder &b, const QString &v) {
             b.setFrom({v + "@example.com", ""});
         }},
        {"to name",
         [](MessageBuilder &b, const QString &v) {
             b.setTo({{"bob@example.org", v}});
         }},
        {"to mailbox",
         [](MessageBuilder &b, const QString &v) {
             b.setTo({{"bob" + v + "@example.org", ""}});
         }},
        {"cc mailbox",
         [](MessageBuilder &b, const QString &v) {
             b.setCc({{v, ""}});
         }},
        {"message id", [](MessageBuilder &b, const QString &v) { b.setMessageId(v); }},
        {"in-reply-to", [](MessageBuilder &b, const QString &v) { b.setInReplyTo({v}); }},
        {"references",
         [](MessageBuilder &b, const QString &v) {
             b.setReferences({"a@b", v});
         }},
        {"attachment name",
         [](MessageBuilder &b, const QString &v) {
             b.addAttachment({v, "text/plain", {}, {}, "data", false});
         }},
        {"attachment type",
         [](MessageBuilder &b, const QString &v) {
             b.addAttachment({"a.txt", "text/plain" + v, {}, {}, "data", false});
         }},
        {"content id",
         [](MessageBuilder &b, const QString &v) {
             // The related part goes with an HTML body, so this case sets one first.
             b.setHtmlBody("<img src=\"cid:x\">");
             b.addRelatedAttachment({"a.png", "image/png", v, {}, "png", true});
         }},
    };
    // A list of permitted names catches any unexpected field, not just the two that the test
    // values try to add. The names are lower case to match headerNames.
    const QList<QByteArray> allowed = {"from",         "to",           "cc",
                                       "bcc",          "subject",      "date",
                                       "message-id",   "in-reply-to",  "references",
                                       "mime-version", "content-type", "content-transfer-encoding"};
    for (const auto &c : cases) {
        for (const QString &value : {evil, evilUnicode}) {
            MessageBuilder builder;
            builder.setFrom({"ann@example.com", "Ann"});
            builder.setTo({{"bob@example.org", ""}});
            builder.setTextBody("body");
            // Runs after the plain values are set, so the case has the last word on its own field.
            c.set(builder, value);
            // Bcc is left out of this copy, so a Bcc line in it could only come from the value
            // under test.
            const QByteArray data = builder.dataWithoutBcc();
            EXPECT_TRUE(isSevenBit(data)) << c.name;
            EXPECT_FALSE(hasBareLineBreaks(data)) << c.name;
            // The leading line feed ties the match to the start of a line; the same words inside a
            // field's value are allowed.
            EXPECT_FALSE(data.contains("\nX-Injected")) << c.name << "\n" << data.toStdString();
            EXPECT_FALSE(data.contains("\nBcc:")) << c.name;
            for (const QByteArray &name : headerNames(data))
                EXPECT_TRUE(allowed.contains(name)) << c.name << ": header " << name.toStdString();
            const MessageParser parser(data);
            EXPECT_TRUE(parser.header().bcc.isEmpty()) << c.name;
            // Checks the decoded values too, since a line break hidden by the encoding would not
            // show in the raw headers.
            for (const Attachment &part : parser.attachments() + parser.htmlInlineAttachments()) {
                EXPECT_FALSE(part.fileName.contains('\n')) << c.name;
                EXPECT_FALSE(part.contentId.contains('\n')) << c.name;
            }
        }
    }
}

TEST(MessageBuilder, HtmlBodyWithAlternativeRelatedPartsAndAttachments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdfPath = dir.filePath("Bericht für 2024.pdf");
    QFile pdf(pdfPath);
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    // The 3000 bytes of 0xC3 are neither ASCII nor valid UTF-8, so the part survives only if it is
    // transfer-encoded and decoded byte for byte.
    const QByteArray pdfData = QByteArray("%PDF-1.4\n") + QByteArray(3000, '\xC3');
    pdf.write(pdfData);
    // Closing writes out the buffered data before the builder opens the file by its path.
    pdf.close();

    MessageBuilder builder = fullBuilder();
    builder.setHtmlBody("<p>Hello <b>Bob</b> &amp; co,</p><p>see <img src=\"cid:logo@tw\"></p>");
    builder.setTextBody("ignored when there is HTML");
    builder.addRelatedAttachment(
        {"logo.png", "image/png", "logo@tw", {}, "\x89PNG\r\n\x1a\n", true});
    // This image has no content id and the HTML does not refer to it, so the parser should list it
    // as an ordinary attachment.
    builder.addRelatedAttachment({"anon.png", "image/png", "", {}, "\x89PNG", true});
    // An empty status means success here; a status with a value is an error.
    ASSERT_FALSE(builder.addAttachmentFromFile(pdfPath).has_value());
    builder.addAttachment(
        {"€ rates été.bin", "application/octet-stream", {}, {}, QByteArray(256, '\xff'), false});

    const QByteArray data = builder.data();
    EXPECT_TRUE(isSevenBit(data));
    const MessageParser parser(data);
    EXPECT_EQ(parser.mainPartMimeType(), "multipart/mixed");
    EXPECT_EQ(parser.htmlBodyRendering(),
              "<p>Hello <b>Bob</b> &amp; co,</p><p>see <img src=\"cid:logo@tw\"></p>");
    // The text part comes from the HTML and not from setTextBody: the paragraphs become lines,
    // "&amp;" turns into "&", and the image leaves nothing after "see".
    EXPECT_EQ(parser.plainTextBodyRendering(), "Hello Bob & co,\nsee");
    EXPECT_FALSE(data.contains("ignored when there is HTML"));

    // Only the image whose content id appears as a cid: link in the HTML counts as inline.
    ASSERT_EQ(parser.htmlInlineAttachments().size(), 1);
    EXPECT_EQ(parser.htmlInlineAttachments()[0].contentId, "logo@tw");
    EXPECT_EQ(parser.htmlInlineAttachments()[0].data, "\x89PNG\r\n\x1a\n");

    // Related parts come before the attachments, which keep the order in which they were added.
    ASSERT_EQ(parser.attachments().size(), 3);
    EXPECT_EQ(parser.attachments()[0].fileName, "anon.png");
    // The builder fills in a missing content id and shows it through relatedAttachments(), so
    // callers can learn the id that the message really carries.
    EXPECT_EQ(parser.attachments()[0].contentId, builder.relatedAttachments()[1].contentId);
    EXPECT_FALSE(parser.attachments()[0].contentId.isEmpty());
    EXPECT_EQ(parser.attachments()[1].fileName, "Bericht für 2024.pdf");
    EXPECT_EQ(parser.attachments()[1].mimeType, "application/pdf");
    EXPECT_EQ(parser.attachments()[1].data, pdfData);
    EXPECT_EQ(parser.attachments()[2].fileName, "€ rates été.bin");
    EXPECT_EQ(parser.attachments()[2].data, QByteArray(256, '\xff'));
}

TEST(MessageBuilder, UnreadableAttachmentFileIsAnError)
{
    QTemporaryDir dir;
    MessageBuilder builder;
    // One path does not exist, and the other exists but is a folder, which cannot be read as a
    // file.
    for (const QString &path : {dir.filePath("missing.pdf"), dir.path()}) {
        const tarnwick::Status status = builder.addAttachmentFromFile(path);
        // Must stop the test on failure, because the next lines read through the status.
        ASSERT_TRUE(status.has_value()) << path.toStdString();
        EXPECT_NE(status->code, 0);
        EXPECT_TRUE(status->description.contains(path));
    }
    builder.setTextBody("x");
    // The failed calls leave no empty or partial attachment behind, and the builder can still be
    // used.
    EXPECT_TRUE(MessageParser(builder.data()).attachments().isEmpty());
}

TEST(MessageBuilder, EmptyRecipientListsGiveNoHeaders)
{
    MessageBuilder builder;
    builder.setFrom({"ann@example.com", ""});
    // A recipient with a name but no mailbox is dropped, and as it is the only one, the whole To
    // field goes with it.
    builder.setTo({{"", "Nobody"}});
    builder.setTextBody("x");
    const QList<QByteArray> names = headerNames(builder.data());
    EXPECT_FALSE(names.contains("to"));
    EXPECT_FALSE(names.contains("cc"));
    EXPECT_FALSE(names.contains("bcc"));
    EXPECT_FALSE(names.contains("in-reply-to"));
    EXPECT_FALSE(names.contains("references"));
}
