#include "threadlist/ThreadTableView.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace tarnwick {

ThreadTableView::ThreadTableView(QWidget *parent)
    : QTableView(parent)
{
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
}

void ThreadTableView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    if (row >= 0 && cellClicked) {
        const QPoint inRow(pos.x(), pos.y() - rowViewportPosition(row));
        if (cellClicked(row, inRow)) {
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void ThreadTableView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    if (cellHovered)
        cellHovered(row, row >= 0 ? QPoint(pos.x(), pos.y() - rowViewportPosition(row)) : QPoint());
    QTableView::mouseMoveEvent(event);
}

void ThreadTableView::leaveEvent(QEvent *event)
{
    if (cellHovered)
        cellHovered(-1, {});
    QTableView::leaveEvent(event);
}

} // namespace tarnwick
