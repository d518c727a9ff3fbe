/*
 * Paints a row's selection shape and separator line from the state passed in, keeping nothing
 * between calls.
 */
#include "threadlist/ThreadTableRowView.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

void ThreadTableRowView::drawSelection(QPainter &painter, const QRect &row, const State &state)
{
    if (!state.selected)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(row.left() + 6, row.top(), row.width() - 12, row.height()), 6, 6);
    painter.fillPath(path, state.emphasized ? QColor(0xdd, 0xdd, 0xdd) : QColor(0xee, 0xee, 0xee));
    painter.restore();
}

void ThreadTableRowView::drawSeparator(QPainter &painter, const QRect &row, const State &state)
{
    // nextSelected drops the line above a selected row, as selected drops the one below it.
    if (!state.selectable || state.selected || state.nextSelected)
        return;
    // bottom() is the row's last pixel line, so the separator stays inside the row.
    painter.fillRect(QRect(row.left() + 45, row.bottom(), row.width() - 45, 1),
                     QColor(0xe5, 0xe5, 0xe5));
}

} // namespace tarnwick
