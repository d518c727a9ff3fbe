/*
 * Holds and paints a list header, either from a date or from a ready title. setDate turns the date
 * into a day name and a full date and passes both to setTitle, which also decides the highlight.
 * Hovering swaps the drawn description for "Show" or "Hide", while the real one stays in
 * m_descriptionText for mouseExited to restore. A press asks the delegate to fold or unfold the
 * section, using the title as its key.
 */
#include "threadlist/SectionHeaderCellView.h"

#include "platform/Calendar.h"
#include "threadlist/ListFonts.h"
#include "threadlist/SectionHeaderDelegate.h"

#include <QPainter>

namespace tarnwick {

void SectionHeaderCellView::setDate(const QDateTime &date, const QString &titleFormat)
{
    if (!date.isValid())
        return;
    // With "Remind on %1" and tomorrow's date this yields "Remind on Tomorrow", which setTitle
    // then rewords.
    const QString format = titleFormat.isEmpty() ? QStringLiteral("%1") : titleFormat;
    setTitle(format.arg(titleForDate(date)), descriptionForDate(date));
}

void SectionHeaderCellView::setTitle(const QString &title, const QString &description)
{
    QString text = title;
    if (text == QLatin1String("Remind on Tomorrow"))
        text = QStringLiteral("Tomorrow's Reminders");
    m_standardColor = QColor(0xc1, 0xc1, 0xc1);
    m_highlightColor = listfonts::kAccent;
    m_titleText = text;
    m_descriptionText = description;
    // Drops a "Show" or "Hide" left from the row this header served before.
    m_shownDescription = description;
    // Tested on the reworded text. Despite the name it covers tomorrow's reminders too, while a
    // plain "Today" stays unhighlighted.
    m_isToday =
        text == QLatin1String("Today's Reminders") || text == QLatin1String("Tomorrow's Reminders");
}

QString SectionHeaderCellView::titleForDate(const QDateTime &date)
{
    const qint64 days = platform::Calendar::today().daysTo(platform::Calendar::dayOf(date));
    if (days == 1)
        return QStringLiteral("Tomorrow");
    if (days == 0)
        return QStringLiteral("Today");
    if (days == -1)
        return QStringLiteral("Yesterday");
    // Two or more days away in either direction gives just the weekday, so the description has to
    // tell one Monday from another.
    return platform::Calendar::locale().toString(
        date.toTimeZone(date.timeZone()), QStringLiteral("dddd"), platform::Calendar::calendar());
}

QString SectionHeaderCellView::descriptionForDate(const QDateTime &date)
{
    return platform::Calendar::locale().toString(date, QStringLiteral("MMMM d, yyyy"),
                                                 platform::Calendar::calendar());
}

bool SectionHeaderCellView::canCollapse() const
{
    // Matches the title after rewording, so the owner must list "Tomorrow's Reminders", not
    // "Remind on Tomorrow".
    return m_canCollapseTitles.contains(m_titleText);
}

bool SectionHeaderCellView::respondsToClickAtPoint()
{
    mouseDown();
    return true;
}

void SectionHeaderCellView::mouseEntered()
{
    if (!canCollapse() || !m_delegate)
        return;
    m_shownDescription = m_delegate->sectionIsCollapsed(m_titleText) ? QStringLiteral("Show")
                                                                     : QStringLiteral("Hide");
}

void SectionHeaderCellView::mouseExited()
{
    if (!canCollapse() || !m_delegate)
        return;
    m_shownDescription = m_descriptionText;
}

void SectionHeaderCellView::mouseDown()
{
    if (!canCollapse() || !m_delegate)
        return;
    // The delegate rebuilds the rows, which may reuse this header: keep the title.
    const QString title = m_titleText;
    if (m_delegate->sectionIsCollapsed(title))
        m_delegate->expandSection(title);
    else
        m_delegate->collapseSection(title);
    // The pointer is still on the header, so the word is worked out again from the new state:
    // after a collapse it reads "Show".
    mouseEntered();
}

void SectionHeaderCellView::paint(QPainter &painter, const QRect &rect) const
{
    painter.save();
    const QFont titleFont = listfonts::helveticaMedium(13);
    painter.setFont(titleFont);
    painter.setPen(titleColor());
    const QRect titleRect(rect.left() + 12, rect.top() + 6, rect.width() - 24, rect.height() - 12);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_titleText);
    painter.setFont(listfonts::helvetica(11));
    painter.setPen(m_standardColor);
    painter.drawText(titleRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_shownDescription);
    // Covers the last three pixel rows: with top 0 and height 30, bottom() is 29 and the bar fills
    // 27 to 29.
    painter.fillRect(QRect(rect.left() + 12, rect.bottom() - 2, rect.width() - 12, 3), barColor());
    painter.restore();
}

} // namespace tarnwick
