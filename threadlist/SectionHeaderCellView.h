#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QPainter;
class QRect;

namespace tarnwick {

class SectionHeaderDelegate;

// A day or section header row: a title, a description and a 3-point bar along the bottom,
// highlighted for today's and tomorrow's reminders. A header whose title the owner marks as
// collapsible offers "Show"/"Hide" under the pointer and collapses or expands its section on
// a press. Painted by the list's delegate; reused across rows, so every set-up resets it.
// Main thread.
class SectionHeaderCellView final {
public:
    // Nothing happens without a date; an empty format counts as "%1".
    void setDate(const QDateTime &date, const QString &titleFormat = {});
    void setTitle(const QString &title, const QString &description = {});
    // Whole calendar days between today and the date's day, so days that a clock change
    // makes 23 or 25 hours long still read right.
    static QString titleForDate(const QDateTime &date);
    static QString descriptionForDate(const QDateTime &date);

    void setCanCollapseTitles(const QStringList &titles) { m_canCollapseTitles = titles; }
    void setDelegate(SectionHeaderDelegate *delegate) { m_delegate = delegate; }
    bool canCollapse() const;

    // Always true: a press on a header never selects a row.
    bool respondsToClickAtPoint();
    void mouseEntered();
    void mouseExited();
    void mouseDown();

    QString titleText() const { return m_titleText; }
    QString descriptionText() const { return m_descriptionText; }
    // The description as drawn now ("Show"/"Hide" while hovered).
    QString shownDescription() const { return m_shownDescription; }
    bool isToday() const { return m_isToday; }
    QColor titleColor() const { return m_isToday ? m_highlightColor : m_standardColor; }
    QColor barColor() const { return titleColor(); }

    void paint(QPainter &painter, const QRect &rect) const;

private:
    QString m_titleText;
    QString m_descriptionText;
    QString m_shownDescription;
    QStringList m_canCollapseTitles;
    SectionHeaderDelegate *m_delegate = nullptr;
    bool m_isToday = false;
    QColor m_standardColor{0xc1, 0xc1, 0xc1};
    QColor m_highlightColor{0xa0, 0x21, 0x21};
};

} // namespace tarnwick
