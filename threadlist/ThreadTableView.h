#pragma once

#include <QColor>
#include <QPointer>
#include <QTableView>

#include <functional>

namespace tarnwick {

class ThreadTableViewController;

// The thread list's table: every press is first offered to the row's cell (a completion
// circle or a collapsible header claims it, and the row is then not selected), a press below
// the last row changes nothing, the pointer's moves reach the cells for their hover looks,
// Delete and Backspace delete, Return opens a selected draft, modified letters and digits are
// swallowed, the context menu is offered over threads and drafts only, and rows are dragged
// out as thread ids and message files. Main thread.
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
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // Broken horizontal lines under the rows, none in the empty area below the last one.
    void paintEvent(QPaintEvent *event) override;

private:
    void paintGrid(const QRect &clip);

    QPointer<ThreadTableViewController> m_tableViewController;
};

} // namespace tarnwick
