#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace tarnwick {

// One running instance per profile. The first start listens on a local socket in
// $XDG_RUNTIME_DIR named after the application id and a hash of the application files
// folder, reachable by its owner only; a later start finds it, sends "activate" and ends.
// Each connection may send one short line; a longer or unknown one is ignored. Main thread.
class InstanceChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLineLength = 256;

    explicit InstanceChannel(const QString &applicationFilesDirectory, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // The socket's full path.
    QString socketPath() const { return m_path; }
    // Sends "activate" to an instance already listening; true when one took it.
    bool activateRunningInstance();
    // Starts listening, replacing a socket file no instance answers on any more.
    bool listen();

Q_SIGNALS:
    void activateRequested();

private:
    void readLine(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace tarnwick
