/*
 * Renders a stored draft as a read-only HTML page and opens a draft for editing. htmlForDraft
 * loads the template from the program's resources, turns the draft's fields into escaped strings
 * and has fill put them into the template's slots by position. Opening goes through the hub
 * instead and does nothing while that is null.
 */
#include "compose/TarnwickDraftViewGenerator.h"

#include "app/AppDelegate.h"
#include "reader/PageText.h"
#include "store/Draft.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QStringDecoder>

#include <cmath>

namespace tarnwick {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DraftViewGenerator", text);
}

QString escapedOrNone(const QString &text)
{
    return text.isEmpty() ? tr("(None)") : PageText::escapeHtmlAscii(text);
}

QString hiddenWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("display:none;") : QString();
}

// The nearest whole number, halves away from zero.
int rounded(double value)
{
    return int(std::round(value));
}

} // namespace

QString TarnwickDraftViewGenerator::templateText()
{
    QFile file(QStringLiteral(":/compose/DraftViewTemplate.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Strict decoding: a template with invalid UTF-8 counts as missing, and htmlForDraft then
    // returns an empty string.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(file.readAll());
    return utf8.hasError() ? QString() : text;
}

// Makes a single pass over the format and never looks at inserted text again, so a subject
// containing "%@" stays as typed and shifts no later value. Slots beyond the list become empty and
// surplus values are ignored. Values go in raw, so the caller must escape them.
QString TarnwickDraftViewGenerator::fill(const QString &format, const QStringList &values)
{
    static const QString slot = QStringLiteral("%@");
    QString out;
    out.reserve(format.size());
    qsizetype from = 0;
    int index = 0;
    for (;;) {
        const qsizetype at = format.indexOf(slot, from);
        if (at < 0)
            break;
        out += QStringView(format).mid(from, at - from);
        if (index < values.size())
            out += values.at(index);
        ++index;
        from = at + slot.size();
    }
    out += QStringView(format).mid(from);
    return out;
}

// The interval is negative for a past date, and the tests run from recent to old, so each relies
// on those before it. A date in the future also reads "seconds ago". At 90 seconds, 1.5 rounds to
// "2 minutes ago"; at 3599 seconds the result is "60 minutes ago", not an hour.
QString TarnwickDraftViewGenerator::dateDiff(const QDateTime &date, const QDateTime &now)
{
    const double interval = double(now.msecsTo(date)) / 1000.0;
    if (interval > -1)
        return tr("seconds ago");
    if (interval > -60)
        return tr("less than a minute ago");
    if (interval > -3600) {
        const int minutes = rounded(-interval / 60);
        return QStringLiteral("%1 %2 ago")
            .arg(minutes)
            .arg(minutes <= 1 ? tr("minute") : tr("minutes"));
    }
    if (interval > -86400) {
        const int hours = rounded(-interval / 3600);
        return QStringLiteral("%1 %2 ago").arg(hours).arg(hours <= 1 ? tr("hour") : tr("hours"));
    }
    return QLocale().toString(date.toLocalTime().date(), QStringLiteral("MMM dd, yyyy"));
}

QString TarnwickDraftViewGenerator::htmlForDraft(const Draft &draft, const QDateTime &now)
{
    const QString format = templateText();
    if (format.isEmpty())
        return {};
    const QDateTime saved = draft.timestamp();
    const QString body = draft.body();
    // The order must match the template's slots. Cc and Bcc take two each: a style that hides the
    // row when empty, then the text.
    return fill(format,
                {saved.isValid() ? tr("Last updated %1").arg(dateDiff(saved, now)) : QString(),
                 escapedOrNone(draft.from()), escapedOrNone(draft.to()),
                 hiddenWhenEmpty(draft.cc()), PageText::escapeHtmlAscii(draft.cc()),
                 hiddenWhenEmpty(draft.bcc()), PageText::escapeHtmlAscii(draft.bcc()),
                 escapedOrNone(draft.subject()),
                 // The frame's document is the stored HTML itself; escaping it once makes it
                 // the attribute's value and nothing more.
                 PageText::escapeHtml(body.isEmpty() ? tr("(None)") : body)});
}

QString TarnwickDraftViewGenerator::htmlForDraft(Draft &draft)
{
    return htmlForDraft(draft, QDateTime::currentDateTimeUtc());
}

void TarnwickDraftViewGenerator::openComposeForDraft(Draft &draft)
{
    if (!m_hub)
        return;
    const QStringList attachments = draft.attachments();
    m_hub->openComposeTo(draft.to(), draft.cc(), draft.bcc(), draft.from(), draft.subject(),
                         draft.body(), draft.signature(), attachments, &draft, nullptr, 0);
}

} // namespace tarnwick
