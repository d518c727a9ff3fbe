#pragma once

namespace tarnwick {

class NMLCellView;

// The message list as its row cells see it: the user acted on the row of this cell. Main
// thread.
class NMCellViewDelegate {
public:
    virtual ~NMCellViewDelegate() = default;
    virtual void openMessage(NMLCellView *cell) = 0;
    virtual void replyToMessage(NMLCellView *cell) = 0;
    virtual void completeMessage(NMLCellView *cell) = 0;
};

} // namespace tarnwick
