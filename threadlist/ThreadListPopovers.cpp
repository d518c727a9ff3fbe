/*
 * Opens the thread list's confirmation popover and keeps it in one weak pointer, through which the
 * next opening, closePopovers() and the destructor reach it. The callback lives inside the
 * popover, so it goes when the popover does.
 */
#include "threadlist/ThreadListPopovers.h"

#include "app/TWPopoverView.h"

namespace tarnwick {

ThreadListPopovers::~ThreadListPopovers()
{
    // A popover that closed has deleted itself and nulled the pointer; deleting null does nothing.
    delete m_confirmation;
}

void ThreadListPopovers::openApproveSelector(const QString &prompt, QWidget *view,
                                             const QRect &anchor, int edge, const QString &details,
                                             std::function<void()> onConfirm)
{
    // One popover at a time: the next replaces the one shown, which then confirms nothing.
    delete m_confirmation;
    auto *popover = new TWPopoverView(view ? view->window() : nullptr);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setPopoverType(TWPopoverView::Confirmation);
    popover->setConfirmPrompt(prompt);
    popover->setConfirmDetail(details);
    popover->setConfirmedCallback([onConfirm = std::move(onConfirm)](bool confirmed) {
        if (confirmed && onConfirm)
            onConfirm();
    });
    m_confirmation = popover;
    // Edge 3 is passed as MinYEdge, other edges as they are.
    popover->showRelativeToRect(anchor, view, edge == 3 ? TWPopoverView::MinYEdge : edge);
}

void ThreadListPopovers::closePopovers()
{
    if (TWPopoverView *shown = m_confirmation)
        shown->close();
}

bool ThreadListPopovers::popoverCurrentlyShown() const
{
    return TWPopoverView::isAnyShown();
}

} // namespace tarnwick
