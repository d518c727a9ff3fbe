/*
 * Lays out, hit-tests, scrolls and paints a row's attachment tiles without widgets. setFiles()
 * fixes the files and their arrangement; layout() then computes tile frames for a strip width and
 * caches the last result, which tileAt(), scrollBy() and paint() share. Tile index i stands for
 * m_files[i], and frames are in strip coordinates, so hit-testing and painting have to allow for
 * the strip's corner and the scroll offset.
 */
#include "threadlist/ThreadRowStrip.h"

#include "store/Attachment.h"
#include "widgets/FileItem.h"
#include "widgets/ThumbnailCache.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QUrl>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kStripTop = 72;
constexpr int kStripLeft = 45;
constexpr int kStripHeight = 90;

QList<StripFile> storedSorted(const QList<Attachment *> &attachments)
{
    QList<StripFile> files;
    for (Attachment *attachment : attachments) {
        if (attachment && !attachment->filepath().isEmpty())
            files.append({attachment->name(), attachment->filepath()});
    }
    // Names that differ only in case keep the order of the attachments.
    std::stable_sort(files.begin(), files.end(), [](const StripFile &a, const StripFile &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return files;
}

QString localPathOf(const QString &fileUrl)
{
    // A plain path is no file URL and is returned as it came.
    const QUrl url(fileUrl);
    return url.isLocalFile() ? url.toLocalFile() : fileUrl;
}

} // namespace

StripLayout::Options ThreadRowStrip::rowOptions()
{
    StripLayout::Options options;
    options.enlargeImagePreviews = true;
    options.expandWidths = true;
    options.drawsBorder = false;
    options.verticalMargin = 0;
    options.maxItems = 6;
    return options;
}

QRect ThreadRowStrip::stripRect(const QRect &row)
{
    // A row 400 wide gives a strip from x 45, 345 wide, which leaves 10 at the right.
    return QRect(row.left() + kStripLeft, row.top() + kStripTop, row.width() - kStripLeft - 10,
                 kStripHeight);
}

void ThreadRowStrip::setFiles(const QList<Attachment *> &attachments)
{
    QList<StripFile> files = storedSorted(attachments);
    // The same files, in whatever order they come, keep the scroll offset and the cached layout.
    if (files.size() == m_files.size() &&
        std::all_of(files.cbegin(), files.cend(),
                    [this](const StripFile &file) { return m_files.contains(file); }))
        return;
    m_files = std::move(files);
    m_arrangement = StripLayout::arrangementFor(rowOptions(), m_files);
    m_offset = 0;
    // layout() compares only widths, so new files must void the cache by hand.
    m_layoutWidth = -1;
}

bool ThreadRowStrip::filesMatchFiles(const QList<Attachment *> &attachments) const
{
    const QList<StripFile> files = storedSorted(attachments);
    return files.size() == m_files.size() &&
           std::all_of(files.cbegin(), files.cend(),
                       [this](const StripFile &file) { return m_files.contains(file); });
}

void ThreadRowStrip::clear()
{
    m_files.clear();
    m_arrangement = StripLayout::Arrangement::Empty;
    m_offset = 0;
    m_layoutWidth = -1;
}

QStringList ThreadRowStrip::names() const
{
    QStringList names;
    for (const StripFile &file : m_files)
        names.append(file.name);
    return names;
}

int ThreadRowStrip::tileCount() const
{
    return StripLayout::tileCount(m_arrangement, rowOptions(), int(m_files.size()));
}

StripLayout ThreadRowStrip::layout(int stripWidth) const
{
    if (stripWidth != m_layoutWidth) {
        m_layout = StripLayout::frames(m_arrangement, rowOptions(), tileCount(),
                                       QSize(stripWidth, kStripHeight));
        m_layoutWidth = stripWidth;
    }
    return m_layout;
}

int ThreadRowStrip::tileAt(const QPoint &inRow, int rowWidth) const
{
    if (m_hidden || m_files.isEmpty())
        return -1;
    // stripRect() uses only the row's left, top and width, so any height will do here.
    const QRect strip = stripRect(QRect(0, 0, rowWidth, kStripTop + kStripHeight));
    if (!strip.contains(inRow))
        return -1;
    // Goes from row to strip coordinates and adds what is scrolled away: with offset 30, point
    // (60, 80) becomes (45, 8).
    const QPoint at = inRow - strip.topLeft() + QPoint(m_offset, 0);
    const StripLayout frames = layout(strip.width());
    for (qsizetype i = 0; i < frames.tiles.size(); ++i) {
        if (frames.tiles.at(i).contains(at))
            return int(i);
    }
    return -1;
}

bool ThreadRowStrip::scrollBy(int dx, int rowWidth)
{
    const int width = stripRect(QRect(0, 0, rowWidth, 1)).width();
    // The floor of 0 keeps the clamp's bounds in order when the tiles are narrower than the strip.
    // With 500 of tiles in a strip of 345 the offset runs from 0 to 155.
    const int widest = std::max(0, layout(width).documentWidth - width);
    const int offset = std::clamp(m_offset + dx, 0, widest);
    if (offset == m_offset)
        return false;
    m_offset = offset;
    return true;
}

void ThreadRowStrip::paint(QPainter &painter, const QRect &row, bool selected) const
{
    if (m_hidden || m_files.isEmpty())
        return;
    const QRect strip = stripRect(row);
    const StripLayout frames = layout(strip.width());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPalette palette = QApplication::palette();
    const bool enlarged = m_arrangement == StripLayout::Arrangement::EnlargedPicture;
    painter.save();
    // Intersecting keeps the clip the caller has set.
    painter.setClipRect(strip, Qt::IntersectClip);
    for (qsizetype i = 0; i < frames.tiles.size(); ++i) {
        const QRect tile = frames.tiles.at(i).translated(strip.topLeft() - QPoint(m_offset, 0));
        // Tiles scrolled out of sight ask the cache for no picture.
        if (!tile.intersects(strip))
            continue;
        const StripFile &file = m_files.at(i);
        FileItem::Look look;
        look.name = enlarged ? QString() : file.name;
        look.enlarged = true;
        look.selected = selected;
        look.text = palette.color(QPalette::WindowText);
        // The picture is asked for in device pixels: at ratio 2 an area of 80 by 60 asks for 160
        // by 120.
        const QSize size = FileItem::imageRect(tile.size(), !look.name.isEmpty()).size() * ratio;
        const Thumbnails::Fit fit =
            enlarged ? Thumbnails::Fit::FillWidthCropHeight : Thumbnails::Fit::Inside;
        const ThumbnailCache::Picture picture =
            ThumbnailCache::shared().picture(localPathOf(file.fileUrl), size, fit);
        look.image = picture.image;
        look.showsIcon = picture.icon;
        FileItem::paintTile(painter, tile, look);
    }
    painter.restore();
}

} // namespace tarnwick
