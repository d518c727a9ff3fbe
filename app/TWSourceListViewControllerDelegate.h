#pragma once

namespace tarnwick {

// What the full sidebar tells the one view that follows its selection (the compact sidebar).
// Main thread.
class TWSourceListViewControllerDelegate {
public:
    virtual ~TWSourceListViewControllerDelegate() = default;
    // A selection was recorded: the sidebar's selectedCategory() is the new one.
    virtual void selectionDidChange() = 0;
    // Nothing is selected any more.
    virtual void deselect() = 0;
};

} // namespace tarnwick
