/*
 * Fills the background of suggestion rows and leaves the others untouched.
 */
#include "nexil/SearchTableRowView.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace tarnwick {

void SearchTableRowView::paint(QPainter &painter, const QRect &area, bool selected) const
{
    if (!m_drawsBackground)
        return;
    // A selected row 7 high still gets white; 8 is the first height highlighted.
    if (selected && area.height() > 7)
        painter.fillRect(area,
                         QApplication::palette().color(QPalette::Active, QPalette::Highlight));
    else
        painter.fillRect(area, Qt::white);
}

} // namespace tarnwick
