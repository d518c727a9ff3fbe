#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class Draft;
class Message;
class Thread;

// What the reader asks of the coordinator. The base does nothing and knows no picture: the
// reader's state before the shell hands it the coordinator. Main thread; records are of the
// main context.
class ReaderEngine {
public:
    using PictureDone = std::function<void(std::optional<QImage> picture)>;

    virtual ~ReaderEngine() = default;

    virtual void markMessagesAsSeen(const QList<Message *> &messages) {}
    virtual void redownloadContentsOfThreads(const QList<Thread *> &threads) {}
    virtual void deleteDraft(Draft *draft) {}
    // The address book's picture bytes of the address; local, answers at once.
    virtual std::optional<QByteArray> addressBookPicture(const QString &email) { return {}; }
    // The avatar service's picture of the address, without blocking: `done` runs once, later,
    // on the main thread (none for no picture or a failure).
    virtual void fetchPicture(const QString &email, PictureDone done) {}
};

} // namespace tarnwick
