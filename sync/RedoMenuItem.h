#pragma once

#include <QString>

namespace tarnwick {

// The shell's "redo the last undone move" menu item, as the coordinator drives it.
class RedoMenuItem {
public:
    virtual ~RedoMenuItem() = default;
    virtual void setTitle(const QString &title) = 0;
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace tarnwick
