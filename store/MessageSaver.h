#pragma once

#include "maillib/mime/MessageHeader.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/AttachmentFiles.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace tarnwick {

namespace maillib {
class MessageParser;
}

class Account;
class AttachmentWrites;
class Folder;
class Message;
class ThreadLookups;
struct PreparedContents;

// What a header batch saved: the headers that got new records and those records, highest UID
// first, the two lists in step; and every contact those records were linked to.
struct SavedMessages {
    QList<maillib::MessageHeader> savedHeaders;
    QList<Message *> savedMessages;
    QSet<platform::ObjectID> contacts;
};

// Turns fetched mail into store records: headers into `Message` records with their contacts
// and thread, parsed messages into the body, preview and attachments of a stored message.
// Runs on the queue of the context it is given (the queued context in practice) and never
// saves it: the caller does. Lookups that fail count as finding nothing.
class MessageSaver final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    explicit MessageSaver(QString applicationFilesDirectory);

    // Makes a record for each header whose UID the folder does not hold yet (records being
    // moved do not count); headers already stored are left as they are.
    SavedMessages saveMessages(const QList<maillib::MessageHeader> &headers,
                               const QString &folderPath, Account *account,
                               const Context &context) const;
    // The same into a folder record of the context found beforehand.
    SavedMessages saveMessages(const QList<maillib::MessageHeader> &headers, Folder *folder,
                               const Context &context) const;

    // Fills the first record of the folder with that UID (not being moved) with the parsed
    // contents; null when there is none.
    Message *saveMessageContents(const maillib::MessageParser &parsed, quint32 uid,
                                 const QString &folderPath, Account *account,
                                 const Context &context) const;

    // Files the record into the folder and fills it from the header and/or the contents.
    // With `attachments`, the attachment files are written when that batch runs.
    void saveMessage(const maillib::MessageHeader *header, const maillib::MessageParser *parsed,
                     Message *message, Folder *folder, Account *account, const Context &context,
                     const PreparedContents *prepared = nullptr,
                     AttachmentWrites *attachments = nullptr) const;

    // The preview of a body: its own text without the quoted conversation, links removed.
    static QString previewText(const QString &bodyRendering, const QString &storedBody);

    const AttachmentFiles &attachmentFiles() const { return m_attachmentFiles; }

private:
    class BatchContacts;

    void fillMessage(const maillib::MessageHeader *header, const maillib::MessageParser *parsed,
                     Message *message, Folder *folder, BatchContacts &contacts,
                     ThreadLookups &threads, const Context &context,
                     const PreparedContents *prepared = nullptr,
                     AttachmentWrites *attachments = nullptr) const;
    void fillFromHeader(const maillib::MessageHeader &header, Message &message,
                        BatchContacts &contacts, ThreadLookups &threads,
                        const Context &context) const;
    void fillContents(const maillib::MessageParser &parsed, Message &message,
                      const Context &context, const PreparedContents *prepared,
                      AttachmentWrites *attachments) const;

    AttachmentFiles m_attachmentFiles;
};

} // namespace tarnwick
