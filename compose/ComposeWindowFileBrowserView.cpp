/*
 * Shows the attached files of a compose window as a row of tiles and takes drops, removals and
 * preview requests for them. setFiles() filters and sorts the paths, and load() then builds the
 * tiles anew, reading the names, width, options and item limit as they stand, so those must be set
 * before the files. Drops and removals do not touch the list here: they go to the delegate, and
 * the strip changes when it is given new files. Tiles refer to m_services, which therefore has to
 * outlive them.
 */
#include "compose/ComposeWindowFileBrowserView.h"

#include "widgets/FileBrowserView.h"
#include "widgets/FileItem.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QUrl>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kTileHeight = 100;
constexpr int kNarrowTileWidth = 74;
constexpr int kWideTileWidth = 104;

// The dragged local files, or nothing when the drag holds anything else or any folder.
std::optional<QStringList> droppableFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            return std::nullopt;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir())
            return std::nullopt;
        paths.append(path);
    }
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

// Entries are compared as whole paths, folder part included. The stable sort keeps the given order
// for entries that differ only in case: "b", "A", "a" come out as "A", "a", "b".
QStringList sortedWithoutEmpty(const QStringList &files)
{
    QStringList kept;
    for (const QString &file : files) {
        if (!file.isEmpty())
            kept.append(file);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return kept;
}

bool sameFiles(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(), [&](const QString &file) { return b.contains(file); });
}

} // namespace

ComposeWindowFileBrowserView::ComposeWindowFileBrowserView(QWidget *parent)
    : ComposeWindowFileBrowserView(nullptr, nullptr, parent)
{
}

ComposeWindowFileBrowserView::ComposeWindowFileBrowserView(std::shared_ptr<LinkOpener> opener,
                                                           std::shared_ptr<SavePanel> panel,
                                                           QWidget *parent)
    : QWidget(parent)
    , m_services(std::make_unique<FileBrowserView>(
          FileBrowserView::Neighbours{std::move(opener), std::move(panel), QString(), {}, true}))
{
    setObjectName(QStringLiteral("ComposeWindowFileBrowserView"));
    setAcceptDrops(true);
    // The tiles' own "Quick Look" (their menu) reaches the services strip, which holds no
    // tiles of its own: it answers with this strip's files.
    m_services->setQuickLookHandler([this](FileItem *item) { quickLook(item); });
}

ComposeWindowFileBrowserView::~ComposeWindowFileBrowserView()
{
    // The tiles name the services object as their strip: they go first.
    m_items.clear();
    // Left to QWidget's destructor, the scroll views would go after m_services, since members are
    // destroyed before the base class. Retired ones the event loop has already deleted are null
    // here, and deleting null does nothing.
    for (const QPointer<QScrollArea> &retired : std::as_const(m_retired))
        delete retired.data();
    delete m_scroll;
}

void ComposeWindowFileBrowserView::setDrawsBorder(bool on)
{
    m_drawsBorder = on;
    update();
}

void ComposeWindowFileBrowserView::setFiles(const QStringList &files)
{
    if (files.isEmpty() && m_files.isEmpty())
        return;
    const QStringList kept = sortedWithoutEmpty(files);
    // An unchanged list leaves the tiles alone, so new names given by setFileNames() for the same
    // files do not show until load() runs.
    if (sameFiles(kept, m_files))
        return;
    m_files = kept;
    load();
}

void ComposeWindowFileBrowserView::load()
{
    for (FileItem *tile : std::as_const(m_items))
        tile->removeEventFilter(this);
    m_items.clear();
    m_retired.removeIf([](const QPointer<QScrollArea> &retired) { return retired.isNull(); });
    if (m_scroll) {
        // A tile's own Delete key or "Remove" brings the window here: the old tiles go once
        // their event is over.
        m_scroll->hide();
        m_scroll->deleteLater();
        m_retired.append(m_scroll);
    }

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *document = new QWidget;
    document->setAutoFillBackground(false);
    m_scroll->setWidget(document);

    // Expanded widths pick the narrow tile: three files take 3 x 74 = 222 pixels with them on, 312
    // with them off.
    const int width = m_expandWidths ? kNarrowTileWidth : kWideTileWidth;
    for (const QString &file : std::as_const(m_files)) {
        auto *tile = new FileItem(m_services.get(), document);
        tile->setGeometry(int(m_items.size()) * width, 0, width, kTileHeight);
        tile->setRequiresDoubleClickToOpen(m_doubleClickToOpen);
        tile->setEnlargeImagePreviews(m_enlarge);
        tile->setFilename(m_names.value(file, file.section(u'/', -1)));
        // The tile gets an escaped path, with slashes and colons left as they are: "docs/a b%.txt"
        // becomes "docs/a%20b%25.txt". removeFileItem() undoes this, so the delegate sees the path
        // as setFiles() was given it.
        tile->setFilepath(QString::fromUtf8(QUrl::toPercentEncoding(file, "/:")), 0);
        tile->installEventFilter(this);
        m_items.append(tile);
        // The limit is tested after a tile is added, so a limit of 3 gives up to three tiles and
        // the initial 0 gives one. Files past it stay in files() without a tile.
        if (m_items.size() >= m_maxItems)
            break;
    }
    m_itemWidth = width;
    const int used = int(m_items.size()) * width;
    document->resize(used, kTileHeight);
    m_scroll->resize(used, kTileHeight);
    placeScrollView();
    m_scroll->show();
    for (FileItem *tile : std::as_const(m_items))
        tile->show();
}

void ComposeWindowFileBrowserView::placeScrollView()
{
    // A strip 120 high puts the 100-high row at y 20. A resize can come before the first load(),
    // when there is no scroll view yet.
    if (m_scroll)
        m_scroll->move(0, height() - m_scroll->height());
}

void ComposeWindowFileBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The window opens the strip after giving it its files: tiles laid out against the closed
    // strip would stand below its bottom edge, out of sight.
    placeScrollView();
}

void ComposeWindowFileBrowserView::removeFileItem(const QString &escapedPath)
{
    if (m_delegate)
        m_delegate->removeFileItem(QUrl::fromPercentEncoding(escapedPath.toUtf8()));
}

// Hands over the paths and names of all tiles in matching order, with the place of `item` among
// them. For an item that is not in the list the index is -1 and the frame stays empty.
void ComposeWindowFileBrowserView::quickLook(FileItem *item)
{
    QStringList paths;
    QStringList names;
    for (const FileItem *tile : std::as_const(m_items)) {
        paths.append(tile->localPath());
        names.append(tile->filename());
    }
    const int index = int(m_items.indexOf(item));
    QRect frame;
    if (item && index >= 0)
        frame = QRect(item->mapToGlobal(QPoint(0, 0)), item->size());
    m_services->previewFiles(paths, index, this, frame, names);
}

bool ComposeWindowFileBrowserView::eventFilter(QObject *watched, QEvent *event)
{
    auto *tile = qobject_cast<FileItem *>(watched);
    if (!tile || !m_items.contains(tile))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            removeFileItem(tile->filepath());
            // The delegate may have answered with new files, which retires this tile, so the event
            // must not go on to it.
            return true;
        }
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            quickLook(tile);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick:
        if (m_doubleClickToOpen) {
            quickLook(tile);
            return true;
        }
        return false;
    case QEvent::ContextMenu: {
        QMenu *menu = tile->menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The path is copied because the tile may be replaced while the menu is open: popup()
        // returns at once, and the menu deletes itself on closing.
        const QString path = tile->filepath();
        menu->addSeparator();
        menu->addAction(tr("Remove"), this, [this, path] { removeFileItem(path); });
        menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    default:
        return false;
    }
}

void ComposeWindowFileBrowserView::dragEnterEvent(QDragEnterEvent *event)
{
    // The files are looked at on entry and the verdict is kept for the moves that follow, so a
    // move does not query the disk. The drop checks its own data afresh.
    m_performDrag = droppableFiles(event->mimeData()).has_value();
    if (m_performDrag) {
        // A copy is asked for whatever the source proposes, so that the source does not treat the
        // drag as a move of its files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ComposeWindowFileBrowserView::dragMoveEvent(QDragMoveEvent *event)
{
    if (m_performDrag) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ComposeWindowFileBrowserView::dropEvent(QDropEvent *event)
{
    const std::optional<QStringList> paths = droppableFiles(event->mimeData());
    if (!paths) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (m_delegate) {
        m_delegate->addFiles(*paths);
        m_delegate->didDragAttachment();
    }
}

void ComposeWindowFileBrowserView::paintEvent(QPaintEvent *)
{
    if (!m_drawsBorder)
        return;
    QPainter painter(this);
    painter.setPen(QColor::fromRgbF(0.7, 0.7, 0.7));
    // Row 0 is the strip's top edge; setDrawsBorder() asks for the repaint that draws or clears
    // this line.
    painter.drawLine(0, 0, width(), 0);
}

} // namespace tarnwick
