#include "nexil/ContactImageView.h"

#include "widgets/RoundedImageView.h"

#include <QPaintEvent>
#include <QPainter>

namespace tarnwick {

ContactImageView::ContactImageView(QWidget *parent)
    : QWidget(parent)
{
}

void ContactImageView::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    update();
}

void ContactImageView::paintEvent(QPaintEvent *)
{
    if (!m_drawsBackground)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.87f, 0.87f, 0.87f, 1.0f));
    painter.drawEllipse(QRectF(rect()));
}

void ContactImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The picture lies over the initials, both filling the disc; a square picture view whose
    // radius is half its width is a circle.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->setGeometry(rect());
        if (auto *picture = qobject_cast<RoundedImageView *>(child))
            picture->setCornerRadius(width() / 2);
    }
}

} // namespace tarnwick
