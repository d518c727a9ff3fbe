// Working the rows of ThreadTableViewController: what selecting each kind of row shows, the
// six actions with their confirmations and pickers, the optimistic removal of a thread that
// is being moved, the row selected next, the context menu and the drafts' rows.

#include "app/ReaderPane.h"
#include "app/SearchFieldController.h"
#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace tarnwick {

namespace {

using Kind = ThreadListRow::Kind;
using platform::ObjectID;

} // namespace

// ---- Row access ----------------------------------------------------------------------------

Draft *ThreadTableViewController::draftAtRow(int row) const
{
    // Null covers every way of having no draft: no such row, a row of another kind, no object
    // context, or a record that is gone or is not a Draft. Callers test the result, so they need
    // not check the row first.
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item || item->kind != Kind::Draft || !m_context)
        return nullptr;
    return dynamic_cast<Draft *>(m_context->existingObject(item->record));
}

// The rectangle is in viewport coordinates and as wide as the viewport, so the popovers that use
// it are handed the viewport as their view. A row the model does not have gives an empty
// rectangle.
QRect ThreadTableViewController::flippedRectForRow(int row) const
{
    if (!m_model->rowAt(row))
        return {};
    return QRect(0, m_tableView->rowViewportPosition(row), m_tableView->viewport()->width(),
                 m_tableView->rowHeight(row));
}

// Row numbers change whenever the rows are rebuilt, so code that waits for a popover or a timer
// keeps the ObjectID and asks here again. The scan is linear; -1 means that the thread has no row
// now.
int ThreadTableViewController::rowOfThread(ObjectID id) const
{
    const ThreadListRows &rows = m_model->rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == Kind::Thread && rows[i].record == id)
            return i;
    }
    return -1;
}

// A thread is leaving when each of its messages is hidden for a move; one message still showing
// keeps it in place.
bool ThreadTableViewController::isLeaving(Thread *thread)
{
    if (!thread)
        return false;
    const QList<Message *> messages = thread->messages();
    // std::all_of is true for an empty range, so without the isEmpty test a thread with no
    // messages would count as leaving, and could be neither moved nor selected next.
    return !messages.isEmpty() && std::all_of(messages.cbegin(), messages.cend(),
                                              [](Message *m) { return m->hideWhileMoving(); });
}

bool ThreadTableViewController::rowHoldsThread(ObjectID id) const
{
    // A thread already on its way out (its rows follow a moment later) is not moved twice.
    const int row = rowOfThread(id);
    return row >= 0 && !isLeaving(threadAtRow(row));
}

QList<Message *> ThreadTableViewController::messagesOf(Thread *thread) const
{
    return thread ? thread->messages() : QList<Message *>();
}

// ---- Selection -------------------------------------------------------------------------------

bool ThreadTableViewController::tableViewShouldSelectRow(int row) const
{
    // An index outside the rows yields no item and so is refused like a header, which lets
    // selectNextRowAfter test a candidate without a bounds check of its own.
    const ThreadListRow *item = m_model->rowAt(row);
    return item && !item->isHeader();
}

// Answers with one row even when several are selected: the current row if it is part of the
// selection, else the lowest selected row in the list, else -1.
int ThreadTableViewController::selectedRow() const
{
    const QItemSelectionModel *selection = m_tableView->selectionModel();
    if (!selection)
        return -1;
    const QModelIndex current = selection->currentIndex();
    // The current index can rest on a row that is not selected, for instance after clearSelection,
    // so being valid is not enough.
    if (current.isValid() && selection->isRowSelected(current.row(), {}))
        return current.row();
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.last();
}

QList<int> ThreadTableViewController::selectedRows() const
{
    QList<int> rows;
    if (const QItemSelectionModel *selection = m_tableView->selectionModel()) {
        for (const QModelIndex &index : selection->selectedRows())
            rows << index.row();
    }
    // Qt promises no order for selectedRows. Ascending order is what makes rows.last() the bottom
    // row in selectedRow, and what lets the menus find the topmost selected row that is in view.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ThreadTableViewController::selectRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // ClearAndSelect drops the earlier selection, so exactly one row is selected afterwards.
    // Moving the current index along with it makes selectedRow return this row.
    m_tableView->selectionModel()->setCurrentIndex(
        m_model->index(row), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Turns the selection into what the reader shows. No row empties it, two or more show the batch
// view, and a single row acts by its kind: threads and drafts are displayed, while the search,
// trash and summary rows work as buttons.
void ThreadTableViewController::tableViewSelectionDidChange()
{
    m_tableView->viewport()->update();
    const QList<int> rows = selectedRows();
    const int row = selectedRow();
    if (rows.isEmpty() || row >= m_model->rowCount()) {
        m_reader->setThread(nullptr);
        return;
    }
    if (rows.size() >= 2) {
        // The single thread is taken out before the batch view goes in. The flag tells the reader
        // whether the selected rows are drafts, judged by the filter and not by the rows.
        m_reader->setThread(nullptr);
        m_reader->setBatchSelect(int(rows.size()), m_filterCategory == CategoryDrafts);
        return;
    }
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item)
        return;
    switch (item->kind) {
    case Kind::Thread:
        m_reader->setThread(threadAtRow(row));
        break;
    case Kind::SearchOnServer:
        if (!m_searchQuery.isEmpty()) {
            // The flag is set before the row is reported as changed, so the repaint already finds
            // the search marked as running, and only then does the search start.
            m_searchingRowShown = true;
            m_model->rowsChanged({row});
            searchServerFor(m_searchQuery);
        }
        break;
    case Kind::Draft:
        openDraft(draftAtRow(row), true);
        break;
    case Kind::EmptyTrash:
        // The row is a button, not something to stay selected. A selection change is reported only
        // when the selection differs, so a row left selected would not respond to a second click.
        m_tableView->selectionModel()->clearSelection();
        deleteAllFromServerPermanently();
        break;
    case Kind::Summary: {
        // The title is copied because the item points into the rows, which the deferred expansion
        // replaces.
        const QString section = item->title;
        // Expanding rebuilds the rows, which this selection report must not see half done.
        QTimer::singleShot(0, this, [this, section] { expandSection(section); });
        break;
    }
    case Kind::DayHeader:
    case Kind::SectionTitle:
        break;
    }
}

void ThreadTableViewController::selectNextRow()
{
    selectNextRowAfter(selectedRow());
}

// Picks the row to select when the given one goes away. Example: row 2 leaves, row 3 is a header
// and row 4 is also leaving; with nothing further down the walk turns round and takes row 1 if it
// can be selected. If neither direction offers a row, the selection is cleared.
void ThreadTableViewController::selectNextRowAfter(int row)
{
    // The row leaving is never chosen, nor is another thread already leaving; the walk goes
    // down first, then up, and ends.
    const int count = m_model->rowCount();
    const auto selectable = [&](int candidate) {
        if (candidate == row || !tableViewShouldSelectRow(candidate))
            return false;
        return !isLeaving(threadAtRow(candidate));
    };
    for (int next = row + 1; next < count; ++next) {
        if (selectable(next)) {
            selectRow(next);
            return;
        }
    }
    // The min keeps the upward walk inside the list when the given row lies past its end: with row
    // 9 and a count of 5 it starts at 4. With row -1 it starts at -2 and does not run, the
    // downward loop having covered the whole list.
    for (int next = std::min(row, count) - 1; next >= 0; --next) {
        if (selectable(next)) {
            selectRow(next);
            return;
        }
    }
    m_tableView->selectionModel()->clearSelection();
}

void ThreadTableViewController::selectThreadRowWithMessageId(const QString &messageId)
{
    selectThreadRowWithMessageIdNow(messageId);
}

void ThreadTableViewController::selectThreadRowWithMessageIdAcrossFilterChange(
    const QString &messageId)
{
    // Only a miss leaves an id pending, so only then is the flag needed. It holds for the rest of
    // the current turn of the event loop; the zero timer drops it, so a later, unrelated filter
    // change does not find it set.
    if (selectThreadRowWithMessageIdNow(messageId))
        return;
    m_pendingIdSurvivesFilterChange = true;
    QTimer::singleShot(0, this, [this] { m_pendingIdSurvivesFilterChange = false; });
}

void ThreadTableViewController::clearSelection()
{
    if (QItemSelectionModel *selection = m_tableView->selectionModel())
        selection->clearSelection();
}

bool ThreadTableViewController::hasSelectedRow() const
{
    return selectedRow() >= 0;
}

// Selects and scrolls to the first thread that contains the message, which may be any message of
// the thread and not just its newest.
bool ThreadTableViewController::selectThreadRowWithMessageIdNow(const QString &messageId)
{
    // Stored before the search, so that a miss leaves the id pending for resolvePendingSelection;
    // a hit clears it again below.
    m_selectThreadWithMessageId = messageId;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        Thread *thread = threadAtRow(row);
        if (!thread)
            continue;
        for (Message *message : thread->messages()) {
            if (message->messageId() == messageId) {
                selectRow(row);
                m_selectThreadWithMessageId.clear();
                m_tableView->scrollTo(m_model->index(row));
                return true;
            }
        }
    }
    return false;
}

// Looks at no row now: the id just waits until resolvePendingSelection runs. An id that was
// already pending is replaced.
void ThreadTableViewController::selectThreadRowAfterNextLoadWithMessageId(const QString &messageId)
{
    m_selectThreadWithMessageId = messageId;
}

// Applies selections asked for before their rows existed, the draft first and then the message. It
// can be called again and again: a draft row already selected is left alone, and a message id
// stays pending until a row with it turns up.
void ThreadTableViewController::resolvePendingSelection()
{
    if (!m_selectDraft.isNull()) {
        const ThreadListRows &rows = m_model->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].kind == Kind::Draft && rows[i].record == m_selectDraft &&
                selectedRow() != i) {
                selectRow(i);
                break;
            }
        }
    }
    // While m_waitingCount is above zero the id is neither looked up nor searched for; it stays
    // pending for a later call.
    if (m_selectThreadWithMessageId.isEmpty() || m_waitingCount > 0)
        return;
    const QString messageId = m_selectThreadWithMessageId;
    if (selectThreadRowWithMessageIdNow(messageId))
        return;
    // Not among the rows: once the last row shows, search all folders for it, once per id.
    if (!m_searchQuery.isEmpty() || m_searchedMessageIds.contains(messageId))
        return;
    // With 40 rows of which the view shows up to row 25, 25 is less than 39 and the method
    // returns. The id has not yet been recorded as searched, so a later call can still start the
    // search. An empty list has no last row to wait for and searches at once.
    const int count = m_model->rowCount();
    if (count > 0 && visibleRows().second < count - 1)
        return;
    // Recorded before the search starts, so a call that comes in while it is under way cannot
    // start a second one for the same id.
    m_searchedMessageIds.insert(messageId);
    // Through the search field, as if typed and chosen: the field shows the query and hands it
    // back to the list as an all-folders search a moment later.
    m_search->searchUnchangedQuery(QStringLiteral("mid:") + messageId);
}

void ThreadTableViewController::doubleClicked(int row)
{
    if (m_filterCategory != CategoryDrafts)
        return;
    // Only a draft that belongs to no thread opens in a compose window here. A draft with a thread
    // id is shown within its thread by openDraft when its row is selected.
    if (Draft *draft = draftAtRow(row); draft && draft->threadId().isEmpty())
        m_reader->openComposeForDraft(draft);
}

// ---- Action-bar actions ------------------------------------------------------------------------

void ThreadTableViewController::completeOpenMessage(bool ask)
{
    // With two or more rows the confirmation is shown whatever ask says; ask counts for a single
    // row only. setAsideOpenMessage and deleteOpenMessage follow the same rule for threads.
    const QList<int> rows = selectedRows();
    if (rows.size() >= 2)
        sendThreadsAtIndexes(rows, MoveTarget::toCategory(CategoryArchive), true,
                             QStringLiteral("Complete All"));
    else if (!rows.isEmpty())
        completeMessageAtRow(selectedRow(), ask);
}

void ThreadTableViewController::setAsideOpenMessage(bool ask)
{
    const QList<int> rows = selectedRows();
    if (rows.size() >= 2)
        sendThreadsAtIndexes(rows, MoveTarget::toCategory(CategorySetAside), true,
                             QStringLiteral("Set All Aside"));
    else if (!rows.isEmpty())
        setAsideMessageAtRow(selectedRow(), ask);
}

void ThreadTableViewController::deleteOpenMessage(bool ask)
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // Drafts are deleted as drafts and not moved to a category, so this test comes before the
    // split by row count. Neither ask nor a confirmation plays a part on this path.
    if (m_filterCategory == CategoryDrafts) {
        deleteDraft();
        return;
    }
    if (rows.size() >= 2)
        sendThreadsAtIndexes(rows, MoveTarget::toCategory(CategoryDeleted), true,
                             QStringLiteral("Delete All"));
    else
        deleteMessageAtRow(selectedRow(), ask);
}

void ThreadTableViewController::openReviewOnDateMenuAtDays(int days, bool showCalendar)
{
    const QList<int> rows = selectedRows();
    if (rows.size() < 2) {
        openReviewOnDateMenuAtRow(selectedRow(), days, showCalendar);
        return;
    }
    // The popover needs a row on screen to point at, so it takes the topmost selected row in view.
    // With rows 2, 9 and 14 selected and 8 to 20 visible it points at row 9, yet the pick moves
    // all three, since openReviewOnDateMenuAtRow reads the selection itself. If no selected row is
    // in view, nothing opens.
    const auto [first, last] = visibleRows();
    for (int row : rows) {
        if (row >= first && row <= last) {
            openReviewOnDateMenuAtRow(row, days, showCalendar);
            return;
        }
    }
}

void ThreadTableViewController::openListMenu()
{
    const QList<int> rows = selectedRows();
    if (rows.size() < 2) {
        openListMenuAtRow(selectedRow());
        return;
    }
    // Same choice of anchor as in openReviewOnDateMenuAtDays, but the selected rows are passed
    // along, because the list menu does not read the selection itself.
    const auto [first, last] = visibleRows();
    for (int row : rows) {
        if (row >= first && row <= last) {
            openListMenuAtRow(row, rows);
            return;
        }
    }
}

void ThreadTableViewController::openFolderMenu()
{
    // Folder moves act on one thread: the row selected last.
    openFolderMenuAtRow(selectedRow());
}

// ---- Single rows -------------------------------------------------------------------------------
// Confirmations and pickers hold the thread, not the row: rows built again while they are open
// move other threads into that row.

void ThreadTableViewController::completeMessageAtRow(int row, bool verify)
{
    if (m_filterCategory == CategoryArchive)
        return;
    Thread *thread = threadAtRow(row);
    if (!thread)
        return;
    const ObjectID id = thread->objectID();
    QPointer<ThreadTableViewController> self(this);
    const auto complete = [self, id] {
        // This runs after the popover has closed, when the controller may be gone or the thread
        // may have left the list; either way nothing is moved.
        if (!self || !self->rowHoldsThread(id))
            return;
        const int row = self->rowOfThread(id);
        double seconds = 0;
        if (ThreadCellView *cell = self->threadCellAtRow(row, false))
            seconds = cell->beginCompleteAnimation();
        // The folder is read before the animation, so a change of the setting while it plays does
        // not redirect this move.
        const QString completedFolder = self->m_completedFolder;
        const auto move = [self, id, completedFolder] {
            // Checked a second time because the animation takes time: another action may have sent
            // the same thread away while it played, and it must not be moved twice.
            if (!self || !self->rowHoldsThread(id))
                return;
            auto *thread = dynamic_cast<Thread *>(self->m_context->existingObject(id));
            if (!thread)
                return;
            self->removeThread(thread, self->rowOfThread(id));
            self->moveMessagesOf(thread, completedFolder.isEmpty()
                                             ? MoveTarget::toCategory(CategoryArchive)
                                             : MoveTarget::toPath(completedFolder));
        };
        // The animation's length comes back in seconds and the timer wants milliseconds, so 0.25
        // becomes 250. Without a cell on screen seconds stays 0 and the move runs at once. The
        // controller is the timer's context, so the move is dropped if it is destroyed first.
        if (seconds > 0)
            QTimer::singleShot(int(seconds * 1000), self.data(), move);
        else
            move();
    };
    if (verify)
        m_popovers->openApproveSelector(QStringLiteral("Complete"), m_tableView->viewport(),
                                        flippedRectForRow(row), 1, QString(), complete);
    else
        complete();
}

void ThreadTableViewController::setAsideMessageAtRow(int row, bool verify)
{
    moveThreadAtRow(row, verify, QStringLiteral("Set Aside"), CategorySetAside);
}

void ThreadTableViewController::deleteMessageAtRow(int row, bool verify)
{
    moveThreadAtRow(row, verify, QStringLiteral("Delete"), CategoryDeleted);
}

// The common path of Set Aside and Delete: the thread is hidden first and then handed to the
// engine, at once or after the confirmation. Unlike completing, there is no animation and no
// folder that stands in for the category.
void ThreadTableViewController::moveThreadAtRow(int row, bool verify, const QString &prompt,
                                                int category)
{
    Thread *thread = threadAtRow(row);
    if (!thread)
        return;
    const ObjectID id = thread->objectID();
    QPointer<ThreadTableViewController> self(this);
    const auto move = [self, id, category] {
        if (!self || !self->rowHoldsThread(id))
            return;
        auto *thread = dynamic_cast<Thread *>(self->m_context->existingObject(id));
        // removeThread comes before the move, so the row disappears without waiting for the
        // server. moveMessagesOf shows the thread again if the engine is offline.
        self->removeThread(thread, self->rowOfThread(id));
        self->moveMessagesOf(thread, MoveTarget::toCategory(category));
    };
    if (verify)
        m_popovers->openApproveSelector(prompt, m_tableView->viewport(), flippedRectForRow(row), 1,
                                        QString(), move);
    else
        move();
}

void ThreadTableViewController::openReviewOnDateMenuAtRow(int row, int days, bool showCalendar)
{
    if (row < 0 || !m_model->rowAt(row))
        return;
    // What the pick moves is decided now: the selection when several rows are selected, else
    // the row's thread.
    QList<ObjectID> threads;
    const QList<int> rows = selectedRows();
    if (rows.size() >= 2) {
        for (int selected : rows) {
            if (Thread *thread = threadAtRow(selected))
                threads << thread->objectID();
        }
    } else if (Thread *thread = threadAtRow(row)) {
        threads << thread->objectID();
    }
    QPointer<ThreadTableViewController> self(this);
    m_popovers->openDateSelector(days, showCalendar, m_tableView->viewport(),
                                 flippedRectForRow(row), [self, threads](const QDate &day) {
                                     // An invalid date moves nothing.
                                     if (self && day.isValid())
                                         self->sendThreads(threads, MoveTarget::toDate(day));
                                 });
}

// Acts on this row's thread alone, even if other rows are selected; the overload with rows is the
// one for a selection.
void ThreadTableViewController::openListMenuAtRow(int row)
{
    if (row < 0 || !m_model->rowAt(row))
        return;
    Thread *thread = threadAtRow(row);
    const QList<ObjectID> threads =
        thread ? QList<ObjectID>{thread->objectID()} : QList<ObjectID>();
    QPointer<ThreadTableViewController> self(this);
    m_popovers->openListSelector(
        m_tableView->viewport(), flippedRectForRow(row), [self, threads](ReviewList *list) {
            if (self && list)
                self->sendThreads(threads, MoveTarget::list(list->objectID()));
        });
}

void ThreadTableViewController::openListMenuAtRow(int row, const QList<int> &rows)
{
    // The row only places the popover. What gets moved comes from the rows argument, turned into
    // ids before the popover opens; rows without a thread are skipped.
    if (row < 0 || !m_model->rowAt(row))
        return;
    QList<ObjectID> threads;
    for (int selected : rows) {
        if (Thread *thread = threadAtRow(selected))
            threads << thread->objectID();
    }
    QPointer<ThreadTableViewController> self(this);
    m_popovers->openListSelector(
        m_tableView->viewport(), flippedRectForRow(row), [self, threads](ReviewList *list) {
            if (self && list)
                self->sendThreads(threads, MoveTarget::list(list->objectID()));
        });
}

void ThreadTableViewController::openFolderMenuAtRow(int row)
{
    Thread *thread = threadAtRow(row);
    if (!thread)
        return;
    Message *primary = thread->primaryMessage();
    // The folders offered are those of the account that holds the thread's primary message.
    // Without a primary message, its folder or an account there is nothing to offer, and no
    // popover opens.
    Account *account = primary && primary->folder() ? primary->folder()->account() : nullptr;
    if (!account)
        return;
    const ObjectID id = thread->objectID();
    QPointer<ThreadTableViewController> self(this);
    m_popovers->openFolderSelector(
        account, m_tableView->viewport(), flippedRectForRow(row), [self, id](Folder *folder) {
            if (self && folder)
                self->sendThreads({id}, MoveTarget::toPath(folder->path()));
        });
}

// ---- Moving threads ------------------------------------------------------------------------

bool ThreadTableViewController::sendThreadsAtIndexes(const QList<int> &rows,
                                                     const MoveTarget &target)
{
    return sendThreadsAtIndexes(rows, target, false, QString());
}

bool ThreadTableViewController::sendThreadsAtIndexes(const QList<int> &rows, MoveTarget target,
                                                     bool verify, const QString &prompt)
{
    // Completing means the user's completed folder when one is set, so the archive category is
    // swapped for that path here, before the target is captured for the confirmation.
    if (target.kind == MoveTarget::Kind::Category && target.category == CategoryArchive &&
        !m_completedFolder.isEmpty())
        target = MoveTarget::toPath(m_completedFolder);
    if (target.kind == MoveTarget::Kind::None)
        return false;
    // Sorted so that the threads are collected in list order, whatever order the caller's rows
    // had. Ids replace the rows here because the confirmation may outlast them.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QList<ObjectID> threads;
    for (int row : sorted) {
        if (Thread *thread = threadAtRow(row))
            threads << thread->objectID();
    }
    if (!verify)
        return sendThreads(threads, target);

    // Anchored on the reader pane, its upper part, where the page's eye is.
    QWidget *anchorView = m_tableView->window();
    QRect anchor = anchorView->rect();
    if (QWidget *reader = m_readerPaneView.data()) {
        // The geometry is relative to the reader's parent, so the corner is mapped from there into
        // the window that anchors the popover. For a reader 600 high, y is 300 - 90 = 210 and the
        // anchor is the remaining 390 down to its bottom edge.
        const QRect frame = reader->geometry();
        const int y = int(0.5 * frame.height()) - 90;
        anchor = QRect(frame.x(), frame.y() + y, frame.width(), frame.height() - y);
        if (reader->parentWidget())
            anchor.moveTopLeft(reader->parentWidget()->mapTo(anchorView, anchor.topLeft()));
    }
    QString details = QStringLiteral("All %1 threads will be moved.").arg(selectedRows().size());
    // The space after the 2 keeps other counts out: "All 2 threads" becomes "Both threads", while
    // "All 20 threads" and "All 12 threads" stay as they are.
    details.replace(QStringLiteral("All 2 "), QStringLiteral("Both "));
    QPointer<ThreadTableViewController> self(this);
    m_popovers->openApproveSelector(prompt, anchorView, anchor, 3, details,
                                    [self, threads, target] {
                                        if (self)
                                            self->sendThreads(threads, target);
                                    });
    // True here says that the question was put, not that anything has moved; the outcome of the
    // later sendThreads is not reported.
    return true;
}

bool ThreadTableViewController::sendThreads(const QList<ObjectID> &threads,
                                            const ThreadTarget &target)
{
    // The first field that is set wins: list, then folder, then category, where 0 stands for none.
    // The archive category gives way to the completed folder here too, since this path does not
    // pass through sendThreadsAtIndexes.
    MoveTarget to;
    if (!target.list.isNull())
        to = MoveTarget::list(target.list);
    else if (!target.folder.isNull())
        to = MoveTarget::folder(target.folder);
    else if (target.category != 0)
        to = target.category == CategoryArchive && !m_completedFolder.isEmpty()
                 ? MoveTarget::toPath(m_completedFolder)
                 : MoveTarget::toCategory(target.category);
    return sendThreads(threads, to);
}

// The point where moves of several threads, and picks of a date, list or folder, come together. It
// gathers the threads still in the list, hides them in one go, and then makes a single engine call
// for all their messages.
bool ThreadTableViewController::sendThreads(const QList<ObjectID> &threads,
                                            const MoveTarget &target)
{
    if (!m_context || !m_engine || target.kind == MoveTarget::Kind::None)
        return false;
    QList<Message *> messages;
    QList<Thread *> removed;
    for (ObjectID id : threads) {
        // A thread that left the list since it was picked (moved, deleted) stays where it is.
        if (!rowHoldsThread(id))
            continue;
        auto *thread = dynamic_cast<Thread *>(m_context->existingObject(id));
        if (!thread)
            continue;
        removed << thread;
        messages << thread->messages();
    }
    // Hiding comes after the loop because rowHoldsThread refuses threads that are leaving, and
    // before the engine call so that the rows go at once.
    removeThreads(removed);
    QPointer<ThreadTableViewController> self(this);
    // Deferred to the next turn of the event loop, after the rebuild. The selected row is read
    // when the timer fires, not now, because its number may have changed.
    QTimer::singleShot(0, this, [self] {
        if (self && self->selectedRow() >= 0)
            self->m_tableView->scrollTo(self->m_model->index(self->selectedRow()));
    });
    if (messages.isEmpty())
        return false;
    switch (target.kind) {
    case MoveTarget::Kind::List: {
        auto *list = dynamic_cast<ReviewList *>(m_context->existingObject(target.record));
        if (!list)
            return false;
        m_engine->moveMessages(messages, list);
        break;
    }
    case MoveTarget::Kind::Folder: {
        auto *folder = dynamic_cast<Folder *>(m_context->existingObject(target.record));
        if (!folder)
            return false;
        m_engine->moveMessages(messages, folder->path());
        break;
    }
    case MoveTarget::Kind::Category:
        m_engine->moveMessages(messages, target.category);
        break;
    case MoveTarget::Kind::Path:
        m_engine->moveMessages(messages, target.path);
        break;
    case MoveTarget::Kind::Date:
        m_engine->moveMessages(messages, target.date);
        break;
    case MoveTarget::Kind::None:
        return false;
    }
    // Runs last, since it reads the connection state and undoes the hiding done above; with a
    // connection it changes nothing.
    showAgainIfRefused(removed);
    return true;
}

void ThreadTableViewController::showAgainIfRefused(const QList<Thread *> &threads)
{
    // Offline, the coordinator refuses the move after reporting it and leaves the threads as
    // they are: hidden. They come back here, or they would stay hidden until the next launch.
    if (m_engine->isConnected() || threads.isEmpty())
        return;
    for (Thread *thread : threads) {
        for (Message *message : thread->messages())
            message->setHideWhileMoving(false);
        // The time is stamped on showing as well as on hiding, so a value here does not mean that
        // the thread is hidden. What isLeaving goes by is the flag on the messages, cleared just
        // above.
        thread->setHideFromList(platform::Calendar::now().toString(Qt::ISODateWithMs));
    }
    m_store->saveChanges();
    generateData();
}

void ThreadTableViewController::moveMessagesOf(Thread *thread, const MoveTarget &target)
{
    const QList<Message *> messages = messagesOf(thread);
    if (messages.isEmpty() || !m_engine)
        return;
    // The guard runs when the method ends, and so after the engine call in the switch. It is set
    // up below the early return because showAgainIfRefused uses m_engine without a check.
    const auto refused = qScopeGuard([this, thread] { showAgainIfRefused({thread}); });
    switch (target.kind) {
    case MoveTarget::Kind::Category:
        m_engine->moveMessages(messages, target.category);
        break;
    case MoveTarget::Kind::Path:
        m_engine->moveMessages(messages, target.path);
        break;
    case MoveTarget::Kind::Date:
        m_engine->moveMessages(messages, target.date);
        break;
    // completeMessageAtRow and moveThreadAtRow pass a category or a path. Lists and folder records
    // are resolved in sendThreads, not here.
    default:
        break;
    }
}

// The row is not used: removeThreads finds the selection itself and works from the thread.
void ThreadTableViewController::removeThread(Thread *thread, int)
{
    removeThreads({thread});
}

// Hides threads ahead of the server's answer. The order matters: note the selection, mark the
// messages, choose the next row, save, rebuild. Null entries are skipped, and if nothing was
// marked there is no save, no rebuild and no change of focus.
void ThreadTableViewController::removeThreads(const QList<Thread *> &threads)
{
    // Read before anything is marked, because the choice of the next row starts from where the
    // selection was.
    const int selected = selectedRow();
    Thread *selectedThread = threadAtRow(selected);
    bool removed = false;
    for (Thread *thread : threads) {
        if (!thread)
            continue;
        thread->setHideFromList(platform::Calendar::now().toString(Qt::ISODateWithMs));
        for (Message *message : thread->messages())
            message->setHideWhileMoving(true);
        removed = true;
    }
    if (!removed)
        return;
    // Marked first, so the next selection passes over every thread that leaves with it.
    if (selectedThread && threads.contains(selectedThread))
        selectNextRowAfter(selected);
    m_store->saveChanges();
    // The rows go now, in one rebuild; the live queries follow once the save reaches them.
    generateData();
    // The keyboard stays on the list after a popover.
    m_tableView->setFocus();
}

// ---- Emptying the trash ----------------------------------------------------------------------

void ThreadTableViewController::deleteAllFromServerPermanently()
{
    auto *sheet = new QMessageBox(QMessageBox::Warning, QString(),
                                  QStringLiteral("Delete all messages permanently?"),
                                  QMessageBox::NoButton, m_tableView->window());
    sheet->setInformativeText(QStringLiteral("This will permanently delete all messages in "
                                             "trash from the server and Tarnwick. This action "
                                             "cannot be undone."));
    sheet->setObjectName(QStringLiteral("emptyTrashSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    QPushButton *cancel = sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *destroy =
        sheet->addButton(QStringLiteral("Delete Permanently"), QMessageBox::DestructiveRole);
    // Neither Return nor Escape can empty the trash.
    sheet->setDefaultButton(cancel);
    sheet->setEscapeButton(cancel);
    destroy->setAutoDefault(false);
    QPointer<ThreadTableViewController> self(this);
    // open() returns at once and the answer arrives through this signal. Only the destructive
    // button itself starts the deletion; the sheet frees itself on closing, so it is not kept in a
    // member.
    connect(sheet, &QMessageBox::buttonClicked, this, [self, destroy](QAbstractButton *button) {
        if (self && self->m_engine && button == destroy)
            self->m_engine->permanentlyDeleteAllMessagesInTrash([](Status) {});
    });
    sheet->open();
}

// ---- Context menu ----------------------------------------------------------------------------

void ThreadTableViewController::asClickedRow(const std::function<void()> &action)
{
    // The menu's row is the clicked row while its action runs, and only then.
    m_clickedRow = m_menuRow;
    action();
    m_clickedRow = -1;
}

// The menu covers the whole selection only if the clicked row is part of it. With rows 1, 2 and 3
// selected, a click on 2 acts on all three and a click on 5 on row 5 alone. Outside a menu action
// m_clickedRow is -1, which no selection contains.
bool ThreadTableViewController::actsOnSelection() const
{
    const QList<int> rows = selectedRows();
    return rows.size() >= 2 && rows.contains(m_clickedRow);
}

void ThreadTableViewController::completeMessageFromMenu()
{
    if (m_filterCategory == CategoryArchive)
        return;
    // Picking a menu item is taken as the decision, so both branches go ahead without a
    // confirmation; the two-argument sendThreadsAtIndexes passes verify as false.
    if (actsOnSelection())
        sendThreadsAtIndexes(selectedRows(), MoveTarget::toCategory(CategoryArchive));
    else
        completeMessageAtRow(m_clickedRow, false);
}

void ThreadTableViewController::setAsideMessageFromMenu()
{
    if (actsOnSelection())
        sendThreadsAtIndexes(selectedRows(), MoveTarget::toCategory(CategorySetAside));
    else
        setAsideMessageAtRow(m_clickedRow, false);
}

void ThreadTableViewController::deleteMessageFromMenu()
{
    if (actsOnSelection())
        sendThreadsAtIndexes(selectedRows(), MoveTarget::toCategory(CategoryDeleted));
    else
        deleteMessageAtRow(m_clickedRow, false);
}

void ThreadTableViewController::reviewMessageFromMenu()
{
    openReviewOnDateMenuAtRow(m_clickedRow, 0, true);
}

void ThreadTableViewController::moveToFolderFromMenu()
{
    openFolderMenuAtRow(m_clickedRow);
}

void ThreadTableViewController::moveToListFromMenu()
{
    if (actsOnSelection())
        openListMenuAtRow(m_clickedRow, selectedRows());
    else
        openListMenuAtRow(m_clickedRow);
}

void ThreadTableViewController::replyFromMenu(int replyType)
{
    // The clicked thread is shown first, so the reader answers that one.
    const int row = m_clickedRow;
    if (threadAtRow(row) && selectedRow() != row)
        selectRow(row);
    m_reader->replyToShownThread(replyType);
}

void ThreadTableViewController::buildMenu()
{
    m_menu = new QMenu(m_tableView);
    m_menu->setObjectName(QStringLiteral("threadContextMenu"));
    // Each action runs through asClickedRow, so its handler can rely on m_clickedRow. The QAction
    // is returned so that entries which menuForRow or others look up can be given an object name.
    const auto item = [this](const QString &title, auto action) {
        QAction *added = m_menu->addAction(title);
        connect(added, &QAction::triggered, this, [this, action] { asClickedRow(action); });
        return added;
    };
    item(QStringLiteral("Reply"), [this] { replyFromMenu(1); });
    item(QStringLiteral("Reply All"), [this] { replyFromMenu(2); });
    item(QStringLiteral("Forward"), [this] { replyFromMenu(4); });
    m_menu->addSeparator();
    item(QStringLiteral("Complete"), [this] {
        completeMessageFromMenu();
    })->setObjectName(QStringLiteral("complete"));
    item(QStringLiteral("Set Aside"), [this] { setAsideMessageFromMenu(); });
    item(QStringLiteral("Delete"), [this] { deleteMessageFromMenu(); });
    item(QStringLiteral("Remind..."), [this] { reviewMessageFromMenu(); });
    item(QStringLiteral("Move to List..."), [this] { moveToListFromMenu(); });
    item(QStringLiteral("Move to Folder..."), [this] {
        moveToFolderFromMenu();
    })->setObjectName(QStringLiteral("moveToFolder"));
}

// Builds a new menu for the row, or returns null for a row that holds neither a thread nor a
// draft. The controller keeps the menu in m_menu and deletes it when the next one is built, so a
// caller must not hold on to it.
QMenu *ThreadTableViewController::menuForRow(int row)
{
    const bool isThread = threadAtRow(row) != nullptr;
    const bool isDraft = draftAtRow(row) != nullptr;
    if (!isThread && !isDraft)
        return nullptr;
    // Kept apart from m_clickedRow, which is set only while an action runs: the menu may stay open
    // for a while before asClickedRow needs the row.
    m_menuRow = row;
    const int before = m_clickedRow;
    // actsOnSelection judges by m_clickedRow, so the row is lent to it for this one question and
    // the old value put back.
    m_clickedRow = row;
    const bool onSelection = actsOnSelection();
    m_clickedRow = before;
    delete m_menu;
    m_menu = nullptr;
    if (isDraft) {
        m_menu = new QMenu(m_tableView);
        m_menu->setObjectName(QStringLiteral("draftContextMenu"));
        connect(m_menu->addAction(QStringLiteral("Edit draft")), &QAction::triggered, this,
                [this] { asClickedRow([this] { openDraft(draftAtRow(m_clickedRow), false); }); });
        connect(m_menu->addAction(onSelection ? QStringLiteral("Delete drafts")
                                              : QStringLiteral("Delete draft")),
                &QAction::triggered, this, [this] { asClickedRow([this] { deleteDraft(); }); });
        return m_menu;
    }
    buildMenu();
    // Complete is switched off in the archive filter and also whenever m_incompleteFolder is set.
    const bool completeOff = m_filterCategory == CategoryArchive || !m_incompleteFolder.isEmpty();
    for (QAction *action : m_menu->actions()) {
        const QString title = action->text();
        bool enabled = true;
        // Replying, forwarding and moving to a folder work on one thread, so they are disabled for
        // a selection of several. The prefix "Reply" also matches "Reply All".
        if (onSelection && (action->objectName() == QLatin1String("moveToFolder") ||
                            title.startsWith(QLatin1String("Reply")) ||
                            title.startsWith(QLatin1String("Forward"))))
            enabled = false;
        if (completeOff && title.startsWith(QLatin1String("Complete")))
            enabled = false;
        action->setEnabled(enabled);
    }
    return m_menu;
}

// ---- Drafts ----------------------------------------------------------------------------------

void ThreadTableViewController::openDraft(Draft *draft, bool preview)
{
    if (!draft)
        return;
    if (!draft->threadId().isEmpty()) {
        // True when no menu action is running or the clicked row is already the selected one.
        // Otherwise the clicked row is selected instead, and if that selection leads back here,
        // the two rows agree and the thread is fetched.
        if (m_clickedRow < 0 || m_clickedRow == selectedRow()) {
            // The exact id: a Message-ID may hold the pattern characters of a LIKE.
            const auto found = m_context->fetch(platform::FetchRequest(
                Thread::entityName(),
                platform::Predicate::compare(QStringLiteral("threadId"),
                                             platform::Predicate::Op::Equal, draft->threadId())));
            if (found && !found.value().isEmpty())
                m_reader->setThread(dynamic_cast<Thread *>(found.value().first()));
        } else {
            selectRow(m_clickedRow);
        }
        return;
    }
    if (preview)
        m_reader->setDraft(draft);
    else
        m_reader->openComposeForDraft(draft);
}

// Returns whether the selected row held a draft, so the caller can tell if the command was used
// up.
bool ThreadTableViewController::openOpenMessage()
{
    Draft *draft = draftAtRow(selectedRow());
    if (!draft)
        return false;
    openDraft(draft, false);
    return true;
}

bool ThreadTableViewController::openLastClickedRow()
{
    // False means that nothing was done: the row clicked last holds no thread, or it is selected
    // already.
    if (!threadAtRow(m_lastClickedRow) || m_lastClickedRow == selectedRow())
        return false;
    selectRow(m_lastClickedRow);
    return true;
}

void ThreadTableViewController::deleteDraft()
{
    const QList<int> rows = selectedRows();
    QList<Draft *> drafts;
    // Without a menu action the whole selection counts. From the menu it counts only if the
    // clicked row belongs to it; a click outside deletes that one draft and leaves the selected
    // ones.
    if (rows.size() >= 2 && (m_clickedRow < 0 || rows.contains(m_clickedRow))) {
        for (int row : rows) {
            if (Draft *draft = draftAtRow(row))
                drafts << draft;
        }
    } else if (Draft *draft = draftAtRow(m_clickedRow >= 0 ? m_clickedRow : selectedRow())) {
        drafts << draft;
    }
    // The drafts are gathered before the first is deleted, so the row numbers are no longer needed
    // if a deletion changes the rows.
    for (Draft *draft : drafts)
        m_engine->deleteDraft(draft);
}

} // namespace tarnwick
