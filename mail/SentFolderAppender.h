#pragma once

#include "platform/Error.h"
#include "platform/objectstore/ObjectID.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick::maillib {
class ImapSession;
}

namespace tarnwick {

class Account;
class SMTPService;

// The server side of the Sent copy: APPEND of a sent message to the account's Sent folder
// (created first when the store has not seen it on the server), the UID the server gives it
// written into the local copy, and a fetch of the Sent folder from just below that UID.
// The local copy carries `appendPending` from the first attempt until an APPEND succeeds, so
// a failure, or a quit while the APPEND runs, leaves it to retryPending() at the next launch
// or sync: the server's Sent folder does not silently lack a message that went out. A
// failure is reported once; the copy's stored original is what a later run appends.
//
// Owned by the SMTP service, whose services it uses; main thread only.
class SentFolderAppender final {
public:
    // Called on the main thread with the error of an APPEND that failed the first time.
    using FailureReport = std::function<void(const Error &error)>;

    SentFolderAppender(SMTPService &service, FailureReport report);

    void append(platform::ObjectID sentCopy, const QByteArray &data, Account *account,
                const QString &folderPath);
    // Appends again what failed in this run at once, and every Sent copy the store marks as
    // pending that is not being appended right now once the store has answered; never waits.
    void retryPending();
    // Failures of this run waiting for retryPending().
    int pendingCount() const { return int(m_pending.size()); }

    // The UID the follow-up fetch starts above: two below the appended message, so that a
    // message another client filed just before it is caught too, never below 1 (which
    // would mean "nothing stored" and fetch by sequence number instead).
    static qint64 followUpStartUid(quint32 appendedUid);

private:
    struct Pending {
        platform::ObjectID sentCopy;
        QByteArray data;
        QString accountAddress;
        QString folderPath;
    };

    void start(const Pending &pending, bool firstAttempt);
    void failed(const Pending &pending, bool firstAttempt, const Error &error);
    void settled(const Pending &pending);
    // Every Sent copy the store marks as pending, read on the queued context's queue and
    // handed to `done` on the main thread, unless the service has gone meanwhile.
    void readStoredPending(std::function<void(const QList<Pending> &)> done) const;
    // The append itself, once the account's session is at hand.
    void appendWithSession(const Pending &pending, bool firstAttempt,
                           const std::shared_ptr<maillib::ImapSession> &session,
                           const QString &serverPath, bool confirmed, Account *account);
    void noSession(const Pending &pending, bool firstAttempt);

    SMTPService &m_service;
    FailureReport m_report;
    QList<Pending> m_pending;
    // Sent copies whose APPEND runs; never started twice at once.
    QSet<platform::ObjectID> m_running;
    // Guards completions against the service going away before they run.
    QPointer<QObject> m_guard;
};

} // namespace tarnwick
