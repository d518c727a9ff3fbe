/*
 * Scales pictures to a width and fits them into an exact size by drawing onto a fresh transparent
 * canvas. The cropping call builds on resizeToWidth, and the asynchronous one runs the cropping
 * call on a pool thread. Requests that can't be met return the input image unchanged, so callers
 * can't count on the size they asked for.
 */
#include "widgets/ImageResize.h"

#include "widgets/BottomUp.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tarnwick {

namespace {

// Beyond this a side is refused rather than attempted: QImage cannot hold it.
constexpr qint64 kLargestSide = 32767;

// The image must not be empty, as its width is the divisor. 4000 by 3000 at width 200 gives 150;
// 1000 by 2 at width 100 rounds to 0 and is raised to 1.
qint64 proportionalHeight(const QImage &image, qint64 width)
{
    const float sourceWidth = float(image.width());
    const double height = std::round(double(image.height()) / double(sourceWidth) * double(width));
    return height < 1 ? 1 : qint64(height);
}

QImage blank(qint64 width, qint64 height)
{
    QImage canvas(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the bands around a short picture rely on this fill.
    canvas.fill(Qt::transparent);
    return canvas;
}

} // namespace

QImage ImageResize::bitmap(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage ImageResize::resizeToWidth(const QImage &image, qint64 width)
{
    if (image.isNull() || width < 1 || width > kLargestSide)
        return image;
    const qint64 height = proportionalHeight(image, width);
    if (height > kLargestSide)
        return image;
    QImage canvas = blank(width, height);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, double(width), double(height)), bitmap(image));
    return canvas;
}

QImage ImageResize::resizeToWidthThenCropToHeight(const QImage &image, qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0 || image.width() < 1 || image.height() < 1)
        return image;
    if (width > kLargestSide || height > kLargestSide)
        return image;
    const QImage resized = resizeToWidth(image, width);
    // resizeToWidth refuses by returning its input, which shows here as a different width.
    if (resized.width() != width)
        return image;
    // d is negative for a taller picture. Height 100 against 151 gives d = -51, truncated half -25
    // and bottom -26: 26 rows are lost below and 25 above.
    const qint64 d = height - resized.height();
    const double bottom = double(d - qint64(std::trunc(double(d) * 0.5)));
    QImage canvas = blank(width, height);
    QPainter painter(&canvas);
    painter.drawImage(QPointF(0, topFromBottom(double(height), bottom, resized.height())), resized);
    return canvas;
}

QFuture<QImage> ImageResize::resizeToWidthThenCropToHeightAsync(const QImage &image, qint64 width,
                                                                qint64 height)
{
    // The image is captured by value; QImage shares its data, so this is cheap and keeps the
    // pixels alive until the task ends.
    return QtConcurrent::run(
        [image, width, height] { return resizeToWidthThenCropToHeight(image, width, height); });
}

} // namespace tarnwick
