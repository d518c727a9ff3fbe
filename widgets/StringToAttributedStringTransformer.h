#pragma once

#include <QVariant>

namespace tarnwick {

// Plain text to attributed text (an AttributedText) and back.
class StringToAttributedStringTransformer final {
public:
    StringToAttributedStringTransformer() = delete;

    // A text gives a document of the same characters; anything else (null too) an empty one.
    static QVariant transformedValue(const QVariant &value);
    // An attributed text gives its plain characters; anything else the empty text.
    static QVariant reverseTransformedValue(const QVariant &value);
};

} // namespace tarnwick
