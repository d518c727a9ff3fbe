#pragma once

#include "reader/MessageFiles.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwick {

class AvatarRow;
class Message;
class Thread;

// Builds the conversation page of one thread as one text: our head, the two flags, the thread
// header, one block per message (header, body frames, preview) oldest first, and the closing
// fragment. Message documents go to their own files as a side effect. Nothing from mail is
// spliced in unescaped. Main thread.
class ConversationPage final {
public:
    struct Inputs {
        // The image decision of this build.
        bool loadsRemote = false;
        std::optional<int> zoomFactor;
        // The page's width in points (how many avatars fit).
        int width = 0;
        QSet<QString> ownAddresses;
        QDateTime now;
        int revision = 0;
    };

    ConversationPage(QString applicationFilesDirectory, AvatarRow &avatars);

    const MessageFiles &files() const { return m_files; }

    // `messages` oldest first (the thread's one-per-Message-ID list).
    QString build(const Thread &thread, const QList<Message *> &messages, const Inputs &inputs);

    // Whether the message starts expanded: unread and received, or the thread's newest.
    static bool startsOpen(const Message &message, const Message *lastMessage);

private:
    MessageFiles m_files;
    AvatarRow &m_avatars;
};

} // namespace tarnwick
