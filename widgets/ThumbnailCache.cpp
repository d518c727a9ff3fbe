/*
 * Answers picture requests from a cost-limited cache and starts the making of what it lacks. A key
 * is in m_pending from the request until its result arrives, then its picture goes into m_done and
 * arrived is emitted; an evicted picture is simply requested again at the next ask.
 */
#include "widgets/ThumbnailCache.h"

#include <QCoreApplication>

namespace tarnwick {

ThumbnailCache::ThumbnailCache(qint64 budgetBytes, QObject *parent)
    : QObject(parent)
    , m_done(budgetBytes)
{
}

ThumbnailCache &ThumbnailCache::shared()
{
    // Owned by the application object, so it goes before the pool's results stop arriving.
    static QPointer<ThumbnailCache> cache;
    if (!cache)
        cache = new ThumbnailCache(48 * 1024 * 1024, QCoreApplication::instance());
    return *cache;
}

QString ThumbnailCache::keyFor(const QString &path, QSize size, Thumbnails::Fit fit)
{
    // The path is appended after the last arg(), so a %1 in a file name is not taken for a
    // placeholder.
    return QStringLiteral("%1x%2:%3:").arg(size.width()).arg(size.height()).arg(int(fit)) + path;
}

ThumbnailCache::Picture ThumbnailCache::picture(const QString &path, QSize size,
                                                Thumbnails::Fit fit)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    const QString key = keyFor(path, size, fit);
    if (const Picture *done = m_done.object(key))
        return *done;
    if (m_pending.contains(key))
        return {};
    m_pending.insert(key);
    Thumbnails::request(path, size, fit, this, [this, key, path, size](const QImage &image) {
        m_pending.remove(key);
        auto *made = new Picture;
        made->ready = true;
        // A failed picture is cached as its icon, so it is not tried again on each paint.
        if (image.isNull()) {
            made->icon = true;
            made->image = Thumbnails::typeIcon(path, size);
        } else {
            made->image = image;
        }
        m_done.insert(key, made, std::max<qint64>(1, made->image.sizeInBytes()));
        Q_EMIT arrived();
    });
    return {};
}

} // namespace tarnwick
