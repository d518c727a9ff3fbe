#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tarnwick {

namespace maillib {
struct Attachment;
class MessageParser;
} // namespace maillib

class Attachment;
class AttachmentWrites;
class Message;
class MessageBody;

// Turns the parts of a parsed message into `Attachment` records and files under
// "<application files>/attachments/<message id>-<record id>/<content or part id>-<file name>",
// and points the stored HTML's "cid:" references at those files. Names come from mail, so each
// folder and file name is mapped to one safe path component and every path is checked to stay
// inside "attachments"; folders are made 0700 and files 0600. A file another record points at
// is never replaced (records stored before the record id was part of the folder name keep
// their files). A file that cannot be written leaves its record without a path. Runs on the
// queue of the records' context.
class AttachmentFiles final {
public:
    // `applicationFilesDirectory` empty: no file is written.
    explicit AttachmentFiles(QString applicationFilesDirectory);

    QString attachmentsFolder() const { return m_root; }

    // Replaces the message's attachment records with the parsed message's inline parts, then
    // its attachments (one calendar part at most), writing each part that has data. With a
    // batch, the files are written (and the records and the body told of them) when the
    // batch runs; the parsed message and the records must live until then.
    void saveAttachments(const maillib::MessageParser &parsed, Message &message, MessageBody &body,
                         platform::ManagedObjectContext &context,
                         AttachmentWrites *batch = nullptr) const;

    // Starts writing the files `saveAttachments` would write for the parsed message into the
    // batch now, before the records exist; a later `saveAttachments` with the same batch and
    // parsed message takes them. The message's own attachment records are to be replaced:
    // the files they point at count as free.
    void writeAhead(const maillib::MessageParser &parsed, const Message &message,
                    AttachmentWrites &batch) const;

    // Writes the part's data and sets the record's `filepath` and `dateDownloaded`; answers the
    // file URL text, or the empty text (record untouched) when the file could not be written.
    QString saveAttachmentData(const maillib::Attachment &part, Attachment &record,
                               const Message &message) const;

    // One path component made from mail text: no separator, no control character, no leading
    // dot, at most `maxBytes` of UTF-8; `fallback` when nothing usable is left. Ordinary names
    // come back unchanged.
    static QString safeComponent(const QString &text, const QString &fallback, int maxBytes);

    // The file URL of a local path as written into records and stored HTML: quotes and "&"
    // percent-encoded too.
    static QString fileUrl(const QString &path);

    // The names the records keep for files the store wrote, by local path: a stored file's own
    // name has the part's id ahead of it. Paths no record points at are left out. On the
    // context's queue.
    static QHash<QString, QString> recordNames(const QStringList &paths,
                                               platform::ManagedObjectContext &context);

private:
    QString messageFolder(const Message &message) const;
    // Where the part goes: empty when no path is usable. Paths the batch claims, and files
    // records other than `own` point at, count as taken. Without `lookOnDisk` only the claims
    // count: the caller's write leaves a file it finds alone.
    QString pathFor(const maillib::Attachment &part, const QList<platform::ObjectID> &own,
                    const Message &message, const AttachmentWrites *batch,
                    bool lookOnDisk = true) const;
    // The parts `saveAttachments` turns into records, in its order.
    static std::vector<std::pair<const maillib::Attachment *, bool>>
    storedParts(const maillib::MessageParser &parsed);
    // `ByBatch`: the batch that runs the write syncs all its files at once, before it reports
    // them written.
    enum class Sync { Now, ByBatch };
    // Any thread.
    bool writeFile(const QString &path, const QByteArray &data, Sync sync) const;
    static QString recordWritten(const QString &mimeType, Attachment &record, const QString &path);
    static bool ownedByAnother(const QString &path, const QList<platform::ObjectID> &own,
                               platform::ManagedObjectContext *context);

    QString m_root;
};

} // namespace tarnwick
