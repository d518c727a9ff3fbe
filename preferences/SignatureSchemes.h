#pragma once

#include <QByteArray>
#include <QUrl>

class QWebEngineProfile;

namespace tarnwick {

// The signature editor's schemes: "tw-signature:" serves the editor page, its script and
// style and the web channel's script from our own resources; "tw-app-signature:" is the
// page's request to have the signature stored, never loaded. Both must be registered before
// the application object exists. Main thread.
class SignatureSchemes final {
public:
    static QByteArray scheme();
    static QByteArray actionScheme();
    static void registerSchemes();

    // The profile the editor uses: kept in memory, with both schemes' handlers installed.
    static QWebEngineProfile &profile();
    // The editor page's address.
    static QUrl pageUrl();

    SignatureSchemes() = delete;
};

} // namespace tarnwick
