#pragma once

#include <QString>

class QWidget;

namespace tarnwick {

// What the reader asks of its neighbours in the main window: the thread list's last clicked
// row and the more-actions popover. This base is their stand-in. Main thread.
class ReaderExtras {
public:
    virtual ~ReaderExtras() = default;

    // Reselects the row the user last clicked in the thread list; true when that selects a
    // thread other than the shown one (a new page is then on its way).
    virtual bool openLastClickedRow() { return false; }
    // The more-actions popover (type 6) with the action bar's hidden buttons, shown below
    // `anchor` when there is one.
    virtual void openMoreActionsPanel(const QStringList &hiddenButtons, QWidget *anchor) {}
};

} // namespace tarnwick
