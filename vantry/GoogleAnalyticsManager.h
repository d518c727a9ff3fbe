#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <optional>

class QWebEnginePage;
class QWebEngineProfile;

namespace tarnwick {

namespace platform {
class UserDefaults;
}

// Sends usage events (the titles of the places threads are moved to) to the user's own
// analytics endpoint, only after the user opted in: nothing loads and nothing leaves unless
// "analyticsOptIn" is true and "analyticsEndpoint" is an https address. Then a hidden page of
// ours on an off-the-record profile POSTs {"event": name} there without credentials, under a
// content policy that lets it reach that origin only. Events sent before the page has loaded
// wait for it; there is no acknowledgement and no retry. Main thread.
class GoogleAnalyticsManager final : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1String optInKey{"analyticsOptIn"};
    static constexpr QLatin1String endpointKey{"analyticsEndpoint"};

    // Certificates in `trusted` are accepted besides the system's (tests trust their fixture's).
    explicit GoogleAnalyticsManager(platform::UserDefaults &defaults,
                                    QList<QSslCertificate> trusted = {}, QObject *parent = nullptr);
    ~GoogleAnalyticsManager() override;

    // The program's sender over the shared settings.
    static GoogleAnalyticsManager &sharedManager();

    // The endpoint events go to; none while not opted in or not https.
    std::optional<QUrl> endpoint() const;
    // Whether the hidden page exists (it does only once an event was allowed to leave).
    bool hasPage() const { return m_page != nullptr; }

public Q_SLOTS:
    void sendEvent(const QString &name);

private:
    void makePage(const QUrl &endpoint);
    void run(const QString &name);

    platform::UserDefaults &m_defaults;
    const QList<QSslCertificate> m_trusted;
    QWebEngineProfile *m_profile = nullptr;
    QWebEnginePage *m_page = nullptr;
    // The endpoint the page was made for; a changed setting makes a new page.
    QUrl m_pageEndpoint;
    bool m_loaded = false;
    QStringList m_waiting;
};

} // namespace tarnwick
