#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::test {

// A one-connection-at-a-time fake server on 127.0.0.1 for the faults real servers will not
// produce. Each accepted connection plays the next script; a script is lines of
//   S: text     send text and CRLF ("$tag" becomes the tag of the last client command)
//   C: text     read one client line; the line after its tag must start with text
//               (lines without a tag, like IMAP's DONE, are compared whole)
//   X: tls      take the client's TLS handshake and go on encrypted (first for implicit TLS,
//               after the answer to STARTTLS for STARTTLS)
//   X: hang     stop answering until the client leaves or the server is destroyed
//   X: close    close the connection at once
// After the last line the server records whatever else the client sends until it closes.
// For TLS the server makes a throwaway certificate for 127.0.0.1; caFile() lets a client
// trust it.
class ScriptedServer {
public:
    // `tagged`: IMAP-style lines whose first word is a tag; SMTP lines are compared whole.
    explicit ScriptedServer(QStringList scripts, bool tagged = true);
    ~ScriptedServer();

    std::uint16_t port() const { return m_port; }
    // PEM of the certificate the server shows in TLS; empty when no script uses TLS.
    QString caFile() const { return m_caFile; }
    // Client lines received on connection `index`, in order, tags included.
    QStringList received(int index) const;
    // Script lines that did not match (or were never reached because the client left).
    QStringList failures() const;
    int connectionCount() const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;

    struct Credentials;
    struct Connection;

private:
    void run();
    void play(int fd, int index, const QString &script);
    bool readLine(Connection &connection, QByteArray &buffer, QByteArray &line);

    QStringList m_scripts;
    const bool m_tagged;
    int m_listenFd = -1;
    int m_stopFd = -1;
    std::uint16_t m_port = 0;
    QTemporaryDir m_files;
    QString m_caFile;
    std::unique_ptr<Credentials> m_credentials;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<QStringList> m_received;
    QStringList m_failures;
};

} // namespace tarnwick::test
