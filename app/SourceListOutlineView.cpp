/*
 * Turns keys, drags and context menus on the sidebar's tree into calls on its controller. A drag
 * passes three stages: entering checks only where it comes from, each move also checks the row
 * under the pointer, and the drop hands the same target to acceptDrop. dropTarget serves the last
 * two, so the row judged during a move and the row dropped on are worked out alike.
 */
#include "app/SourceListOutlineView.h"

#include "app/SidebarOutlineModel.h"
#include "app/TWSourceListViewController.h"
#include "widgets/TWMenu.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace tarnwick {

namespace {

// How close to a row's edge a drop means "between rows".
constexpr int kEdgeMargin = 2;

} // namespace

SourceListOutlineView::SourceListOutlineView(TWSourceListViewController &controller,
                                             QWidget *parent)
    : QTreeView(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("SourceListOutlineView"));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    // Lets the tree take one row's height for all of them instead of measuring each; rows of
    // differing heights would be laid out wrongly.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SourceListOutlineView::showRowMenu);
}

QModelIndex SourceListOutlineView::dropTarget(const QPoint &position, int *childIndex) const
{
    const QModelIndex index = indexAt(position);
    *childIndex = -1;
    if (!index.isValid())
        return {};
    const QRect rect = visualRect(index);
    // For a row 24 high with its top at 40, the bottom is 63: y of 40 or 41 means the place before
    // the row, 62 or 63 the place after it, and anything between is on the row.
    if (position.y() - rect.top() < kEdgeMargin)
        *childIndex = index.row();
    else if (rect.bottom() - position.y() < kEdgeMargin)
        *childIndex = index.row() + 1;
    // Between rows the target is the parent the new child would go under, which for a group is the
    // invalid root index.
    return *childIndex == -1 ? index : index.parent();
}

void SourceListOutlineView::keyPressEvent(QKeyEvent *event)
{
    // When the controller deletes nothing, the key goes on to the tree's normal handling.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        m_controller.deleteSelectedRow()) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool SourceListOutlineView::validate(QDropEvent *event)
{
    int childIndex = -1;
    const QModelIndex target = dropTarget(event->position().toPoint(), &childIndex);
    // The target is judged only for our own drags; the controller isn't asked about a foreign one.
    if (!m_controller.isOwnDrag(event->mimeData(), event->source()) ||
        !m_controller.validateDrop(target, childIndex)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return true;
}

void SourceListOutlineView::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_controller.isOwnDrag(event->mimeData(), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SourceListOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    // The base class isn't called, so accepting or ignoring the move rests on the controller's
    // answer.
    validate(event);
}

void SourceListOutlineView::dropEvent(QDropEvent *event)
{
    int childIndex = -1;
    const QModelIndex target = dropTarget(event->position().toPoint(), &childIndex);
    if (m_controller.acceptDrop(event->mimeData(), event->source(), target, childIndex)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SourceListOutlineView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // The spinners are placed after the base class has scrolled, since they follow the rows' new
    // positions.
    m_controller.updateSpinners();
}

void SourceListOutlineView::showRowMenu(const QPoint &position)
{
    const QModelIndex index = indexAt(position);
    const auto *model = qobject_cast<const SidebarOutlineModel *>(this->model());
    const SidebarItem *item = model ? model->itemAt(index) : nullptr;
    // A click on empty space gives an invalid index and so no item; rows other than lists have no
    // menu.
    if (!item || item->kind != SidebarItem::Kind::List)
        return;
    TWMenu menu(this);
    // A copy, because replace() edits in place; a title "R&D" becomes "R&&D" so that the menu
    // shows the ampersand.
    QString name = item->title;
    QAction *remove = menu.addAction(
        tr("Delete \"%1\"").arg(name.replace(QLatin1Char('&'), QStringLiteral("&&"))));
    // The menu runs its own event loop, during which the model may change. The persistent index
    // moves with its row and turns invalid when the row goes, so no other row is deleted in its
    // place.
    const QPersistentModelIndex row(index);
    if (menu.exec(viewport()->mapToGlobal(position)) == remove && row.isValid())
        m_controller.deleteRowAtIndex(row);
}

} // namespace tarnwick
