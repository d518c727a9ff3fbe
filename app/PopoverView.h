#pragma once

#include "app/TWPopoverView.h"

namespace tarnwick {

// The organising popover as the shell asks about it: shown while any TWPopoverView is on
// screen. Main thread.
class PopoverView {
public:
    virtual ~PopoverView() = default;
    virtual bool isShown() const { return TWPopoverView::isAnyShown(); }
};

} // namespace tarnwick
