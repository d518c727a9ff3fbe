#pragma once

#include "maillib/net/ServerSettings.h"
#include "maillib/net/StreamSwap.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

struct mailsmtp;

namespace tarnwick::maillib {

class ProtocolLog;

// One SMTP submission connection on libetpan (RFC 5321, 3207, 4954). Used by one thread at
// a time; only interrupt() may be called from elsewhere. Blocking with the settings'
// time-out; fails with the codes of ErrorPolicy.h.
class SmtpConnection {
public:
    SmtpConnection(ServerSettings settings, std::shared_ptr<ProtocolLog> log);
    ~SmtpConnection();
    SmtpConnection(const SmtpConnection &) = delete;
    SmtpConnection &operator=(const SmtpConnection &) = delete;

    // Connects, secures (TLS or STARTTLS), verifies the certificate, then authenticates.
    Status open();
    // MAIL FROM the sender, then RSET: proves the server takes mail from this account.
    Status checkSender(const QString &sender);
    // One transaction to exactly these envelope recipients; the data is sent as given
    // (dot-stuffed on the wire).
    Status send(const QString &from, const QStringList &recipients, const QByteArray &data);
    void close();
    void interrupt();

    // An envelope address as it may go on the wire: ASCII local part, the domain in ACE
    // form; null for anything that could break the command line.
    static QByteArray envelopeAddress(const QString &address);

private:
    Status ehlo();
    Status authenticate();
    // A password is configured but the server offers neither PLAIN nor LOGIN.
    Error noSignInMethod();
    Error fail(int command, int result);
    void release(bool quit);
    // Around a libetpan call that frees or replaces the stream (see StreamSwap); `stream` is
    // the one the session holds, or the one it is given.
    void beginStreamSwap(struct _mailstream *stream);
    void endStreamSwap();
    static void logCallback(mailsmtp *smtp, int type, const char *data, std::size_t size,
                            void *context);

    const ServerSettings m_settings;
    std::shared_ptr<ProtocolLog> m_log;
    mailsmtp *m_smtp = nullptr;
    std::mutex m_streamMutex;
    StreamSwap m_swap; // under m_streamMutex
    bool m_encrypted = false;
};

} // namespace tarnwick::maillib
