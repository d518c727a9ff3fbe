/*
 * Builds complete RFC 822 messages in memory, choosing their structure from the message number and
 * their filler text and sizes from the caller's generator. Private helpers supply the shared
 * header block and the ASCII filler; the public functions put bodies and MIME parts around them.
 * The generator advances with each draw, so the same mail comes out again only with the same seed
 * and the same order of calls. The pathological messages draw nothing and depend on their
 * arguments alone.
 */
#include "BenchCorpus.h"

#include <iterator>

namespace tarnwick::bench {

namespace {

// Draws one random word per step and ends a line after every twelfth: indexes 11, 23 and so on get
// CRLF, the others a space. The text is pure ASCII and holds no '=' or '-', so it fits unescaped
// into the quoted-printable and multipart bodies.
QByteArray filler(QRandomGenerator &random, int words)
{
    static const char *const vocabulary[] = {"meeting", "budget",   "quarterly", "review",   "the",
                                             "and",     "please",   "attached",  "schedule", "team",
                                             "report",  "tomorrow", "deadline",  "thanks",   "a"};
    QByteArray text;
    for (int i = 0; i < words; ++i) {
        text += vocabulary[random.bounded(int(std::size(vocabulary)))];
        text += (i % 12 == 11) ? "\r\n" : " ";
    }
    return text;
}

// Ends with the blank line that separates header and body, so callers append the body directly.
// `contentType` is inserted as it stands and may carry further header lines after a CRLF. The
// Message-ID is "m<n>@example.de", the form privateFolderMessage refers back to.
QByteArray header(int n, const QByteArray &subject, const QByteArray &contentType,
                  const QByteArray &references)
{
    return "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm" + QByteArray::number(n) +
           "@example.de>\r\nTo: Bob Stone <bob@example.org>, carol@example.net\r\n"
           "Cc: \"Lee, Ann\" <ann@example.com>\r\nSubject: " +
           subject + "\r\nDate: Tue, 04 Jun 2024 09:15:00 +0200\r\nMessage-ID: <m" +
           QByteArray::number(n) + "@example.de>\r\nReferences: " + references +
           "\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n\r\n";
}

} // namespace

QByteArray corpusMessage(int n, QRandomGenerator &random, const QByteArray &references)
{
    // 80 to 479 words, drawn before the switch so that each shape uses the generator in the same
    // way first.
    const QByteArray body = filler(random, 80 + random.bounded(400));
    switch (n % 8) {
    case 0:
        return header(n, "Plain text", "text/plain; charset=us-ascii", references) + body;
    case 1:
        return header(n, "=?UTF-8?B?w4RyZ2VyIMO8YmVyIMOWbA==?=",
                      "multipart/alternative; boundary=\"alt\"", references) +
               "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body +
               "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + body +
               "</p><p>caf&eacute;</p></body></html>\r\n--alt--\r\n";
    case 2:
        // The attachment is 12,000 to 31,999 equal bytes, and its base64 stands on a single line:
        // 12,000 bytes make 16,000 characters.
        return header(n, "Report attached", "multipart/mixed; boundary=\"mix\"", references) +
               "--mix\r\nContent-Type: text/plain\r\n\r\n" + body +
               "\r\n--mix\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
               "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray(12000 + random.bounded(20000), 'x').toBase64() + "\r\n--mix--\r\n";
    case 3:
        // The image's "cid:logo@x" must match the Content-ID of the second part, or the picture is
        // not found.
        return header(n, "Logo", "multipart/related; boundary=\"rel\"", references) +
               "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<div>" + body +
               "<img src=\"cid:logo@x\"></div>\r\n--rel\r\nContent-Type: image/png\r\n"
               "Content-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray(3000, '\x89').toBase64() + "\r\n--rel--\r\n";
    case 4:
        // The literals are split because a hex escape takes in every hex digit that follows:
        // "\xdf" directly before "e" would be read as one longer escape, and likewise "\xf6"
        // before "ff".
        return header(n,
                      "Gr\xfc\xdf"
                      "e",
                      "text/plain", references) +
               "Gr\xfc\xdf"
               "e aus K\xf6ln, das Caf\xe9 ist ge\xf6"
               "ffnet.\r\n" +
               body;
    case 5: {
        // Shift_JIS without a declared charset: the uchardet path.
        static const QByteArray sjis = QByteArray::fromHex(
            "82a890a2986282c982c882c182c482a882e882dc82b7814297888f5482cc89ef8b6382cc8e9197bf82f0"
            "9197957482a282bd82b582dc82b78142");
        return header(n, "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "text/plain", references) +
               sjis.repeated(10) + body;
    }
    case 6:
        // The inner message is numbered n + 1, so its Message-ID differs from the outer one's.
        return header(n, "Fwd: inner", "multipart/mixed; boundary=\"o\"", references) +
               "--o\r\nContent-Type: text/plain\r\n\r\nForwarded.\r\n--o\r\n"
               "Content-Type: message/rfc822\r\n\r\n" +
               header(n + 1, "inner", "text/html; charset=iso-8859-1", references) + "<p>" + body +
               "</p>\r\n--o--\r\n";
    default:
        // The transfer encoding travels inside the content type argument as a second header line.
        // The "=" before the CRLF in the body is a soft line break, which decoding removes.
        return header(n, "=?KOI8-R?B?98HTyczJyg==?= =?windows-1252?Q?=93q=94?=",
                      "text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
                      "quoted-printable",
                      references) +
               "Caf=E9 cr=E8me =\r\n" + body;
    }
}

QByteArray pathologicalMessage(int n, Pathology kind)
{
    QByteArray contentType = "text/plain; charset=us-ascii";
    QByteArray body;
    switch (kind) {
    case Pathology::LongHtmlLine:
        contentType = "text/html; charset=utf-8";
        // 1,048,576 / 22 gives 47,662 cells of 23 characters each, about 1.1 million characters
        // without a line end until the closing tags.
        body = "<html><body>" + QByteArray("<td class=\"x\">cell</td>").repeated((1 << 20) / 22) +
               "</body></html>\r\n";
        break;
    case Pathology::Base64LikeText: {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        body.reserve(200 * 1024 + 2);
        // 7 and 64 share no factor, so each run of 64 steps uses every letter once, and i / 64
        // shifts the next run by one: i = 0 gives 'A', i = 1 gives 'H', i = 64 gives 'B'.
        for (int i = 0; i < 200 * 1024; ++i)
            body += alphabet[(i * 7 + i / 64) % 64];
        body += "\r\n";
        break;
    }
    case Pathology::QuoteMarkers:
        body = QByteArray(100000, '>') + "\r\n";
        break;
    case Pathology::AddressLikeTokens:
        for (int i = 0; i < 50000; ++i)
            body += "user" + QByteArray::number(i) + ".example.test ";
        body += "\r\n";
        break;
    case Pathology::RepeatedWord:
        // 2,097,152 / 5 gives 419,430 words of five bytes, space included.
        body = QByteArray("word ").repeated(2 * 1024 * 1024 / 5) + "\r\n";
        break;
    }
    return "From: Odd Sender <odd" + QByteArray::number(n) +
           "@example.test>\r\nTo: bench@example.test\r\nSubject: Pathological " +
           QByteArray::number(int(kind)) + " #" + QByteArray::number(n) +
           "\r\nDate: Tue, 04 Jun 2024 09:15:00 +0200\r\nMessage-ID: <p" + QByteArray::number(n) +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n\r\n" +
           body;
}

QByteArray privateFolderMessage(int n, QRandomGenerator &random)
{
    // Messages 50, 150, 250 and so on take the kinds 0, 1, 2 in turn, and 550 starts again at 0.
    // The cast relies on the enumerators running from 0 to kPathologyCount - 1, so a new kind must
    // raise that constant too.
    if (n % 100 == 50)
        return pathologicalMessage(n, Pathology((n / 100) % kPathologyCount));
    // Numbers 1 to 4 refer to the message before them, while 0 and 5 refer to the root: a new
    // chain starts at each multiple of five.
    const QByteArray references =
        n % 5 ? "<m" + QByteArray::number(n - 1) + "@example.de>" : QByteArray("<root@example.de>");
    return corpusMessage(n, random, references);
}

QByteArray largeAttachmentMessage(int n, QRandomGenerator &random)
{
    QByteArray blob(12 * 1024 * 1024 + random.bounded(8 * 1024 * 1024), Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(blob.data()), blob.size() / 4);
    const QByteArray encoded = blob.toBase64();
    QByteArray lines;
    // Two bytes of CRLF per 76 characters are size / 38; the last 2 cover a shorter final line.
    lines.reserve(encoded.size() + encoded.size() / 38 + 2);
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        lines += encoded.mid(at, 76) + "\r\n";
    // Each line already ends with CRLF, so the closing boundary follows without one of its own.
    return header(n, "Scans attached", "multipart/mixed; boundary=\"mix\"", "<root@example.de>") +
           "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans, as promised.\r\n"
           "--mix\r\nContent-Type: application/pdf; name=\"scans.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"scans.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           lines + "--mix--\r\n";
}

} // namespace tarnwick::bench
