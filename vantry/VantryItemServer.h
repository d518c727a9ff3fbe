#pragma once

#include "widgets/OnePageSchemeHandler.h"

namespace tarnwick {

// Serves an entry's HTML that is too large for the web engine's data URLs from a scheme of our
// own, with a <base> element first so that its links still resolve against the service. The
// scheme must be registered before the application object exists. Main thread.
class VantryItemServer final : public OnePageSchemeHandler {
    Q_OBJECT
public:
    static QByteArray scheme() { return QByteArrayLiteral("vantry-item"); }
    static void registerScheme();

    explicit VantryItemServer(QObject *parent = nullptr);

    // The address the page is now served at.
    QUrl serve(const QString &html, const QUrl &baseUrl);
};

} // namespace tarnwick
