#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

namespace tarnwick {

// Thumbnails of attachment files, made on the shared thread pool: pictures decoded at the
// size asked for (never whole), the first page of a PDF document, or nothing (the tile then
// shows its type icon). The result comes back on the main thread, and is dropped when the
// receiver is gone by then. `request` on the main thread; `make` on any.
class Thumbnails final {
public:
    enum class Fit { Inside, FillWidthCropHeight };

    static void request(const QString &path, QSize size, Fit fit, QObject *receiver,
                        std::function<void(QImage)> done);
    // The work itself, on the calling thread.
    static QImage make(const QString &path, QSize size, Fit fit);
    // The desktop theme's icon of the file's type (by its name), or a generic one.
    static QImage typeIcon(const QString &path, QSize size);

    // Files from this size on get their type icon, not a thumbnail.
    static constexpr qint64 largestPreviewed = 1536 * 1024;
    // Pictures of more pixels than this are not decoded.
    static constexpr qint64 largestPixels = 40'000'000;

    Thumbnails() = delete;
};

} // namespace tarnwick
