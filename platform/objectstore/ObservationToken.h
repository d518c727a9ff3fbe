#pragma once

#include <functional>
#include <utility>

namespace tarnwick::platform {

// Keeps an observation registered while it lives; destroying or reset() ends it. End it on
// the observed context's queue to be sure that no callback runs afterwards.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    ObservationToken(ObservationToken &&other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {}))
    {
    }
    ObservationToken &operator=(ObservationToken &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ObservationToken(const ObservationToken &) = delete;
    ObservationToken &operator=(const ObservationToken &) = delete;
    ~ObservationToken() { reset(); }

    void reset()
    {
        if (m_cancel)
            std::exchange(m_cancel, {})();
    }

private:
    std::function<void()> m_cancel;
};

} // namespace tarnwick::platform
