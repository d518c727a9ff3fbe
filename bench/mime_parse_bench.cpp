// Parses a folder of .eml files (or a generated corpus of mixed structure and charsets) and
// reports messages/s and MB/s for the whole parse: header, HTML and plain renderings, parts.
// Usage: mime_parse_bench [folder-of-eml-files]

#include "maillib/mime/MessageParser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using tarnwick::maillib::MessageParser;

namespace {

constexpr int kGeneratedMessages = 6000;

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

QByteArray header(int n, const QByteArray &subject, const QByteArray &contentType)
{
    return "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm" + QByteArray::number(n) +
           "@example.de>\r\nTo: Bob Stone <bob@example.org>, carol@example.net\r\n"
           "Cc: \"Lee, Ann\" <ann@example.com>\r\nSubject: " +
           subject + "\r\nDate: Tue, 04 Jun 2024 09:15:00 +0200\r\nMessage-ID: <m" +
           QByteArray::number(n) +
           "@example.de>\r\nReferences: <a@x> <b@x> <c@x>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: " +
           contentType + "\r\n\r\n";
}

QByteArray generate(int n, QRandomGenerator &random)
{
    const QByteArray body = filler(random, 80 + random.bounded(400));
    switch (n % 8) {
    case 0:
        return header(n, "Plain text", "text/plain; charset=us-ascii") + body;
    case 1:
        return header(n, "=?UTF-8?B?w4RyZ2VyIMO8YmVyIMOWbA==?=",
                      "multipart/alternative; boundary=\"alt\"") +
               "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body +
               "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + body +
               "</p><p>caf&eacute;</p></body></html>\r\n--alt--\r\n";
    case 2:
        return header(n, "Report attached", "multipart/mixed; boundary=\"mix\"") +
               "--mix\r\nContent-Type: text/plain\r\n\r\n" + body +
               "\r\n--mix\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
               "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray(12000 + random.bounded(20000), 'x').toBase64() + "\r\n--mix--\r\n";
    case 3:
        return header(n, "Logo", "multipart/related; boundary=\"rel\"") +
               "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<div>" + body +
               "<img src=\"cid:logo@x\"></div>\r\n--rel\r\nContent-Type: image/png\r\n"
               "Content-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray(3000, '\x89').toBase64() + "\r\n--rel--\r\n";
    case 4:
        return header(n,
                      "Gr\xfc\xdf"
                      "e",
                      "text/plain") +
               "Gr\xfc\xdf"
               "e aus K\xf6ln, das Caf\xe9 ist ge\xf6"
               "ffnet.\r\n" +
               body;
    case 5: {
        // Shift_JIS without a declared charset: the uchardet path.
        static const QByteArray sjis = QByteArray::fromHex(
            "82a890a2986282c982c882c182c482a882e882dc82b7814297888f5482cc89ef8b6382cc8e9197bf82f0"
            "9197957482a282bd82b582dc82b78142");
        return header(n, "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "text/plain") + sjis.repeated(10) +
               body;
    }
    case 6:
        return header(n, "Fwd: inner", "multipart/mixed; boundary=\"o\"") +
               "--o\r\nContent-Type: text/plain\r\n\r\nForwarded.\r\n--o\r\n"
               "Content-Type: message/rfc822\r\n\r\n" +
               header(n + 1, "inner", "text/html; charset=iso-8859-1") + "<p>" + body +
               "</p>\r\n--o--\r\n";
    default:
        return header(n, "=?KOI8-R?B?98HTyczJyg==?= =?windows-1252?Q?=93q=94?=",
                      "text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
                      "quoted-printable") +
               "Caf=E9 cr=E8me =\r\n" + body;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir generated;
    QString folder;
    if (argc > 1) {
        folder = QString::fromLocal8Bit(argv[1]);
    } else {
        if (!generated.isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            return 1;
        }
        folder = generated.path();
        QRandomGenerator random(20240604);
        for (int n = 0; n < kGeneratedMessages; ++n) {
            QFile file(QDir(folder).filePath(QString::number(n) + QLatin1String(".eml")));
            if (!file.open(QIODevice::WriteOnly) || file.write(generate(n, random)) < 0) {
                std::fprintf(stderr, "cannot write the corpus\n");
                return 1;
            }
        }
    }

    std::vector<QByteArray> messages;
    qint64 bytes = 0;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList({QStringLiteral("*.eml")}, QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            messages.push_back(file.readAll());
            bytes += messages.back().size();
        }
    }
    if (messages.empty()) {
        std::fprintf(stderr, "no .eml files in %s\n", qPrintable(folder));
        return 1;
    }

    qint64 checksum = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &data : messages) {
        const MessageParser parser(data);
        checksum += parser.plainTextRendering().size() + parser.htmlBodyRendering().size() +
                    parser.attachments().size() + parser.header().to.size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%zu messages, %.1f MB in %.3f s: %.0f messages/s, %.1f MB/s (checksum %lld)\n",
                messages.size(), bytes / 1e6, seconds, messages.size() / seconds,
                bytes / 1e6 / seconds, static_cast<long long>(checksum));
    return 0;
}
