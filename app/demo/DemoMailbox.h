#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::demo {

// The demo account's mail: a seeded generator of conversations (threads of one to eight
// messages, plain and HTML, some with attachments, names and subjects beyond ASCII) spread
// over the Inbox, Sent, Archive and nested folders. The same seed always gives the same
// messages; only their dates follow `now`.
class DemoMailbox final {
public:
    struct Message {
        // Below the personal namespace, components joined by '/': "INBOX", "Projects/Garden".
        QString folder;
        QByteArray rfc822;
        bool seen = false;
    };

    DemoMailbox(quint32 seed, const QString &ownAddress, const QString &ownName,
                QDateTime now = QDateTime::currentDateTimeUtc());

    // About `count` messages (whole threads, so a few more at most), oldest first.
    QList<Message> messages(int count) const;
    // One new Inbox message, different for each `serial`.
    Message newMessage(int serial) const;
    // Every folder the messages use except the Inbox, parents before children.
    static QStringList folders();

private:
    quint32 m_seed;
    QString m_address;
    QString m_name;
    QDateTime m_now;
};

} // namespace tarnwick::demo
