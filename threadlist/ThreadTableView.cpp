/*
 * Shows the threads as a one-column table and turns mouse, wheel, key, focus and drag events into
 * calls on the table's controller. A press goes to cellClicked, then to the controller's selection
 * check, then to QTableView; a press on an attachment tile is also remembered, so that a drag
 * carries the file instead of the threads. Tiles are addressed by row and index, and the cell is
 * looked up anew for each use. File actions go through one hidden FileBrowserView. Painting fills
 * the area beside the rows, then draws the rows, then the dashed lines.
 */
#include "threadlist/ThreadTableView.h"

#include "platform/ApplicationFiles.h"
#include "platform/UserDefaults.h"
#include "threadlist/ThreadCellView.h"
#include "threadlist/ThreadListModel.h"
#include "threadlist/ThreadListPopovers.h"
#include "threadlist/ThreadTableViewController.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/ListScrollBar.h"
#include "widgets/ThumbnailCache.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

namespace tarnwick {

ThreadTableView::ThreadTableView(QWidget *parent)
    : QTableView(parent)
{
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Fixed stops the user from dragging row heights; resizeSection() in setRowHeights() still
    // works.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new ListScrollBar(Qt::Vertical, this));
    // Without tracking, moves would arrive only while a button is down, and cellHovered would not
    // follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // Every row fills its own rectangle: the viewport's background is filled only where no
    // row is (paintEvent), not once more under all of them.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Rows paint the pictures they have; a picture made later only asks for a repaint.
    connect(&ThumbnailCache::shared(), &ThumbnailCache::arrived, viewport(),
            qOverload<>(&QWidget::update));
}

// Gives heights[i] to row first + i: with first 10 and three heights, rows 10 to 12 are set. When
// they all have their height already, nothing is laid out or painted.
void ThreadTableView::setRowHeights(int first, const QList<int> &heights)
{
    QHeaderView *header = verticalHeader();
    bool changed = false;
    {
        // Each resizeSection() would signal the table, which would react row by row; silenced, it
        // is brought up to date once below.
        const QSignalBlocker quiet(header);
        for (int i = 0; i < heights.size(); ++i) {
            if (header->sectionSize(first + i) != heights[i]) {
                header->resizeSection(first + i, heights[i]);
                changed = true;
            }
        }
    }
    if (!changed)
        return;
    // The table did not hear of the new heights, so its scroll range and its viewport are
    // refreshed by hand.
    updateGeometries();
    viewport()->update();
}

void ThreadTableView::layOutPendingRows()
{
    // The row header is a view of the same model and defers its own layout too.
    verticalHeader()->doItemsLayout();
    {
        // The scroll bar coming or going narrows or widens the stretched column; its resize
        // would be laid out and painted again by a timer, though this layout covers it.
        const QSignalBlocker quiet(horizontalHeader());
        executeDelayedItemsLayout();
    }
}

void ThreadTableView::setFileServices(FileBrowserView::Neighbours neighbours)
{
    // The old object goes first, so a reference taken from fileServices() earlier must not be used
    // after this call.
    delete m_fileServices.data();
    m_fileServices = new FileBrowserView(std::move(neighbours), this);
    m_fileServices->hide();
}

FileBrowserView &ThreadTableView::fileServices()
{
    if (!m_fileServices) {
        FileBrowserView::Neighbours neighbours;
        neighbours.attachmentsFolder =
            QDir(platform::applicationFilesDirectory()).filePath(QStringLiteral("attachments"));
        setFileServices(std::move(neighbours));
    }
    return *m_fileServices;
}

// Answers with the row and the tile's index in it, or {-1, -1} when the point is on no tile.
// Callers test the row alone.
std::pair<int, int> ThreadTableView::attachmentTileAt(const QPoint &pos) const
{
    const int row = rowAt(pos.y());
    if (row < 0 || !m_tableViewController)
        return {-1, -1};
    ThreadCellView *cell = m_tableViewController->threadCellAtRow(row, false);
    if (!cell)
        return {-1, -1};
    // The strip wants row coordinates: y 230 over a row starting at 100 becomes 130, within the
    // strip's 72 to 161.
    const int index = cell->fileBrowserView().tileAt(
        QPoint(pos.x(), pos.y() - rowViewportPosition(row)), viewport()->width());
    return index < 0 ? std::pair{-1, -1} : std::pair{row, index};
}

// The reverse of attachmentTileAt(): a tile's rectangle on the screen, empty if the row has no
// cell or no such tile.
QRect ThreadTableView::tileFrameOnScreen(int row, int index) const
{
    ThreadCellView *cell =
        m_tableViewController ? m_tableViewController->threadCellAtRow(row, false) : nullptr;
    if (!cell)
        return {};
    const ThreadRowStrip &strip = cell->fileBrowserView();
    const QRect rowRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    const QRect stripRect = ThreadRowStrip::stripRect(rowRect);
    const StripLayout layout = strip.layout(stripRect.width());
    if (index < 0 || index >= layout.tiles.size())
        return {};
    // A tile at x 100, in a strip starting at 45 and scrolled by 30, stands at 115.
    const QRect tile =
        layout.tiles.at(index).translated(stripRect.topLeft() - QPoint(strip.scrollOffset(), 0));
    return QRect(viewport()->mapToGlobal(tile.topLeft()), tile.size());
}

void ThreadTableView::quickLookTile(int row, int index)
{
    ThreadCellView *cell =
        m_tableViewController ? m_tableViewController->threadCellAtRow(row, false) : nullptr;
    if (!cell)
        return;
    const ThreadRowStrip &strip = cell->fileBrowserView();
    QStringList paths;
    QStringList names;
    // Runs over the tiles, not the files, so that `index` means the same in both lists as in the
    // strip.
    for (int i = 0; i < strip.tileCount(); ++i) {
        const QUrl url(strip.files().at(i).fileUrl);
        paths.append(url.isLocalFile() ? url.toLocalFile() : strip.files().at(i).fileUrl);
        names.append(strip.files().at(i).name);
    }
    fileServices().previewFiles(paths, index, this, tileFrameOnScreen(row, index), names);
    FilePreviewWindow *preview = FileBrowserView::previewWindow();
    if (!preview || !preview->isVisible() || preview->owner() != this)
        return;
    // Rows come and go while the window shows: the tile is looked for by its thread.
    preview->setSourceFrames(
        [self = QPointer<ThreadTableView>(this), thread = cell->threadID()](int at) {
            // The window may ask after this table is gone, so the table is held weakly; an empty
            // rectangle means there is no tile to point at.
            if (!self || !self->m_tableViewController)
                return QRect();
            const ThreadListRows &rows = self->m_tableViewController->model().rows();
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (rows.at(i).kind == ThreadListRow::Kind::Thread && rows.at(i).record == thread)
                    return self->tileFrameOnScreen(int(i), at);
            }
            return QRect();
        });
}

// Returns null when there is no such tile. The menu is a child of the table; the caller shows it
// and sees to its deletion.
QMenu *ThreadTableView::menuForTile(int row, int index)
{
    ThreadCellView *cell =
        m_tableViewController ? m_tableViewController->threadCellAtRow(row, false) : nullptr;
    if (!cell || index < 0 || index >= cell->fileBrowserView().tileCount())
        return nullptr;
    // A copy, so Open and Save act on the file the menu was opened for, even if the row's strip
    // changes meanwhile.
    const StripFile file = cell->fileBrowserView().files().at(index);
    const QUrl url(file.fileUrl);
    const QString path = url.isLocalFile() ? url.toLocalFile() : file.fileUrl;
    QPointer<ThreadTableView> self(this);
    auto *menu = new QMenu(this);
    menu->addAction(tr("Quick Look"), this, [self, row, index] {
        if (self)
            self->quickLookTile(row, index);
    });
    menu->addAction(tr("Open"), this, [self, path, name = file.name] {
        if (self)
            self->fileServices().openFile(path, name);
    });
    menu->addAction(tr("Save"), this, [self, file] {
        if (self)
            self->fileServices().saveFile(file);
    });
    return menu;
}

void ThreadTableView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta().isNull() ? event->pixelDelta() : event->angleDelta();
    // The two are compared squared, which ignores their signs: dx -120 with dy 40 is 14400 against
    // 1600 and counts as sideways, while equal amounts scroll the list. The products are 64 bits
    // wide so that they do not overflow.
    const int dx = delta.x();
    const int dy = delta.y();
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    // Mostly sideways over a strip: the strip's tiles move; anything else scrolls the list.
    if (qint64(dy) * dy < qint64(dx) * dx && row >= 0 && m_tableViewController) {
        if (ThreadCellView *cell = m_tableViewController->threadCellAtRow(row, false)) {
            const QRect stripRect = ThreadRowStrip::stripRect(
                QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
            if (!cell->fileBrowserView().isHidden() && stripRect.contains(pos)) {
                // A delta of -120 raises the offset by 30; one smaller than 4 moves nothing, as
                // the division drops the rest.
                if (cell->fileBrowserView().scrollBy(-dx / 4, viewport()->width()))
                    viewport()->update(stripRect);
                // Taken even when the strip is at its end, so that a sideways swipe does not go on
                // to the list.
                event->accept();
                return;
            }
        }
    }
    QTableView::wheelEvent(event);
}

void ThreadTableView::dragTile(int row, int index)
{
    ThreadCellView *cell =
        m_tableViewController ? m_tableViewController->threadCellAtRow(row, false) : nullptr;
    if (!cell || index < 0 || index >= cell->fileBrowserView().tileCount())
        return;
    const StripFile &file = cell->fileBrowserView().files().at(index);
    const QUrl url(file.fileUrl);
    // Only a file URL can be dragged; anything else leaves the path empty and starts no drag.
    const QString stored = url.isLocalFile() ? url.toLocalFile() : QString();
    if (stored.isEmpty())
        return;
    // What lands where it is dropped is named after the file it is given.
    const QString path = fileServices().handOutPath(stored, file.name);
    if (!QFileInfo(path).isFile())
        return;
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    const QImage icon = Thumbnails::typeIcon(path, QSize(120, 120));
    if (!icon.isNull()) {
        drag->setPixmap(QPixmap::fromImage(icon));
        drag->setHotSpot(QPoint(icon.width() / 2, icon.height() / 2));
    }
    // A copy: the stored file stays where the store keeps it.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void ThreadTableView::paintEvent(QPaintEvent *event)
{
    // The viewport counts as opaque, so Qt clears nothing first and these steps must cover it
    // between them. Each helper's painter ends on return, before the next one opens on the same
    // viewport.
    paintBesideRows(event->rect());
    QTableView::paintEvent(event);
    paintGrid(event->rect());
}

void ThreadTableView::paintBesideRows(const QRect &clip)
{
    QWidget *area = viewport();
    const int rows = model() ? model()->rowCount() : 0;
    // Where the rows end: a last row at 500, 80 high, gives 580, and in a viewport 700 high the
    // lower 120 are filled. Without rows it is 0 and the fill below covers the whole viewport.
    const int bottom = rows > 0 ? rowViewportPosition(rows - 1) + rowHeight(rows - 1) : 0;
    const int right =
        model() && model()->columnCount() > 0 ? columnViewportPosition(0) + columnWidth(0) : 0;
    const QBrush background = area->palette().brush(area->backgroundRole());
    QPainter painter(area);
    const QRect below = QRect(0, bottom, area->width(), area->height() - bottom) & clip;
    if (!below.isEmpty())
        painter.fillRect(below, background);
    const QRect beside = QRect(right, 0, area->width() - right, bottom) & clip;
    if (!beside.isEmpty())
        painter.fillRect(beside, background);
}

void ThreadTableView::paintGrid(const QRect &clip)
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return;
    int first = rowAt(clip.top());
    if (first < 0)
        first = 0;
    int last = rowAt(clip.bottom());
    if (last < 0)
        last = rows - 1;
    QPainter painter(viewport());
    painter.setPen(QPen(gridColor(), 1, Qt::DashLine));
    const int right = viewport()->width() - 1;
    // The rows paint opaque cells, so the lines go over them; they leave the unread bar's
    // strip alone, which reaches from a row's top to its bottom.
    for (int row = first; row <= last; ++row) {
        // The row's last pixel line: 179 for a row at 100 that is 80 high.
        const int y = rowViewportPosition(row) + rowHeight(row) - 1;
        painter.drawLine(ThreadCellView::kUnreadBarWidth, y, right, y);
    }
}

void ThreadTableView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    // Kept for startDrag(), which runs only after the pointer has moved away from the place of the
    // press. It is set on each press, so one off the tiles clears an old tile.
    m_pressedTile = attachmentTileAt(pos);
    // Told before the returns below, so the controller also hears -1 for a press under the rows.
    if (m_tableViewController)
        m_tableViewController->setLastClickedRow(row);
    // Below the last row: the selection stays as it is.
    if (row < 0) {
        event->accept();
        return;
    }
    if (cellClicked) {
        const QPoint inRow(pos.x(), pos.y() - rowViewportPosition(row));
        // True means the cell used the press itself; QTableView then does not see it and makes no
        // selection from it.
        if (cellClicked(row, inRow)) {
            event->accept();
            return;
        }
    }
    // A header cannot be selected; a click on one leaves the selection as it is.
    if (m_tableViewController && !m_tableViewController->tableViewShouldSelectRow(row)) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

QModelIndex ThreadTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    if (!m_tableViewController || !model())
        return next;
    // Arrow keys pass over headers; with none selectable beyond, the cursor stays.
    const int step = cursorAction == MoveUp || cursorAction == MovePageUp ||
                             cursorAction == MoveHome || cursorAction == MovePrevious
                         ? -1
                         : 1;
    // With header 0, thread 1, header 2 and thread 3, Down from 1 is moved from 2 on to 3. Up from
    // 1 runs from 0 to -1, and the cursor stays on 1.
    int row = next.isValid() ? next.row() : -1;
    const int count = model()->rowCount();
    while (row >= 0 && row < count && !m_tableViewController->tableViewShouldSelectRow(row))
        row += step;
    if (row < 0 || row >= count)
        return currentIndex();
    return model()->index(row, 0);
}

void ThreadTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (const auto [tileRow, index] = attachmentTileAt(event->position().toPoint());
            tileRow >= 0) {
            quickLookTile(tileRow, index);
            event->accept();
            return;
        }
    }
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && m_tableViewController)
        m_tableViewController->doubleClicked(row);
    // QTableView is not called, so its own doubleClicked signal is not sent.
    event->accept();
}

void ThreadTableView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    if (cellHovered)
        cellHovered(row, row >= 0 ? QPoint(pos.x(), pos.y() - rowViewportPosition(row)) : QPoint());
    QTableView::mouseMoveEvent(event);
}

void ThreadTableView::leaveEvent(QEvent *event)
{
    // Row -1 ends the hover, as when the pointer is below the rows.
    if (cellHovered)
        cellHovered(-1, {});
    QTableView::leaveEvent(event);
}

void ThreadTableView::keyPressEvent(QKeyEvent *event)
{
    ThreadTableViewController *list = m_tableViewController;
    const int key = event->key();
    if (list && (key == Qt::Key_Return || key == Qt::Key_Enter) && list->openOpenMessage()) {
        event->accept();
        return;
    }
    if (list && (key == Qt::Key_Delete || key == Qt::Key_Backspace)) {
        // The setting is worded as a refusal, so it is negated: switched on, it passes false.
        list->deleteOpenMessage(
            !list->boolSetting(QStringLiteral("dontShowConfirmationsBeforeMoves")));
        event->accept();
        return;
    }
    // Shift is left out, so Shift with the arrows still reaches QTableView and extends the
    // selection.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers != Qt::NoModifier) {
        // A modified letter or digit is a menu's or the window's, never the list's own.
        const bool letterOrDigit =
            (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
        if (letterOrDigit) {
            // Ctrl+A, for one, would make QTableView select all rows.
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void ThreadTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_tableViewController)
        return;
    if (const auto [tileRow, index] = attachmentTileAt(event->pos()); tileRow >= 0) {
        if (QMenu *menu = menuForTile(tileRow, index)) {
            // popup() returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPos());
        }
        event->accept();
        return;
    }
    const int row = rowAt(event->pos().y());
    if (QMenu *menu = m_tableViewController->menuForRow(row))
        menu->popup(event->globalPos());
    event->accept();
}

void ThreadTableView::focusInEvent(QFocusEvent *event)
{
    if (m_tableViewController)
        m_tableViewController->tableFocusChanged(true);
    QTableView::focusInEvent(event);
}

void ThreadTableView::focusOutEvent(QFocusEvent *event)
{
    if (m_tableViewController)
        m_tableViewController->tableFocusChanged(false);
    QTableView::focusOutEvent(event);
}

void ThreadTableView::startDrag(Qt::DropActions)
{
    if (const auto [row, index] = m_pressedTile; row >= 0) {
        m_pressedTile = {-1, -1};
        dragTile(row, index);
        return;
    }
    ThreadTableViewController *list = m_tableViewController;
    if (!list)
        return;
    const QList<int> rows = list->selectedRows();
    if (rows.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(list->mimeDataForRows(rows));
    // exec() runs an event loop until the drop, in which the controller may be destroyed.
    QPointer<ThreadTableViewController> guard(list);
    list->popovers().openSourcesForDrag();
    // Our sidebar takes the threads as a move; other applications may only copy the files.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The result of exec() is not used: unlike QTableView's own drag, a move removes no rows here.
    if (guard)
        guard->popovers().closeSourcesForDrag();
}

} // namespace tarnwick
