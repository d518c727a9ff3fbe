#pragma once

#include "platform/CloudKeyValueStore.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>

#include <mutex>

namespace tarnwick::platform {

// The shared settings as one JSON file in a folder that something else (a sync service, a
// network share) carries between machines. Writes replace the file whole and go through at
// once, merged with what the file holds then; the file and its folder are watched, and keys
// whose values another machine changed are announced. Create it on a thread with an event
// loop (the main thread); the other methods are safe from any thread.
class FileCloudKeyValueStore final : public QObject, public CloudKeyValueStore {
    Q_OBJECT

public:
    static constexpr QLatin1String fileName{"tarnwick-settings.json"};

    explicit FileCloudKeyValueStore(const QString &folder, QObject *parent = nullptr);
    ~FileCloudKeyValueStore() override;

    QString filePath() const { return m_path; }

    bool synchronize() override;
    QVariantMap dictionaryRepresentation() const override;
    QVariantMap dictionary(const QString &key) const override;
    void setDictionary(const QVariantMap &value, const QString &key) override;

private:
    // Reads the file, keeps local values not yet written, writes them, and answers the keys
    // whose values came from elsewhere. Called with m_mutex held.
    bool exchangeLocked(QStringList *changedElsewhere);
    // On this object's thread only.
    void watchFile();
    void fileChanged();
    void announce(const QStringList &keys, ChangeReason reason);

    const QString m_folder;
    const QString m_path;
    mutable std::mutex m_mutex;
    QVariantMap m_values;
    // Keys set here and not yet in the file.
    QSet<QString> m_unwritten;
    QFileSystemWatcher m_watcher;
};

} // namespace tarnwick::platform
