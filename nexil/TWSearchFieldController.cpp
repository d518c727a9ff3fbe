/*
 * Ties the search field, the suggestion popover and the thread list together. Edits are compared
 * with the last trimmed text, and a title saved when typing begins decides what emptying the field
 * does. Queries from suggestions or other callers are written back into the field without counting
 * as edits. The thread list, sidebar and focus callback arrive through attach or the setters;
 * until then the steps that need them are skipped.
 */
#include "nexil/TWSearchFieldController.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "nexil/SearchMenuPopover.h"
#include "nexil/SearchTableView.h"
#include "nexil/TWSearchField.h"
#include "nexil/TWSearchFieldControllerDelegate.h"
#include "rules/CategoryType.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace tarnwick {

namespace {

// The thread list as the controller's delegate, through the pane the shell holds.
class ThreadListSearchDelegate final : public TWSearchFieldControllerDelegate {
public:
    explicit ThreadListSearchDelegate(AppDelegate &hub)
        : m_hub(hub)
    {
    }
    void current(const std::function<void(const QString &title)> &block) override
    {
        // Capturing the block by reference relies on the thread list running its callback before
        // this call returns.
        m_hub.panes().threadList->current([&block](const QString &title, int, const QString &,
                                                   const QString &, const QString &,
                                                   const QString &) { block(title); });
    }
    void setNewSearchAllFoldersQuery(const QString &query) override
    {
        m_hub.panes().threadList->setNewSearchAllFoldersQuery(query);
    }
    void selectThreadRowAfterNextLoadWithMessageId(const QString &messageId) override
    {
        m_hub.panes().threadList->selectThreadRowWithMessageId(messageId);
    }
    void clearAllSearchQueries() override { m_hub.panes().threadList->clearAllSearchQueries(); }
    TarnwickService *emailService() override { return m_hub.emailHandler(); }

private:
    AppDelegate &m_hub;
};

} // namespace

TWSearchFieldController::TWSearchFieldController(QObject *parent)
    : QObject(parent)
    , m_field(new TWSearchField)
    , m_popover(new SearchMenuPopover(this))
{
    // The field is created without a parent; the destructor deletes it only if it still has none.
    m_field->setSearchFieldController(this);
    m_popover->setDelegate(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    m_popover->dismiss();
            });
}

TWSearchFieldController::~TWSearchFieldController()
{
    // The popover's overlay lives in the field's window; the field may be in none yet.
    delete m_popover;
    m_popover = nullptr;
    if (m_field && !m_field->parent())
        delete m_field;
}

// The delegate and the focus callback both keep a reference to the hub, so it must outlive their
// use. They look up the thread list at each call, whereas the sidebar pointer is fetched once and
// kept.
void TWSearchFieldController::attach(AppDelegate &hub)
{
    m_ownDelegate = std::make_unique<ThreadListSearchDelegate>(hub);
    m_delegate = m_ownDelegate.get();
    m_sidebar = hub.panes().sidebar.get();
    m_focusThreadTable = [&hub] { hub.panes().threadList->focusTable(); };
    hub.window().setSearchField(m_field);
}

// ---- Edits

void TWSearchFieldController::searchFieldStringChanged()
{
    if (!m_field)
        return;
    const QString text = m_field->text().trimmed();
    // Trimming makes "foo" and "foo " equal, so a trailing space only shows the list again. An
    // empty text over an empty stored string does nothing at all, which is why a query set from
    // outside has to be stored as well.
    if (text == m_searchString) {
        if (!text.isEmpty())
            showPopover();
        return;
    }
    m_searchString = text;
    if (!text.isEmpty()) {
        // Read only while no title is held: typing "a" and then "ab" keeps the one read at "a".
        if (m_resetTitle.isEmpty() && m_delegate)
            m_delegate->current([this](const QString &title) { m_resetTitle = title; });
        showPopover();
        return;
    }
    // Only the title's presence counts here, not its wording. Without one, as after a query that
    // came through setNewSearchAllFoldersQuery alone, the thread list's queries are cleared and
    // the sidebar is left as it is.
    if (!m_resetTitle.isEmpty()) {
        if (m_sidebar)
            m_sidebar->openCategory(CategoryInbox);
        m_resetTitle.clear();
    } else if (m_delegate) {
        m_delegate->clearAllSearchQueries();
    }
    m_popover->dismiss();
}

// Works from the stored string and not the field's text, so callers update m_searchString first.
void TWSearchFieldController::showPopover()
{
    if (m_searchString.isEmpty())
        m_popover->setSearchString({});
    else
        m_popover->showByView(m_field, m_searchString);
}

// Unlike an edit that empties the field, this tells neither the sidebar nor the thread list.
// Dropping the title lets the next typed search read a new one.
void TWSearchFieldController::clearSearchField()
{
    if (m_field)
        m_field->setTextWithoutAction({});
    m_searchString.clear();
    m_resetTitle.clear();
    showPopover();
}

// ---- Keys

QWidget *TWSearchFieldController::suggestionsTable() const
{
    return m_popover->tableView();
}

// Answers true for keys that are used up here and false for those left to the widget that has the
// focus.
bool TWSearchFieldController::capturesEvent(QKeyEvent *event, QObject *object)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    SearchTableView *table = m_popover->tableView();
    const bool fromField = object == m_field;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_popover->activateSelection();
        return true;
    case Qt::Key_Escape:
        m_popover->dismiss();
        if (m_focusThreadTable)
            m_focusThreadTable();
        return true;
    case Qt::Key_Down:
        // From the list, Down is left to the table's own key handling; from the field it moves the
        // focus and takes the first step.
        if (!fromField || !table)
            return false;
        table->setFocus(Qt::OtherFocusReason);
        table->selectNext();
        return true;
    case Qt::Key_Up:
        // Row 1 counts as the topmost suggestion. Up from there returns the focus to the field and
        // moves the selection to row 0, so the next Down starts at row 1 again.
        if (table && !fromField && table->selectedRow() == 1) {
            if (m_field)
                m_field->setFocus(Qt::OtherFocusReason);
            table->selectPrevious();
            return true;
        }
        // Up in the field is used up even when there is no table to step through.
        if (fromField) {
            if (table)
                table->selectPrevious();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- What others call

void TWSearchFieldController::setNewSearchAllFoldersQuery(const QString &query)
{
    if (m_delegate)
        m_delegate->setNewSearchAllFoldersQuery(query);
    if (m_sidebar)
        m_sidebar->deselect();
    // Written without the action, so the query does not return as an edit and open the list.
    if (m_field)
        m_field->setTextWithoutAction(query);
    // The field shows this query now: emptying it must end this search, even one that began
    // in another window.
    m_searchString = query.trimmed();
}

void TWSearchFieldController::externallyTriggerSearchForQuery(const QString &query)
{
    setNewSearchAllFoldersQuery(query);
}

void TWSearchFieldController::selectThreadWithMessageId(const QString &messageId)
{
    if (m_delegate)
        m_delegate->selectThreadRowAfterNextLoadWithMessageId(messageId);
}

void TWSearchFieldController::searchUnchangedQuery(const QString &query)
{
    if (m_field)
        m_field->setTextWithoutAction(query);
    // The popover needs the string first, since activateUnchanged is given no query.
    m_popover->setSearchString(query);
    m_popover->activateUnchanged();
}

void TWSearchFieldController::dismissSuggestions()
{
    m_popover->dismiss();
}

TarnwickService *TWSearchFieldController::emailService()
{
    return m_delegate ? m_delegate->emailService() : nullptr;
}

} // namespace tarnwick
