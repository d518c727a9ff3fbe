#pragma once

namespace tarnwick {

// The Nexil pane as its message list sees it: after a thread is completed the whole pane
// recounts. Main thread.
class NexilRefreshDelegate {
public:
    virtual ~NexilRefreshDelegate() = default;
    virtual void refreshNexil() = 0;
};

} // namespace tarnwick
