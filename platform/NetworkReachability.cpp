#include "platform/NetworkReachability.h"

#include <QNetworkInformation>
#include <QObject>

namespace tarnwick::platform {
namespace {

class SystemReachability final : public NetworkReachability {
public:
    SystemReachability()
    {
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            m_info = QNetworkInformation::instance();
    }

    bool isReachable() const override
    {
        // Unknown counts as reachable: only a definite "disconnected" pauses the work.
        return !m_info || m_info->reachability() != QNetworkInformation::Reachability::Disconnected;
    }

    void start(Changed changed) override
    {
        if (!m_info || !changed)
            return;
        // The context object ends the connection when this watcher goes; the shared
        // instance lives on the main thread, so the slot runs there.
        QObject::connect(m_info, &QNetworkInformation::reachabilityChanged, &m_context,
                         [changed = std::move(changed)] { changed(); });
    }

private:
    QNetworkInformation *m_info = nullptr;
    QObject m_context;
};

} // namespace

std::unique_ptr<NetworkReachability> NetworkReachability::system()
{
    return std::make_unique<SystemReachability>();
}

} // namespace tarnwick::platform
