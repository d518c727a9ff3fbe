/*
 * Builds four complete mail messages as raw bytes, each paired with a label for what it exercises.
 * Small helpers write the header block, an HTML message and a base64 attachment part, and
 * hostileMessages joins them into the list that the journey fixture imports into the Inbox. The
 * header helper stops before the blank line, so whoever calls it adds the content type and that
 * blank line. Two shared constants let tests find a message or its text again without repeating
 * the literals.
 */
#pragma once

// Messages as hostile or careless senders write them, mixed into the journey's mailbox: each
// one trips a page, an editor or a header step that ordinary mail never reaches. Remote
// addresses point at a closed loopback port, so nothing leaves the machine even when a load
// slips through.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <tuple>

namespace tarnwick::test {

// The label is a plain pointer and isn't owned, so it should point at a string literal. The bytes
// are the whole message, headers and body, with CRLF line ends between headers and parts.
struct HostileMessage {
    const char *name;
    QByteArray rfc822;
};

namespace hostile {

// Returns the headers without the closing blank line. The values go in byte for byte, without
// encoding or folding, which is what lets a caller put raw 8-bit text in the subject.
inline QByteArray header(const QByteArray &from, const QByteArray &to, const QByteArray &subject,
                         const QByteArray &id, int minutesAgo)
{
    // Dates count back from the current time, so the messages are recent on every run. A
    // minutesAgo of 3 gives a date 180 seconds in the past.
    const QByteArray date = QDateTime::currentDateTimeUtc()
                                .addSecs(-60 * minutesAgo)
                                .toString(Qt::RFC2822Date)
                                .toLatin1();
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + id + "@journey.example.test>\r\nDate: " + date +
           "\r\nMIME-Version: 1.0\r\n";
}

inline QByteArray htmlMessage(const QByteArray &from, const QByteArray &to,
                              const QByteArray &subject, const QByteArray &id, int minutesAgo,
                              const QByteArray &html)
{
    // The double CRLF after the content type ends the headers, and everything after it is body.
    return header(from, to, subject, id, minutesAgo) +
           "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
}

// Returns one attachment part without its boundary line, which the caller writes before it. The
// name is placed between quotes unescaped, so it must not contain a quote itself.
inline QByteArray part(const QByteArray &type, const QByteArray &name, const QByteArray &data)
{
    QByteArray encoded = data.toBase64();
    QByteArray lines;
    // MIME limits base64 lines to 76 characters. 100 bytes encode to 136 characters, giving lines
    // of 76 and 60; empty data gives no lines.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        lines += encoded.mid(i, 76) + "\r\n";
    return "Content-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines;
}

} // namespace hostile

// The words the clobbering message's own text holds, which a reply quoting it must keep.
inline constexpr char kClobberingText[] = "Names that shadow the page";
// The subject of the message with three attachments, which the journey forwards.
inline constexpr char kThreeAttachmentsSubject[] = "Three files for the forward";

// `from` is a user of the test servers, so replies to these messages are delivered.
inline QList<HostileMessage> hostileMessages(const QByteArray &from, const QByteArray &to)
{
    using namespace hostile;
    const QByteArray remote = "http://127.0.0.1:9";
    QList<HostileMessage> out;
    // The addresses cover separate ways a page can load something: style sheets, scripts, a
    // zero-delay refresh, media, frames, plug-ins, images and a form target. The inline script
    // changes the document title, which would show that it ran. The base element makes the
    // relative link resolve against the remote address.
    out.append({"scripts, refused media, frames and remote CSS",
                htmlMessage(from, to, "Media, frames and scripts", "media", 1,
                            "<html><head><link rel=\"stylesheet\" href=\"" + remote +
                                "/remote.css\"><style>@import url(" + remote +
                                "/import.css); body { background: url(" + remote +
                                "/bg.png); }</style><script>document.title='pwned';"
                                "</script><script src=\"" + remote +
                                "/remote.js\"></script><meta http-equiv=\"refresh\" "
                                "content=\"0;url=" + remote + "/refresh\"></head><body>"
                                "<p>Media below.</p><video src=\"" + remote +
                                "/clip.mp4\" autoplay controls></video><audio autoplay "
                                "src=\"" + remote + "/tune.ogg\"></audio><iframe src=\"" +
                                remote + "/frame.html\"></iframe><object data=\"" + remote +
                                "/thing.swf\"></object><embed src=\"" + remote +
                                "/thing.swf\"><img src=\"" + remote + "/pixel.png\">"
                                "<form action=\"" + remote + "/form\"><input name=\"q\">"
                                "</form><base href=\"" + remote + "/\"><a href=\"relative\">"
                                "a relative link</a></body></html>")});
    // Browsers expose named images, forms and embeds as properties of the document, so
    // document.getElementById yields an image here instead of the method. Script that works beside
    // this content has to go through Document.prototype, as clickIntoEditor does. The explicit
    // QByteArray is needed because two character arrays cannot be joined with a plus.
    out.append({"names that clobber the document's members",
                htmlMessage(from, to, "Clobbering names", "clobber", 2,
                            QByteArray("<html><body><p>") + kClobberingText +
                                "</p><img name=\"getElementById\" src=\"cid:none\">"
                                "<img name=\"execCommand\"><img name=\"createElement\">"
                                "<form name=\"querySelector\"></form><a id=\"getSelection\" "
                                "name=\"body\">x</a><img id=\"defaultView\" name=\"cookie\">"
                                "<embed name=\"write\"></body></html>")});
    // The subject mixes Latin-1 bytes such as \xfc with the UTF-8 pair \xc3\x9f, and the body adds
    // \xff\xfe, which is not valid UTF-8, so no charset is right for the whole and none is
    // declared. The literals are split before the letter e because a hex escape would otherwise
    // take it in as another digit.
    out.append({"8-bit headers",
                header(from, to, "Gr\xfc\xdf" "e aus K\xf6ln, Stra\xc3\x9f" "e",
                       "eightbit", 3) +
                    "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                    "Caf\xe9 na\xc3\xafve \xff\xfe text with stray 8-bit bytes.\r\n"});
    {
        const QByteArray boundary = "journey-three";
        QByteArray body = header(from, to, kThreeAttachmentsSubject, "three", 4) +
                          "Content-Type: multipart/mixed; boundary=\"" + boundary +
                          "\"\r\n\r\n--" + boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                          "Three files attached.\r\n";
        // Decoded to bytes here because part() does its own encoding; passing the text would
        // encode it twice.
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJ"
            "RU5ErkJggg==");
        const QList<std::tuple<QByteArray, QByteArray, QByteArray>> files{
            {"image/png", "picture.png", png},
            {"text/plain", "notes.txt", "Notes for the forward.\n"},
            {"application/pdf", "report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\n"
                                              "trailer<<>>\n%%EOF\n"},
        };
        for (const auto &[type, name, data] : files)
            body += "\r\n--" + boundary + "\r\n" + part(type, name, data);
        // The two trailing dashes mark the last boundary and end the multipart body.
        body += "\r\n--" + boundary + "--\r\n";
        out.append({"three attachments", body});
    }
    return out;
}

} // namespace tarnwick::test
