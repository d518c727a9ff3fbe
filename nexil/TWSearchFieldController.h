#pragma once

#include "app/SearchFieldController.h"
#include "nexil/SearchMenuPopoverDelegate.h"
#include "nexil/TWSearchField.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tarnwick {

class AppDelegate;
class SearchMenuPopover;
class SidebarPane;
class TWSearchFieldControllerDelegate;

// Between the search field, its suggestion list and the thread list: edits show suggestions,
// a chosen one becomes the thread list's all-folders search, emptying the field ends the search
// (back to the Inbox when the search began by typing), and the arrow keys, Return and Escape
// move between field, list and thread table. The shell offers it the keys typed in the field
// or the list. The list closes when the application stops being active. Main thread.
class TWSearchFieldController final : public QObject,
                                      public SearchFieldController,
                                      public SearchMenuPopoverDelegate {
    Q_OBJECT
public:
    explicit TWSearchFieldController(QObject *parent = nullptr);
    ~TWSearchFieldController() override;

    // ---- The shell's pane: the field goes into the main window's toolbar, the thread list
    // becomes the delegate, the sidebar takes the deselection and opens the Inbox.
    void attach(AppDelegate &hub) override;
    // Without a hub (tests): the delegate, and what an emptied search returns to.
    void setDelegate(TWSearchFieldControllerDelegate *delegate) { m_delegate = delegate; }
    void setSidebar(SidebarPane *sidebar) { m_sidebar = sidebar; }
    void setFocusThreadTable(std::function<void()> focus) { m_focusThreadTable = std::move(focus); }

    TWSearchField *searchField() const { return m_field; }
    SearchMenuPopover *searchMenuPopover() const { return m_popover; }
    QString searchString() const { return m_searchString; }
    QString resetTitle() const { return m_resetTitle; }

    // The field's action.
    void searchFieldStringChanged();
    void showPopover();

    // ---- What the shell and the other windows call
    QWidget *suggestionsTable() const override;
    void clearSearchField() override;
    bool capturesEvent(QKeyEvent *event, QObject *object) override;
    void setNewSearchAllFoldersQuery(const QString &query) override;
    void externallyTriggerSearchForQuery(const QString &query) override;
    void selectThreadWithMessageId(const QString &messageId) override;
    void searchUnchangedQuery(const QString &query) override;
    void dismissSuggestions() override;
    TarnwickService *emailService() override;

private:
    TWSearchFieldControllerDelegate *m_delegate = nullptr;
    std::unique_ptr<TWSearchFieldControllerDelegate> m_ownDelegate;
    SidebarPane *m_sidebar = nullptr;
    std::function<void()> m_focusThreadTable;
    QPointer<TWSearchField> m_field;
    SearchMenuPopover *m_popover = nullptr;
    QString m_searchString;
    QString m_resetTitle;
};

} // namespace tarnwick
