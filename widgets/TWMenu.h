#pragma once

#include <QMenu>

namespace tarnwick {

// A menu filled from a list that may hold the separator marker title: an item with that
// title becomes a separator line at the end of the menu instead. Main thread.
class TWMenu final : public QMenu {
    Q_OBJECT
public:
    explicit TWMenu(QWidget *parent = nullptr);

    // A new item titled `title` before the item at `index` (at the end when out of range);
    // for the marker title, a separator appended at the end. Answers the item added.
    QAction *insertItemWithTitle(const QString &title, int index);
};

} // namespace tarnwick
