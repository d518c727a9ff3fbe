#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

class Message;

// The reply-to-all that a Nexil row's reply button opens, worked out from the thread's primary
// message: To the reply-to address or else the sender, "Re: " unless the subject already starts
// with it, Cc every other recipient but the user's own addresses, the HTML body or else the
// plain one. Texts from mail stay data: the compose window sanitises them. Main thread.
class NexilReply final {
public:
    // `isOwnAddress` says whether an address is one of the user's accounts or aliases.
    static NexilReply forMessage(const Message &message,
                                 const std::function<bool(const QString &)> &isOwnAddress);

    QString to;
    QString cc;
    QString subject;
    // Null when the message has no body.
    QString body;
};

} // namespace tarnwick
