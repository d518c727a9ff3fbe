#pragma once

#include <QString>

class QWidget;

namespace tarnwick {

class Draft;
class Thread;

// What the reader hands to the parts built with the reader's extras: the raw-source window,
// the blank, draft and multi-selection pages, the thread list's last clicked row and the
// more-actions popover. This base is their stand-in. Main thread.
class ReaderExtras {
public:
    virtual ~ReaderExtras() = default;

    // The raw-source window of the thread.
    virtual void openOriginal(Thread *thread) {}
    // The page body shown when no thread is (HTML inside the page's body; ours, not mail's).
    virtual QString blankStateHtml() { return {}; }
    // The recorded draft in a compose window.
    virtual void openDraft(Draft *draft) {}
    // Reselects the row the user last clicked in the thread list; true when that selects a
    // thread other than the shown one (a new page is then on its way).
    virtual bool openLastClickedRow() { return false; }
    // The more-actions popover (type 6) with the action bar's hidden buttons, shown below
    // `anchor` when there is one.
    virtual void openMoreActionsPanel(const QStringList &hiddenButtons, QWidget *anchor) {}
};

} // namespace tarnwick
