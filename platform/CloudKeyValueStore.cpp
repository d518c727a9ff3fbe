#include "platform/CloudKeyValueStore.h"

#include "platform/FileCloudKeyValueStore.h"

namespace tarnwick::platform {
namespace {

// Sharing is off: nothing is kept and there is nothing to exchange.
class NullCloudKeyValueStore final : public CloudKeyValueStore {
public:
    bool synchronize() override { return true; }
    QVariantMap dictionaryRepresentation() const override { return {}; }
    QVariantMap dictionary(const QString &) const override { return {}; }
    void setDictionary(const QVariantMap &, const QString &) override {}
};

} // namespace

std::unique_ptr<CloudKeyValueStore> CloudKeyValueStore::create(const QString &folder)
{
    if (folder.isEmpty())
        return std::make_unique<NullCloudKeyValueStore>();
    return std::make_unique<FileCloudKeyValueStore>(folder);
}

} // namespace tarnwick::platform
