/*
 * Shows one file as a tile, with a picture or type icon and its name below if it has one, and
 * turns mouse, key and menu input into calls on the strip. setFilepath starts the picture, which
 * comes back through pictureArrived and is dropped if the strip has been rebuilt since. Painting
 * gathers the tile's state into a Look for paintTile, which uses nothing else of the tile and so
 * can draw on another widget's painter. The strip is called without a null test and must outlive
 * such calls.
 */
#include "widgets/FileItem.h"

#include "widgets/FileBrowserView.h"
#include "widgets/Thumbnails.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace tarnwick {

namespace {

constexpr int kLabelHeight = 16;
// In bytes, 786432; a file of exactly this size is already too large to enlarge.
constexpr qint64 kLargestEnlarged = 768 * 1024;

// A file's name as its label shows it. Rows of the thread list paint their tiles on every
// repaint, and eliding the name each time would shape it once more than drawing it does.
// Painting runs on the main thread only.
QString elidedLabel(const QFontMetrics &metrics, const QFont &font, const QString &name, int width)
{
    // The name comes last in the key, so a line break inside a name cannot make it read like
    // another font or width.
    static QHash<QString, QString> shown;
    // The metrics' average width tells apart devices of other resolutions.
    const QString key = font.key() + QLatin1Char('\n') +
                        QString::number(metrics.averageCharWidth()) + QLatin1Char('\n') +
                        QString::number(width) + QLatin1Char('\n') + name;
    if (auto it = shown.constFind(key); it != shown.constEnd())
        return *it;
    // A bound on what names a long session sees: cleared, not aged.
    if (shown.size() >= 1024)
        shown.clear();
    return *shown.insert(key, metrics.elidedText(name, Qt::ElideMiddle, width));
}

} // namespace

FileItem::FileItem(FileBrowserView *strip, QWidget *parent)
    : QWidget(parent)
    , m_strip(strip)
{
    // A click gives focus but Tab does not; from there the arrow keys move it through the strip.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_Hover);
}

// Goes by the ending and the size without reading the file: "Photo.JPG" of 200 KB passes,
// "notes.txt" does not.
bool FileItem::canPreviewImageWithFilePath(const QString &path)
{
    const QString lower = path.toLower();
    static const char *const extensions[] = {".png", ".jpg", ".jpeg", ".gif", ".psd"};
    bool picture = false;
    for (const char *extension : extensions)
        picture = picture || lower.endsWith(QLatin1String(extension));
    if (!picture)
        return false;
    const QUrl url(path);
    const QFileInfo file(url.isLocalFile() ? url.toLocalFile() : path);
    // QFileInfo gives size 0 for a missing file, so one with a picture's ending passes here.
    return file.size() < kLargestEnlarged;
}

void FileItem::setFilename(const QString &name)
{
    m_name = name;
    setToolTip(name);
}

QString FileItem::localPath() const
{
    const QUrl url(m_fileUrl);
    return url.isLocalFile() ? url.toLocalFile() : m_fileUrl;
}

// A tile of 120 by 100 with a label gives (5, 0, 110, 84); without one the height stays 100.
QRect FileItem::imageRect(QSize tile, bool labelShown)
{
    return QRect(5, 0, tile.width() - 10, tile.height() - (labelShown ? kLabelHeight : 0));
}

void FileItem::setFilepath(const QString &fileUrl, int generation)
{
    m_fileUrl = fileUrl;
    // The old picture goes at once, so that the tile does not show another file's while it waits.
    m_image = QImage();
    m_showsIcon = false;
    const QString path = localPath();
    // In device pixels: an area of 110 by 84 at ratio 2 asks for 220 by 168.
    const QSize size = imageRect().size() * devicePixelRatioF();
    if (m_enlarge && canPreviewImageWithFilePath(path)) {
        Thumbnails::request(
            path, size, Thumbnails::Fit::FillWidthCropHeight, this,
            [this, generation](const QImage &image) { pictureArrived(image, generation); });
        return;
    }
    // A file this large gets its icon at once, with no request, and tilePictureShown is not
    // emitted for it.
    if (QFileInfo(path).size() >= Thumbnails::largestPreviewed) {
        m_showsIcon = true;
        m_image = Thumbnails::typeIcon(path, size);
        update();
        return;
    }
    Thumbnails::request(
        path, size, Thumbnails::Fit::Inside, this,
        [this, generation](const QImage &image) { pictureArrived(image, generation); });
}

void FileItem::pictureArrived(const QImage &image, int generation)
{
    // If the strip has gone from generation 4 to 5, a picture asked for under 4 is dropped.
    if (!m_strip->acceptsPicture(generation))
        return;
    // Without a picture the type icon stands in; the flag keeps paintTile from stretching it over
    // an enlarged tile.
    if (image.isNull()) {
        m_showsIcon = true;
        m_image = Thumbnails::typeIcon(localPath(), imageRect().size() * devicePixelRatioF());
    } else {
        m_image = image;
    }
    update();
    Q_EMIT m_strip->tilePictureShown(this);
}

void FileItem::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void FileItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Look look;
    look.image = m_image;
    look.name = m_name;
    look.enlarged = m_enlarge;
    look.showsIcon = m_showsIcon;
    look.focused = hasFocus();
    look.selected = m_selected;
    look.highlight = palette().color(QPalette::Highlight);
    look.text = palette().color(QPalette::WindowText);
    paintTile(painter, rect(), look);
}

void FileItem::paintTile(QPainter &painter, const QRect &tile, const Look &look)
{
    // Clip, font and pen change below; the matching restore gives the painter back as it came,
    // ready for a next tile.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool labelShown = !look.name.isEmpty();
    if (look.focused) {
        QPainterPath back;
        back.addRoundedRect(QRectF(tile).adjusted(1, 1, -1, -1), 6, 6);
        painter.fillPath(back, look.highlight);
    }
    // imageRect counts from the tile's own corner, hence the shift. A labelled 120 by 100 tile at
    // (200, 0) gives (205, 2, 110, 80).
    const QRect area =
        imageRect(tile.size(), labelShown).translated(tile.topLeft()).adjusted(0, 2, 0, -2);
    // A tile 10 pixels wide or less has no image area left.
    if (!look.image.isNull() && area.isValid()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QImage shown = look.image;
        shown.setDevicePixelRatio(ratio);
        QSizeF size = QSizeF(shown.size()) / ratio;
        // An enlarged picture was requested to fill this area, so it is drawn from edge to edge
        // under rounded corners. Icons and labelled tiles are fitted whole instead.
        if (look.enlarged && !look.showsIcon && !labelShown) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(area), 4, 4);
            painter.setClipPath(clip, Qt::IntersectClip);
            painter.drawImage(QRectF(area), shown);
        } else {
            // Bounding by the picture's own size keeps small ones from growing: in an area of 110
            // by 80, a 40 by 30 picture stays as it is and a 220 by 100 one becomes 110 by 50.
            size.scale(QSizeF(area.size()).boundedTo(size), Qt::KeepAspectRatio);
            const QPointF at(area.x() + (area.width() - size.width()) / 2,
                             area.y() + (area.height() - size.height()) / 2);
            painter.drawImage(QRectF(at, size), shown);
        }
    }
    if (labelShown) {
        // Focus wins over selection, since the highlight is then painted behind the text.
        const QColor text = look.focused ? QColor(Qt::white)
                                         : (look.selected ? QColor(255, 255, 255, 128) : look.text);
        // Intersecting keeps a clip that the caller has set.
        painter.setClipRect(tile, Qt::IntersectClip);
        painter.setPen(text);
        QFont font = painter.font();
        // Two points smaller but at least 7: 13 becomes 11, 8 becomes 7. A font sized in pixels
        // reports -1 and also gets 7.
        font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
        painter.setFont(font);
        // QRect's bottom is the last row inside, hence the + 1: for a height of 100 at top 0 the
        // label starts at 99 + 1 - 16 = 84, where the image area ends.
        const QRect label(tile.left() + 2, tile.bottom() + 1 - kLabelHeight, tile.width() - 4,
                          kLabelHeight);
        painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine,
                         elidedLabel(painter.fontMetrics(), font, look.name, label.width()));
    }
    painter.restore();
}

void FileItem::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        if (event->modifiers() == Qt::NoModifier) {
            quickLook();
            return;
        }
        break;
    case Qt::Key_Right:
        // Returning without ignore keeps the arrow key from reaching the scroll area as well.
        m_strip->selectNext();
        return;
    case Qt::Key_Left:
        m_strip->selectPrevious();
        return;
    default:
        break;
    }
    // Delete and every other key go on to the owner: these tiles cannot be removed.
    event->ignore();
}

void FileItem::mousePressEvent(QMouseEvent *event)
{
    // Cleared at the press and not at the release, which still needs to know whether a drag took
    // place.
    m_dragging = false;
    m_pressedAt = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void FileItem::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of both directions: with a start distance of 10, moving 6 across and
    // 3 down is not yet a drag.
    if (!(event->buttons() & Qt::LeftButton) || m_dragging ||
        (event->position().toPoint() - m_pressedAt).manhattanLength() <
            QApplication::startDragDistance())
        return;
    // Set before the file test, so that a missing file is not tried again at the next move and the
    // release does not count as a click.
    m_dragging = true;
    // What lands where it is dropped is named after the file it is given.
    const QString path = m_strip->handOutPath(localPath(), m_strip->nameOf(this));
    if (!QFileInfo(path).isFile())
        return;
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    // Neither object is freed here: the drag owns its data, and Qt deletes the drag when it is
    // over.
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    const QImage icon = m_image.isNull() ? Thumbnails::typeIcon(path, QSize(120, 120)) : m_image;
    if (!icon.isNull()) {
        const QPixmap pixmap = QPixmap::fromImage(
            icon.scaled(QSize(120, 120), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    }
    // A copy: the stored file stays where the store keeps it.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void FileItem::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !m_doubleClickToOpen && !m_dragging)
        quickLook();
}

void FileItem::mouseDoubleClickEvent(QMouseEvent *event)
{
    // In single-click mode the release has already asked for the preview.
    if (event->button() == Qt::LeftButton && m_doubleClickToOpen)
        quickLook();
}

void FileItem::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *shown = menu();
    // popup returns at once, so the menu has to outlive this call and delete itself on closing.
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(event->globalPos());
}

QMenu *FileItem::menu()
{
    auto *menu = new QMenu(this);
    menu->addAction(tr("Quick Look"), this, &FileItem::quickLook);
    menu->addAction(tr("Open"), this, &FileItem::openFileItem);
    menu->addAction(tr("Save"), this, &FileItem::saveFileItem);
    return menu;
}

void FileItem::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Focus changes the tile's background and label colour.
    update();
}

void FileItem::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void FileItem::quickLook()
{
    m_strip->openQuickLookFromFileItem(this);
}

void FileItem::openFileItem()
{
    m_strip->openFile(localPath(), m_strip->nameOf(this));
}

void FileItem::saveFileItem()
{
    m_strip->saveFileItem(this);
}

} // namespace tarnwick
