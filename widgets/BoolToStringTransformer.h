#pragma once

#include <QVariant>

namespace tarnwick {

// The store's text flags ("YES" or empty) as booleans for check boxes.
class BoolToStringTransformer final {
public:
    BoolToStringTransformer() = delete;

    // True only for the text "YES" exactly.
    static QVariant transformedValue(const QVariant &value);
    // "YES" or "NO" (never the empty text) by the value's boolean meaning; null is false.
    static QVariant reverseTransformedValue(const QVariant &value);
};

} // namespace tarnwick
