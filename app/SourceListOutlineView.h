#pragma once

#include <QTreeView>

namespace tarnwick {

class TWSourceListViewController;

// The full sidebar's outline view: the Delete key and the row menu delete a list, threads
// dragged from our own thread list drop onto rows (never between them), and the row spinners
// follow their rows. Everything it decides is asked of its controller. Main thread.
class SourceListOutlineView final : public QTreeView {
    Q_OBJECT
public:
    explicit SourceListOutlineView(TWSourceListViewController &controller,
                                   QWidget *parent = nullptr);

    // The item under a point of the viewport and the child index of the drop there: -1 on
    // the row, else the position between rows it stands for.
    QModelIndex dropTarget(const QPoint &position, int *childIndex) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void showRowMenu(const QPoint &position);
    bool validate(QDropEvent *event);

    TWSourceListViewController &m_controller;
};

} // namespace tarnwick
