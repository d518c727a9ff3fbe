#pragma once

#include <QDate>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tarnwick {

class Account;
class ActionBar;
class Folder;
class ReviewList;
class TWPopoverView;

// What the thread list opens outside itself: the confirmation and the pickers anchored on a
// rectangle of a view, the help tip and more-actions panel of the action bar, the sidebar
// shown for the length of a drag, and whether any popover is on screen. Each callback runs at
// most once; a popover closed or replaced runs none. This base confirms through the
// organising popover and opens no picker: the shell's selectors replace it when they exist.
// Records handed to callbacks are of the main context. Main thread.
class ThreadListPopovers {
public:
    virtual ~ThreadListPopovers();

    // Edges of the anchor rectangle: 0 left, 1 bottom (minimum y), 2 right, 3 top.
    virtual void openApproveSelector(const QString &prompt, QWidget *view, const QRect &anchor,
                                     int edge, const QString &details,
                                     std::function<void()> onConfirm);
    virtual void openDateSelector(int days, bool showCalendar, QWidget *view, const QRect &anchor,
                                  std::function<void(const QDate &)> onSelect)
    {
    }
    virtual void openListSelector(QWidget *view, const QRect &anchor,
                                  std::function<void(ReviewList *)> onSelect)
    {
    }
    virtual void openFolderSelector(Account *account, QWidget *view, const QRect &anchor,
                                    std::function<void(Folder *)> onSelect)
    {
    }
    virtual void showHelpTip(const QString &title, const QString &text, QWidget *view) {}
    virtual void closeHelpTip() {}
    // The panel of the bar's hidden buttons, below `anchor`.
    virtual void openMoreActions(const QStringList &identifiers, ActionBar *bar, QWidget *anchor) {}
    virtual void closeMoreActions() {}
    virtual void openSourcesForDrag() {}
    virtual void closeSourcesForDrag() {}
    virtual bool popoverCurrentlyShown() const;
    // Closes every popover opened for the list's rows, without a callback: they belong to
    // the place shown when they opened.
    virtual void closePopovers();

private:
    QPointer<TWPopoverView> m_confirmation;
};

} // namespace tarnwick
