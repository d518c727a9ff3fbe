/*
 * Lays the entries' views out in one row and answers drags that carry URLs with the copy action,
 * never reading their data.
 */
#include "nexil/FileCollectionView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>

namespace tarnwick {

FileCollectionView::FileCollectionView(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(8, 8, 8, 8);
    m_layout->setSpacing(8);
    m_layout->addStretch(1);
    setAcceptDrops(true);
}

void FileCollectionView::addItemView(QWidget *view)
{
    // The constructor's stretch must stay last to keep the views packed together: with two views
    // the count is 3, so a third goes in at index 2.
    m_layout->insertWidget(m_layout->count() - 1, view);
}

void FileCollectionView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileCollectionView::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FileCollectionView::dropEvent(QDropEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace tarnwick
