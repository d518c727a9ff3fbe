#include "store/QuoteStripper.h"

#include "platform/TextSearch.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/QuoteMarkerScanner.h"

#include <QDateTime>
#include <QLocale>

namespace tarnwick {

namespace {

constexpr qint64 kReferenceMsecs = 978307200000LL; // 2001-01-01T00:00:00Z

QString htmlWorkingText(const QString &html)
{
    // Line breaks become spaces and each line of the working text starts at a break or at the
    // end of a block.
    QString text;
    text.reserve(html.size() + html.size() / 16);
    const QStringView in(html);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in[i];
        if (platform::isLineBreak(c.unicode())) {
            text += in.sliced(copied, i - copied);
            text += QLatin1Char(' ');
            copied = i + 1;
        } else if (c == u'<') {
            const QStringView rest = in.sliced(i);
            if (rest.startsWith(u"<br") || rest.startsWith(u"</div") || rest.startsWith(u"</p")) {
                text += in.sliced(copied, i - copied);
                text += QLatin1Char('\n');
                copied = i;
            }
        }
    }
    text += in.sliced(copied);
    return text;
}

QString plainWorkingText(const QString &plain)
{
    const QStringView in(plain);
    // A text of one line is its own working text: shared, not copied. Megabytes of one
    // paragraph are then held once, whatever the preview made of them keeps.
    if (platform::indexOfLineBreak(in) < 0)
        return plain;
    qsizetype begin = 0;
    qsizetype end = in.size();
    while (begin < end && platform::isLineBreak(in[begin].unicode()))
        ++begin;
    while (end > begin && platform::isLineBreak(in[end - 1].unicode()))
        --end;
    const QStringView lines = in.sliced(begin, end - begin);
    QString text;
    text.reserve(lines.size() + lines.size() / 8);
    qsizetype line = 0;
    for (qsizetype i = platform::indexOfLineBreak(lines); i >= 0;
         i = platform::indexOfLineBreak(lines, i + 1)) {
        text += lines.sliced(line, i - line);
        text += QLatin1String("<br />");
        line = i + 1;
    }
    text += lines.sliced(line);
    return text;
}

// The text before `cut` without the spaces and tabs around it. Most mail quotes nothing or
// little, and a body can be megabytes: then the working text is cut down where it lies rather
// than copied once more.
QString trimmedTop(QString &&text, qsizetype cut)
{
    qsizetype begin = 0;
    qsizetype end = cut;
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    if (end - begin < text.size() / 2)
        return text.mid(begin, end - begin);
    text.truncate(end);
    text.remove(0, begin);
    return std::move(text);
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

    const qsizetype cut = QuoteMarkerScanner::quotationStart(text);
    QString quoted = text.mid(cut);
    return {trimmedTop(std::move(text), cut), std::move(quoted)};
}

QString QuoteStripper::plainReplyTop(const QString &plainBody)
{
    if (plainBody.isEmpty())
        return {};
    QString text = plainWorkingText(plainBody);
    const qsizetype cut = QuoteMarkerScanner::quotationStart(text);
    return trimmedTop(std::move(text), cut);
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
