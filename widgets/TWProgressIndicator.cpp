/*
 * Animates by counting: each timer tick moves m_step one spoke on and asks for a repaint, and
 * paintEvent derives the brightness of every spoke from that step. The running timer is also the
 * drawing switch, so stopping it and updating leaves the widget blank.
 */
#include "widgets/TWProgressIndicator.h"

#include <QPainter>

namespace tarnwick {

namespace {

constexpr int kSpokes = 12;
constexpr int kStepMilliseconds = 80;

} // namespace

TWProgressIndicator::TWProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    // Clicks fall through to the widget the indicator lies on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kStepMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
    setControlSize(ControlSize::Regular);
}

int TWProgressIndicator::sideFor(ControlSize size)
{
    switch (size) {
    case ControlSize::Small:
        return 16;
    case ControlSize::Mini:
        return 10;
    case ControlSize::Regular:
        break;
    }
    return 32;
}

void TWProgressIndicator::setControlSize(ControlSize size)
{
    m_controlSize = size;
    resize(sideFor(size), sideFor(size));
    updateGeometry();
}

void TWProgressIndicator::startAnimation()
{
    m_timer.start();
    update();
}

void TWProgressIndicator::stopAnimation()
{
    m_timer.stop();
    update();
}

QSize TWProgressIndicator::sizeHint() const
{
    return {sideFor(m_controlSize), sideFor(m_controlSize)};
}

void TWProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!isAnimating())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(qMax(1.0, side / 12.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        QColor color = pen.color();
        // The spoke numbered m_step is faintest and the one before it brightest: at step 3, spoke
        // 3 gets 0.15 and spoke 2 gets 0.15 + 0.85 * 11 / 12, about 0.93.
        color.setAlphaF(0.15f + 0.85f * float((i + kSpokes - m_step) % kSpokes) / kSpokes);
        pen.setColor(color);
        painter.setPen(pen);
        // Stops half a pen width short so that the round cap ends at the outer radius.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.rotate(360.0 / kSpokes);
    }
}

} // namespace tarnwick
