#pragma once

#include "threadlist/ThreadListPopovers.h"

#include <QPointer>

namespace tarnwick {

class AppDelegate;

// The thread list's popovers as the main window shows them: the pickers and confirmations
// through the shell's openers (one selector popover at a time, whoever opened it), the help
// tip and the more-actions panel as organising popovers of their own, and the sidebar opened
// for a drag. Main thread.
class ShellPopovers final : public ThreadListPopovers {
public:
    explicit ShellPopovers(AppDelegate &shell);
    ~ShellPopovers() override;

    void openApproveSelector(const QString &prompt, QWidget *view, const QRect &anchor, int edge,
                             const QString &details, std::function<void()> onConfirm) override;
    void openDateSelector(int days, bool showCalendar, QWidget *view, const QRect &anchor,
                          std::function<void(const QDate &)> onSelect) override;
    void openListSelector(QWidget *view, const QRect &anchor,
                          std::function<void(ReviewList *)> onSelect) override;
    void openFolderSelector(Account *account, QWidget *view, const QRect &anchor,
                            std::function<void(Folder *)> onSelect) override;
    void showHelpTip(const QString &title, const QString &text, QWidget *view) override;
    void closeHelpTip() override;
    void openMoreActions(const QStringList &identifiers, ActionBar *bar, QWidget *anchor) override;
    void closeMoreActions() override;
    void openSourcesForDrag() override;
    void closeSourcesForDrag() override;
    bool popoverCurrentlyShown() const override;
    void closePopovers() override;

    TWPopoverView *helpTip() const { return m_helpTip; }
    TWPopoverView *moreActions() const { return m_moreActions; }

private:
    // `anchor` in `view`'s coordinates, as a rectangle of the thread table.
    QRect onThreadTable(QWidget *view, const QRect &anchor) const;

    AppDelegate &m_shell;
    QPointer<TWPopoverView> m_helpTip;
    QPointer<TWPopoverView> m_moreActions;
};

} // namespace tarnwick
