#include "store/AttachmentFiles.h"

#include "maillib/mime/CidReferences.h"
#include "maillib/mime/MessageParser.h"
#include "platform/objectstore/Predicate.h"
#include "store/Attachment.h"
#include "store/AttachmentWrites.h"
#include "store/Message.h"
#include "store/MessageBody.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Leaves room for "<id>-<name>.ics" within the 255 bytes a file name may have.
constexpr int kMaxIdBytes = 100;
constexpr int kMaxNameBytes = 140;
constexpr int kMaxFolderBytes = 200;
// Files of one name another record owns, per message folder, before giving up.
constexpr int kMaxCopies = 100;

bool isCalendar(const QString &mimeType)
{
    return mimeType == QLatin1String("text/calendar") ||
           mimeType == QLatin1String("application/ics");
}

bool isUnsafe(QChar c)
{
    const char16_t u = c.unicode();
    // Separators, control characters, and the direction overrides that make "gpj.exe" read
    // as "exe.jpg".
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || u < 0x20 || u == 0x7f ||
           (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 || u == 0x200e || u == 0x200f ||
           (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

// Cuts the text to at most `maxBytes` of UTF-8 on a character boundary, keeping a short
// extension, and marks the cut with a digest of the whole text so that two long names that
// share their beginning stay apart.
QString bounded(const QString &text, int maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString extension;
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && text.size() - dot <= 16)
        extension = text.mid(dot);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    const int room = maxBytes - int(extension.toUtf8().size()) - int(digest.size()) - 1;
    QString head;
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int bytes = int(text.mid(i, length).toUtf8().size());
        if (used + bytes > room)
            break;
        head += text.mid(i, length);
        used += bytes;
        i += length - 1;
    }
    return head + QLatin1Char('~') + digest + extension;
}

bool isInside(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

// Makes the folder with its missing parents, each made here private to the user.
bool makePrivateFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, kPrivateFolder);
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// The data goes to a new file beside the target first, which then takes the target's name: a
// reader never sees half a file, and a link planted at the name is replaced, not followed.
// The temporary name starts with a dot, which no attachment name does.
bool writeWhole(const QString &path, const QByteArray &data, bool sync)
{
    QByteArray temporary = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.writing-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // 0600 whatever the umask leaves.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, data) &&
              (!sync || ::fdatasync(fd) == 0);
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    const int error = errno;
    ::unlink(temporary.constData());
    errno = error;
    return false;
}

} // namespace

AttachmentFiles::AttachmentFiles(QString applicationFilesDirectory)
{
    if (!applicationFilesDirectory.isEmpty())
        m_root = QDir(applicationFilesDirectory).filePath(QStringLiteral("attachments"));
}

QString AttachmentFiles::safeComponent(const QString &text, const QString &fallback, int maxBytes)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
        } else if (c.isSurrogate() || isUnsafe(c)) {
            safe += QLatin1Char('_');
        } else {
            safe += c;
        }
    }
    // A leading dot would hide the file, and "." or ".." would name a folder.
    qsizetype dots = 0;
    while (dots < safe.size() && safe.at(dots) == QLatin1Char('.'))
        ++dots;
    if (dots > 0)
        safe.replace(0, dots, QString(dots, QLatin1Char('_')));
    if (safe.trimmed().isEmpty())
        safe = fallback;
    return bounded(safe, maxBytes);
}

QString AttachmentFiles::messageFolder(const Message &message) const
{
    // The record's id keeps apart messages that claim one Message-ID (a forged or reused
    // one): each writes only into its own folder. Row ids are never handed out twice.
    const QString row = QString::number(message.objectID().rowID());
    const QString messageId = message.messageId();
    const QString name =
        messageId.trimmed().isEmpty()
            ? QStringLiteral("no-message-id-") + row
            : safeComponent(messageId, QStringLiteral("no-message-id"), kMaxFolderBytes) +
                  QLatin1Char('-') + row;
    return QDir(m_root).filePath(name);
}

bool AttachmentFiles::ownedByAnother(const QString &path, const QList<platform::ObjectID> &own,
                                     platform::ManagedObjectContext *context)
{
    if (!context)
        return false;
    // Records written before quotes were encoded name the file in the plain form.
    const QVariantList urls{fileUrl(path), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)};
    auto owners = context->fetchIDs(platform::FetchRequest(
        Attachment::entityName(), platform::Predicate::in(QStringLiteral("filepath"), urls)));
    if (!owners)
        return true;
    return std::any_of(owners.value().begin(), owners.value().end(),
                       [&](platform::ObjectID id) { return !own.contains(id); });
}

QString AttachmentFiles::fileUrl(const QString &path)
{
    // The URL goes into attributes of the stored HTML: no quote may end one, and no "&" may
    // start a character reference.
    QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    url.replace(QLatin1Char('\''), QLatin1String("%27"));
    url.replace(QLatin1Char('"'), QLatin1String("%22"));
    url.replace(QLatin1Char('&'), QLatin1String("%26"));
    return url;
}

QHash<QString, QString> AttachmentFiles::recordNames(const QStringList &paths,
                                                     platform::ManagedObjectContext &context)
{
    QHash<QString, QString> pathsByUrl;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        pathsByUrl.insert(fileUrl(path), path);
        // Records written before quotes were encoded name the file in the plain form.
        pathsByUrl.insert(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), path);
    }
    QHash<QString, QString> names;
    if (pathsByUrl.isEmpty())
        return names;
    QVariantList urls;
    for (auto url = pathsByUrl.keyBegin(); url != pathsByUrl.keyEnd(); ++url)
        urls.append(*url);
    auto records = context.fetch(platform::FetchRequest(
        Attachment::entityName(), platform::Predicate::in(QStringLiteral("filepath"), urls)));
    if (!records)
        return names;
    for (platform::ManagedObject *object : records.value()) {
        const auto *attachment = dynamic_cast<const Attachment *>(object);
        if (attachment && !attachment->isDeleted() && !attachment->name().trimmed().isEmpty())
            names.insert(pathsByUrl.value(attachment->filepath()), attachment->name());
    }
    return names;
}

QString AttachmentFiles::pathFor(const maillib::Attachment &part,
                                 const QList<platform::ObjectID> &own, const Message &message,
                                 const AttachmentWrites *batch, bool lookOnDisk) const
{
    if (m_root.isEmpty())
        return {};
    const QString id = part.contentId.isEmpty() ? part.partId : part.contentId;
    QString fileName = safeComponent(id, QStringLiteral("part"), kMaxIdBytes) + QLatin1Char('-') +
                       (part.fileName.isEmpty()
                            ? QString()
                            : safeComponent(part.fileName, QStringLiteral("_"), kMaxNameBytes));
    if (part.mimeType == QLatin1String("text/calendar"))
        fileName += QStringLiteral(".ics");

    const QString folder = messageFolder(message);
    QString path = QDir(folder).filePath(fileName);
    // A file another record points at stays as it is (a folder of the earlier layout, named
    // after the Message-ID alone, may be met); this part is written beside it. So does a file
    // another part of the batch is about to write.
    auto taken = [&](const QString &candidate) {
        return (batch && batch->claims(candidate)) ||
               (lookOnDisk && QFileInfo::exists(candidate) &&
                ownedByAnother(candidate, own, message.context()));
    };
    for (int copy = 2; taken(path); ++copy) {
        if (copy > kMaxCopies) {
            qWarning().noquote() << "store: no free attachment file name in" << folder;
            return {};
        }
        path = QDir(folder).filePath(QStringLiteral("%1-%2").arg(copy).arg(fileName));
    }
    if (!isInside(folder, m_root) || !isInside(path, folder)) {
        qWarning().noquote() << "store: refused an attachment path outside the attachments folder";
        return {};
    }
    return path;
}

bool AttachmentFiles::writeFile(const QString &path, const QByteArray &data, Sync sync) const
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!makePrivateFolder(m_root) || !makePrivateFolder(folder))
        qWarning().noquote() << "store: could not create the attachment folder" << folder;
    // The folders must really be ours: a link planted in their place must not redirect the
    // write.
    const QString realRoot = QFileInfo(m_root).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realRoot.isEmpty() || realFolder.isEmpty() || !isInside(realFolder, realRoot) ||
        QFileInfo(path).isSymLink()) {
        qWarning().noquote() << "store: the attachment folder is not usable:" << folder;
        return false;
    }

    if (!writeWhole(path, data, sync == Sync::Now)) {
        qWarning().noquote() << "store: could not write attachment" << path
                             << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

QString AttachmentFiles::recordWritten(const QString &mimeType, Attachment &record,
                                       const QString &path)
{
    if (mimeType == QLatin1String("text/calendar"))
        record.setName(QStringLiteral("invite.ics"));
    const QString url = fileUrl(path);
    record.setFilepath(url);
    record.setDateDownloaded(QDateTime::currentDateTimeUtc());
    return url;
}

QString AttachmentFiles::saveAttachmentData(const maillib::Attachment &part, Attachment &record,
                                            const Message &message) const
{
    const QString path = pathFor(part, {record.objectID()}, message, nullptr);
    if (path.isEmpty() || !writeFile(path, part.data, Sync::Now))
        return {};
    return recordWritten(part.mimeType, record, path);
}

std::vector<std::pair<const maillib::Attachment *, bool>>
AttachmentFiles::storedParts(const maillib::MessageParser &parsed)
{
    std::vector<std::pair<const maillib::Attachment *, bool>> parts;
    for (const maillib::Attachment &part : parsed.htmlInlineAttachments())
        parts.emplace_back(&part, true);
    bool calendarStored = false;
    for (const maillib::Attachment &part : parsed.attachments()) {
        if (isCalendar(part.mimeType)) {
            if (calendarStored)
                continue;
            calendarStored = true;
        }
        parts.emplace_back(&part, false);
    }
    return parts;
}

void AttachmentFiles::writeAhead(const maillib::MessageParser &parsed, const Message &message,
                                 AttachmentWrites &batch) const
{
    for (const auto &[part, isInline] : storedParts(parsed)) {
        if (part->data.isEmpty())
            continue;
        const QString path = pathFor(*part, {}, message, &batch, false);
        if (path.isEmpty())
            continue;
        batch.writeAhead(part, path, [this, path, data = part->data] {
            return writeFile(path, data, Sync::ByBatch);
        });
    }
}

void AttachmentFiles::saveAttachments(const maillib::MessageParser &parsed, Message &message,
                                      MessageBody &body, platform::ManagedObjectContext &context,
                                      AttachmentWrites *batch) const
{
    std::optional<AttachmentWrites> own;
    if (!batch)
        batch = &own.emplace();
    // Saving the contents again (a re-download) replaces the records made the last time.
    for (Attachment *earlier : message.attachments())
        context.deleteObject(earlier);

    for (const auto &[part, isInline] : storedParts(parsed)) {
        Attachment *record = insertRecord<Attachment>(context);
        if (!record)
            continue;
        record->setName(part->fileName);
        record->setType(part->mimeType);
        record->setInlineAttachment(isInline ? QStringLiteral("YES") : QString(""));
        record->setAttachmentId(!part->contentId.isEmpty()
                                    ? part->contentId
                                    : QStringLiteral("%1-%2-%3")
                                          .arg(part->partId, message.messageId(), part->fileName));
        record->setMessage(&message);
        if (part->data.isEmpty())
            continue;
        // The records and the body are touched only here, once the file is written.
        auto written = [record, &body, mimeType = part->mimeType,
                        contentId = part->contentId](const QString &path, bool ok) {
            if (!ok)
                return;
            const QString url = recordWritten(mimeType, *record, path);
            if (!contentId.isEmpty()) {
                const QString html = body.htmlBody();
                if (maillib::containsCidReference(html, contentId))
                    body.setHtmlBody(maillib::replaceCidReferences(html, contentId, url));
            }
        };
        if (const QString ahead = batch->aheadPath(part); !ahead.isEmpty()) {
            // A file was there after all (one the message wrote before, or one another record
            // points at): the name is chosen again as it would have been without the write
            // ahead, beside the files the batch wrote. The parsed message may be gone by then;
            // the part's fields are kept.
            auto instead = [this, written, record, &message, batch, kept = *part] {
                const QString path = pathFor(kept, {record->objectID()}, message, batch);
                written(path, !path.isEmpty() && writeFile(path, kept.data, Sync::Now));
            };
            batch->addWrittenAhead(
                part, [written, ahead](bool ok) { written(ahead, ok); }, std::move(instead));
            continue;
        }
        const QString path = pathFor(*part, {record->objectID()}, message, batch);
        if (path.isEmpty())
            continue;
        batch->add(
            path, [this, path, data = part->data] { return writeFile(path, data, Sync::ByBatch); },
            [written, path](bool ok) { written(path, ok); });
    }
    if (own)
        own->run();
}

} // namespace tarnwick
