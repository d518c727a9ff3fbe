#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

class Message;

// Opens compose windows for the reader's replies, forwards and "mailto" links. The compose
// windows come with their own work; this base is the stand-in and opens nothing. Main thread.
class ComposeFactory {
public:
    // The compose window's reply types.
    enum ReplyType { NewMessage = 0, Reply = 1, ReplyAll = 2, Forward = 4 };

    virtual ~ComposeFactory() = default;

    // `attachments` are file paths; `referenced` (may be null) is a record of the main context.
    virtual void openCompose(const QString &to, const QString &cc, const QString &bcc,
                             const QString &subject, const QString &body,
                             const QStringList &attachments, Message *referenced, int replyType)
    {
    }
    // A "mailto" link exactly as the page gave it: the shell splits it, then decodes each field.
    virtual void openMailtoLink(const QString &link) {}
};

} // namespace tarnwick
