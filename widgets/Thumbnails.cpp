/*
 * Makes thumbnails from files on the global thread pool and hands them back on the main thread. A
 * request runs make there, which picks a decoder by MIME type: PDF first pages go through pdfPage,
 * images through picture. A null image is the answer for whatever cannot or may not be previewed,
 * and typeIcon offers a substitute, looked up by extension or drawn by hand.
 */
#include "widgets/Thumbnails.h"

#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace tarnwick {

namespace {

QImage picture(const QString &path, QSize size, Thumbnails::Fit fit)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so an oversized picture is refused before its pixels
    // take memory; one whose size the reader cannot tell is refused too.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty() ||
        qint64(full.width()) * full.height() > Thumbnails::largestPixels)
        return {};
    // A 4000 by 3000 picture asked for at 200 by 100 decodes to 133 by 100 when it must fit
    // inside, or to 200 by 150 when it fills the width.
    QSize scaled = full.scaled(size, Qt::KeepAspectRatio);
    if (fit == Thumbnails::Fit::FillWidthCropHeight && full.width() > 0)
        scaled = QSize(size.width(),
                       std::max(1, int(qint64(full.height()) * size.width() / full.width())));
    // The bound keeps the reader from enlarging, so a small picture stays small unless the fill
    // below widens it.
    reader.setScaledSize(scaled.boundedTo(full).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (fit == Thumbnails::Fit::FillWidthCropHeight) {
        if (image.width() != size.width())
            image = image.scaledToWidth(size.width(), Qt::SmoothTransformation);
        // Cuts from the middle: 200 by 150 brought to a height of 100 loses 25 rows above and 25
        // below.
        if (image.height() > size.height())
            image =
                image.copy(0, (image.height() - size.height()) / 2, image.width(), size.height());
    }
    return image;
}

QImage pdfPage(const QString &path, QSize size)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1)
        return {};
    const QSizeF page = document.pagePointSize(0);
    if (page.isEmpty())
        return {};
    return document.render(0, page.scaled(size, Qt::KeepAspectRatio).toSize());
}

} // namespace

QImage Thumbnails::make(const QString &path, QSize size, Fit fit)
{
    const QFileInfo info(path);
    if (!info.isFile() || size.isEmpty())
        return {};
    // The file size limit applies to Fit::Inside alone; otherwise only the pixel limit in picture
    // holds.
    if (fit == Fit::Inside && info.size() >= largestPreviewed)
        return {};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.inherits(QStringLiteral("application/pdf")))
        return fit == Fit::Inside ? pdfPage(path, size) : QImage();
    if (type.name().startsWith(QLatin1String("image/")))
        return picture(path, size, fit);
    return {};
}

QImage Thumbnails::typeIcon(const QString &path, QSize size)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName(),
                                QIcon::fromTheme(QStringLiteral("text-x-generic")));
    if (!icon.isNull())
        return icon.pixmap(size).toImage();
    // Desktops without an icon theme (a bare window manager) still get a file's outline.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont glyphs(QStringLiteral("FontAwesome"));
    // Three fifths of the shorter side, but at least 8: 40 by 30 gives 18 pixels.
    glyphs.setPixelSize(std::max(8, std::min(size.width(), size.height()) * 3 / 5));
    painter.setFont(glyphs);
    painter.setPen(QColor(0x88, 0x88, 0x88));
    painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(0xf016)));
    return image;
}

// The result is queued even when it is null. A receiver destroyed meanwhile means `done` is not
// called, though the work is still carried out.
void Thumbnails::request(const QString &path, QSize size, Fit fit, QObject *receiver,
                         std::function<void(QImage)> done)
{
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([path, size, fit, guard, done = std::move(done)] {
        QImage image = make(path, size, fit);
        // Posted to the application object, which outlives every receiver: the guard is read
        // only on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, image = std::move(image)] {
                if (guard)
                    done(image);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tarnwick
