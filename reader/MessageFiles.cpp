/*
 * Names, writes and clears the documents that frames load from one folder. saveToFile puts
 * fileHead in front of the given HTML and writes the result under a name that callers can take
 * from fileNameForMessage. That name depends on the message and not on the build, so a later save
 * replaces the earlier file. The object holds just the folder path; when it is empty, saving and
 * deleting touch no files.
 */
#include "reader/MessageFiles.h"

#include "store/Account.h"
#include "store/Folder.h"
#include "store/Message.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <cstdio>

namespace tarnwick {

namespace {

QString shortHash(const QString &text)
{
    // Ten hex digits, the first 40 bits of the hash, keep the name short and free of characters a
    // file system could refuse.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(10));
}

} // namespace

MessageFiles::MessageFiles(QString applicationFilesDirectory)
    : m_folder(std::move(applicationFilesDirectory))
{
}

QString MessageFiles::folderPart(const QString &folderPath)
{
    QString part;
    part.reserve(folderPath.size());
    for (const QChar c : folderPath) {
        // For example, "[Mail]/Sent Items" gives "-Mail--SentItems".
        if (c == u' ')
            continue;
        part += (c.isLetterOrNumber() ? c : QChar(u'-'));
    }
    return part;
}

QString MessageFiles::fileNameForMessage(const Message &message, const QString &suffix) const
{
    const Folder *folder = message.folder();
    const Account *account = folder ? folder->account() : nullptr;
    // Lower-casing first gives one key per address, however its letters are written. Without a
    // folder there is no account either, and "-" is hashed instead.
    const QString accountKey =
        shortHash(account ? account->address().toLower() : QStringLiteral("-"));
    // A message without a UID is named by its Message-ID, which it keeps from build to build.
    const QString number = message.uid() != 0
                               ? QString::number(message.uid())
                               : QStringLiteral("m") + shortHash(message.messageId());
    // UID 42 in INBOX with the suffix "-more" gives "uid-", the ten digits, then
    // "-INBOX-42-more.html". The "m" before a hashed Message-ID keeps it apart from a UID, as ten
    // hex digits can all be decimal.
    return QStringLiteral("uid-") + accountKey + u'-' +
           folderPart(folder ? folder->path() : QString()) + u'-' + number + suffix +
           QStringLiteral(".html");
}

QUrl MessageFiles::urlForFileName(const QString &name) const
{
    return QUrl::fromLocalFile(QDir(m_folder).filePath(name));
}

QString MessageFiles::fileHead(bool remoteContent)
{
    const QString media =
        remoteContent ? QStringLiteral("file: data: http: https:") : QStringLiteral("file: data:");
    // The policy must precede the document, because one given in a meta element does not cover
    // what comes before it. 'unsafe-inline' lets the style elements that MessageBodyBlock appends
    // take effect. The single arg call fills all four %1.
    return QStringLiteral("<base target=\"_blank\" />"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                          "'none'; script-src 'none'; object-src 'none'; form-action 'none'; "
                          "frame-src 'none'; img-src %1; style-src 'unsafe-inline' %1; "
                          "font-src %1; media-src %1\">")
        .arg(media);
}

QUrl MessageFiles::saveToFile(const QString &html, const QString &name, bool remoteContent) const
{
    const QUrl url = urlForFileName(name);
    if (m_folder.isEmpty())
        return url;
    QDir().mkpath(m_folder);
    // The files are rebuilt from the store at every page build, so they need no sync to disk,
    // which would cost a flush per message on every selection. Written beside and renamed over
    // the old one, a frame still never reads half a file.
    const QString path = url.toLocalFile();
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return url;
    // The encoder writes the byte-order mark with its first output, so every save needs a new one.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray bytes = utf16.encode(fileHead(remoteContent) + html);
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // The rename is tried only if write took every byte. If either step fails, the partial file is
    // removed and an earlier document stays in place.
    if (!written || std::rename(QFile::encodeName(partial).constData(),
                                QFile::encodeName(path).constData()) != 0)
        QFile::remove(partial);
    return url;
}

void MessageFiles::deletePreviousFiles() const
{
    // QDir takes an empty path as the current directory, so without this test matching files there
    // would be deleted.
    if (m_folder.isEmpty())
        return;
    QDir dir(m_folder);
    // The pattern also matches a ".part" file left behind by an interrupted save.
    const QStringList names =
        dir.entryList({QStringLiteral("uid-*")}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        dir.remove(name);
}

} // namespace tarnwick
