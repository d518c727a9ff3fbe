#include "nexil/FCVItemView.h"

#include <QMenu>

namespace tarnwick {

FCVItemView::FCVItemView(FileCollectionViewItem *item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
{
}

void FCVItemView::setFile(const QString &filepath, const QString &filename) {}
QString FCVItemView::localPath() const
{
    return {};
}
bool FCVItemView::openFileItem()
{
    return false;
}
void FCVItemView::saveFileItem() {}
void FCVItemView::setIsSaving(bool) {}
void FCVItemView::quickLook() {}
QMenu *FCVItemView::menu()
{
    return new QMenu;
}
QString FCVItemView::suggestedSaveName(const QString &)
{
    return {};
}
bool FCVItemView::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}
void FCVItemView::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}
void FCVItemView::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
}
void FCVItemView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
}
void FCVItemView::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}
void FCVItemView::contextMenuEvent(QContextMenuEvent *event) {}
void FCVItemView::enterEvent(QEnterEvent *event) {}
void FCVItemView::leaveEvent(QEvent *event) {}

} // namespace tarnwick
