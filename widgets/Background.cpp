#include "widgets/Background.h"

#include <QPaintEvent>
#include <QPainter>

namespace tarnwick {

Background::Background(QWidget *parent)
    : QWidget(parent)
{
}

void Background::paintEvent(QPaintEvent *event)
{
    if (!m_backgroundColor.isValid())
        return;
    QPainter painter(this);
    painter.fillRect(event->rect(), m_backgroundColor);
}

} // namespace tarnwick
