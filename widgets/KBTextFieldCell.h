#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace tarnwick {

// The look of a key label: a solid gray rounded rectangle (radius 4) over the whole frame,
// the text on top, and a focus ring along the same rounded edge. Draws no other background.
// Main thread.
class KBTextFieldCell final {
public:
    static constexpr qreal kCornerRadius = 4;

    void drawWithFrame(QPainter *painter, const QRectF &frame) const;
    QPainterPath focusRingMask(const QRectF &frame) const;
};

} // namespace tarnwick
