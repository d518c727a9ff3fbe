/*
 * Loads a file from disk into an attachment, turning a failure to open or read it into an error
 * that carries the path and the reason.
 */
#include "maillib/mime/Attachment.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace tarnwick::maillib {

Result<Attachment> Attachment::fromFile(const QString &path)
{
    const QFileInfo info(path);
    QFile file(path);
    // Directories are refused before any attempt to open them.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        const QString reason = info.exists() ? file.errorString() : QStringLiteral("no such file");
        return Error{QStringLiteral("maillib.mime"), 1,
                     QStringLiteral("Cannot read the attachment \"%1\": %2").arg(path, reason)};
    }
    Attachment attachment;
    attachment.data = file.readAll();
    // readAll() returns whatever it got before a failure, so only this check keeps a truncated
    // file from passing as whole.
    if (file.error() != QFileDevice::NoError) {
        return Error{
            QStringLiteral("maillib.mime"), 1,
            QStringLiteral("Cannot read the attachment \"%1\": %2").arg(path, file.errorString())};
    }
    attachment.fileName = info.fileName();
    attachment.mimeType = QMimeDatabase().mimeTypeForFile(info).name();
    return attachment;
}

} // namespace tarnwick::maillib
