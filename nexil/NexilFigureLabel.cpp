/*
 * Keeps the figure as two strings and draws them side by side, the number first. sizeHint and
 * paintEvent measure with the same fonts, so the size asked for fits what is drawn.
 */
#include "nexil/NexilFigureLabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace tarnwick {

namespace {

QFont thin(int points)
{
    QFont font;
    font.setFamilies({QStringLiteral("HelveticaNeue-UltraLight"), QFont().family()});
    font.setPointSize(points);
    font.setWeight(QFont::Thin);
    return font;
}

} // namespace

NexilFigureLabel::NexilFigureLabel(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void NexilFigureLabel::setFigure(qint64 value, const QString &unit)
{
    m_number = QString::number(value);
    m_unit = unit;
    // Going from 9 to 10 widens the text, so the layout has to ask for sizeHint again.
    updateGeometry();
    update();
}

QFont NexilFigureLabel::numberFont() const
{
    return thin(kNumberPoints);
}

QFont NexilFigureLabel::unitFont() const
{
    return thin(kUnitPoints);
}

QSize NexilFigureLabel::sizeHint() const
{
    const QFontMetrics number(numberFont(), this);
    const QFontMetrics unit(unitFont(), this);
    return {number.horizontalAdvance(m_number) + unit.horizontalAdvance(m_unit) + 8,
            number.height()};
}

void NexilFigureLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(0xDE, 0xDE, 0xDE));
    const QFontMetrics number(numberFont(), this);
    const QFontMetrics unit(unitFont(), this);
    const int numberWidth = number.horizontalAdvance(m_number);
    const int width = numberWidth + unit.horizontalAdvance(m_unit);
    const int x = (this->width() - width) / 2;
    // Centres the number's ascent and descent in the height: with height 100, ascent 60 and
    // descent 16 the baseline is 72, leaving 12 above and 12 below.
    const int baseline = (height() + number.ascent() - number.descent()) / 2;
    painter.setFont(numberFont());
    painter.drawText(x, baseline, m_number);
    painter.setFont(unitFont());
    painter.drawText(x + numberWidth, baseline, m_unit);
}

} // namespace tarnwick
