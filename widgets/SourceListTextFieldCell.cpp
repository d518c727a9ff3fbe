/*
 * Shifts the parent class's centred title rectangle up by 4, size unchanged: a top of 10 becomes
 * 6.
 */
#include "widgets/SourceListTextFieldCell.h"

namespace tarnwick {

SourceListTextFieldCell::SourceListTextFieldCell(QObject *parent)
    : VerticallyCenterTextFieldCell(parent)
{
}

QRectF SourceListTextFieldCell::titleRectForBounds(const QRectF &bounds, qreal textHeight) const
{
    return VerticallyCenterTextFieldCell::titleRectForBounds(bounds, textHeight).translated(0, -4);
}

} // namespace tarnwick
