#include "store/QuoteStripper.h"

#include "store/Message.h"
#include "store/MessageBody.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <array>

namespace tarnwick {

namespace {

constexpr qint64 kReferenceMsecs = 978307200000LL; // 2001-01-01T00:00:00Z

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString htmlWorkingText(const QString &html)
{
    QString text = html;
    for (QChar &c : text) {
        if (isLineBreak(c))
            c = QLatin1Char(' ');
    }
    // Each line of the working text starts at a break or at the end of a block.
    for (const QLatin1String tag :
         {QLatin1String("<br"), QLatin1String("</div"), QLatin1String("</p")})
        text.replace(tag, QLatin1Char('\n') + tag);
    return text;
}

QString plainWorkingText(const QString &plain)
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
        const QChar c = plain.at(i);
        if (isLineBreak(c)) {
            lines.append(line);
            line.clear();
        } else {
            line.append(c);
        }
    }
    lines.append(line);
    return lines.join(QStringLiteral("<br />"));
}

QString trimSpacesAndTabs(const QString &text)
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

struct Marker {
    QRegularExpression pattern;
    // Markers that begin with the ">" closing the previous tag cut just after it.
    qsizetype cutOffset = 0;
};

const std::array<Marker, 7> &regexMarkers()
{
    static const std::array<Marker, 7> markers = [] {
        const QString address = QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
        const auto options = QRegularExpression::CaseInsensitiveOption;
        auto marker = [&](const QString &pattern, qsizetype offset) {
            Marker m{QRegularExpression(pattern, options), offset};
            m.pattern.optimize();
            return m;
        };
        return std::array<Marker, 7>{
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

QString senderDateText(const Message *message)
{
    if (!message)
        return {};
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(
                               kReferenceMsecs + qint64(message->senderDate() * 1000.0), Qt::UTC)
                               .toLocalTime();
    const QLocale locale;
    return locale.toString(date.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(date.time(), QLocale::ShortFormat);
}

} // namespace

QuoteStripper::Split QuoteStripper::stripQuotedReply(const QString &htmlBody,
                                                     const QString &plainBody, bool html)
{
    QString text;
    if (html && !htmlBody.isEmpty())
        text = htmlWorkingText(htmlBody);
    else if (plainBody.isEmpty())
        return {};
    else
        text = plainWorkingText(plainBody);

    // Each marker is searched only before the cut made so far, so a later marker can only
    // move the cut towards the start.
    qsizetype cut = text.size();
    const qsizetype gmail = text.indexOf(QStringLiteral("<div class=\"gmail_quote\">"));
    if (gmail >= 0)
        cut = gmail;
    for (const Marker &marker : regexMarkers()) {
        const QRegularExpressionMatch match = marker.pattern.match(text.left(cut));
        if (match.hasMatch())
            cut = match.capturedStart() + marker.cutOffset;
    }
    return {trimSpacesAndTabs(text.left(cut)), text.mid(cut)};
}

QuoteStripper::Split QuoteStripper::stripQuotedReply(const MessageBody &body, bool html)
{
    return stripQuotedReply(body.htmlBody(), body.body(), html);
}

QString QuoteStripper::replyHeader(const MessageBody &body)
{
    const Message *message = body.message();
    const QString name = message ? message->fromName() : QString();
    const QString address = message ? message->fromAddress() : QString();
    return QStringLiteral("On %1, %2 &lt;%3&gt; wrote:<hr />")
        .arg(senderDateText(message), name.toHtmlEscaped(), address.toHtmlEscaped());
}

QString QuoteStripper::replyHeaderAndBody(const MessageBody &body)
{
    const QString html = body.htmlBody();
    if (!html.isEmpty())
        return replyHeader(body) + html;
    // Plain text goes into the compose page as text, never as markup.
    QString plain = body.body().toHtmlEscaped();
    if (!plain.isEmpty())
        return replyHeader(body) + plain.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return {};
}

QString QuoteStripper::forwardBody(const MessageBody &body)
{
    QString content = body.htmlBody();
    if (content.isEmpty())
        content = body.body().toHtmlEscaped();
    const QString header =
        QStringLiteral("<br><br><br><span id=\"forwardBeginsHere\"></span>") + replyHeader(body);
    return header + QStringLiteral("<br />") + content;
}

} // namespace tarnwick
