/*
 * Parses a text variant strictly into a URL variant.
 */
#include "widgets/TransformNSStringToNSURL.h"

#include <QUrl>

namespace tarnwick {

QVariant TransformNSStringToNSURL::transformedValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    const QUrl url(value.toString(), QUrl::StrictMode);
    // An empty text gives an empty URL, which is not valid, so null is returned.
    if (!url.isValid())
        return {};
    return url;
}

} // namespace tarnwick
