#pragma once

class QKeyEvent;
class QWidget;

namespace tarnwick {

class Draft;

// An open compose window as the shell's key routing and compose factory see it. Main thread.
class ComposeWindow {
public:
    virtual ~ComposeWindow() = default;

    virtual QWidget *window() const = 0;
    // True when the compose window used the key event.
    virtual bool capturesEvent(QKeyEvent *event) = 0;
    // The stored draft the window edits (a record of the main context); null for none.
    virtual Draft *draft() const { return nullptr; }
};

} // namespace tarnwick
