#pragma once

// Messages whose text trips any text step that is not linear in the size of the message: long
// lines with many starts for a pattern and no end for it. Generated, not stored, and shared by
// the tests (which assert they are saved at all), the benchmarks (which time them) and any
// corpus that wants them mixed in. Each is a whole message with CRLF line ends.

#include <QByteArray>
#include <QByteArrayList>

namespace tarnwick::test {

enum class PathologicalKind {
    OneLineHtml,       // 1 MB of HTML on one line: tags, "On", "From:", links, no address
    Base64LikeText,    // 200 KB of base64 alphabet without spaces or '@'
    QuoteMarks,        // 100,000 '>' on one line
    AddressLikeTokens, // one line of 50,000 address-like tokens without '@'
    RepeatedWord,      // 2 MB of plain text: one word over and over
};

inline constexpr PathologicalKind kPathologicalKinds[] = {
    PathologicalKind::OneLineHtml,  PathologicalKind::Base64LikeText,
    PathologicalKind::QuoteMarks,   PathologicalKind::AddressLikeTokens,
    PathologicalKind::RepeatedWord,
};

inline const char *pathologicalName(PathologicalKind kind)
{
    switch (kind) {
    case PathologicalKind::OneLineHtml:
        return "1 MB HTML part on one line";
    case PathologicalKind::Base64LikeText:
        return "200 KB base64-like text";
    case PathologicalKind::QuoteMarks:
        return "100,000 '>' characters";
    case PathologicalKind::AddressLikeTokens:
        return "50,000 address-like tokens";
    case PathologicalKind::RepeatedWord:
        return "2 MB of one repeated word";
    }
    return "";
}

inline QByteArray repeatedTo(const QByteArray &unit, qsizetype size)
{
    QByteArray out;
    out.reserve(size + unit.size());
    while (out.size() < size)
        out += unit;
    return out;
}

// The body text alone, before any transfer encoding.
inline QByteArray pathologicalBody(PathologicalKind kind)
{
    switch (kind) {
    case PathologicalKind::OneLineHtml:
        return "<html><body>" +
               repeatedTo("<div class=\"row\"><a href=\"https://news.example.com/item?id=42&amp;"
                          "ref=mail\">On sale today</a> &gt; From: shop.news-team.example.com "
                          "<span>&gt;On Monday the offer said</span> www.example.org/deals "
                          "<br><p>first.last%tag+x-y.example.com</p></div>",
                          1024 * 1024) +
               "</body></html>";
    case PathologicalKind::Base64LikeText: {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        QByteArray out(200 * 1024, '\0');
        quint32 state = 12345;
        for (char &c : out) {
            state = state * 1103515245u + 12345u;
            c = alphabet[(state >> 16) % 64];
        }
        return out;
    }
    case PathologicalKind::QuoteMarks:
        return QByteArray(100000, '>');
    case PathologicalKind::AddressLikeTokens: {
        QByteArrayList tokens;
        tokens.reserve(50000);
        for (int i = 0; i < 50000; ++i)
            tokens.append("first.last" + QByteArray::number(i) + "%tag+x-y.example.com");
        return tokens.join(' ');
    }
    case PathologicalKind::RepeatedWord:
        return repeatedTo("lorem ", 2 * 1024 * 1024);
    }
    return {};
}

// A whole message around the body; `serial` makes the Message-ID unique within a corpus.
inline QByteArray pathologicalMessage(PathologicalKind kind, int serial)
{
    const bool html = kind == PathologicalKind::OneLineHtml;
    return "From: Sender <sender@example.com>\r\n"
           "To: Reader <reader@example.com>\r\n"
           "Subject: " +
           QByteArray(pathologicalName(kind)) +
           "\r\n"
           "Date: Mon, 2 Mar 2026 10:00:00 +0000\r\n"
           "Message-ID: <pathological-" +
           QByteArray::number(serial) +
           "@example.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: " +
           (html ? "text/html" : "text/plain") + "; charset=utf-8\r\n\r\n" +
           pathologicalBody(kind) + "\r\n";
}

} // namespace tarnwick::test
