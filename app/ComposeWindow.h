#pragma once

class QKeyEvent;
class QWidget;

namespace tarnwick {

// An open compose window as the shell's key routing sees it. The compose windows arrive with
// their own issue; until then none is ever open. Main thread.
class ComposeWindow {
public:
    virtual ~ComposeWindow() = default;

    virtual QWidget *window() const = 0;
    // True when the compose window used the key event.
    virtual bool capturesEvent(QKeyEvent *event) = 0;
};

} // namespace tarnwick
