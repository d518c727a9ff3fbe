/*
 * Shows files as a row of tiles in a horizontal scroll area and lets the user preview, open and
 * save them. setFiles() filters and sorts the list, and load() then rebuilds the tiles from
 * scratch, lays them out and gives each its file. Tiles are made from the front of the sorted
 * list, so tile i stands for file i, and the saving code relies on that. One preview window is
 * shared by all strips, while opening and saving go through the neighbours passed to the
 * constructor.
 */
#include "reader/FileBrowserView.h"

#include "reader/AttachmentSafety.h"
#include "reader/FileItem.h"
#include "reader/FilePreviewWindow.h"
#include "reader/LinkOpener.h"
#include "reader/SavePanel.h"
#include "store/AttachmentFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kWideTileHeight = 74;
constexpr int kReaderStripHeight = 100;

// A guarded pointer, because the window deletes itself on close; the pointer then turns null and
// no strip is left with a dangling one.
QPointer<FilePreviewWindow> &sharedPreview()
{
    static QPointer<FilePreviewWindow> window;
    return window;
}

QString localPathOf(const QString &fileUrl)
{
    const QUrl url(fileUrl);
    return url.isLocalFile() ? url.toLocalFile() : fileUrl;
}

// Stable, so names that differ only in case, such as "A.txt" and "a.txt", keep the order they were
// given in.
QList<StripFile> sortedByName(QList<StripFile> files)
{
    std::stable_sort(files.begin(), files.end(), [](const StripFile &a, const StripFile &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return files;
}

} // namespace

FileBrowserView::FileBrowserView(Neighbours neighbours, QWidget *parent)
    : QWidget(parent)
    , m_n(std::move(neighbours))
{
    // Filled in here so that openFile() and saveFileItem() can use both without a null test.
    if (!m_n.opener)
        m_n.opener = std::make_shared<LinkOpener>();
    if (!m_n.savePanel)
        m_n.savePanel = std::make_shared<SavePanel>();
    setObjectName(QStringLiteral("FileBrowserView"));
}

FileBrowserView::~FileBrowserView()
{
    // The preview may belong to another strip by now, and that one must stay open.
    if (FilePreviewWindow *preview = sharedPreview(); preview && preview->owner() == this)
        preview->close();
}

FilePreviewWindow *FileBrowserView::previewWindow()
{
    return sharedPreview();
}

void FileBrowserView::closePreviewWindow()
{
    // Closes the preview whichever strip opened it, unlike the destructor.
    if (FilePreviewWindow *preview = sharedPreview(); preview && preview->isVisible())
        preview->close();
}

void FileBrowserView::configureForReader()
{
    m_enlarge = false;
    m_expandWidths = false;
    m_doubleClickToOpen = true;
    setDrawsBorder(true);
    m_verticalMargin = 6;
    m_maxItems = 100;
    setFixedHeight(kReaderStripHeight);
}

void FileBrowserView::setDrawsBorder(bool on)
{
    m_drawsBorder = on;
    update();
}

void FileBrowserView::hideAndEmpty()
{
    setFiles({});
    hide();
}

void FileBrowserView::showFiles(const QList<StripFile> &files)
{
    setFiles(files);
    // Asks the stored list, not the given one: entries without a URL are dropped, so a list that
    // is not empty can still leave nothing to show.
    setVisible(!m_files.isEmpty());
}

bool FileBrowserView::tileHasFocus() const
{
    return focusedIndex() >= 0;
}

void FileBrowserView::setFiles(const QList<StripFile> &given)
{
    if (given.isEmpty() && m_files.isEmpty())
        return;
    QList<StripFile> stored;
    for (const StripFile &file : given) {
        if (!file.fileUrl.isEmpty())
            stored.append(file);
    }
    stored = sortedByName(stored);
    // Setting the same files again keeps the tiles, and with them the keyboard focus and the
    // scroll position.
    if (filesMatchFiles(stored))
        return;
    m_files = stored;
    load();
}

bool FileBrowserView::filesMatchFiles(const QList<StripFile> &files) const
{
    if (files.size() != m_files.size())
        return false;
    for (const StripFile &file : files) {
        if (!m_files.contains(file))
            return false;
    }
    return true;
}

FileItem *FileBrowserView::makeTile(const StripFile &file, bool withName)
{
    // Needs m_document, so load() creates that first. The file itself is set later, once the tile
    // has its place.
    auto *tile = new FileItem(this, m_document);
    tile->setRequiresDoubleClickToOpen(m_doubleClickToOpen);
    tile->setEnlargeImagePreviews(m_enlarge);
    tile->setFilename(withName ? file.name : QString());
    m_items.append(tile);
    return tile;
}

void FileBrowserView::load()
{
    // Pictures still on their way belong to the tiles about to go.
    ++m_generation;
    // Tiles go before the scroll area. They sit on m_document, which the scroll area owns, so
    // deleting that first would destroy them too and leave m_items pointing at freed tiles.
    qDeleteAll(m_items);
    m_items.clear();
    delete m_scroll;
    m_scroll = nullptr;
    // Deleted along with the scroll area that owned it, so it is only cleared here.
    m_document = nullptr;
    m_itemWidth = 0;
    if (m_files.isEmpty())
        return;

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setGeometry(rect());
    m_document = new QWidget;
    m_document->setAutoFillBackground(false);
    m_scroll->setWidget(m_document);

    const bool single = m_files.size() == 1;
    // A lone picture takes the whole width and shows no name. Its tile therefore has an empty
    // filename, which saveFileItem() has to work around.
    if (m_enlarge && single &&
        FileItem::canPreviewImageWithFilePath(localPathOf(m_files.first().fileUrl))) {
        makeTile(m_files.first(), false);
    } else if (m_expandWidths && (single || m_files.size() == 2)) {
        for (const StripFile &file : m_files)
            makeTile(file, true);
    } else {
        // At least one tile is made even if m_maxItems is 0 or less, which layoutTiles() needs for
        // its division.
        const int limit = std::max(1, m_maxItems);
        for (const StripFile &file : m_files) {
            makeTile(file, true);
            if (m_items.size() >= limit)
                break;
        }
    }
    // Placed before the files are set, so a tile already has its size when it learns what to show.
    // The generation goes along to tell this set of tiles from earlier ones.
    layoutTiles();
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setFilepath(m_files.at(i).fileUrl, m_generation);
    m_scroll->show();
    // Children added to a parent that is already visible stay hidden until they are shown.
    for (FileItem *tile : std::as_const(m_items))
        tile->show();
}

void FileBrowserView::layoutTiles()
{
    // No scroll area means no files. When there is one, load() has made at least one tile, so the
    // wide case never divides by zero.
    if (!m_scroll)
        return;
    m_scroll->setGeometry(rect());
    const int width = m_scroll->width();
    const bool wide = m_items.size() <= 2 &&
                      ((m_enlarge && m_items.size() == 1 && !m_items.first()->labelShown()) ||
                       (m_expandWidths && m_files.size() <= 2));
    if (wide) {
        // Two tiles in a width of 401 get 200 each, and the odd point stays empty at the right.
        const int tileWidth = width / int(m_items.size());
        for (int i = 0; i < m_items.size(); ++i)
            m_items.at(i)->setGeometry(i * tileWidth, 0, tileWidth, kWideTileHeight);
        m_itemWidth = tileWidth;
        m_document->resize(width, kWideTileHeight);
        return;
    }
    const int tileHeight = height() - bottomMargin() - topMargin();
    // A tile 80 high is 80 + 10 + 30 = 120 wide, or 90 when widths may expand.
    const int tileWidth = tileHeight + 10 + (m_expandWidths ? 0 : 30);
    for (int i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setGeometry(i * tileWidth, topMargin(), tileWidth, tileHeight);
    m_itemWidth = tileWidth;
    // The scroll area does not resize its content, so the document must be as wide as the whole
    // row for the scroll bar to reach the last tile.
    m_document->resize(int(m_items.size()) * tileWidth, height());
}

void FileBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Also runs before the first load(), when layoutTiles() finds no scroll area and returns.
    layoutTiles();
}

void FileBrowserView::paintEvent(QPaintEvent *)
{
    if (!m_drawsBorder)
        return;
    QPainter painter(this);
    painter.setPen(QColor::fromRgbF(0.7, 0.7, 0.7));
    painter.drawLine(0, 0, width(), 0);
}

void FileBrowserView::setBackgroundStyle(int style)
{
    for (FileItem *tile : std::as_const(m_items))
        tile->setSelected(style != 0);
}

int FileBrowserView::focusedIndex() const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->hasFocus())
            return int(i);
    }
    // Callers take a negative index as "no tile has the focus", and selectNext() and
    // selectPrevious() then do nothing.
    return -1;
}

void FileBrowserView::selectNext()
{
    const int at = focusedIndex();
    if (at < 0)
        return;
    // Wraps around: from the last of three tiles, (2 + 1) % 3 gives 0.
    FileItem *next = m_items.at((at + 1) % m_items.size());
    next->setFocus(Qt::TabFocusReason);
    if (m_scroll)
        m_scroll->ensureWidgetVisible(next, 0, 0);
}

void FileBrowserView::selectPrevious()
{
    const int at = focusedIndex();
    if (at < 0)
        return;
    // The size is added first so that the first tile does not give -1: with three tiles, (0 + 3 -
    // 1) % 3 is 2.
    FileItem *previous = m_items.at((at + m_items.size() - 1) % m_items.size());
    previous->setFocus(Qt::BacktabFocusReason);
    if (m_scroll)
        m_scroll->ensureWidgetVisible(previous, 0, 0);
}

void FileBrowserView::openQuickLookFromFileItem(FileItem *item)
{
    QPointer<FilePreviewWindow> &preview = sharedPreview();
    // Works as a toggle: asking again while the preview is visible closes it, even if another
    // strip opened it.
    if (preview && preview->isVisible()) {
        preview->close();
        return;
    }
    if (!preview) {
        preview = new FilePreviewWindow;
        preview->setAttribute(Qt::WA_DeleteOnClose);
    }
    QStringList paths;
    // Listed in tile order, so an index in the preview is also an index into m_items. Only files
    // that have a tile are included.
    for (const FileItem *tile : std::as_const(m_items))
        paths.append(tile->localPath());
    preview->setAttachmentsFolder(m_n.attachmentsFolder);
    // The shared window can outlive this strip, since it is handed from strip to strip, so the
    // opener checks that the strip still exists.
    preview->setOpener([guard = QPointer<FileBrowserView>(this)](const QString &path) {
        if (guard)
            guard->openFile(path);
    });
    preview->setFiles(paths, int(m_items.indexOf(item)), this);
    connect(
        preview, &FilePreviewWindow::currentChanged, this,
        [this](int index) {
            if (index >= 0 && index < m_items.size())
                m_items.at(index)->setFocus(Qt::OtherFocusReason);
        },
        Qt::UniqueConnection);
    preview->show();
    preview->raise();
    preview->activateWindow();
}

bool FileBrowserView::openFile(const QString &path)
{
    // The preview's opener comes through here as well, so a file opened from there meets the same
    // check. A refusal is a text for the user, and nothing is opened.
    if (const std::optional<QString> refusal =
            m_n.ownFiles ? AttachmentSafety::refusalToOpenOwnFile(path)
                         : AttachmentSafety::refusalToOpen(path, m_n.attachmentsFolder)) {
        m_n.savePanel->showError(window(), tr("The file was not opened."), *refusal);
        return false;
    }
    // canonicalFilePath() resolves symbolic links and "..", so the opener is given the file's real
    // location.
    m_n.opener->openUrl(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()));
    return true;
}

QString FileBrowserView::suggestedSaveName(const QString &name, const QString &fileUrl)
{
    QString given = name;
    if (given.trimmed().isEmpty()) {
        // No name kept: the stored file's, without the "<part id>-" the store put ahead.
        given = QFileInfo(localPathOf(fileUrl)).fileName();
        const qsizetype dash = given.indexOf(u'-');
        // Only the first dash counts: "12-my-file.pdf" becomes "my-file.pdf". A name that begins
        // with a dash is left whole, as it has no id ahead of it.
        if (dash > 0)
            given = given.mid(dash + 1);
    }
    // Names that were kept go through this too, not just those taken from the stored file.
    return AttachmentFiles::safeComponent(given, QStringLiteral("attachment"), 200);
}

void FileBrowserView::saveFileItem(FileItem *item)
{
    if (!item)
        return;
    const QString source = item->localPath();
    const qsizetype at = m_items.indexOf(item);
    // The file list is asked before the tile, because a lone enlarged picture has an empty
    // filename there. The tile's own name serves only when no stored file matches its position.
    const QString name = at >= 0 && at < m_files.size() ? m_files.at(at).name : item->filename();
    if (m_n.setIsSaving)
        m_n.setIsSaving(true);
    const QString target =
        m_n.savePanel->chooseSavePath(window(), suggestedSaveName(name, item->filepath()));
    // Reset before the first return that follows, so a cancelled save does not leave the flag on.
    if (m_n.setIsSaving)
        m_n.setIsSaving(false);
    // No path was chosen, so nothing is written and no error is shown.
    if (target.isEmpty())
        return;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        m_n.savePanel->showError(window(), tr("The attachment could not be saved."),
                                 file.errorString());
        return;
    }
    // The source is read whole into memory before the call, so the target is not touched if the
    // source cannot be opened. An empty result means success; any other is the text to show.
    const QString failure = SavePanel::writeReplacing(target, file.readAll());
    if (!failure.isEmpty())
        m_n.savePanel->showError(window(), tr("The attachment could not be saved."), failure);
}

} // namespace tarnwick
