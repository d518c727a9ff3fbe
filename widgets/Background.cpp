/*
 * Paints the widget as one filled shape, and leaves it untouched while the colour is invalid, as
 * it is until one is set.
 */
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
    if (m_cornerRadius <= 0) {
        painter.fillRect(event->rect(), m_backgroundColor);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_backgroundColor);
    // Rounding follows the widget's full rectangle, not the exposed part.
    painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
}

} // namespace tarnwick
