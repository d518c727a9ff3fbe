#pragma once

#include <QVariant>

namespace tarnwick {

// HTML text to attributed text and back, for rich-text fields bound to stored HTML.
class AttributedStringToHtmlStringTransformer final {
public:
    AttributedStringToHtmlStringTransformer() = delete;

    // A text read as an HTML document with no base URL; anything else an empty document.
    static QVariant transformedValue(const QVariant &value);
    // The document's HTML with every "<a href=" made `<a target="_blank" href=`, so that
    // links open outside the page; anything else gives the empty text.
    static QVariant reverseTransformedValue(const QVariant &value);
};

} // namespace tarnwick
