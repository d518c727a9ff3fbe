/*
 * Keeps a map of settings in memory and merges it with a JSON file that other machines may
 * replace. Setting a value, synchronising and a watcher signal all go through exchangeLocked(),
 * which takes in foreign changes, then writes the keys still marked unwritten. The mutex guards
 * the map and those marks. Changed keys are collected under the lock and announced after it is
 * released.
 */
#include "platform/FileCloudKeyValueStore.h"

#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace tarnwick::platform {
namespace {

// Dates and bytes have no JSON form of their own: they travel as one-key objects.
const QString dateTag = QStringLiteral("$date");
const QString dataTag = QStringLiteral("$data");

// Recurses through maps and lists, so a date or byte array at any depth gets its tag. Dates are
// stored in UTC with milliseconds.
QJsonValue encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return QJsonObject{{dateTag, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QByteArray:
        return QJsonObject{{dataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), encode(it.value()));
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant &member : value.toList())
            array.append(encode(member));
        return array;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

QVariant decode(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // The size test keeps a map that holds the tag beside other keys an ordinary map.
        if (object.size() == 1 && object.contains(dateTag))
            return QDateTime::fromString(object.value(dateTag).toString(), Qt::ISODateWithMs);
        if (object.size() == 1 && object.contains(dataTag))
            return QByteArray::fromBase64(object.value(dataTag).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), decode(it.value()));
        return map;
    }
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue &member : value.toArray())
            list.append(decode(member));
        return list;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // JSON has one number type, so whole values come back as integers: 3.0 gives 3, 2.5 stays
        // a double. The bound lies below 2^53, up to which a double holds every integer exactly.
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return qint64(number);
        return number;
    }
    return value.toVariant();
}

// Nullopt when the file exists and cannot be read or is not a JSON object.
std::optional<QVariantMap> readValues(const QString &path)
{
    QFile file(path);
    // A missing file counts as empty, not as a failure, so that the first write can create it.
    if (!file.exists())
        return QVariantMap{};
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QVariantMap values;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), decode(it.value()));
    return values;
}

bool writeValues(const QString &path, const QVariantMap &values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), encode(it.value()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson());
    // QSaveFile remembers a failed write and commit() then returns false, leaving the old file in
    // place.
    return file.commit();
}

} // namespace

FileCloudKeyValueStore::FileCloudKeyValueStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_path(QDir(folder).filePath(QString(fileName)))
{
    QDir().mkpath(m_folder);
    // A sync service replaces the file rather than writing into it, which ends the watch on
    // the file: the folder's change brings it back.
    m_watcher.addPath(m_folder);
    if (QFile::exists(m_path))
        m_watcher.addPath(m_path);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this,
            &FileCloudKeyValueStore::fileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &FileCloudKeyValueStore::fileChanged);
    std::lock_guard lock(m_mutex);
    if (auto values = readValues(m_path))
        m_values = *values;
    else
        qWarning() << "Shared settings file is unreadable:" << m_path;
}

FileCloudKeyValueStore::~FileCloudKeyValueStore() = default;

bool FileCloudKeyValueStore::synchronize()
{
    QStringList changed;
    bool ok;
    {
        std::lock_guard lock(m_mutex);
        ok = exchangeLocked(&changed);
    }
    // Announced even when the exchange failed, since foreign values may have been taken in before
    // the write. The lock is released first: a handler that reads the store during the post would
    // otherwise deadlock.
    announce(changed, ServerChange);
    return ok;
}

QVariantMap FileCloudKeyValueStore::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

QVariantMap FileCloudKeyValueStore::dictionary(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key).toMap();
}

void FileCloudKeyValueStore::setDictionary(const QVariantMap &value, const QString &key)
{
    QStringList changed;
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, value);
        // Marked before the exchange, or the file's older value would replace the new one. The
        // mark survives a failed write, so a later exchange tries again.
        m_unwritten.insert(key);
        if (!exchangeLocked(&changed))
            qWarning() << "Shared settings not written yet:" << m_path;
    }
    announce(changed, ServerChange);
}

// With A=5 unwritten and B=1 in memory, and A=1, B=2 in the file, B becomes 2 and is reported, A
// stays 5, and the file ends as A=5, B=2.
bool FileCloudKeyValueStore::exchangeLocked(QStringList *changedElsewhere)
{
    std::optional<QVariantMap> shared = readValues(m_path);
    // An unreadable file is neither merged nor overwritten; memory and marks stay as they are.
    if (!shared)
        return false;
    for (auto it = shared->begin(); it != shared->end(); ++it) {
        if (m_unwritten.contains(it.key()))
            continue;
        if (m_values.value(it.key()) != it.value()) {
            m_values.insert(it.key(), it.value());
            changedElsewhere->append(it.key());
        }
    }
    // A key gone from the file was removed elsewhere, unless it is still waiting to be written.
    // keys() returns a copy, so removing inside the loop is fine.
    for (const QString &key : m_values.keys()) {
        if (!shared->contains(key) && !m_unwritten.contains(key)) {
            m_values.remove(key);
            changedElsewhere->append(key);
        }
    }
    // Ends here without writing, so the watcher's signal for our own write does not cause another.
    if (m_unwritten.isEmpty())
        return true;
    for (const QString &key : std::as_const(m_unwritten))
        shared->insert(key, m_values.value(key));
    if (!writeValues(m_path, *shared))
        return false;
    m_unwritten.clear();
    // The first write creates the file; the watcher belongs to this object's thread.
    QMetaObject::invokeMethod(this, [this] { watchFile(); });
    return true;
}

// Must not take m_mutex: exchangeLocked() holds it, and on this object's thread the invocation
// runs at once.
void FileCloudKeyValueStore::watchFile()
{
    if (QFile::exists(m_path) && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void FileCloudKeyValueStore::fileChanged()
{
    // Watched again before reading, so that a change made between the two steps is still
    // signalled.
    watchFile();
    QStringList changed;
    {
        std::lock_guard lock(m_mutex);
        exchangeLocked(&changed);
    }
    announce(changed, ServerChange);
}

void FileCloudKeyValueStore::announce(const QStringList &keys, ChangeReason reason)
{
    if (keys.isEmpty())
        return;
    // The sender is the interface pointer, whose address can differ from that of the QObject base.
    NotificationCenter::defaultCenter().post(
        QString(didChangeExternallyNotification), static_cast<const CloudKeyValueStore *>(this),
        {{QString(changedKeysKey), keys}, {QString(changeReasonKey), int(reason)}});
}

} // namespace tarnwick::platform
