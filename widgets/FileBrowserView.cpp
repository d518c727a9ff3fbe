/*
 * Builds a scrollable row of tiles from a list of files and carries out what the tiles ask for:
 * preview, open, save and drag out. New files go through setFiles, which filters, sorts and
 * compares them, and then load, which replaces the tiles, lays them out and afterwards asks for
 * their pictures. Tile i stands for file i, so focus, names and preview frames go by index. One
 * preview window is shared between strips, and its owner tells whose it is at the moment. Options
 * that shape the tiles have to be set before the files.
 */
#include "widgets/FileBrowserView.h"

#include "store/AttachmentCopies.h"
#include "widgets/AttachmentSafety.h"
#include "widgets/FileItem.h"
#include "widgets/FilePreviewWindow.h"
#include "widgets/LinkOpener.h"
#include "widgets/SavePanel.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kReaderStripHeight = 100;

// The window is deleted when it closes, and the QPointer then turns null, so callers test it
// before use.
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

QList<StripFile> sortedByName(QList<StripFile> files)
{
    // Names that differ only in case compare as equal; the stable sort leaves them in the order
    // given.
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
    if (!m_n.opener)
        m_n.opener = std::make_shared<LinkOpener>();
    if (!m_n.savePanel)
        m_n.savePanel = std::make_shared<SavePanel>();
    setObjectName(QStringLiteral("FileBrowserView"));
}

FileBrowserView::~FileBrowserView()
{
    // A preview that another strip opened stays up.
    if (FilePreviewWindow *preview = sharedPreview(); preview && preview->owner() == this)
        preview->close();
}

FilePreviewWindow *FileBrowserView::previewWindow()
{
    return sharedPreview();
}

void FileBrowserView::closePreviewWindow()
{
    if (FilePreviewWindow *preview = sharedPreview(); preview && preview->isVisible())
        preview->close();
}

void FileBrowserView::configureForReader()
{
    m_options.enlargeImagePreviews = false;
    m_options.expandWidths = false;
    m_doubleClickToOpen = true;
    setDrawsBorder(true);
    m_options.verticalMargin = 6;
    m_options.maxItems = 100;
    setFixedHeight(kReaderStripHeight);
}

void FileBrowserView::setDrawsBorder(bool on)
{
    m_options.drawsBorder = on;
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
    // Visibility goes by the files kept, not those given: a list whose files all lack a URL hides
    // the strip.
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
        // Dropped before the comparison, so that a file without a URL cannot cause a rebuild.
        if (!file.fileUrl.isEmpty())
            stored.append(file);
    }
    stored = sortedByName(stored);
    if (filesMatchFiles(stored))
        return;
    m_files = stored;
    load();
}

bool FileBrowserView::filesMatchFiles(const QList<StripFile> &files) const
{
    // Without the size test a list that had lost a file would still match, since the files left
    // are all among those shown.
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
    auto *tile = new FileItem(this, m_document);
    tile->setRequiresDoubleClickToOpen(m_doubleClickToOpen);
    tile->setEnlargeImagePreviews(m_options.enlargeImagePreviews);
    tile->setFilename(withName ? file.name : QString());
    m_items.append(tile);
    return tile;
}

void FileBrowserView::load()
{
    // Pictures still on their way belong to the tiles about to go.
    ++m_generation;
    // The tiles are children of m_document and would die with the scroll area, so they are deleted
    // and the list cleared first; the other order would delete them twice.
    qDeleteAll(m_items);
    m_items.clear();
    delete m_scroll;
    m_scroll = nullptr;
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
    // Made without a parent because setWidget hands it to the scroll area, which frees it in the
    // next load.
    m_document = new QWidget;
    m_document->setAutoFillBackground(false);
    m_scroll->setWidget(m_document);

    m_arrangement = StripLayout::arrangementFor(m_options, m_files);
    // The count must not exceed the number of files, as the loop takes one file for each tile.
    // Files past it stay in m_files without a tile.
    const int count = StripLayout::tileCount(m_arrangement, m_options, int(m_files.size()));
    for (int i = 0; i < count; ++i)
        makeTile(m_files.at(i), m_arrangement != StripLayout::Arrangement::EnlargedPicture);
    // Frames come before file paths: setFilepath sizes the picture it asks for by the tile's image
    // area.
    layoutTiles();
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setFilepath(m_files.at(i).fileUrl, m_generation);
    // Widgets added to a parent that is already visible stay hidden until they are shown, and load
    // can run on a visible strip.
    m_scroll->show();
    for (FileItem *tile : std::as_const(m_items))
        tile->show();
}

// A resize moves and resizes the tiles but asks for no new pictures; those made for the old size
// are scaled when painted.
void FileBrowserView::layoutTiles()
{
    // A resize can come before the first files or after the strip was emptied, when there is no
    // scroll area.
    if (!m_scroll)
        return;
    m_scroll->setGeometry(rect());
    const StripLayout layout =
        StripLayout::frames(m_arrangement, m_options, int(m_items.size()), m_scroll->size());
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setGeometry(layout.tiles.at(i));
    m_itemWidth = layout.itemWidth;
    m_document->resize(layout.documentWidth, layout.documentHeight);
}

void FileBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

void FileBrowserView::paintEvent(QPaintEvent *)
{
    if (!m_options.drawsBorder)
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
    return -1;
}

void FileBrowserView::selectNext()
{
    const int at = focusedIndex();
    // An empty strip also ends here, so the remainder below is never taken by zero.
    if (at < 0)
        return;
    // Wraps round at the end: with 3 tiles, index 2 leads to (2 + 1) % 3 = 0.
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
    // Adding the size keeps the sum from going negative: with 3 tiles, index 0 leads to (0 + 3 -
    // 1) % 3 = 2.
    FileItem *previous = m_items.at((at + m_items.size() - 1) % m_items.size());
    previous->setFocus(Qt::BacktabFocusReason);
    if (m_scroll)
        m_scroll->ensureWidgetVisible(previous, 0, 0);
}

void FileBrowserView::openQuickLookFromFileItem(FileItem *item)
{
    // A handler replaces the whole preview, focus tracking included.
    if (m_quickLookHandler) {
        m_quickLookHandler(item);
        return;
    }
    QStringList paths;
    QStringList names;
    // Tiles are made from the files in order; an enlarged picture's tile carries no name.
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        paths.append(m_items.at(i)->localPath());
        names.append(m_files.at(i).name);
    }
    const int index = int(m_items.indexOf(item));
    previewFiles(paths, index, this, sourceFrameOnScreen(index), names);
    // The call above may have closed the preview instead of showing one, so the window is looked
    // up again and hooked up only when this strip owns it.
    if (FilePreviewWindow *preview = sharedPreview(); preview && preview->owner() == this) {
        // Qt makes no unique connection to a lambda: an earlier preview's goes first.
        disconnect(preview, &FilePreviewWindow::currentChanged, this, nullptr);
        // Focus follows the preview: when it moves to file 2, tile 2 takes the focus. The range
        // test covers a strip rebuilt with fewer tiles in the meantime.
        connect(preview, &FilePreviewWindow::currentChanged, this, [this](int at) {
            if (at >= 0 && at < m_items.size())
                m_items.at(at)->setFocus(Qt::OtherFocusReason);
        });
        // Frames are worked out when asked for, so they follow scrolling and resizing. Once the
        // strip is gone the guard gives an empty rectangle.
        preview->setSourceFrames([guard = QPointer<FileBrowserView>(this)](int at) {
            return guard ? guard->sourceFrameOnScreen(at) : QRect();
        });
    }
}

void FileBrowserView::previewFiles(const QStringList &paths, int current, QObject *owner,
                                   const QRect &sourceFrame, const QStringList &names)
{
    QPointer<FilePreviewWindow> &preview = sharedPreview();
    if (preview && preview->isVisible()) {
        preview->close();
        return;
    }
    if (!preview) {
        preview = new FilePreviewWindow;
        preview->setAttribute(Qt::WA_DeleteOnClose);
    }
    preview->setAttachmentsFolder(m_n.attachmentsFolder);
    preview->setOpener(
        [guard = QPointer<FileBrowserView>(this)](const QString &path, const QString &name) {
            if (guard)
                guard->openFile(path, name);
        });
    // Clears the frame source left by an earlier use of the window. openQuickLookFromFileItem sets
    // its own after this call; a direct caller has just the one sourceFrame.
    preview->setSourceFrames({});
    preview->setFiles(paths, current, owner, names);
    preview->showFrom(sourceFrame);
}

QRect FileBrowserView::sourceFrameOnScreen(int index) const
{
    if (index < 0 || index >= m_items.size() || !window() || !isVisible())
        return {};
    const FileItem *tile = m_items.at(index);
    return QRect(tile->mapToGlobal(QPoint(0, 0)), tile->size());
}

bool FileBrowserView::openFile(const QString &path, const QString &name)
{
    // The copy lies inside the attachments folder too: the check is of what is opened.
    const QString opened = handOutPath(path, name);
    if (const std::optional<QString> refusal =
            m_n.ownFiles ? AttachmentSafety::refusalToOpenOwnFile(opened)
                         : AttachmentSafety::refusalToOpen(opened, m_n.attachmentsFolder)) {
        m_n.savePanel->showError(window(), tr("The file was not opened."), *refusal);
        return false;
    }
    // The canonical path has symbolic links resolved, so the desktop is given the file itself and
    // not a link to it.
    m_n.opener->openUrl(QUrl::fromLocalFile(QFileInfo(opened).canonicalFilePath()));
    return true;
}

QString FileBrowserView::handOutPath(const QString &path, const QString &name) const
{
    if (m_n.ownFiles)
        return path;
    return AttachmentCopies::namedCopy(path, name, m_n.attachmentsFolder);
}

QString FileBrowserView::nameOf(const FileItem *item) const
{
    const qsizetype at = m_items.indexOf(item);
    // A tile that is not in this strip has index -1 and falls back to its own label.
    return at >= 0 && at < m_files.size() ? m_files.at(at).name : item->filename();
}

QString FileBrowserView::suggestedSaveName(const QString &name, const QString &fileUrl)
{
    return AttachmentCopies::fileNameFor(name, localPathOf(fileUrl));
}

void FileBrowserView::saveFileItem(FileItem *item)
{
    if (!item)
        return;
    saveFile({nameOf(item), item->filepath()});
}

void FileBrowserView::saveFile(const StripFile &file)
{
    const QString source = localPathOf(file.fileUrl);
    // The strip can go while the dialog waits for an answer: what the end of the save needs is
    // held here.
    const QPointer<FileBrowserView> alive(this);
    const auto setIsSaving = m_n.setIsSaving;
    const std::shared_ptr<SavePanel> panel = m_n.savePanel;
    if (setIsSaving)
        setIsSaving(true);
    const QString target =
        panel->chooseSavePath(window(), suggestedSaveName(file.name, file.fileUrl));
    // Comes before the test of alive, through the copy made above, so that the owner hears of the
    // end of the save even when the strip has gone.
    if (setIsSaving)
        setIsSaving(false);
    // No member may be touched between the dialog and this test. An empty target ends the save
    // with nothing written.
    if (target.isEmpty() || !alive)
        return;
    QFile read(source);
    if (!read.open(QIODevice::ReadOnly)) {
        m_n.savePanel->showError(window(), tr("The attachment could not be saved."),
                                 read.errorString());
        return;
    }
    // The answer is an error text, empty on success. The whole file is held in memory for the
    // write.
    const QString failure = SavePanel::writeReplacing(target, read.readAll());
    if (!failure.isEmpty())
        m_n.savePanel->showError(window(), tr("The attachment could not be saved."), failure);
}

} // namespace tarnwick
