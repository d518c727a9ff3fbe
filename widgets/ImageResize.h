#pragma once

#include <QFuture>
#include <QImage>

namespace tarnwick {

// Resizing and centred cropping of pictures for the attachment tiles. Works on QImage only,
// so every operation may run on any thread.
class ImageResize final {
public:
    ImageResize() = delete;

    // A copy at the image's own size, in a format that can be drawn into and from.
    static QImage bitmap(const QImage &image);
    // Width `width`, height in proportion (at least 1), smoothly scaled.
    static QImage resizeToWidth(const QImage &image, qint64 width);
    // Exactly width by height: resized to the width, then centred vertically; a shorter
    // picture leaves transparent bands above and below, a taller one loses equal parts at
    // the top and bottom (an odd row more at the bottom). A size of 0 or less, an empty
    // image, or a size no image can have gives back the image itself.
    static QImage resizeToWidthThenCropToHeight(const QImage &image, qint64 width, qint64 height);
    // The same on the global thread pool; the tile takes the result on the main thread.
    static QFuture<QImage> resizeToWidthThenCropToHeightAsync(const QImage &image, qint64 width,
                                                              qint64 height);
};

} // namespace tarnwick
