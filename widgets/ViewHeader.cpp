#include "widgets/ViewHeader.h"

#include "widgets/BottomUp.h"

#include <QPaintEvent>
#include <QPainter>

namespace tarnwick {

ViewHeader::ViewHeader(QWidget *parent)
    : QWidget(parent)
{
}

// The rule is black at alpha 0.1 drawn over the white fill, so it reads as a light gray
// whatever lies behind the header.
void ViewHeader::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, Qt::white);
    const qreal top = topFromBottom(height(), 0, 1);
    painter.fillRect(QRectF(area.x() + 12, top, area.width() - 24, 1), QColor(0, 0, 0, 26));
}

} // namespace tarnwick
