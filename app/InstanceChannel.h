#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace tarnwick {

// One running instance per profile. The first start listens on a local socket in
// $XDG_RUNTIME_DIR named after the application id and a hash of the application files
// folder, reachable by its owner only; a later start finds it, sends "activate" (or "open"
// with its arguments, each percent-encoded, after single spaces) and ends. Each connection
// may send one line of at most kMaxLineLength bytes; a longer or unknown one is ignored. Main
// thread.
class InstanceChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLineLength = 64 * 1024;

    explicit InstanceChannel(const QString &applicationFilesDirectory, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // The socket's full path.
    QString socketPath() const { return m_path; }
    // Sends "activate", or the arguments ("mailto:" links, files) when there are any, to an
    // instance already listening; true when one took them. Arguments too long for one line are
    // not sent, and the instance is only activated.
    bool activateRunningInstance(const QStringList &arguments = {});
    // Starts listening, replacing a socket file no instance answers on any more.
    bool listen();

Q_SIGNALS:
    void activateRequested();
    // A later start's arguments, exactly as it was given them.
    void openRequested(const QStringList &arguments);

private:
    void readLine(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace tarnwick
