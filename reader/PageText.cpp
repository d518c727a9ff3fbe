/*
 * Turns values taken from mail into text that can stand in a page or in a script run on it. One
 * escaping loop serves both HTML variants, and a second one writes JSON literals. dateString()
 * joins the date functions: it formats the full date, measures the seconds up to `now`, and
 * escapes both texts into one span. The functions keep no state, and each result is for one
 * context: HTML escapes do not suit a script, nor JSON escapes HTML text.
 */
#include "reader/PageText.h"

#include "platform/Calendar.h"

#include <QLocale>

#include <cmath>

namespace tarnwick {

namespace {

QString escape(const QString &text, bool asciiOnly)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            continue;
        case '<':
            out += QLatin1String("&lt;");
            continue;
        case '>':
            out += QLatin1String("&gt;");
            continue;
        case '"':
            out += QLatin1String("&quot;");
            continue;
        case '\'':
            out += QLatin1String("&#39;");
            continue;
        default:
            break;
        }
        if (!asciiOnly || c.unicode() < 0x80) {
            out += c;
            continue;
        }
        // A character beyond the 16-bit range is stored as two units and must become one
        // reference: D83D DE00 gives "&#128512;", and the extra step of `i` skips the second unit.
        // Half a pair standing alone has no code point of its own, so it becomes U+FFFD,
        // "&#65533;".
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        } else if (c.isSurrogate()) {
            code = 0xFFFD;
        }
        out += QLatin1String("&#") + QString::number(quint32(code)) + u';';
    }
    return out;
}

// Rounds halves away from zero, as the date line counts minutes and hours.
qint64 roundedDivision(qint64 value, qint64 unit)
{
    return qint64(std::llround(double(value) / double(unit)));
}

} // namespace

QString PageText::escapeHtml(const QString &text)
{
    return escape(text, false);
}

QString PageText::escapeHtmlAscii(const QString &text)
{
    return escape(text, true);
}

QString PageText::jsonLiteral(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (u < 0x20 || u == '<' || u == '>' || u == '&' || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

QString PageText::fullDate(const QDateTime &date)
{
    // Without a zone from the calendar the system's local time is used.
    const std::optional<QTimeZone> zone = platform::Calendar::timeZone();
    const QDateTime local = zone ? date.toTimeZone(*zone) : date.toLocalTime();
    return platform::Calendar::locale().toString(local, QStringLiteral("MMMM d, h:mm AP"));
}

// The bounds are tested on the seconds, before rounding. 89 seconds give "1 minute ago" and 90
// give "2 minutes ago"; 3599 still count as minutes and give "60 minutes ago". From 86400 on the
// full date is shown. A date ahead of `now` gives a negative number and reads "seconds ago".
QString PageText::relativeDate(qint64 d, const QString &fullText)
{
    if (d < 1)
        return QStringLiteral("seconds ago");
    if (d < 60)
        return QStringLiteral("less than a minute ago");
    if (d < 3600) {
        const qint64 m = roundedDivision(d, 60);
        return QStringLiteral("%1 %2 ago").arg(m).arg(m <= 1 ? "minute" : "minutes");
    }
    if (d < 86400) {
        const qint64 h = roundedDivision(d, 3600);
        return QStringLiteral("%1 %2 ago").arg(h).arg(h <= 1 ? "hour" : "hours");
    }
    return QStringLiteral("on ") + fullText;
}

QString PageText::dateString(const QDateTime &date, const QDateTime &now)
{
    const QString full = fullDate(date);
    const qint64 d = date.isValid() ? date.secsTo(now) : 0;
    return QStringLiteral("<span class=\"dateText\" title=\"") + escapeHtml(full) +
           QStringLiteral("\">") + escapeHtml(relativeDate(d, full)) + QStringLiteral("</span>");
}

QString PageText::recipientText(const QString &headerText)
{
    QString text = headerText;
    text.replace(u'<', u'(').replace(u'>', u')');
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto trimmed = [](QChar c) { return c == u',' || c == u' '; };
    while (start < end && trimmed(text.at(start)))
        ++start;
    while (end > start && trimmed(text.at(end - 1)))
        --end;
    text = text.mid(start, end - start);
    text.replace(u',', QLatin1String(", "));
    return text;
}

QString PageText::subjectOrDefault(const QString &subject)
{
    return subject.isEmpty() ? QStringLiteral("No subject") : subject;
}

} // namespace tarnwick
