#include "widgets/OverlayView.h"

#include "widgets/BottomUp.h"
#include "widgets/TWProgressIndicator.h"

#include <cmath>

namespace tarnwick {

OverlayView::OverlayView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
    , m_progressIndicator(new TWProgressIndicator(this))
{
    setGeometry(frame);
    const double w = frame.width();
    const double h = frame.height();
    // Truncated from the bottom edge: an odd pixel of height goes above the spinner.
    const double x = std::trunc(w * 0.5 - 16);
    const double y = std::trunc(h * 0.5 - 16);
    m_progressIndicator->setControlSize(TWProgressIndicator::ControlSize::Regular);
    m_progressIndicator->move(int(x), int(topFromBottom(h, y, 32)));
    m_progressIndicator->startAnimation();
}

} // namespace tarnwick
