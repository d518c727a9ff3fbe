#pragma once

#include "widgets/Thumbnails.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

namespace tarnwick {

// Thumbnails for strips that are painted rather than made of tiles (the thread rows): a
// painter asks for a picture and gets what is there; what is missing is made on the thread
// pool and `arrived` says when to paint again. Nothing is decoded on the main thread except
// a type icon, once per file. Pictures are kept up to a memory budget, least recently used
// first out. Main thread.
class ThumbnailCache final : public QObject {
    Q_OBJECT
public:
    struct Picture {
        QImage image;
        bool icon = false;  // the file's type icon, not its content
        bool ready = false; // false: still being made
    };

    explicit ThumbnailCache(qint64 budgetBytes = 48 * 1024 * 1024, QObject *parent = nullptr);
    // The one the application's painted strips share.
    static ThumbnailCache &shared();

    Picture picture(const QString &path, QSize size, Thumbnails::Fit fit);
    int pendingCount() const { return int(m_pending.size()); }

Q_SIGNALS:
    void arrived();

private:
    static QString keyFor(const QString &path, QSize size, Thumbnails::Fit fit);

    QCache<QString, Picture> m_done;
    QSet<QString> m_pending;
};

} // namespace tarnwick
