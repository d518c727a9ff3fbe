#pragma once

#include <QTableView>

#include <functional>

namespace tarnwick {

// The thread list's table: every press is first offered to the row's cell (a completion
// circle or a collapsible header claims it, and the row is then not selected), and the
// pointer's moves reach the cells for their hover looks. Main thread.
class ThreadTableView final : public QTableView {
    Q_OBJECT
public:
    explicit ThreadTableView(QWidget *parent = nullptr);

    // (row, point in the row's own coordinates) -> true when the cell used the press.
    std::function<bool(int, QPoint)> cellClicked;
    std::function<void(int, QPoint)> cellHovered; // row -1: the pointer left the rows

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

} // namespace tarnwick
