#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace tarnwick {

// Paints each row of the thread list through its owner, which knows the row's kind and keeps
// its cell. Main thread.
class ThreadListDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter &, const QStyleOptionViewItem &, int row)>;
    ThreadListDelegate(Painter painter, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    Painter m_painter;
};

} // namespace tarnwick
