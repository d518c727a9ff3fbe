#pragma once

#include "widgets/FileBrowserView.h"

#include <QColor>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <utility>

class QMenu;

namespace tarnwick {

class ThreadTableViewController;

// The thread list's table: every press is first offered to the row's cell (a completion
// circle or a collapsible header claims it, and the row is then not selected), a press below
// the last row changes nothing, the pointer's moves reach the cells for their hover looks,
// Delete and Backspace delete, Return opens a selected draft, modified letters and digits are
// swallowed, the context menu is offered over threads and drafts only, and rows are dragged
// out as thread ids and message files. Over a row's attachment tiles a double click previews
// the file, the context menu is the tile's, a press dragged moves the file out and sideways
// wheel turns scroll the tiles; every other press and vertical wheel turn is the row's and
// the list's. Main thread.
class ThreadTableView final : public QTableView {
    Q_OBJECT
public:
    explicit ThreadTableView(QWidget *parent = nullptr);

    static QColor gridColor() { return QColor(0xcc, 0xcc, 0xcc); }

    void setTableViewController(ThreadTableViewController *controller)
    {
        m_tableViewController = controller;
    }
    ThreadTableViewController *tableViewController() const { return m_tableViewController; }

    // What opening and saving a row's attachment needs; by default the desktop's opener, the
    // file dialog and the application's attachments folder.
    void setFileServices(FileBrowserView::Neighbours neighbours);
    FileBrowserView &fileServices();
    // Sets the heights of the rows from `first` on in one pass: the table lays out and repaints
    // once, where a height set row by row has it lay out and repaint again after the first
    // paint has already shown the same rows.
    void setRowHeights(int first, const QList<int> &heights);
    // Lays out now what a change of the rows left for later, so the paint that shows the new
    // rows is not followed by a second one after the deferred layout.
    void layOutPendingRows();

    // The attachment tile under a point of the viewport: its row and index, or row -1.
    std::pair<int, int> attachmentTileAt(const QPoint &pos) const;
    // The tile's context menu ("Quick Look", "Open", "Save"), made anew; null without a tile.
    QMenu *menuForTile(int row, int index);
    // Shows the tile's file in the preview window, or closes the window when it is showing.
    void quickLookTile(int row, int index);

    // (row, point in the row's own coordinates) -> true when the cell used the press.
    std::function<bool(int, QPoint)> cellClicked;
    std::function<void(int, QPoint)> cellHovered; // row -1: the pointer left the rows

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void wheelEvent(QWheelEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // Broken horizontal lines under the rows, none in the empty area below the last one.
    void paintEvent(QPaintEvent *event) override;

private:
    void paintGrid(const QRect &clip);
    // The viewport's background where no row is: below the last and beside the column.
    void paintBesideRows(const QRect &clip);
    QRect tileFrameOnScreen(int row, int index) const;
    void dragTile(int row, int index);

    QPointer<ThreadTableViewController> m_tableViewController;
    QPointer<FileBrowserView> m_fileServices;
    // The tile a press started on, for a drag: row -1 when none.
    std::pair<int, int> m_pressedTile{-1, -1};
};

} // namespace tarnwick
