/*
 * Connects the thread list's popover requests to the main window. Approvals and the date, list and
 * folder pickers go to the shell after their anchor is converted to the coordinates it is given.
 * The help tip and the more-actions panel are created here and tracked by guarded pointers, with
 * an old one closed before its successor is built. Buttons made for the panel are tied to the
 * action bar, so a press runs through HotKeyButton::performAction, which comes back here to close
 * the panel.
 */
#include "threadlist/ShellPopovers.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/TWPopoverView.h"
#include "app/ThreadListPane.h"
#include "threadlist/ActionBar.h"
#include "threadlist/HotKeyButton.h"

#include <QDateTime>

namespace tarnwick {

namespace {

constexpr QSize kPanelButtonSize(155, 26);

// Clearing the pointer makes the popover count as gone at once, although its deletion waits for
// the event loop. Because these popovers also delete themselves on close, deletion may be
// requested twice, which Qt allows.
void closeAndDrop(QPointer<TWPopoverView> &popover)
{
    if (TWPopoverView *shown = popover) {
        shown->close();
        shown->deleteLater();
    }
    popover.clear();
}

} // namespace

ShellPopovers::ShellPopovers(AppDelegate &shell)
    : m_shell(shell)
{
}

ShellPopovers::~ShellPopovers()
{
    // The popovers are children of a window and not of this object, so they would otherwise
    // outlive it.
    closeAndDrop(m_helpTip);
    closeAndDrop(m_moreActions);
}

QRect ShellPopovers::onThreadTable(QWidget *view, const QRect &anchor) const
{
    QWidget *table = m_shell.panes().threadList->threadTable();
    // Without a view or a table there is nothing to convert between, and the anchor is taken as it
    // is.
    if (!view || !table || view == table)
        return anchor;
    // Goes through screen coordinates, so the view need not be a child of the table. For a view
    // placed at (0, 120) in the table, an anchor at (10, 5) becomes (10, 125); the size is kept.
    const QPoint global = view->mapToGlobal(anchor.topLeft());
    return QRect(table->mapFromGlobal(global), anchor.size());
}

void ShellPopovers::openApproveSelector(const QString &prompt, QWidget *view, const QRect &anchor,
                                        int edge, const QString &details,
                                        std::function<void()> onConfirm)
{
    // One row's question sits beside the row like the pickers; several rows' carries its
    // count and the caller's place.
    if (details.isEmpty()) {
        // The caller's edge is not passed on in this form.
        m_shell.openApproveSelectorWithPrompt(prompt, onThreadTable(view, anchor),
                                              std::move(onConfirm));
        return;
    }
    QWidget *content = m_shell.window().centralWidget();
    // In this form the rectangle is relative to the window's central widget, not to the thread
    // table.
    QRect frame = anchor;
    if (view && content && view != content)
        frame.moveTopLeft(content->mapFromGlobal(view->mapToGlobal(anchor.topLeft())));
    m_shell.openApproveSelectorWithPrompt(prompt, frame, std::move(onConfirm), edge, details);
}

void ShellPopovers::openDateSelector(int days, bool showCalendar, QWidget *view,
                                     const QRect &anchor,
                                     std::function<void(const QDate &)> onSelect)
{
    // The shell reports a date with a time; the caller's callback receives the date alone. An
    // empty callback is checked for when the pick arrives.
    m_shell.openDateSelectorForDays(days, showCalendar, onThreadTable(view, anchor),
                                    [onSelect = std::move(onSelect)](const QDateTime &picked) {
                                        if (onSelect)
                                            onSelect(picked.date());
                                    });
}

void ShellPopovers::openListSelector(QWidget *view, const QRect &anchor,
                                     std::function<void(ReviewList *)> onSelect)
{
    m_shell.openListSelectorAtFrame(onThreadTable(view, anchor), std::move(onSelect));
}

void ShellPopovers::openFolderSelector(Account *account, QWidget *view, const QRect &anchor,
                                       std::function<void(Folder *)> onSelect)
{
    m_shell.openFolderSelectorForAccount(account, onThreadTable(view, anchor), std::move(onSelect));
}

void ShellPopovers::showHelpTip(const QString &title, const QString &text, QWidget *view)
{
    // Done before the null check, so a call without a view still closes the current tip.
    closeAndDrop(m_helpTip);
    if (!view)
        return;
    auto *tip = new TWPopoverView(view->window());
    // A tip closed by other means deletes itself, and the QPointer then turns null, so a later
    // closeHelpTip() finds nothing to do.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setPopoverType(TWPopoverView::HelpTip);
    tip->setTooltipTitle(title);
    tip->setTooltipText(text);
    m_helpTip = tip;
    tip->showRelativeToRect(view->rect(), view, TWPopoverView::MinYEdge);
}

void ShellPopovers::closeHelpTip()
{
    closeAndDrop(m_helpTip);
}

void ShellPopovers::openMoreActions(const QStringList &identifiers, ActionBar *bar, QWidget *anchor)
{
    closeAndDrop(m_moreActions);
    // The anchor's window is preferred, then the bar's. The same order picks the widget the panel
    // is shown beside.
    QWidget *window = anchor ? anchor->window() : (bar ? bar->window() : nullptr);
    auto *panel = new TWPopoverView(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setPopoverType(TWPopoverView::MoreActions);
    panel->setHotKeyButtonIdentifiers(identifiers);
    panel->setActionBar(bar);
    // The panel places its buttons; each acts for the bar and, being in the panel, closes it
    // before it acts.
    panel->setHotKeyButtonMaker([](const QString &identifier, QObject *actionBar, TWPopoverView *,
                                   QWidget *parent) -> QWidget * {
        auto *button = new HotKeyButton(QRect(QPoint(), kPanelButtonSize), identifier, parent);
        // The bar arrives as a plain QObject. If the cast fails the button gets a null bar, and
        // its presses then do nothing.
        button->setActionBar(qobject_cast<ActionBar *>(actionBar));
        // Makes a press close this panel before acting, and keeps the button from opening a help
        // tip.
        button->setInMoreActionsPanel(true);
        return button;
    });
    m_moreActions = panel;
    QWidget *at = anchor ? anchor : static_cast<QWidget *>(bar);
    panel->showRelativeToRect(at ? at->rect() : QRect(), at, TWPopoverView::MinYEdge);
}

void ShellPopovers::closeMoreActions()
{
    closeAndDrop(m_moreActions);
}

void ShellPopovers::openSourcesForDrag()
{
    m_shell.openSourcesForDrag();
}

void ShellPopovers::closeSourcesForDrag()
{
    m_shell.closeSourcesForDrag();
}

void ShellPopovers::closePopovers()
{
    closeAndDrop(m_helpTip);
    closeAndDrop(m_moreActions);
    // The selector comes from the shell, so it is closed here but not deleted.
    if (TWPopoverView *selector = m_shell.popoverViewController())
        selector->close();
    ThreadListPopovers::closePopovers();
}

bool ShellPopovers::popoverCurrentlyShown() const
{
    // Counts popovers opened elsewhere as well, not just the two tracked here.
    return TWPopoverView::isAnyShown() || m_shell.popoverCurrentlyShown();
}

} // namespace tarnwick
