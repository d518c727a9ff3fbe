#include "ApplicationFiles.h"

#include <QStandardPaths>

namespace tarnwick::platform {

QString applicationIdentifier()
{
    return QStringLiteral(TARNWICK_APP_ID);
}

QString applicationFilesDirectory()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without this check an unknown data folder would turn into a folder at the file
    // system root once the store stack creates it.
    if (data.isEmpty())
        return {};
    return data + QLatin1Char('/') + applicationIdentifier();
}

} // namespace tarnwick::platform
