#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace tarnwick::platform {

// Small key-value settings shared with the user's other machines. Values are maps of numbers,
// booleans, texts, dates and byte arrays. Safe from any thread. Changes made elsewhere are
// announced on NotificationCenter::defaultCenter() with the store as sender.
class CloudKeyValueStore {
public:
    static constexpr QLatin1String didChangeExternallyNotification{
        "CloudKeyValueStoreDidChangeExternally"};
    // The notice's user information: the changed keys (a text list) and the reason (an integer).
    static constexpr QLatin1String changedKeysKey{"changedKeys"};
    static constexpr QLatin1String changeReasonKey{"changeReason"};
    enum ChangeReason { ServerChange = 0, InitialSyncChange = 1 };

    virtual ~CloudKeyValueStore() = default;

    // The store kept in `folder` (for example a folder a sync service mirrors), or the store
    // that holds nothing and shares nothing when no folder is chosen.
    static std::unique_ptr<CloudKeyValueStore> create(const QString &folder);

    // Exchanges local and shared values; answers false when the shared copy could not be
    // read or written, in which case the local values stay in use.
    virtual bool synchronize() = 0;
    virtual QVariantMap dictionaryRepresentation() const = 0;
    virtual QVariantMap dictionary(const QString &key) const = 0;
    virtual void setDictionary(const QVariantMap &value, const QString &key) = 0;

protected:
    CloudKeyValueStore() = default;
};

} // namespace tarnwick::platform
