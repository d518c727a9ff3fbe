#include "vantry/GoogleAnalyticsManager.h"

#include "platform/UserDefaults.h"
#include "vantry/TrustedCertificates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

namespace tarnwick {

namespace {

// A value as a JSON literal, which is also a script literal: the name never becomes script.
QString jsonLiteral(const QJsonValue &value)
{
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(list.mid(1, list.size() - 2));
}

QString pageHtml(const QUrl &endpoint)
{
    const QString origin = endpoint
                               .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                         QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                               .toString(QUrl::FullyEncoded);
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "script-src 'unsafe-inline'; connect-src %1\">"
               // One request after the other, so that events arrive in the order sent.
               "<script>var last = Promise.resolve(); function sentEvent(name) {"
               " last = last.then(function () { return fetch(%2, {method: 'POST',"
               " credentials: 'omit', cache: 'no-store', referrerPolicy: 'no-referrer',"
               " headers: {'Content-Type': 'application/json'},"
               " body: JSON.stringify({event: String(name)})}); }).catch(function () {});"
               "}</script></head><body></body></html>")
        // Script text is not HTML: the literal goes in as it is (a fully encoded URL holds no
        // "<" that could end the script element).
        .arg(origin.toHtmlEscaped(), jsonLiteral(endpoint.toString(QUrl::FullyEncoded)));
}

} // namespace

GoogleAnalyticsManager::GoogleAnalyticsManager(platform::UserDefaults &defaults,
                                               QList<QSslCertificate> trusted, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_trusted(std::move(trusted))
{
}

GoogleAnalyticsManager::~GoogleAnalyticsManager()
{
    // The page goes before the profile it was made on.
    delete m_page;
    delete m_profile;
}

GoogleAnalyticsManager &GoogleAnalyticsManager::sharedManager()
{
    static GoogleAnalyticsManager *instance =
        new GoogleAnalyticsManager(platform::UserDefaults::shared());
    return *instance;
}

std::optional<QUrl> GoogleAnalyticsManager::endpoint() const
{
    if (!m_defaults.boolValue(optInKey))
        return std::nullopt;
    const QUrl url(m_defaults.stringValue(endpointKey).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return url;
}

void GoogleAnalyticsManager::sendEvent(const QString &name)
{
    const std::optional<QUrl> target = endpoint();
    if (!target) {
        m_waiting.clear();
        return;
    }
    if (!m_page || m_pageEndpoint != *target)
        makePage(*target);
    if (m_loaded)
        run(name);
    else
        m_waiting.append(name);
}

void GoogleAnalyticsManager::makePage(const QUrl &endpoint)
{
    delete m_page;
    if (!m_profile)
        m_profile = new QWebEngineProfile; // no storage name: off the record
    m_page = new QWebEnginePage(m_profile);
    m_pageEndpoint = endpoint;
    m_loaded = false;
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    answerCertificateErrors(m_page, m_trusted);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            return;
        m_loaded = true;
        const QStringList waiting = std::exchange(m_waiting, {});
        for (const QString &name : waiting)
            run(name);
    });
    // The page belongs to the endpoint's origin, so that its POST is not a cross-site one.
    QUrl base = endpoint.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    m_page->setHtml(pageHtml(endpoint), base);
}

void GoogleAnalyticsManager::run(const QString &name)
{
    m_page->runJavaScript(QStringLiteral("sentEvent(%1);").arg(jsonLiteral(name)),
                          QWebEngineScript::MainWorld);
}

} // namespace tarnwick
