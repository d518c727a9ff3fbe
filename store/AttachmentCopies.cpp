#include "store/AttachmentCopies.h"

#include "store/AttachmentFiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr int kMaxNameBytes = 200;
// The store gives no folder a name with a leading dot.
constexpr QLatin1String kCopiesFolder(".named");

bool isInside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

bool makePrivateFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkdir(path) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

bool sameFile(const QByteArray &copy, const QByteArray &stored)
{
    struct stat first {};
    struct stat second {};
    return ::lstat(copy.constData(), &first) == 0 && ::stat(stored.constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool copyBytes(const QByteArray &source, int to)
{
    const int from = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t read = ::read(from, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            ok = read == 0;
            break;
        }
        if (!writeAll(to, buffer, read)) {
            ok = false;
            break;
        }
    }
    ::close(from);
    return ok;
}

// Made under a temporary name beside the target, which it then takes: whoever reads the
// target never sees half a copy, and a link planted at the name is replaced, not followed.
bool place(const QByteArray &source, const QByteArray &target)
{
    const QByteArray folder = target.left(target.lastIndexOf('/'));
    QByteArray temporary;
    bool made = false;
    for (int attempt = 0; attempt < 8 && !made; ++attempt) {
        temporary = folder + "/.placing-" +
                    QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        if (::link(source.constData(), temporary.constData()) == 0)
            made = true;
        else if (errno != EEXIST)
            break;
    }
    if (!made) {
        // A file system without links, or the stored file on another one.
        temporary = folder + "/.placing-XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        made = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && copyBytes(source, fd);
        made = ::close(fd) == 0 && made;
    }
    const bool placed = made && ::rename(temporary.constData(), target.constData()) == 0;
    // Left behind when it failed, or when the rename found the target to be the same file.
    ::unlink(temporary.constData());
    return placed;
}

} // namespace

QString AttachmentCopies::fileNameFor(const QString &name, const QString &storedPath)
{
    QString given = name;
    if (given.trimmed().isEmpty()) {
        given = QFileInfo(storedPath).fileName();
        const qsizetype dash = given.indexOf(QLatin1Char('-'));
        if (dash > 0)
            given = given.mid(dash + 1);
    }
    return AttachmentFiles::safeComponent(given, QStringLiteral("attachment"), kMaxNameBytes);
}

QString AttachmentCopies::namedCopy(const QString &storedPath, const QString &name,
                                    const QString &attachmentsFolder)
{
    const QString root =
        attachmentsFolder.isEmpty() ? QString() : QFileInfo(attachmentsFolder).canonicalFilePath();
    const QString real = QFileInfo(storedPath).canonicalFilePath();
    if (root.isEmpty() || real.isEmpty() || !QFileInfo(real).isFile() || !isInside(real, root))
        return storedPath;
    const QString copies = root + QLatin1Char('/') + kCopiesFolder;
    if (isInside(real, copies))
        return storedPath;

    const QString fileName = fileNameFor(name, real);
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash((real + QLatin1Char('\n') + fileName).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(24));
    const QString folder = copies + QLatin1Char('/') + key;
    // The folders must really be ours: a link planted in their place must not carry the copy
    // elsewhere.
    if (!makePrivateFolder(copies) || QFileInfo(copies).canonicalFilePath() != copies ||
        !makePrivateFolder(folder) || QFileInfo(folder).canonicalFilePath() != folder) {
        qWarning().noquote() << "store: no folder for a named copy of" << real;
        return storedPath;
    }
    const QString target = folder + QLatin1Char('/') + fileName;
    const QByteArray source = QFile::encodeName(real);
    const QByteArray copy = QFile::encodeName(target);
    // The store writes a file anew under a new inode: an older copy is made again.
    if (sameFile(copy, source) || place(source, copy))
        return target;
    qWarning().noquote() << "store: could not make a named copy of" << real;
    return storedPath;
}

} // namespace tarnwick
