/*
 * Replaces the style's painting of a scroll bar with flat fills while leaving its geometry and
 * input handling to QScrollBar. knobRect is the shared source of the knob's place: event tests the
 * pointer against it to keep m_overKnob current, and paintEvent fills it in the colour for its
 * state.
 */
#include "widgets/ListScrollBar.h"

#include <QHoverEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace tarnwick {

const QColor ListScrollBar::kTrack(0xfa, 0xfa, 0xfa);
const QColor ListScrollBar::kTrackEdge(0xe8, 0xe8, 0xe8);
const QColor ListScrollBar::kKnob(0xc1, 0xc1, 0xc1);
const QColor ListScrollBar::kKnobHovered(0xa8, 0xa8, 0xa8);
const QColor ListScrollBar::kKnobPressed(0x7f, 0x7f, 0x7f);

ListScrollBar::ListScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    // Makes Qt deliver the hover events that event() handles.
    setAttribute(Qt::WA_Hover);
    // Qt no longer clears the background, so paintEvent must cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect ListScrollBar::knobRect() const
{
    if (minimum() >= maximum())
        return {};
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The style's own knob, so that what is drawn is what a press hits.
    const QRect knob =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // The knob is narrowed across the bar by 3 on the side of the edge line and 2 on the other: a
    // style knob 14 wide is drawn 9 wide.
    return orientation() == Qt::Vertical ? knob.adjusted(3, 1, -2, -1)
                                         : knob.adjusted(1, 3, -1, -2);
}

bool ListScrollBar::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave: {
        const bool over =
            event->type() != QEvent::HoverLeave &&
            knobRect().contains(static_cast<QHoverEvent *>(event)->position().toPoint());
        // Repaints only when the pointer crosses the knob's border, not on each move.
        if (over != m_overKnob) {
            m_overKnob = over;
            update();
        }
        break;
    }
    default:
        break;
    }
    return QScrollBar::event(event);
}

void ListScrollBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kTrack);
    if (orientation() == Qt::Vertical)
        painter.fillRect(QRect(0, 0, 1, height()), kTrackEdge);
    else
        painter.fillRect(QRect(0, 0, width(), 1), kTrackEdge);
    const QRect knob = knobRect();
    if (knob.isEmpty())
        return;
    // Pressed wins over hovered, so the knob stays dark when a drag leaves it.
    painter.fillRect(knob, isSliderDown() ? kKnobPressed : m_overKnob ? kKnobHovered : kKnob);
}

} // namespace tarnwick
