#include "nexil/RecentFilesDrag.h"

#include <QMimeData>

namespace tarnwick {

QMimeData *RecentFilesDrag::mimeData(const QStringList &, const QList<int> &, const QString &)
{
    return nullptr;
}

bool RecentFilesDrag::exec(QWidget *, QMimeData *data)
{
    delete data;
    return false;
}

} // namespace tarnwick
