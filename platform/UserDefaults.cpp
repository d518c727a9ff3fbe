/*
 * Keeps settings in two maps behind one mutex, values set by the program or loaded from the file
 * and registered defaults, and reads the first before the second. A change updates the map under
 * the lock, bumps a generation number and schedules a delayed write, then tells listeners once the
 * lock is released. The write copies the map under the lock and does the encoding and disk work
 * outside it, so readers do not wait for the disk. Comparing generations tells whether the file is
 * behind.
 */
#include "UserDefaults.h"

#include "platform/ApplicationFiles.h"
#include "platform/UserDefaultsValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdlib>

namespace tarnwick::platform {

using namespace std::chrono_literals;

// One mutex guards every field here. The struct is held by shared pointer apart from UserDefaults,
// so that a queued delivery can still read a value without touching the instance.
struct UserDefaults::Store {
    mutable std::mutex mutex;
    QVariantMap values;
    QVariantMap registered;
    // Bumped by every change of `values`; the file holds `writtenGeneration`.
    quint64 generation = 0;
    // Both numbers start at 0 and load() leaves them alone, so freshly loaded settings count as
    // written and no file is created until something changes.
    quint64 writtenGeneration = 0;
    bool writeScheduled = false;

    // The caller must hold `mutex`, which is not recursive: calling value() from under the lock
    // would deadlock. A key in neither map gives an invalid QVariant.
    QVariant valueLocked(const QString &key) const
    {
        auto stored = values.constFind(key);
        if (stored != values.constEnd())
            return stored.value();
        return registered.value(key);
    }

    QVariant value(const QString &key) const
    {
        std::lock_guard lock(mutex);
        return valueLocked(key);
    }
};

namespace {

// Changes made in a burst share one write.
constexpr auto kWriteDelay = 250ms;
constexpr int kFileVersion = 1;

std::once_flag s_sharedOnce;
UserDefaults *s_shared = nullptr;

// Does nothing when shared() was never called, or when its construction has not finished.
void synchronizeShared()
{
    if (s_shared)
        s_shared->synchronize();
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_store(std::make_shared<Store>())
    , m_writer(QStringLiteral("user-defaults.writer"))
{
    load();
}

// Runs while the members still exist, so a change whose delayed write has not come due is written
// here.
UserDefaults::~UserDefaults()
{
    synchronize();
}

UserDefaults &UserDefaults::shared()
{
    // Never destroyed: any thread may still use it while the application shuts down.
    std::call_once(s_sharedOnce, [] {
        s_shared = new UserDefaults(standardFilePath());
        // The first caller may be on any thread, and the object would otherwise belong to that
        // one.
        if (QCoreApplication *app = QCoreApplication::instance())
            s_shared->moveToThread(app->thread());
        // Covers both ways of ending: the application object going away, and a plain exit. The
        // later of the two finds the generations equal and returns unless something changed in
        // between.
        qAddPostRoutine(synchronizeShared);
        std::atexit(synchronizeShared);
    });
    return *s_shared;
}

QString UserDefaults::standardFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The empty path returned here makes load(), scheduleWriteLocked() and synchronize() return
    // early.
    if (config.isEmpty()) {
        qWarning("UserDefaults: no configuration folder; settings are kept in memory only");
        return {};
    }
    return config + QLatin1Char('/') + applicationIdentifier() + QStringLiteral("/defaults.json");
}

void UserDefaults::load()
{
    if (m_filePath.isEmpty() || !QFileInfo::exists(m_filePath))
        return;
    // Keeps what the user had for inspection instead of overwriting it at the next write.
    auto setAside = [this](const QString &reason) {
        const QString aside = m_filePath + QStringLiteral(".bad");
        // QFile::rename() refuses to replace an existing file, so an earlier ".bad" has to go
        // first; only the latest one is kept.
        QFile::remove(aside);
        const bool moved = QFile::rename(m_filePath, aside);
        qWarning("UserDefaults: %s is unreadable (%s)%s%s", qPrintable(m_filePath),
                 qPrintable(reason), moved ? " and was moved to " : "",
                 moved ? qPrintable(aside) : "");
    };
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        setAside(file.errorString());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    // Can be read before the error is checked: a failed parse gives a null document, whose object
    // is empty, so `values` is then not an object.
    const QJsonValue values = document.object().value(QStringLiteral("values"));
    if (error.error != QJsonParseError::NoError || !values.isObject()) {
        setAside(error.error != QJsonParseError::NoError ? error.errorString()
                                                         : QStringLiteral("no values"));
        return;
    }
    const QJsonObject stored = values.toObject();
    std::lock_guard lock(m_store->mutex);
    // One bad entry costs only itself. It stays in the file until the next write, since loading
    // does not bump the generation.
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        QVariant value = defaults::decode(it.value());
        if (value.isValid())
            m_store->values.insert(it.key(), value);
        else
            qWarning("UserDefaults: dropped the malformed value of \"%s\"", qPrintable(it.key()));
    }
}

void UserDefaults::registerDefaults(const QVariantMap &registered)
{
    QStringList changedKeys;
    {
        std::lock_guard lock(m_store->mutex);
        for (auto it = registered.constBegin(); it != registered.constEnd(); ++it) {
            QVariant value;
            if (!defaults::normalize(it.value(), value)) {
                qWarning("UserDefaults: the default of \"%s\" has a type that cannot be stored",
                         qPrintable(it.key()));
                continue;
            }
            // Compares what value() answers before and after, not the defaults themselves. With 5
            // stored, changing the default from 1 to 2 reads 5 both times and reports nothing;
            // with nothing stored it reads 1, then 2, and is reported.
            const QVariant before = m_store->valueLocked(it.key());
            m_store->registered.insert(it.key(), value);
            if (!defaults::sameValue(before, m_store->valueLocked(it.key())))
                changedKeys.append(it.key());
        }
    }
    // Called after the lock is released, because a listener that reads a setting takes the same
    // mutex.
    changed(changedKeys);
}

QVariant UserDefaults::value(const QString &key) const
{
    return m_store->value(key);
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    QVariant normalized;
    if (!defaults::normalize(value, normalized)) {
        qWarning("UserDefaults: a value of type %s cannot be stored under \"%s\"",
                 value.typeName() ? value.typeName() : "?", qPrintable(key));
        return false;
    }
    bool effectiveChange = false;
    {
        std::lock_guard lock(m_store->mutex);
        const QVariant before = m_store->valueLocked(key);
        auto stored = m_store->values.find(key);
        // Looks at the stored value only, not the default. Setting true over a default of true
        // still stores it, so a later change of the default no longer affects the key; but since
        // readers see true before and after, no change is reported.
        if (stored != m_store->values.end() && defaults::sameValue(stored.value(), normalized))
            return true;
        m_store->values.insert(key, normalized);
        ++m_store->generation;
        scheduleWriteLocked();
        effectiveChange = !defaults::sameValue(before, normalized);
    }
    if (effectiveChange)
        changed({key});
    return true;
}

void UserDefaults::remove(const QString &key)
{
    bool effectiveChange = false;
    {
        std::lock_guard lock(m_store->mutex);
        auto stored = m_store->values.find(key);
        if (stored == m_store->values.end())
            return;
        // Copied before erase() invalidates the iterator. Removing a value equal to its registered
        // default is written to the file but not reported, as the key still reads the same.
        const QVariant before = stored.value();
        m_store->values.erase(stored);
        ++m_store->generation;
        scheduleWriteLocked();
        effectiveChange = !defaults::sameValue(before, m_store->valueLocked(key));
    }
    if (effectiveChange)
        changed({key});
}

bool UserDefaults::boolValue(const QString &key) const
{
    return defaults::toBool(value(key));
}

qint64 UserDefaults::integerValue(const QString &key) const
{
    return defaults::toInteger(value(key));
}

double UserDefaults::doubleValue(const QString &key) const
{
    return defaults::toDouble(value(key));
}

QString UserDefaults::stringValue(const QString &key) const
{
    return defaults::toText(value(key));
}

QDateTime UserDefaults::dateValue(const QString &key) const
{
    const QVariant value = this->value(key);
    // Dates, byte arrays and maps are matched by exact type, with no conversion: a text that looks
    // like a date gives an invalid QDateTime.
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

QByteArray UserDefaults::dataValue(const QString &key) const
{
    const QVariant value = this->value(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QStringList UserDefaults::stringListValue(const QString &key) const
{
    return defaults::toTextList(value(key));
}

QVariantMap UserDefaults::mapValue(const QString &key) const
{
    const QVariant value = this->value(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

bool UserDefaults::synchronize()
{
    if (m_filePath.isEmpty())
        return true;
    // Taken before the store's mutex and held through the commit. Taking them in the opposite
    // order elsewhere could deadlock.
    std::lock_guard fileLock(m_fileMutex);
    QVariantMap snapshot;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_store->mutex);
        if (m_store->generation == m_store->writtenGeneration)
            return true;
        // A cheap copy, as the map is implicitly shared; a later change detaches the store's map
        // and leaves the snapshot as it was.
        snapshot = m_store->values;
        generation = m_store->generation;
    }

    QJsonObject values;
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
        values.insert(it.key(), defaults::encode(it.value()));
    const QJsonObject root{{QStringLiteral("version"), kFileVersion},
                           {QStringLiteral("values"), values}};

    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    // The old file is replaced only by commit(). On failure `writtenGeneration` keeps its old
    // value, so the next synchronize() tries again.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        qWarning("UserDefaults: cannot write %s: %s", qPrintable(m_filePath),
                 qPrintable(file.errorString()));
        return false;
    }
    std::lock_guard lock(m_store->mutex);
    // Records the generation of the snapshot, not the current one. If generation 5 was copied and
    // another thread made it 6 during the write, 5 is recorded and the next call still writes 6.
    m_store->writtenGeneration = generation;
    return true;
}

void UserDefaults::scheduleWriteLocked()
{
    // The first change sets the time and later ones do not push it back: changes at 0, 100 and 200
    // ms share the write due at 250 ms.
    if (m_filePath.isEmpty() || m_store->writeScheduled)
        return;
    m_store->writeScheduled = true;
    m_writer.after(kWriteDelay, [this] {
        {
            std::lock_guard lock(m_store->mutex);
            // Cleared before the snapshot is taken, so a change that comes too late for this write
            // schedules another. Clearing it afterwards could leave such a change with no write
            // scheduled.
            m_store->writeScheduled = false;
        }
        synchronize();
    });
}

// Must be called without the store's mutex, since listeners may run right here and read or set
// values.
void UserDefaults::changed(const QStringList &keys)
{
    for (const QString &key : keys) {
        Q_EMIT valueChanged(key);
        // The key serves as the notification's name, so observe() gets only the changes of its own
        // key.
        m_changes.post(key, this);
        NotificationCenter::defaultCenter().post(didChangeNotification, this,
                                                 {{QStringLiteral("key"), key}});
    }
}

ObserverToken UserDefaults::observe(const QString &key, DispatchQueue *queue, ChangeHandler handler)
{
    if (!handler || key.isEmpty())
        return {};
    // Captures the store, not `this`, and reads the value on delivery: if a key is set to 1 and
    // then 2 before the queue runs, both calls pass 2.
    return m_changes.addObserver(
        key, nullptr, queue, [store = m_store, handler = std::move(handler)](const Notice &notice) {
            handler(notice.name, store->value(notice.name));
        });
}

void UserDefaults::removeObserver(ObserverToken token)
{
    m_changes.removeObserver(token);
}

} // namespace tarnwick::platform
