#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tarnwick::bench {

// The server the mirroring client pulls from, reached over implicit TLS.
struct MirrorServer {
    QString host;
    quint16 port = 0;
    QString userName;
    QString password;
    QString caFile; // PEM of the CA that signed the server's certificate
};

// The mirroring client a first sync is compared with: mbsync (Debian package isync), pulling
// the server's Inbox into a new Maildir each time, without flushing its files to disk.
// Main thread.
class MirrorClient final {
public:
    // The program's name, looked for on PATH.
    static QString programName();
    // The program's full path; empty, with the reason in `why`, when it is not installed.
    static QString findProgram(QString *why);

    MirrorClient(QString program, MirrorServer server);

    // Before the first pull: false, with the reason in `error`, when the server's certificate
    // cannot be checked and pinned for the program.
    bool prepare(QString *error);
    // One pull into a new Maildir: the program's wall time from its start to its exit, in
    // seconds. Negative, with the reason in `error`, when it failed or the Maildir does not
    // hold `expected` messages afterwards.
    double timePull(int expected, QString *error);

private:
    const QString m_program;
    const MirrorServer m_server;
    QTemporaryDir m_files;
    QString m_certificates;
};

} // namespace tarnwick::bench
