#include "widgets/AlertNumberLabel.h"

#include "widgets/HexColor.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

AlertNumberLabel::AlertNumberLabel(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setAlertNumber(0);
}

void AlertNumberLabel::setAlertNumber(qint64 number)
{
    m_alertNumber = number;
    setText(QString::number(number));
    hide();
}

void AlertNumberLabel::setAlertLevelHigh(bool high)
{
    m_alertLevelHigh = high;
    update();
}

QColor AlertNumberLabel::backgroundColor() const
{
    return m_alertLevelHigh ? HexColor::colorWithHexColorString(QStringLiteral("3567b2"))
                            : QColor(Qt::red);
}

// The corner radius is half the width at every size, not only the first, so the badge stays
// round when the tile resizes it.
void AlertNumberLabel::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = width() / 2.0;
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(rounded, backgroundColor());
    }
    QLabel::paintEvent(event);
}

} // namespace tarnwick
