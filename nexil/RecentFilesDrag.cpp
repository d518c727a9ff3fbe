/*
 * Turns the dragged strip rows into mime data for one stored file and runs a drag that offers it.
 * mimeData() checks the row, the URL and the folder in turn and gives null at the first that
 * fails; exec() takes that null as a drag that was not accepted.
 */
#include "nexil/RecentFilesDrag.h"

#include "widgets/AttachmentSafety.h"

#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace tarnwick {

QMimeData *RecentFilesDrag::mimeData(const QStringList &filepaths, const QList<int> &indexes,
                                     const QString &attachmentsFolder)
{
    if (indexes.isEmpty())
        return nullptr;
    const int index = *std::max_element(indexes.begin(), indexes.end());
    if (index < 0 || index >= filepaths.size())
        return nullptr;
    // A text without a scheme counts as a plain path; with one, it must be a file URL.
    const QUrl url(filepaths.at(index));
    if (!url.scheme().isEmpty() && !url.isLocalFile())
        return nullptr;
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (path.isEmpty())
        return nullptr;
    const QString canonical = AttachmentSafety::storedFile(path, attachmentsFolder);
    if (canonical.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(canonical)});
    return data;
}

bool RecentFilesDrag::exec(QWidget *source, QMimeData *data)
{
    if (!data)
        return false;
    auto *drag = new QDrag(source);
    // The drag owns the data from here on.
    drag->setMimeData(data);
    // A receiver offered a move would delete the stored file once it had its copy.
    return drag->exec(Qt::CopyAction, Qt::CopyAction) == Qt::CopyAction;
}

} // namespace tarnwick
