#pragma once

#include "platform/objectstore/ManagedObjectContext.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {

namespace maillib {
struct MessageHeader;
}

class Folder;
class Message;
class Thread;

// The record look-ups threading asks per message (the first message with a Message-ID, the
// threads keyed by an id), answered for a whole batch of headers by two questions and kept
// up to date with the threads and messages the batch adds, so that each answer is the one a
// look-up at that moment would give. Ids the batch did not name, and every id once a
// question failed, are looked up one at a time. Lives on the context's queue for one batch,
// during which the records it holds are not deleted.
class ThreadLookups final {
public:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    // Without headers nothing is asked ahead and every answer is a look-up of its own.
    explicit ThreadLookups(Context context);
    ThreadLookups(const QList<const maillib::MessageHeader *> &headers, Context context);

    // The first message (in record order) with that Message-ID, or null.
    Message *firstMessageWithId(const QString &messageId);
    // Every thread keyed by the id, in record order; nullopt when the look-up failed.
    std::optional<QList<Thread *>> threadsWithId(const QString &threadId);
    // The first thread keyed by the id, else a new one with that key; null when the
    // look-up failed.
    Thread *threadWithId(const QString &threadId);
    // A message given its Message-ID after the batch was asked about.
    void noteNewMessage(Message *message);
    // Message::wasSentByMe, worked out once per message: no message of the batch changes
    // folders while it lasts, and threading asks about the same primary messages again and
    // again. Ask only once the message is in its folder.
    bool wasSentByMe(const Message &message);
    // The message has just been filed into `folder`: whether it was sent by me is then the
    // folder's answer, the same for every message of the batch filed there.
    void noteFiled(const Message &message, const Folder &folder);
    // ThreadingService::changeMarker(), taken once for the batch: its threads all changed in
    // the one save, and a marker is read to the second.
    const QString &changeMarker();

private:
    Context m_context;
    bool m_answered = false;
    // Asked-ahead ids; null (no message) and an empty list (no thread) are answers too.
    QHash<QString, Message *> m_messagesById;
    QHash<QString, QList<Thread *>> m_threadsById;
    QHash<const Message *, bool> m_sentByMe;
    QHash<const Folder *, bool> m_sentFromFolder;
    QString m_changeMarker;
};

} // namespace tarnwick
