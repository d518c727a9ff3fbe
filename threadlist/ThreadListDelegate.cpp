/*
 * Hands the painting of each row to the function given at construction, with the row number; an
 * empty function paints nothing.
 */
#include "threadlist/ThreadListDelegate.h"

namespace tarnwick {

ThreadListDelegate::ThreadListDelegate(Painter painter, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_painter(std::move(painter))
{
}

void ThreadListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    if (m_painter)
        m_painter(*painter, option, index.row());
}

} // namespace tarnwick
