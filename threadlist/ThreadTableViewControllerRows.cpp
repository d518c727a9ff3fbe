// The rows of ThreadTableViewController: building them from the queries, their cells,
// heights and painting, paging while scrolling, and the bodies of the rows left visible.

#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/CategoryType.h"
#include "store/Attachment.h"
#include "store/DataStoreService.h"
#include "store/Draft.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "threadlist/DraftCellView.h"
#include "threadlist/ListFonts.h"
#include "threadlist/SectionHeaderCellView.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadRowBuilder.h"
#include "threadlist/ThreadTableRowView.h"
#include "threadlist/ThreadTableView.h"
#include "threadlist/ThreadTableViewController.h"
#include "widgets/OverlayView.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>

namespace tarnwick {

namespace {

const QString kTodaysReminders = QStringLiteral("Today's Reminders");

// The leading letter keeps the two kinds of header apart in one map: a day at 5 ms gives "d5", a
// section titled "5" gives "t5". pruneCells and headerCellAtRow must build the same key, or live
// cells would be dropped.
QString headerKey(const ThreadListRow &row)
{
    return row.kind == ThreadListRow::Kind::DayHeader
               ? QStringLiteral("d") + QString::number(row.date.toMSecsSinceEpoch())
               : QStringLiteral("t") + row.title;
}

} // namespace

// Keeps the order of the results. A null query gives an empty list, and an ID whose record is not
// found, or is not a Thread, is skipped.
QList<Thread *> ThreadTableViewController::threadsOf(const Results *results) const
{
    QList<Thread *> threads;
    if (!results)
        return threads;
    threads.reserve(results->objectIDs().size());
    for (platform::ObjectID id : results->objectIDs()) {
        auto *thread = dynamic_cast<Thread *>(m_context->existingObject(id));
        if (!thread)
            continue;
        // Without a narrowing predicate the thread passes.
        if (m_narrowing && !m_narrowing->evaluate(*thread))
            continue;
        threads << thread;
    }
    // Hidden for its move: gone from the rows at once, before the queries hear of it. Only a
    // thread with a message on its way can be leaving; the store names those threads in one
    // question, where reading each thread's messages after a write of the file took a read
    // of the file per thread and per message.
    const std::optional<QSet<platform::ObjectID>> moving = threadsWithMessagesMoving(threads);
    // No set means the query failed; each thread is then asked isLeaving itself, so a failure
    // costs time but leaves no departing thread in the rows.
    threads.removeIf([&](Thread *thread) {
        return (!moving || moving->contains(thread->objectID())) && isLeaving(thread);
    });
    return threads;
}

// An empty set says that none of these threads has a message moving; nullopt says that the fetch
// failed and nothing is known. threadsOf depends on the difference.
std::optional<QSet<platform::ObjectID>>
ThreadTableViewController::threadsWithMessagesMoving(const QList<Thread *> &threads) const
{
    if (threads.isEmpty())
        return QSet<platform::ObjectID>();
    QList<platform::ObjectID> ids;
    ids.reserve(threads.size());
    for (const Thread *thread : threads)
        ids << thread->objectID();
    using platform::Predicate;
    // A message hidden while it moves is one whose sequence number is set.
    const auto moving = m_context->fetch(platform::FetchRequest(
        Message::entityName(),
        Predicate::in(QStringLiteral("thread"), ids) &&
            Predicate::compare(QStringLiteral("sequenceNumber"), Predicate::Op::NotEqual, 0)));
    if (!moving)
        return std::nullopt;
    QSet<platform::ObjectID> threadIDs;
    for (platform::ManagedObject *record : moving.value()) {
        if (const auto *message = dynamic_cast<const Message *>(record);
            message && message->thread())
            threadIDs.insert(message->thread()->objectID());
    }
    return threadIDs;
}

// Rebuilds the rows from whatever the queries hold now. The order matters: the cells, heights,
// blank picture, paging and pending selection handled after setRows are all worked out from the
// new rows.
void ThreadTableViewController::generateData()
{
    if (!m_context)
        return;
    ThreadRowBuilder::Input input;
    input.category = int(m_filterCategory);
    input.limit = m_maxNumberOfMessagesShown;
    // A query that was not set up gives nullopt, while one that found nothing gives an empty list,
    // so the builder can tell the two apart.
    const auto section = [this](const std::unique_ptr<Results> &results) {
        return results ? std::optional(threadsOf(results.get())) : std::nullopt;
    };
    input.search = section(m_searchArrayController);
    input.searchSentToServer = m_hasSearchedServerFor.contains(m_searchQuery);
    if (m_draftsArrayController) {
        // The rebuild may move the selected draft's row: it is selected again where it lands.
        if (m_filterCategory == CategoryDrafts) {
            // Read before setRows, while the selected row number still belongs to the old rows.
            // With no draft selected, the remembered ID is reset to a null one.
            const Draft *selected = draftAtRow(selectedRow());
            m_selectDraft = selected ? selected->objectID() : platform::ObjectID();
        }
        for (platform::ObjectID id : m_draftsArrayController->objectIDs()) {
            if (auto *draft = dynamic_cast<Draft *>(m_context->existingObject(id)))
                input.drafts << draft;
        }
    }
    input.today = section(m_todaysRemindersArrayController);
    input.todayCollapsed = m_collapseSections.contains(kTodaysReminders);
    input.pastDue = section(m_pastDueArrayController);
    input.upcoming = section(m_upcomingArrayController);
    input.primary = section(m_arrayController);
    const ThreadRowBuilder::Output built = ThreadRowBuilder::build(input);
    m_moreMessagesExist = built.moreMessagesExist;
    if (m_model->setRows(built.rows))
        m_tableView->layOutPendingRows();
    // Must follow setRows, since the model's present rows decide which cells stay.
    pruneCells();
    // Asked for once and done once. Heights are compared first, so that a row already at its
    // proper height is not resized.
    if (m_remeasureAtNextBuild) {
        m_remeasureAtNextBuild = false;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (m_tableView->rowHeight(row) != heightOfRow(row))
                m_tableView->setRowHeight(row, heightOfRow(row));
        }
        m_tableView->viewport()->update();
    }
    updateBlankState();
    // Run here as well as on scrolling, because new rows can leave the view close enough to the
    // end of the list to need the next batch.
    tableViewBoundsChangeNotificationHandler();
    resolvePendingSelection();
}

// Builds the rows and, when the pane's painting is held, starts the preparation that ends by
// letting it go. If something is still waited for, the pane stays held; if it already paints,
// there is nothing to let go.
void ThreadTableViewController::buildRows()
{
    generateData();
    if (m_waitingCount > 0 || m_pane->updatesEnabled())
        return;
    // A change of place holds the pane's paints until its rows are here; the rows it shows
    // first are made ready for their paint before it is let go, from the next turn on: the
    // scroll bar the new rows bring or take away is laid out by then, and the rows are drawn
    // at the width they are painted at.
    QPointer<ThreadTableViewController> self(this);
    // The number of the change is copied into the callback. If the place changes again before the
    // callback runs, the numbers differ and this preparation ends; the QPointer covers a
    // controller destroyed in the meantime.
    m_context->perform([self, change = m_filterChange] {
        if (self && self->m_filterChange == change)
            self->prepareRowsShownFirst(change, 0);
    });
}

// Draws the visible rows from the given row on and queues itself for the rest. The cells made on
// the way stay in the caches paintRow reads, so the real paint finds them. An empty list gives the
// range 0 to -1, which skips straight to letting the pane paint.
void ThreadTableViewController::prepareRowsShownFirst(quint64 change, int from)
{
    // A row's first paint makes its cell, lays out its texts and draws its tiles: most of
    // the first paint of a place. Each row is drawn once off screen here instead, some
    // milliseconds' worth in a turn of the event loop, so that the paint that follows draws
    // rows that are ready; until then input and timers are served between the turns.
    constexpr qint64 kTurnNs = 3'000'000;
    QElapsedTimer turn;
    turn.start();
    const auto [first, last] = visibleRows();
    const QWidget *viewport = m_tableView->viewport();
    const qreal ratio = viewport->devicePixelRatioF();
    // The visible range is asked for again in each turn, so the start is the later of its first
    // row and the row where the last turn stopped.
    int row = std::max(first, from);
    // The clock is read between rows, not within one: a row begun at 2.9 ms is still finished, and
    // the next waits for another turn.
    for (; row <= last && turn.nsecsElapsed() < kTurnNs; ++row) {
        // A row without width or height would give a null image, on which no painter can begin.
        const QSize size(viewport->width(), m_tableView->rowHeight(row));
        if (size.isEmpty())
            continue;
        // Opaque, as the window's own backing store is: text drawn on an image with an alpha
        // channel is drawn, and its glyphs kept, another way.
        QImage scratch(size * ratio, QImage::Format_RGB32);
        // Lets paintRow work in the same logical units as on screen: at a ratio of 2, a row 400
        // wide has 800 pixels, yet is still painted as 400 wide.
        scratch.setDevicePixelRatio(ratio);
        QPainter painter(&scratch);
        QStyleOptionViewItem option;
        option.rect = QRect(QPoint(0, 0), size);
        paintRow(painter, option, row);
    }
    // Time ran out before the last visible row. The pane stays held while the next turn is queued.
    if (row <= last) {
        QPointer<ThreadTableViewController> self(this);
        m_context->perform([self, change, row] {
            if (self && self->m_filterChange == change)
                self->prepareRowsShownFirst(change, row);
        });
        return;
    }
    m_pane->setUpdatesEnabled(true);
}

// Drops the cached cells whose rows are gone. Cells are keyed by record or header, not by row
// number, so one whose row merely moved is kept with its laid-out texts.
void ThreadTableViewController::pruneCells()
{
    QSet<qint64> records;
    QSet<QString> headers;
    for (const ThreadListRow &row : m_model->rows()) {
        if (row.isHeader())
            headers.insert(headerKey(row));
        else if (!row.record.isNull())
            records.insert(row.record.rowID());
    }
    // The cache may hold the last reference to a cell, so a raw pointer got from threadCellAtRow
    // must not be used after this.
    m_threadCells.removeIf([&](auto it) { return !records.contains(it.key()); });
    m_headerCells.removeIf([&](auto it) { return !headers.contains(it.key()); });
}

// Both ends are included: rows 3 to 5 give three heights. They are handed over in one call rather
// than row by row.
void ThreadTableViewController::rowsInserted(int first, int last)
{
    QList<int> heights;
    heights.reserve(last - first + 1);
    for (int row = first; row <= last; ++row)
        heights << heightOfRow(row);
    m_tableView->setRowHeights(first, heights);
}

// Without an overlay view the picture stays hidden, even when the list is empty.
void ThreadTableViewController::updateBlankState()
{
    // Not while loading: the overlay shows then, and an empty list may only be early.
    const bool blank = m_model->rowCount() == 0 && m_overlayView && m_overlayView->isHidden();
    m_blankStateImageView->setVisible(blank);
}

// Null for headers, drafts and the other rows that are not threads, and also when the record can
// no longer be found, so callers must check the result.
Thread *ThreadTableViewController::threadAtRow(int row) const
{
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item || item->kind != ThreadListRow::Kind::Thread || !m_context)
        return nullptr;
    return dynamic_cast<Thread *>(m_context->existingObject(item->record));
}

// The tests for a thread run from cheap to costly, and the first that matches wins: an unimportant
// thread with files is 64 high, not 170. A row the model does not have gets 80, the height of a
// plain thread.
int ThreadTableViewController::heightOfRow(int row) const
{
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item)
        return 80;
    switch (item->kind) {
    case ThreadListRow::Kind::DayHeader:
    case ThreadListRow::Kind::SectionTitle:
        return 32;
    case ThreadListRow::Kind::Summary:
    case ThreadListRow::Kind::EmptyTrash:
    case ThreadListRow::Kind::SearchOnServer:
        return 27;
    case ThreadListRow::Kind::Draft:
        return 75;
    case ThreadListRow::Kind::Thread:
        break;
    }
    Thread *thread = threadAtRow(row);
    if (thread && m_store->threadIsUnimportant(thread))
        return 64;
    // Asked before threadHasFiles, so that with previews turned off no messages are read just to
    // measure a row.
    if (boolDefault(QStringLiteral("disableAttachmentPreview")))
        return 80;
    if (thread && threadHasFiles(thread))
        return 170;
    return 80;
}

// Remembers "no" as well as "yes", since heights are asked for often. An answer stands until
// forgetFilesOfChangedThreads removes it, so a change that can alter it has to pass through there.
bool ThreadTableViewController::threadHasFiles(Thread *thread) const
{
    if (const auto found = m_threadHasFiles.constFind(thread->objectID());
        found != m_threadHasFiles.constEnd())
        return *found;
    // Reads every message of the thread and every attachment of each: after a write of the
    // file, one read of the file per message.
    const bool has = thread->hasAttachmentsNoInline();
    m_threadHasFiles.insert(thread->objectID(), has);
    return has;
}

// Removes the remembered answers that the changes may have made wrong. Where the thread concerned
// cannot be found, all answers are dropped: forgetting too much costs a new read, forgetting too
// little leaves a row at the wrong height.
void ThreadTableViewController::forgetFilesOfChangedThreads(const platform::ContextChanges &changes)
{
    if (m_threadHasFiles.isEmpty())
        return;
    const auto messageOrFile = [this](platform::ObjectID id) {
        return id.entityIndex() == m_messageEntity || id.entityIndex() == m_attachmentEntity;
    };
    // A deleted message or file can no longer name its thread.
    for (platform::ObjectID id : changes.deleted) {
        if (messageOrFile(id)) {
            m_threadHasFiles.clear();
            return;
        }
        // For a deleted thread this removes its answer; for any other kind of record there is no
        // entry and nothing happens.
        m_threadHasFiles.remove(id);
    }
    // Tracing a message or a file to its thread may read the file; a sync's batch is
    // forgotten whole instead.
    constexpr int kMostTraced = 64;
    // Counted across inserted and updated records together: 40 inserted messages leave 24 updated
    // ones to be traced before the limit is reached.
    int traced = 0;
    // True means this change is dealt with, including one that has no bearing on files. False
    // means its thread could not be named, or too many were traced, and the caller must clear
    // everything.
    const auto forget = [&](platform::ObjectID id) {
        if (id.entityIndex() == m_threadEntity) {
            m_threadHasFiles.remove(id);
            return true;
        }
        if (!messageOrFile(id))
            return true;
        // The 64th record is still traced; the 65th gives up before reading anything.
        if (++traced > kMostTraced)
            return false;
        platform::ManagedObject *record = m_context->existingObject(id);
        const Message *message = dynamic_cast<const Message *>(record);
        // The record is either a message or a file, so at most one of the two casts succeeds; a
        // file leads to its thread by way of its message.
        if (const auto *file = dynamic_cast<const Attachment *>(record))
            message = file->message();
        const Thread *thread = message ? message->thread() : nullptr;
        if (!thread)
            return false;
        m_threadHasFiles.remove(thread->objectID());
        return true;
    };
    for (platform::ObjectID id : changes.inserted) {
        if (!forget(id)) {
            m_threadHasFiles.clear();
            return;
        }
    }
    for (auto it = changes.updated.cbegin(); it != changes.updated.cend(); ++it) {
        if (!forget(it.key())) {
            m_threadHasFiles.clear();
            return;
        }
    }
}

// Used both for a new cell and to bring an existing one up to date in reloadRows, so whatever a
// cell shows of its thread should be set here.
void ThreadTableViewController::fillThreadCell(ThreadCellView &cell, Thread *thread)
{
    cell.setShowsFolder(m_searchArrayController != nullptr);
    cell.setHasDraft(thread && m_engine->draftExistsForThreadId(thread->threadId()));
    cell.setThread(thread, m_tableView->viewport()->width());
    // Depends on the place shown and not on the thread, so all threads filled in one place get the
    // same answer.
    const bool completed = m_filterCategory == CategoryArchive ||
                           m_filterCategory == CategorySent ||
                           m_filterCategory == CategoryDeleted || !m_incompleteFolder.isEmpty();
    cell.setCompleted(completed);
}

// Gives the cell of a thread or draft row, and null for other rows. With create false it only
// looks in the cache, which lets hovering and searching avoid building cells. The cache keeps
// ownership of the returned pointer.
ThreadCellView *ThreadTableViewController::threadCellAtRow(int row, bool create)
{
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item ||
        (item->kind != ThreadListRow::Kind::Thread && item->kind != ThreadListRow::Kind::Draft))
        return nullptr;
    const qint64 key = item->record.rowID();
    // A cached cell is returned as it stands, without being filled again; changes to its thread
    // reach it through reloadRows and refreshVisibleCells.
    if (auto found = m_threadCells.constFind(key); found != m_threadCells.constEnd())
        return found->get();
    if (!create)
        return nullptr;
    ThreadCellView::Owner owner;
    owner.store = m_store;
    owner.defaults = m_defaults;
    owner.badgePictures = m_badgePictures;
    // The callback lives in the cell, which may outlast the viewport, so the viewport is held
    // weakly.
    QPointer<QWidget> viewport(m_tableView->viewport());
    owner.update = [viewport] {
        if (viewport)
            viewport->update();
    };
    // The cell names itself rather than its row, because rows may have shifted by the time it is
    // called; completeCell looks the row up then.
    owner.complete = [this](ThreadCellView *cell) { completeCell(cell); };
    if (item->kind == ThreadListRow::Kind::Draft) {
        auto cell = std::make_shared<DraftCellView>(owner);
        cell->setDraft(dynamic_cast<Draft *>(m_context->existingObject(item->record)),
                       m_tableView->viewport()->width());
        m_threadCells.insert(key, cell);
        return cell.get();
    }
    Thread *thread = threadAtRow(row);
    // Nothing is cached for a thread that is not found, so a later call tries again.
    if (!thread)
        return nullptr;
    auto cell = std::make_shared<ThreadCellView>(owner);
    fillThreadCell(*cell, thread);
    m_threadCells.insert(key, cell);
    return cell.get();
}

SectionHeaderCellView *ThreadTableViewController::headerCellAtRow(int row, bool create)
{
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item || !item->isHeader())
        return nullptr;
    const QString key = headerKey(*item);
    if (auto found = m_headerCells.constFind(key); found != m_headerCells.constEnd())
        return found->get();
    if (!create)
        return nullptr;
    auto cell = std::make_shared<SectionHeaderCellView>();
    if (item->kind == ThreadListRow::Kind::DayHeader) {
        cell->setDate(item->date, m_filterCategory == CategoryUpcomingReminders
                                      ? QStringLiteral("Remind on %1")
                                      : QString());
    } else {
        cell->setTitle(item->title);
        // Collapsing is offered in the inbox alone, and for the one title whose collapsed state
        // generateData passes to the builder.
        if (m_filterCategory == CategoryInbox) {
            cell->setCanCollapseTitles({kTodaysReminders});
            cell->setDelegate(this);
        }
    }
    m_headerCells.insert(key, cell);
    return cell.get();
}

// Text for the rows that have no cell of their own. Other kinds, and rows the model lacks, give an
// empty string.
QString ThreadTableViewController::plainRowText(int row) const
{
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item)
        return {};
    switch (item->kind) {
    case ThreadListRow::Kind::Summary:
        // A count of 1 reads "1 reminder", a count of 3 "3 reminders".
        return QStringLiteral("%1 reminder%2")
            .arg(item->count)
            .arg(item->count < 2 ? QString() : QStringLiteral("s"));
    case ThreadListRow::Kind::EmptyTrash:
        return QStringLiteral("Empty trash");
    case ThreadListRow::Kind::SearchOnServer:
        return m_searchingRowShown && hasSearchedServerFor(m_searchQuery)
                   ? QStringLiteral("Searching...")
                   : QStringLiteral("Search on server...");
    default:
        return {};
    }
}

// Paints from back to front: white ground, selection, content, separator. It makes missing cells
// as it goes, which is what prepareRowsShownFirst relies on to have them ready.
void ThreadTableViewController::paintRow(QPainter &painter, const QStyleOptionViewItem &option,
                                         int row)
{
    const QRect rect = option.rect;
    painter.fillRect(rect, Qt::white);
    const ThreadListRow *item = m_model->rowAt(row);
    if (!item)
        return;
    const QItemSelectionModel *selection = m_tableView->selectionModel();
    ThreadTableRowView::State state;
    state.selectable = !item->isHeader();
    state.selected = selection && selection->isRowSelected(row, {});
    state.nextSelected = selection && selection->isRowSelected(row + 1, {});
    state.emphasized = m_tableView->window()->isActiveWindow();
    ThreadTableRowView::drawSelection(painter, rect, state);
    // Each lookup returns null for a row that is not of its kind, so the order picks header, then
    // thread or draft, then plain text. A thread row whose record is gone also ends up as plain
    // text, with nothing to write.
    if (SectionHeaderCellView *header = headerCellAtRow(row, true)) {
        header->paint(painter, rect);
    } else if (ThreadCellView *cell = threadCellAtRow(row, true)) {
        cell->setSelected(state.selected);
        cell->paint(painter, rect, m_showUnreadIndicator);
    } else {
        painter.save();
        painter.setFont(listfonts::helvetica(12));
        const QString text = plainRowText(row);
        // The colour hangs on the exact wording from plainRowText; the two strings must be changed
        // together.
        painter.setPen(text == QLatin1String("Searching...") ? QColor(Qt::white)
                                                             : QColor(128, 128, 128));
        painter.drawText(rect.adjusted(45, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.restore();
    }
    ThreadTableRowView::drawSeparator(painter, rect, state);
}

// Rows without a cell are passed over, as they are filled when their cell is first made. The model
// is still told of all the rows given.
void ThreadTableViewController::reloadRows(const QList<int> &rows)
{
    for (int row : rows) {
        ThreadCellView *cell = threadCellAtRow(row, false);
        Thread *thread = threadAtRow(row);
        if (cell && thread)
            fillThreadCell(*cell, thread);
    }
    m_model->rowsChanged(rows);
}

// ---- Collapsible sections ----------------------------------------------------------------

void ThreadTableViewController::collapseSection(const QString &title)
{
    m_collapseSections.insert(title);
    generateData();
}

void ThreadTableViewController::expandSection(const QString &title)
{
    // A section that was not collapsed needs no rebuild.
    if (!m_collapseSections.remove(title))
        return;
    generateData();
}

bool ThreadTableViewController::sectionIsCollapsed(const QString &title) const
{
    return m_collapseSections.contains(title);
}

// ---- Pointer -----------------------------------------------------------------------------

void ThreadTableViewController::hoverAt(int row, const QPoint &point)
{
    const bool key = m_tableView->window()->isActiveWindow();
    if (row != m_hoveredRow) {
        // Has to come before m_hoveredRow changes, since it reads that field to find which cells
        // the pointer is leaving.
        endHover();
        m_hoveredRow = row;
        // The cell is looked up but not made: a row that was never painted has nothing to
        // highlight.
        if (SectionHeaderCellView *header = headerCellAtRow(row, false); header && key)
            header->mouseEntered();
        m_tableView->viewport()->update();
    }
    if (ThreadCellView *cell = threadCellAtRow(row, false); cell && key) {
        // Within the same row, a repaint is asked for only when the cell answers true to the move.
        if (cell->mouseMoved(point))
            m_tableView->viewport()->update();
    }
}

// Safe to call when nothing is hovered, -1 being the mark for that. The row is reset last because
// both lookups need it.
void ThreadTableViewController::endHover()
{
    if (m_hoveredRow < 0)
        return;
    if (SectionHeaderCellView *header = headerCellAtRow(m_hoveredRow, false))
        header->mouseExited();
    if (ThreadCellView *cell = threadCellAtRow(m_hoveredRow, false))
        cell->mouseLeft();
    m_hoveredRow = -1;
    m_tableView->viewport()->update();
}

// A click on a header always counts as handled. For a thread or draft the cell decides, and a
// plain row returns false, leaving the click to the caller.
bool ThreadTableViewController::clickAt(int row, const QPoint &point)
{
    if (SectionHeaderCellView *header = headerCellAtRow(row, true)) {
        header->respondsToClickAtPoint();
        m_tableView->viewport()->update();
        return true;
    }
    ThreadCellView *cell = threadCellAtRow(row, true);
    if (!cell)
        return false;
    return cell->respondsToClickAtPoint(point, m_tableView->window()->isActiveWindow(),
                                        selectedCategory());
}

// Finds the row by comparing cell pointers, without making cells for the rows it passes. A cell no
// longer in any row is ignored.
void ThreadTableViewController::completeCell(ThreadCellView *cell)
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (threadCellAtRow(row, false) == cell) {
            completeMessageAtRow(row, false);
            return;
        }
    }
}

// ---- Scrolling and bodies ------------------------------------------------------------------

std::pair<int, int> ThreadTableViewController::visibleRows() const
{
    const int count = m_model->rowCount();
    // The last row lies before the first, so loops from first to last do not run.
    if (count == 0)
        return {0, -1};
    int first = m_tableView->rowAt(0);
    int last = m_tableView->rowAt(m_tableView->viewport()->height() - 1);
    if (first < 0)
        first = 0;
    // No row lies at the bottom edge when the list is shorter than the viewport; the range then
    // runs to the final row.
    if (last < 0)
        last = count - 1;
    return {first, std::min(last + 1, count - 1)};
}

void ThreadTableViewController::tableViewBoundsChangeNotificationHandler()
{
    m_scrollTimer.start();
    if (!m_selectThreadWithMessageId.isEmpty())
        resolvePendingSelection();
    if (!m_moreMessagesExist)
        return;
    const int document = m_tableView->verticalHeader()->length();
    const int window = m_tableView->window()->height();
    const int top = m_tableView->verticalScrollBar()->value();
    // Loads more once the top of the view is within two window heights of the end: with a document
    // of 5000 and a window of 800, that is past 3400. A list no taller than the window does not
    // page.
    if (document <= window || top <= document - 2 * window)
        return;
    const QDateTime now = platform::Calendar::now();
    // Despite its name this is the time of the last load. More than five seconds must pass before
    // the next one, which also keeps a rebuild, since it calls this handler again, from loading
    // batch after batch.
    if (m_loadMoreTimer.isValid() && m_loadMoreTimer.msecsTo(now) <= 5000)
        return;
    m_loadMoreTimer = now;
    // The raised number becomes the builder's limit at the next generateData.
    m_maxNumberOfMessagesShown += 75;
    setupPrimaryArrayController();
}

// Asks the engine for the contents of the visible threads, if downloadNew is set, and brings their
// cells up to date with what the store already has.
void ThreadTableViewController::getContentsForVisibleThreads(bool downloadNew)
{
    m_scrollTimer.stop();
    const auto [first, last] = visibleRows();
    QList<Thread *> threads;
    QList<int> reload;
    for (int row = first; row <= last; ++row) {
        Thread *thread = threadAtRow(row);
        if (!thread)
            continue;
        threads << thread;
        Message *primary = thread->primaryMessage();
        // The message has its preview but the cell was filled before it came. Rows already showing
        // a text are left alone, which spares laying them out again.
        if (primary && !primary->preview().isEmpty()) {
            ThreadCellView *cell = threadCellAtRow(row, true);
            if (cell && cell->previewText().isEmpty())
                reload << row;
        }
    }
    if (downloadNew && !threads.isEmpty() && m_engine)
        m_engine->getContentsForThreads(threads);
    if (!reload.isEmpty())
        reloadRows(reload);
    refreshVisibleCells();
}

// Brings the draft marks of visible cells up to date without refilling them, and repaints once, at
// the end, if at least one mark changed.
void ThreadTableViewController::refreshVisibleCells()
{
    const auto [first, last] = visibleRows();
    bool changed = false;
    for (int row = first; row <= last && row < m_model->rowCount(); ++row) {
        Thread *thread = threadAtRow(row);
        ThreadCellView *cell = threadCellAtRow(row, false);
        if (!thread || !cell)
            continue;
        const bool hasDraft = m_engine->draftExistsForThreadId(thread->threadId());
        if (hasDraft != cell->hasDraft()) {
            cell->setHasDraft(hasDraft);
            changed = true;
        }
    }
    if (changed)
        m_tableView->viewport()->update();
}

} // namespace tarnwick
