#pragma once

#include "widgets/VerticallyCenterTextFieldCell.h"

namespace tarnwick {

// The sidebar's text cell: centred like its parent, then raised by 4 points, which lines the
// text up with the sidebar's icons. Main thread.
class SourceListTextFieldCell final : public VerticallyCenterTextFieldCell {
    Q_OBJECT
public:
    explicit SourceListTextFieldCell(QObject *parent = nullptr);

    QRectF titleRectForBounds(const QRectF &bounds, qreal textHeight) const override;
};

} // namespace tarnwick
