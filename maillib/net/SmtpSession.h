#pragma once

#include "maillib/net/MailOperation.h"
#include "maillib/net/ServerSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::maillib {

// An SMTP account: operations run one after another on a worker thread, each on a fresh
// connection, and complete exactly once on the main thread (see MailOperation). Create and
// destroy on the main thread; other methods are safe from any thread. Destruction cancels
// what is queued and interrupts what runs.
class SmtpSession final {
public:
    explicit SmtpSession(ServerSettings settings);
    ~SmtpSession();
    SmtpSession(const SmtpSession &) = delete;
    SmtpSession &operator=(const SmtpSession &) = delete;

    const ServerSettings &settings() const;

    // Logs in and offers `sender` as the envelope sender, sending no message.
    MailOperationRef checkAccount(const QString &sender, OperationOptions options,
                                  StatusCompletion done);
    // Sends `message` (RFC 5322 bytes) to exactly the given envelope: Bcc recipients are
    // among `recipients` and absent from the message's header.
    MailOperationRef sendMessage(const QString &from, const QStringList &recipients,
                                 const QByteArray &message, OperationOptions options,
                                 StatusCompletion done);

    // The redacted protocol transcript, for debugging.
    QString protocolLog() const;

    class Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace tarnwick::maillib
