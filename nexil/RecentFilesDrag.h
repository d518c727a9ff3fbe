#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

namespace tarnwick {

// What a drag out of the Nexil pane's recent-files strip carries: the file of the highest
// dragged index alone, as one text/uri-list URI, and only when it lies inside the attachments
// folder. The drag offers the copy operation only, so that a receiver can never take a move
// and delete the stored file. Main thread.
class RecentFilesDrag final {
public:
    // `filepaths` are the strip's file URL texts in its order; null when nothing may be
    // dragged.
    static QMimeData *mimeData(const QStringList &filepaths, const QList<int> &indexes,
                               const QString &attachmentsFolder);
    // Runs the drag from `source` (copy only); whether the receiver took it.
    static bool exec(QWidget *source, QMimeData *data);

    RecentFilesDrag() = delete;
};

} // namespace tarnwick
