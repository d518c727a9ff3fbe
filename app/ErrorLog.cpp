/*
 * Formats a report as one UTF-8 line and appends it to the log, opening and closing the file for
 * each call so that no descriptor is held between reports.
 */
#include "app/ErrorLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

ErrorLog::ErrorLog(const QString &directory)
    : m_path(QDir(directory).filePath(fileName()))
{
}

QByteArray ErrorLog::line(const QDateTime &when, const QString &description)
{
    const QString stamp = when.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Both values are filled in by one arg() call, so a "%1" inside the description stays as it
    // is.
    return QStringLiteral("%1 +0000 - %2\n").arg(stamp, description).toUtf8();
}

bool ErrorLog::append(const QString &description) const
{
    const QByteArray text = line(QDateTime::currentDateTimeUtc(), description);
    const QByteArray path = QFile::encodeName(m_path);
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(path.constData(), kFlags, 0600);
    // Reports may come before the store has made the application's folder.
    if (fd < 0 && errno == ENOENT && QDir().mkpath(QFileInfo(m_path).path()))
        fd = ::open(path.constData(), kFlags, 0600);
    // Reached when the folder could not be made, the second open failed or the first failed for
    // another reason.
    if (fd < 0)
        return false;
    ssize_t written;
    do
        written = ::write(fd, text.constData(), size_t(text.size()));
    while (written < 0 && errno == EINTR);
    ::close(fd);
    // A partial write also counts as lost; the rest is not sent later.
    return written == text.size();
}

} // namespace tarnwick
