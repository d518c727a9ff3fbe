#pragma once

#include <QVariant>

namespace tarnwick {

// A text to the URL it spells, for link fields. Display only.
class TransformNSStringToNSURL final {
public:
    TransformNSStringToNSURL() = delete;

    // A text gives its URL (no base URL), or null when it does not parse; anything else
    // gives null.
    static QVariant transformedValue(const QVariant &value);
};

} // namespace tarnwick
