#include "threadlist/ThreadTableView.h"

#include "platform/UserDefaults.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableViewController.h"

#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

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
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

void ThreadTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    paintGrid(event->rect());
}

void ThreadTableView::paintGrid(const QRect &clip)
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return;
    int first = rowAt(clip.top());
    if (first < 0)
        first = 0;
    int last = rowAt(clip.bottom());
    if (last < 0)
        last = rows - 1;
    QPainter painter(viewport());
    painter.setPen(QPen(gridColor(), 1, Qt::DashLine));
    const int right = viewport()->width() - 1;
    // The rows paint opaque cells, so the lines go over them; they leave the unread bar's
    // strip alone, which reaches from a row's top to its bottom.
    for (int row = first; row <= last; ++row) {
        const int y = rowViewportPosition(row) + rowHeight(row) - 1;
        painter.drawLine(ThreadCellView::kUnreadBarWidth, y, right, y);
    }
}

void ThreadTableView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    if (m_tableViewController)
        m_tableViewController->setLastClickedRow(row);
    // Below the last row: the selection stays as it is.
    if (row < 0) {
        event->accept();
        return;
    }
    if (cellClicked) {
        const QPoint inRow(pos.x(), pos.y() - rowViewportPosition(row));
        if (cellClicked(row, inRow)) {
            event->accept();
            return;
        }
    }
    // A header cannot be selected; a click on one leaves the selection as it is.
    if (m_tableViewController && !m_tableViewController->tableViewShouldSelectRow(row)) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

QModelIndex ThreadTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    if (!m_tableViewController || !model())
        return next;
    // Arrow keys pass over headers; with none selectable beyond, the cursor stays.
    const int step = cursorAction == MoveUp || cursorAction == MovePageUp ||
                             cursorAction == MoveHome || cursorAction == MovePrevious
                         ? -1
                         : 1;
    int row = next.isValid() ? next.row() : -1;
    const int count = model()->rowCount();
    while (row >= 0 && row < count && !m_tableViewController->tableViewShouldSelectRow(row))
        row += step;
    if (row < 0 || row >= count)
        return currentIndex();
    return model()->index(row, 0);
}

void ThreadTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && m_tableViewController)
        m_tableViewController->doubleClicked(row);
    event->accept();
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

void ThreadTableView::keyPressEvent(QKeyEvent *event)
{
    ThreadTableViewController *list = m_tableViewController;
    const int key = event->key();
    if (list && (key == Qt::Key_Return || key == Qt::Key_Enter) && list->openOpenMessage()) {
        event->accept();
        return;
    }
    if (list && (key == Qt::Key_Delete || key == Qt::Key_Backspace)) {
        list->deleteOpenMessage(
            !list->boolSetting(QStringLiteral("dontShowConfirmationsBeforeMoves")));
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers != Qt::NoModifier) {
        // A modified letter or digit is a menu's or the window's, never the list's own.
        const bool letterOrDigit =
            (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
        if (letterOrDigit) {
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void ThreadTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_tableViewController)
        return;
    const int row = rowAt(event->pos().y());
    if (QMenu *menu = m_tableViewController->menuForRow(row))
        menu->popup(event->globalPos());
    event->accept();
}

void ThreadTableView::focusInEvent(QFocusEvent *event)
{
    if (m_tableViewController)
        m_tableViewController->tableFocusChanged(true);
    QTableView::focusInEvent(event);
}

void ThreadTableView::focusOutEvent(QFocusEvent *event)
{
    if (m_tableViewController)
        m_tableViewController->tableFocusChanged(false);
    QTableView::focusOutEvent(event);
}

void ThreadTableView::startDrag(Qt::DropActions)
{
    ThreadTableViewController *list = m_tableViewController;
    if (!list)
        return;
    const QList<int> rows = list->selectedRows();
    if (rows.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(list->mimeDataForRows(rows));
    QPointer<ThreadTableViewController> guard(list);
    list->popovers().openSourcesForDrag();
    // Our sidebar takes the threads as a move; other applications may only copy the files.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (guard)
        guard->popovers().closeSourcesForDrag();
}

} // namespace tarnwick
