/*
 * Condenses the results of a parse into a short digest so that a change of output shows. digestOf
 * feeds header fields, renderings and parts into one hash through the add overloads, in a fixed
 * order and with separators; altering either makes the recorded digests stale. The messages come
 * from fixture files and from builtMessages, whose raw text is mostly put together by headed and
 * multipart. Two tests compare with recorded digests, while the last two compare one use of the
 * parser with another over everyMessage, leaving out of the digest what the uses may differ in.
 */
#include "FixtureSupport.h"
#include "maillib/mime/MessageParser.h"

#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tarnwick::maillib;
using tarnwick::maillib::test::fixture;

// Everything a parse yields, for every fixture and a set of messages built to reach the text
// paths one by one (line ends, NULs, transfer encodings, charsets, tag names, Content-ID
// references), checked against digests of what the parser gave before its renderings were
// made cheaper. Any change to a header field, a rendering, a part's bytes or where a part is
// filed shows up as a different digest; a deliberate change of output records new ones.
namespace {

void add(QCryptographicHash &hash, const QString &text)
{
    hash.addData(text.toUtf8());
    // Ends each text, so that moving a character from one field to the next changes the digest:
    // without it ab followed by c would hash like a followed by bc.
    hash.addData(QByteArrayView("\x1f", 1));
}

void add(QCryptographicHash &hash, const QList<Address> &addresses)
{
    for (const Address &address : addresses)
        add(hash, address.rfc822Text());
    // An empty text closes the list. An address that moves from the end of To to the start of Cc
    // thus gives a different byte sequence, although the addresses themselves stay in the same
    // order.
    add(hash, QString());
}

void add(QCryptographicHash &hash, const QList<Attachment> &parts)
{
    for (const Attachment &part : parts) {
        for (const QString &field : {part.fileName, part.mimeType, part.contentId, part.partId})
            add(hash, field);
        hash.addData(part.data);
        add(hash, part.isInline ? QStringLiteral("inline") : QString());
    }
    add(hash, QString());
}

// Two separate enum types keep the options from being swapped in a call, which two bool parameters
// would let through.
enum class Html { Included, Left };
enum class Header { Included, Left };

// Parses message for the given use and hashes the result. Html::Left and Header::Left skip what
// two uses may differ in; digests taken with different options cannot be compared with each other.
std::string digestOf(const QByteArray &message,
                     MessageParser::Use use = MessageParser::Use::Display,
                     Html html = Html::Included, Header withHeader = Header::Included)
{
    const MessageParser parsed(message, use);
    const MessageHeader &header = parsed.header();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (withHeader == Header::Included) {
        add(hash, header.from.rfc822Text());
        add(hash, header.subject);
        add(hash, header.messageId);
        add(hash, header.date.toString(Qt::ISODate));
        add(hash, header.inReplyTo.join(u' '));
        add(hash, header.references.join(u' '));
        for (const auto *addresses : {&header.to, &header.cc, &header.bcc, &header.replyTo})
            add(hash, *addresses);
    }
    add(hash, parsed.mainPartMimeType());
    if (html == Html::Included)
        add(hash, parsed.htmlBodyRendering());
    add(hash, parsed.plainTextBodyRendering());
    // plainTextRendering begins with the header block and therefore belongs to the header half;
    // the body text alone has gone in just before.
    if (withHeader == Header::Included)
        add(hash, parsed.plainTextRendering());
    add(hash, parsed.attachments());
    add(hash, parsed.htmlInlineAttachments());
    // The first 16 hex digits are 64 of the 160 bits of SHA-1, plenty to notice a change while
    // keeping the tables readable.
    return hash.result().toHex().left(16).toStdString();
}

// Builds a whole message with fixed header values, so only content type, body and added lines tell
// two results apart. Lines passed in more must each end in CR LF: the CR LF written after them is
// the empty line that ends the header block, and an unfinished line would swallow it.
QByteArray headed(const QByteArray &contentType, const QByteArray &body,
                  const QByteArray &more = {})
{
    return "From: a@example.test\r\nTo: b@example.test\r\nSubject: s\r\n"
           "Date: Tue, 04 Jun 2024 09:15:00 +0200\r\nMIME-Version: 1.0\r\nContent-Type: " +
           contentType + "\r\n" + more + "\r\n" + body;
}

// Each part brings its own header lines and the empty line after them. No part may contain a line
// starting with --b, which would be read as the boundary.
QByteArray multipart(const QByteArray &subtype, const QList<QByteArray> &parts)
{
    QByteArray body;
    // The CR LF added after a part belongs to the boundary that follows, by the rules of MIME, so
    // a part's content ends where its string ends.
    for (const QByteArray &part : parts)
        body += "--b\r\n" + part + "\r\n";
    return headed("multipart/" + subtype + "; boundary=\"b\"", body + "--b--\r\n");
}

struct Built {
    const char *name;
    QByteArray message;
    const char *digest;
};

// clang-format off
const std::vector<Built> &builtMessages()
{
    // Built once, on the first call, and handed out by reference. Rows can be read against each
    // other: crlf plain and lf plain carry the same digest, so neither the kind of line break nor
    // declaring us-ascii makes a difference to the results. The html tags row spells two tag names
    // with the Kelvin sign and the long s, letters that Unicode case folding maps to k and s, to
    // pin how tag names are matched beyond ASCII.
    static const std::vector<Built> built = {
        {"breaks in header values",
         "From: =?UTF-8?Q?Ann=0ALee?= <a@example.test>\r\nTo: =?UTF-8?Q?B=E2=80=A8b?= <b@example.test>\r\n"
         "Subject: =?UTF-8?Q?one=0Dtwo=C2=85three=00four?=\r\nMessage-ID: <id=0A1@example.test>\r\n"
         "Content-Type: text/plain; name=\"=?UTF-8?Q?f=0A.txt?=\"\r\nContent-Disposition: attachment\r\n\r\nx\r\n", "d277d158aa1ecb60"},
        {"crlf plain", headed("text/plain; charset=us-ascii", "one\r\ntwo\r\n\r\nthree\r\n"), "736e82f9a3005913"},
        {"lf plain", headed("text/plain", "one\ntwo\n\nthree\n"), "736e82f9a3005913"},
        {"lone cr and nuls", headed("text/plain; charset=utf-8",
                                    QByteArray("a\rb\r\r\nc\r\0\nd\0e\r\n\0", 20)), "33738d7679d45494"},
        {"only nuls", headed("text/plain", QByteArray("\0\0\r\n\0", 5)), "548938243e4c50e7"},
        {"empty plain", headed("text/plain", ""), "d1a95b3fb9ba2d8e"},
        {"quoted-printable latin1", headed("text/plain; charset=iso-8859-1",
                                           "Caf=E9 cr=E8me =\r\nbr=FBl=E9e\r\n=00x\r\n",
                                           "Content-Transfer-Encoding: quoted-printable\r\n"), "356d36619c6e70a5"},
        {"base64 utf8", headed("text/plain; charset=utf-8",
                               QByteArray("Gr\xc3\xbc\xc3\x9f" "e\r\naus K\xc3\xb6ln\r\n").toBase64() + "\r\n",
                               "Content-Transfer-Encoding: base64\r\n"), "c09a4e73317879cc"},
        {"undeclared latin1", headed("text/plain", "Gr\xfc\xdf" "e aus K\xf6ln\r\nzweite\r\n"), "3b2a9abcebd62db7"},
        {"koi8-r", headed("text/plain; charset=koi8-r", "\xf7\xc1\xd3\xc9\xcc\xc9\xca\r\n"), "8d4f1c72ef3fc909"},
        {"html tags", headed("text/html; charset=utf-8",
                             "<HTML><Head><TITLE>t</TITLE></Head><BODY><P>one<BR>two</P>"
                             "<TABLE><TR><TD>a</TD><Th>b</Th></TR></TABLE><ScRiPt>x</sCrIpT>"
                             "<BLOC\xe2\x84\xaaQUOTE>q</BLOCKQUOTE><\xc5\xbf" "cript>hidden</script>"
                             "<section>s</section><article>r</article><h6>h</h6><x-tag>y</x-tag>"
                             "<br/><hr>&amp;&nbsp;&#x41;&#66;&bogus;</BODY></HTML>\r\n"), "8b1db3900276a5cd"},
        {"html unclosed style", headed("text/html", "<p>a</p><style>b<p>c</p><style>d\r\n"), "4a7eaf6aef0bc39b"},
        {"html charset in meta", headed("text/html",
                                        "<meta charset=\"iso-8859-1\"><p>caf\xe9</p>\r\n"), "af26b3b7aeeef0b5"},
        {"cid references", multipart("related",
             {"Content-Type: text/html; charset=utf-8\r\n\r\n"
              "<img src=\"CID:logo@x\"><img src=cid:Other@x><a href=\"x:cid:no@x\">l</a>",
              "Content-Type: image/png\r\nContent-ID: <logo@x>\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(300, '\x89').toBase64(),
              "Content-Type: image/png\r\nContent-ID: <other@x>\r\n\r\nraw"}), "df3a0be0b4f01b44"},
        {"alternative", multipart("alternative",
             {"Content-Type: text/plain\r\n\r\n  \r\n\xe2\x80\x8b\r\n",
              "Content-Type: text/html\r\n\r\n<p>rich</p>"}), "b72fa87f34d3b8b7"},
        {"mixed with files", multipart("mixed",
             {"Content-Type: text/plain\r\n\r\nbody\r\nline",
              "Content-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(5000, 'x').toBase64(),
              "Content-Type: text/plain; name=\"n.txt\"\r\nContent-Disposition: attachment\r\n\r\n"
              "file\r\ntext\r\n",
              "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
              "begin 644 u.bin\r\n#86)C\r\n`\r\nend\r\n",
              "Content-Type: application/octet-stream\r\n\r\n"}), "5849bace8dea3785"},
        {"long single line", headed("text/plain", QByteArray("word ").repeated(40000) + "\r\n"), "4e870dfc7148c71d"},
        {"quote markers", headed("text/plain", QByteArray(20000, '>') + "\r\n"), "b7bf0ae2dbbe16d0"},
        {"plain attachment alone", headed("text/plain; name=\"notes.txt\"", "a\r\nb\r\n",
                                          "Content-Disposition: attachment\r\n"), "6ba9213a9e4f1152"},
        // Content without a transfer encoding to undo, read where it lies in the message: at its
        // very end without a line break, right before a boundary, inside an embedded message,
        // beside encoded parts, and under encoding names that undo nothing.
        {"8bit to the end", headed("text/plain; charset=utf-8", "K\xc3\xb6ln\r\nend",
                                   "Content-Transfer-Encoding: 8bit\r\n"), "f2595d7c70595f53"},
        {"binary with nuls", headed("text/plain; charset=utf-8", QByteArray("a\0b\r\n\0\r\nc\r\n", 11),
                                    "Content-Transfer-Encoding: binary\r\n"), "d64682f1cd7b9d2e"},
        {"unknown encoding", headed("text/plain", "as =3D is\r\n",
                                    "Content-Transfer-Encoding: x-private\r\n"), "f4b41c875ea39d0e"},
        {"unencoded parts beside encoded ones", multipart("mixed",
             {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
              "first\r\n\r\n",
              "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8BIT\r\n\r\n"
              "zw\xf6lf",
              "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "qp=3Dyes =\r\njoined",
              "Content-Type: application/octet-stream; name=\"b.bin\"\r\n"
              "Content-Disposition: attachment\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
              QByteArray("\x00\x01\r\n\xff", 5),
              "Content-Type: text/html\r\n\r\n<p>last</p>"}), "dc67e21ac83b9a0c"},
        {"unencoded body of an embedded message", multipart("mixed",
             {"Content-Type: text/plain\r\n\r\nouter",
              "Content-Type: message/rfc822\r\n\r\nFrom: c@example.test\r\nSubject: inner\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
              "inn\xc3\xa9r\r\nbody\r\n"}), "e6dee0be064ad7f8"},
        {"unencoded lf parts without a closing boundary",
         "From: a@example.test\nSubject: s\nMIME-Version: 1.0\n"
         "Content-Type: multipart/alternative; boundary=\"z\"\n\n--z\n"
         "Content-Type: text/plain\n\nplain\nlines\n--z\nContent-Type: text/html\n"
         "Content-Transfer-Encoding: 8bit\n\n<b>html</b>\nrunning to the end\n", "23521de8ed3f7ce7"},
    };
    return built;
}
// clang-format on

} // namespace

TEST(RenderingDigest, FixturesParseAsBefore)
{
    // Filled by hand: a new fixture is compared with a recorded digest only once it has a row
    // here, while everyMessage finds it by itself.
    const struct {
        const char *file;
        const char *digest;
    } cases[] = {
        {"8bit-headers.eml", "675a1b324c124ecb"},
        {"8bit-utf8-headers.eml", "4fdecce637002936"},
        {"alternative.eml", "9ad3cfaa62bfd52a"},
        {"blank-plain-alternative.eml", "fc361cc72f81c289"},
        {"calendar-invite.eml", "1b50ca7667655996"},
        {"header-without-colon.eml", "30400b98b1026aa6"},
        {"latin1-undeclared.eml", "495d89aba2f02265"},
        {"missing-boundary.eml", "0cd1966735ba88b9"},
        {"named-text-parts.eml", "728924ecd3c52ff0"},
        {"nested-rfc822.eml", "d9a3ae2d1a2ded46"},
        {"related-cid.eml", "36baa59e7a1b30ce"},
        {"rfc2047-subject.eml", "d192766aa3218802"},
        {"rfc2231-names.eml", "836ceabeee328017"},
        {"shiftjis-undeclared.eml", "e5483c82156aa513"},
        {"text-without-subtype.eml", "bd099e1ff1d8d264"},
        {"traversal-name.eml", "d0f0638fdc36f654"},
        {"truncated-multipart.eml", "b07396e2d65951d5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray message = fixture(QString::fromLatin1(c.file));
        // A fixture that cannot be read gives empty data; without this stop the failure would look
        // like a change in the parser.
        ASSERT_FALSE(message.isEmpty());
        EXPECT_EQ(digestOf(message), c.digest);
    }
}

TEST(RenderingDigest, BuiltMessagesParseAsBefore)
{
    for (const Built &built : builtMessages()) {
        SCOPED_TRACE(built.name);
        EXPECT_EQ(digestOf(built.message), built.digest);
    }
}

std::vector<std::pair<std::string, QByteArray>> everyMessage()
{
    std::vector<std::pair<std::string, QByteArray>> messages;
    // entryList gives bare file names, which is the form fixture expects. New files with the
    // ending .eml join the comparisons below without any change here.
    for (const QString &file : QDir(QStringLiteral(TW_MIME_FIXTURES)).entryList({"*.eml"}))
        messages.emplace_back(file.toStdString(), fixture(file));
    for (const Built &built : builtMessages())
        messages.emplace_back(built.name, built.message);
    return messages;
}

// A message parsed for storing has every text and file of one parsed for display; only a
// body that is one plain-text part goes without its HTML rendering.
TEST(RenderingDigest, ParsingForStoringLeavesOutOnlyThePlainHtml)
{
    // Counts the messages whose HTML was left out, so the test cannot pass when the branch below
    // is never taken.
    int withoutHtml = 0;
    for (const auto &[name, message] : everyMessage()) {
        SCOPED_TRACE(name);
        // HTML stays out of both digests because it is where the uses may differ; it is compared
        // on its own below. Header fields, texts and parts must agree to the byte.
        EXPECT_EQ(digestOf(message, MessageParser::Use::Store, Html::Left),
                  digestOf(message, MessageParser::Use::Display, Html::Left));
        const MessageParser shown(message);
        const MessageParser stored(message, MessageParser::Use::Store);
        // A difference is accepted in one form only: the stored HTML is empty and the message
        // shown is a lone text/plain body without files. A message with HTML or parts must yield
        // the same HTML in both.
        if (stored.htmlBodyRendering() != shown.htmlBodyRendering()) {
            EXPECT_TRUE(stored.htmlBodyRendering().isEmpty());
            EXPECT_EQ(shown.mainPartMimeType(), "text/plain");
            EXPECT_TRUE(shown.attachments().isEmpty() && shown.htmlInlineAttachments().isEmpty());
            ++withoutHtml;
        }
    }
    EXPECT_GT(withoutHtml, 0);
}

// A body parsed for storing under a header stored before has every text and file of the whole
// message parsed for storing, and no header at all.
TEST(RenderingDigest, ParsingABodyForStoringLeavesOutOnlyTheHeader)
{
    for (const auto &[name, message] : everyMessage()) {
        SCOPED_TRACE(name);
        // The HTML can be included here, since Store and StoreBody must leave out the same
        // renderings. The header stays out of both digests, as StoreBody fills in none, and
        // plainTextRendering goes with it.
        EXPECT_EQ(digestOf(message, MessageParser::Use::StoreBody, Html::Included, Header::Left),
                  digestOf(message, MessageParser::Use::Store, Html::Included, Header::Left));
        const MessageParser body(message, MessageParser::Use::StoreBody);
        const MessageHeader &header = body.header();
        // The empty header has to be checked directly, because the digests above say nothing about
        // it.
        EXPECT_TRUE(header.from.mailbox.isEmpty() && header.subject.isEmpty() &&
                    header.messageId.isEmpty() && !header.date.isValid() && header.to.isEmpty() &&
                    header.references.isEmpty());
    }
}
