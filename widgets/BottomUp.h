#pragma once

namespace tarnwick {

// Where geometry is defined from a view's bottom edge (y grows upward), the top edge of a
// box of `height` whose bottom lies `y` above the bottom of a container `containerHeight`
// high, in Qt's top-down terms. The one place that turns the one into the other.
constexpr double topFromBottom(double containerHeight, double y, double height)
{
    return containerHeight - (y + height);
}

} // namespace tarnwick
