/*
 * Makes up a mailbox of raw mail messages, repeatable from a seed and a fixed moment. messages()
 * builds whole conversations and newMessage() a single fresh one; both seed their own generator
 * and pass it on to buildBody(), which draws further numbers from it. The order of the draws is
 * therefore part of the result: adding or moving one changes the mail that follows. Nothing is
 * kept between calls, so equal arguments give equal messages.
 */
#include "app/demo/DemoMailbox.h"

#include <QLocale>
#include <QUrl>

#include <array>
#include <random>

namespace tarnwick::demo {

namespace {

struct Person {
    const char *name;
    const char *address;
};

constexpr std::array<Person, 10> kPeople{{
    {"Ada Quill", "ada.quill@example.test"},
    {"Jürgen Böhm", "juergen.boehm@example.test"},
    {"Søren Ødegård", "soren@example.test"},
    {"María José Núñez", "mj.nunez@example.test"},
    {"Zoë Château", "zoe@example.test"},
    {"Li Wěi", "li.wei@example.test"},
    {"Oliver Park", "oliver.park@example.test"},
    {"Priya Raman", "priya@example.test"},
    {"Garden Club", "news@garden-club.example.test"},
    {"Łukasz Wróbel", "lukasz@example.test"},
}};

constexpr std::array<const char *, 14> kSubjects{
    "Plans for the weekend",   "Invoice for November",         "Garden beds: what goes where",
    "Trip to Kraków",          "Minutes of Tuesday's meeting", "Café on Rue Lepic?",
    "Draft of the report",     "Photos from the hike",         "Quarterly numbers",
    "Übersicht der Termine",   "Book club: next title",        "Spare keys",
    "Re-potting the fig tree", "Seminar — room change",
};

constexpr std::array<const char *, 12> kSentences{
    "Thanks for sending this over so quickly.",
    "I had a look and most of it reads well; a few notes below.",
    "Could we move the call to Thursday afternoon?",
    "The numbers for the last quarter are in the attached sheet.",
    "Let me know if anything is missing before Friday.",
    "We could meet at the café near the station, it opens at eight.",
    "I will bring the tools, you bring the seeds.",
    "Here is the list of what is still open.",
    "Über die Details sprechen wir am besten persönlich.",
    "The room changed: we are now on the second floor.",
    "Nothing urgent, just keeping you in the loop.",
    "Looking forward to it!",
};

// Below the personal namespace; "INBOX" and the special-use folders exist on every server.
const QStringList kHomes{
    "INBOX", "INBOX", "INBOX", "Archive", "Projects/Garden", "Projects/Travel/2026", "Clubs"};

// RFC 2047 encoded-word for header text that is not plain ASCII.
QByteArray headerText(const QString &text)
{
    // One character outside ASCII is enough to encode the whole text: "Café" becomes
    // =?UTF-8?B?Q2Fmw6k=?=, while "Spare keys" passes through as it is.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toUtf8();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QByteArray mailbox(const QString &name, const QString &address)
{
    // Just the display name is encoded; the address is written as given.
    return headerText(name) + " <" + address.toUtf8() + ">";
}

QByteArray wrapBase64(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    // MIME allows at most 76 characters on a base64 line. 100 characters give lines of 76 and 24,
    // and the last also ends in CRLF, so a boundary can follow directly.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

// A 1x1 PNG, enough for an attachment tile.
const QByteArray kPixel = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAD"
                                                 "UlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// The content type is more than a bare value: it may carry a Content-Transfer-Encoding line after
// it. It has no final line break, so the caller ends the header block.
struct Generated {
    QByteArray body;
    QByteArray contentType;
};

// Draws the sentence count, then each sentence, then the attachment choice. The variant draws
// nothing: it settles whether there is an HTML part and goes into the boundaries and the CSV file
// name.
Generated buildBody(std::mt19937 &random, const QString &greeting, int variant)
{
    QStringList paragraphs{greeting};
    const int sentences = 1 + int(random() % 4);
    for (int i = 0; i < sentences; ++i)
        paragraphs.append(QString::fromUtf8(kSentences[random() % kSentences.size()]));
    const QByteArray plain = paragraphs.join(QStringLiteral("\r\n\r\n")).toUtf8() + "\r\n";
    QByteArray html = "<html><body>";
    // The greeting holds a name supplied from outside, so the text is escaped before it becomes
    // markup.
    for (const QString &p : paragraphs)
        html += "<p>" + p.toHtmlEscaped().toUtf8() + "</p>";
    html += "<p><b>Tarnwick demo</b></p></body></html>\r\n";

    // Every third variant is plain text only: 30 gives no HTML, 31 and 32 do.
    const bool withHtml = variant % 3 != 0;
    const int attachment = int(random() % 7); // 0 and 1: an attachment
    QByteArray textPart;
    QByteArray textType;
    if (withHtml) {
        // The prefix keeps this boundary apart from the "mixed-" one, which has the same number
        // and may enclose it; equal boundaries would end the outer part early.
        const QByteArray boundary = "alt-" + QByteArray::number(variant);
        textType = "multipart/alternative; boundary=\"" + boundary + "\"";
        // The plain text comes first because multipart/alternative lists its versions from least
        // to most preferred. Both texts end in CRLF, which puts the next boundary at the start of
        // a line.
        textPart = "--" + boundary +
                   "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                   plain + "--" + boundary +
                   "\r\nContent-Type: text/html; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                   html + "--" + boundary + "--\r\n";
    } else {
        textType = "text/plain; charset=utf-8";
        textPart = plain;
    }
    if (attachment > 1)
        return {textPart, textType + "\r\nContent-Transfer-Encoding: 8bit"};

    const QByteArray boundary = "mixed-" + QByteArray::number(variant);
    // A bare text part needs its transfer encoding stated here; an alternative part already states
    // it inside each of its versions.
    QByteArray body = "--" + boundary + "\r\nContent-Type: " + textType +
                      (withHtml ? "" : "\r\nContent-Transfer-Encoding: 8bit") + "\r\n\r\n" +
                      textPart;
    // 0 adds a CSV file, 1 an image.
    if (attachment == 0) {
        const QString fileName = QStringLiteral("Übersicht %1.csv").arg(variant);
        // For variant 12 the header carries %C3%9Cbersicht%2012.csv, which keeps it pure ASCII.
        const QByteArray encodedName = QUrl::toPercentEncoding(fileName); // an RFC 2231 value
        body += "--" + boundary +
                "\r\nContent-Type: text/csv; charset=utf-8\r\n"
                "Content-Disposition: attachment; filename*=UTF-8''" +
                encodedName + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                wrapBase64("Datum;Thema\r\n14.12.;Planung\r\n15.12.;Überprüfung\r\n");
    } else {
        body += "--" + boundary +
                "\r\nContent-Type: image/png; name=\"photo.png\"\r\n"
                "Content-Disposition: attachment; filename=\"photo.png\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                wrapBase64(kPixel);
    }
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/mixed; boundary=\"" + boundary + "\""};
}

QByteArray rfc822Date(const QDateTime &when)
{
    // The C locale keeps day and month names English whatever the user's language, as mail dates
    // require. Converting to UTC first makes the fixed +0000 true: 14:30 at +02:00 is written as
    // 12:30:00 +0000.
    return QLocale::c()
        .toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000"))
        .toUtf8();
}

} // namespace

DemoMailbox::DemoMailbox(quint32 seed, const QString &ownAddress, const QString &ownName,
                         QDateTime now)
    : m_seed(seed)
    , m_address(ownAddress)
    , m_name(ownName)
    , m_now(std::move(now))
{
}

QStringList DemoMailbox::folders()
{
    // Parents stand before their children, so the folders can be created in this order. Sent and
    // Archive also receive messages but are not listed.
    return {QStringLiteral("Projects"), QStringLiteral("Projects/Garden"),
            QStringLiteral("Projects/Travel"), QStringLiteral("Projects/Travel/2026"),
            QStringLiteral("Clubs")};
}

QList<DemoMailbox::Message> DemoMailbox::messages(int count) const
{
    std::mt19937 random(m_seed);
    QList<Message> out;
    int thread = 0;
    // The count is checked between threads, never inside one, so the result can run over by up to
    // seven: with 9 of 10 made, a thread of eight gives 17. A count of zero or less gives an empty
    // list.
    while (out.size() < count) {
        ++thread;
        const Person &person = kPeople[random() % kPeople.size()];
        const QString subject = QString::fromUtf8(kSubjects[random() % kSubjects.size()]);
        const QString home = kHomes[random() % kHomes.size()];
        const int length = 1 + int(random() % 8);
        // Threads end at spread-out moments of the last 40 days, a few hours apart inside.
        QDateTime when = m_now.addSecs(-qint64(random() % (40 * 24 * 3600)) - 3600 * length);
        QByteArray references;
        for (int i = 0; i < length; ++i) {
            // The other person opens the thread and the two sides alternate, so odd positions are
            // the owner's replies.
            const bool fromMe = i % 2 == 1;
            // Seed, thread and position make the id unique within a mailbox and the same on each
            // run, so replies can refer to it.
            const QByteArray id = QStringLiteral("<demo-%1-%2-%3@example.test>")
                                      .arg(m_seed)
                                      .arg(thread)
                                      .arg(i)
                                      .toUtf8();
            const QString from = QString::fromUtf8(person.name);
            // A thread has at most eight messages, so ten numbers per thread never collide: thread
            // 3, position 2 gives variant 32.
            const Generated body =
                buildBody(random,
                          fromMe ? QStringLiteral("Hi %1,").arg(from.section(u' ', 0, 0))
                                 : QStringLiteral("Hello %1,").arg(m_name.section(u' ', 0, 0)),
                          thread * 10 + i);
            QByteArray message;
            message += "From: " +
                       (fromMe ? mailbox(m_name, m_address)
                               : mailbox(from, QString::fromUtf8(person.address))) +
                       "\r\n";
            message += "To: " +
                       (fromMe ? mailbox(from, QString::fromUtf8(person.address))
                               : mailbox(m_name, m_address)) +
                       "\r\n";
            message +=
                "Subject: " + headerText(i == 0 ? subject : QStringLiteral("Re: ") + subject) +
                "\r\n";
            message += "Date: " + rfc822Date(when) + "\r\n";
            message += "Message-ID: " + id + "\r\n";
            // Here the list holds the earlier messages' ids, oldest first, so its last entry is
            // the direct parent. The first message has none and gets neither header.
            if (!references.isEmpty()) {
                message += "In-Reply-To: " + references.split(' ').last() + "\r\n";
                message += "References: " + references + "\r\n";
            }
            message += "MIME-Version: 1.0\r\nContent-Type: " + body.contentType + "\r\n\r\n";
            message += body.body;
            // Added only after the headers are written; any earlier and the message would name
            // itself as its parent.
            references += (references.isEmpty() ? "" : " ") + id;
            const bool last = i == length - 1;
            // The owner's replies go to Sent, so a longer thread spans two folders. The flag is
            // false only for a last message from the other person: a thread of three ends with
            // false, a thread of four with true.
            out.append({fromMe ? QStringLiteral("Sent") : home, message, fromMe || !last});
            // The next message follows 600 to 7799 seconds later, which keeps dates rising within
            // a thread.
            when = when.addSecs(600 + qint64(random() % 7200));
        }
    }
    return out;
}

DemoMailbox::Message DemoMailbox::newMessage(int serial) const
{
    // Each serial gets its own sequence, so a message doesn't depend on which were made before it.
    // The unsigned arithmetic wraps on large serials instead of overflowing.
    std::mt19937 random(m_seed + 7919u * quint32(serial));
    const Person &person = kPeople[random() % kPeople.size()];
    const Generated body = buildBody(random, QStringLiteral("Hello again,"), serial);
    QByteArray message;
    message +=
        "From: " + mailbox(QString::fromUtf8(person.name), QString::fromUtf8(person.address)) +
        "\r\n";
    message += "To: " + mailbox(m_name, m_address) + "\r\n";
    message += "Subject: " + headerText(QStringLiteral("Fresh news nº %1").arg(serial)) + "\r\n";
    message += "Date: " + rfc822Date(m_now) + "\r\n";
    // The moment is part of the id, so a serial reused by a mailbox with another moment yields a
    // different message, though its subject is the same.
    message += QStringLiteral("Message-ID: <demo-new-%1-%2@example.test>\r\n")
                   .arg(serial)
                   .arg(m_now.toMSecsSinceEpoch())
                   .toUtf8();
    message += "MIME-Version: 1.0\r\nContent-Type: " + body.contentType + "\r\n\r\n" + body.body;
    // With no In-Reply-To or References, the message starts a thread of its own.
    return {QStringLiteral("INBOX"), message, false};
}

} // namespace tarnwick::demo
