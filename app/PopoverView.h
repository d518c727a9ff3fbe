#pragma once

namespace tarnwick {

// The organising popover as the shell asks about it. This base is the stand-in until the
// popover exists: never shown. Main thread.
class PopoverView {
public:
    virtual ~PopoverView() = default;
    virtual bool isShown() const { return false; }
};

} // namespace tarnwick
