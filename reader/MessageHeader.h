#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

namespace tarnwick {

class Message;

// The opening of one message block of the conversation page: the "messageItem" division with
// its start state and the data attributes the page's scripts build replies from, the date
// line, the avatar row and the sender. Every value from mail is HTML-escaped; in data-from and
// data-with a double quote is an apostrophe first. The division is left open. Main thread.
class MessageHeader final {
public:
    struct Inputs {
        QString extraStyle;
        // "doCloseIt" or empty (then "doOpen").
        QString startClass;
        // "scrollTo" or empty.
        QString scrollClass;
        // The finished avatar row (ours, already escaped).
        QString avatarRow;
        // The user's addresses and aliases, lower-cased: left out of data-with.
        QSet<QString> ownAddresses;
        QDateTime now;
    };

    static QString html(const Message &message, const Inputs &inputs);
    // The reply target: the first Reply-To contact, else the sender, compose-style.
    static QString replyTarget(const Message &message);
    // Everyone in the conversation of the message but the sender and the user.
    static QString others(const Message &message, const QSet<QString> &ownAddresses);

    MessageHeader() = delete;
};

} // namespace tarnwick
