/*
 * Fills the rounded shape from focusRingMask, which callers can also stroke, so background and
 * ring share one outline.
 */
#include "widgets/KBTextFieldCell.h"

#include <QColor>
#include <QPainter>

namespace tarnwick {

void KBTextFieldCell::drawWithFrame(QPainter *painter, const QRectF &frame) const
{
    // Keeps the antialiasing hint from leaking into the caller's painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(focusRingMask(frame), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    painter->restore();
}

QPainterPath KBTextFieldCell::focusRingMask(const QRectF &frame) const
{
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    return path;
}

} // namespace tarnwick
