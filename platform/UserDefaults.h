#pragma once

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::platform {

// The user's settings: typed values by key over registered defaults, kept in one JSON file.
// Safe from any thread; one instance per file. The file is replaced whole (never left half
// written) shortly after changes, at synchronize() and when the instance is destroyed; a file
// that cannot be read is set aside as "<file>.bad" and the settings start empty. Stored values are
// booleans, integers (kept as qint64), doubles, texts, dates (instants, read back in UTC), byte
// arrays, text lists, and lists and maps of these; anything else is refused.
class UserDefaults final : public QObject {
    Q_OBJECT

public:
    // Posted on NotificationCenter::defaultCenter() with this instance as sender and the
    // changed key under "key" in the user information.
    static constexpr QLatin1String didChangeNotification{"UserDefaultsDidChange"};

    // An empty path keeps the settings in memory only.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    // The application's settings, in $XDG_CONFIG_HOME/<application id>/defaults.json; never
    // destroyed, written out when the application object goes away and at exit.
    static UserDefaults &shared();
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    // Values used for keys that hold no value of their own; not written to the file.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    // Answers false, changing nothing, for a value of a type that cannot be stored. An
    // invalid value removes the key.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed reads convert the way the desktop platform's settings do: a text "YES", "true"
    // or starting with a digit 1-9 reads as true, a leading number of a text is its
    // number, numbers read as text. Missing or unconvertible values read as false, 0 or empty.
    bool boolValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    double doubleValue(const QString &key) const;
    QString stringValue(const QString &key) const;
    QDateTime dateValue(const QString &key) const;
    QByteArray dataValue(const QString &key) const;
    QStringList stringListValue(const QString &key) const;
    QVariantMap mapValue(const QString &key) const;

    // Writes pending changes to the file now; answers whether the file holds them.
    bool synchronize();

    // Called with the key and the value it holds when the call runs (so the last call always
    // sees the latest value), only after a change of the key's value as read by value().
    // Without a queue the call is made on the thread that made the change.
    using ChangeHandler = std::function<void(const QString &key, const QVariant &value)>;
    ObserverToken observe(const QString &key, DispatchQueue *queue, ChangeHandler handler);
    // Same guarantees as NotificationCenter::removeObserver().
    void removeObserver(ObserverToken token);

Q_SIGNALS:
    // Emitted on the thread that made the change.
    void valueChanged(const QString &key);

private:
    struct Store;

    void load();
    void changed(const QStringList &keys);
    // Called with the store locked.
    void scheduleWriteLocked();

    const QString m_filePath;
    // Shared with queued change deliveries, which read the value when they run.
    const std::shared_ptr<Store> m_store;
    // Serialises writers so that a later snapshot is never overwritten by an earlier one.
    std::mutex m_fileMutex;
    NotificationCenter m_changes;
    // Declared last so that it is destroyed first, while the state its work uses still exists.
    SerialQueue m_writer;
};

} // namespace tarnwick::platform
