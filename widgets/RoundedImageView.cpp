/*
 * Paints a picture and opens its file on a double click. paintEvent sets up the optional rounded
 * clip and leaves the fitted drawing to drawImage. mouseDoubleClickEvent puts the stored path to
 * mayOpen at the moment of the click, then passes a file URL to the opener.
 */
#include "widgets/RoundedImageView.h"

#include "widgets/BottomUp.h"

#include <QChildEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

// Stands in for a radius of 0, so square corners come from turning rounding off, not from a zero
// radius.
constexpr int kDefaultCornerRadius = 5;

// Content types the desktop would run rather than show. Checked with inheritance, so the
// many script types that derive from these are caught too.
const char *const kRefusedTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-object",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/vnd.microsoft.portable-executable",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-ruby",
    "application/x-php",
    "application/javascript",
    "text/javascript",
    "application/x-csh",
    "text/x-tcl",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/x-flatpak",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/x-deb",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
};

} // namespace

RoundedImageView::RoundedImageView(QWidget *parent)
    : QWidget(parent)
    , m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setFocusPolicy(Qt::ClickFocus);
}

void RoundedImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void RoundedImageView::setEnableRoundedCorner(bool enable)
{
    m_enableRoundedCorner = enable;
    update();
}

void RoundedImageView::setCornerRadius(int radius)
{
    m_cornerRadius = radius;
    update();
}

bool RoundedImageView::mayOpen(const QString &path)
{
    const QFileInfo file(path);
    // Missing paths and directories stop here, before any type is looked up.
    if (!file.isFile())
        return false;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(file);
    // Both guesses are needed, and either one can refuse. A shell script named photo.png passes as
    // an image by its name and is caught by its content; a script with no telling first line is
    // caught by its name.
    const QMimeType byContent = database.mimeTypeForFile(file, QMimeDatabase::MatchContent);
    for (const char *refused : kRefusedTypes) {
        const QString name = QString::fromLatin1(refused);
        if (type.inherits(name) || byContent.inherits(name))
            return false;
    }
    return true;
}

void RoundedImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_filepath.isEmpty()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Accepted before the check, so a refused file does nothing visible and the double click does
    // not reach the parent either.
    event->accept();
    if (mayOpen(m_filepath) && m_opener)
        m_opener(QUrl::fromLocalFile(QFileInfo(m_filepath).absoluteFilePath()));
}

void RoundedImageView::childEvent(QChildEvent *event)
{
    // Only the QWidget part of the child is touched, because the event can arrive while the
    // child's own constructor is still running.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget *>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget::childEvent(event);
}

// Scaled down to fit, never up, and centred.
void RoundedImageView::drawImage(QPainter &painter) const
{
    if (m_image.isNull())
        return;
    QSizeF size = m_image.size();
    // A 200x100 picture in a 100x100 view becomes 100x50 and is drawn at (0, 25); a 40x40 one
    // keeps its size and lands at (30, 30).
    if (size.width() > width() || size.height() > height())
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                        size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}

// The clip follows the whole view rather than the area being repainted, so that a partial
// repaint does not round the corners of that area.
void RoundedImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_enableRoundedCorner) {
        drawImage(painter);
        return;
    }
    const int radius = m_cornerRadius == 0 ? kDefaultCornerRadius : m_cornerRadius;
    QPainterPath clip;
    // Inset by one pixel on each side: a 100x60 view clips to 98x58 starting at (1, 1).
    clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(clip);
    if (!m_image.isNull()) {
        // The picture at its own size from the bottom-left corner, replacing what is there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPointF(0, topFromBottom(height(), 0, m_image.height())), m_image);
        // Back to blending, so that transparent parts of the fitted picture drawn next do not
        // erase what is already there.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    drawImage(painter);
}

} // namespace tarnwick
