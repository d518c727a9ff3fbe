#pragma once

#include "platform/Error.h"
#include "vantry/RestApiManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarnwick {

namespace platform {
class Keychain;
class UserDefaults;
} // namespace platform

class VantryKitDelegate;

// The client of the Vantry reading-list service, whose https address is the setting
// "vantryBaseURL": signs in with an e-mail address and a password, keeps the token in memory,
// fetches the reading list page by page and one item's content, and signs out. The address is
// kept in the settings, the password in the keychain (in memory only when there is none); no
// URL, token, password or reply is ever logged. While the setting is empty or not https
// nothing is sent. Main thread; every completion and delegate report runs there.
class VantryKit final : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1String VKUniqueDomain{"org.tarnwick.Vantry"};
    static constexpr QLatin1String baseUrlKey{"vantryBaseURL"};
    static constexpr QLatin1String apiPath{"/api/v1"};
    enum Code { NeedsCredentials = 100, Refused = 101, UnexpectedAnswer = 102, NotSetUp = 103 };

    using PageCompletion =
        std::function<void(const std::optional<QJsonArray> &items, const Status &error)>;
    using MessageCompletion =
        std::function<void(const std::optional<QJsonObject> &reply, const Status &error)>;
    using LoginCompletion = std::function<void(const Status &error)>;

    // Reads the stored address and its password, moving a password left in the settings by
    // an older version into the keychain. A null keychain keeps passwords in memory only.
    VantryKit(platform::UserDefaults &defaults, platform::Keychain *keychain, RestApiManager &rest,
              QObject *parent = nullptr);
    ~VantryKit() override;

    // The application's client over the shared settings, keychain and request layer.
    static VantryKit &sharedInstance();

    // The service's API base: the setting's scheme, host and port with the path "/api/v1";
    // none while the setting is empty, invalid or not https.
    std::optional<QUrl> baseUrl() const;
    // A page of the service's site beside the API ("/home", "/signup"); none when not set up.
    std::optional<QUrl> siteUrl(const QString &path) const;
    static std::optional<QUrl> baseUrlFrom(const QString &setting);

    VantryKitDelegate *delegate() const { return m_delegate; }
    void setDelegate(VantryKitDelegate *delegate) { m_delegate = delegate; }

    std::optional<QString> authToken() const { return m_authToken; }
    void setAuthToken(const std::optional<QString> &token) { m_authToken = token; }
    std::optional<QString> email() const { return m_email; }
    // Stores the address at once (none removes it).
    void setEmail(const std::optional<QString> &email);
    std::optional<QString> password() const { return m_password; }
    // Stores the password in the keychain under the current address (none deletes it).
    void setPassword(const std::optional<QString> &password);
    qint64 lastPage() const { return m_lastPage; }
    QJsonArray readingListItems() const { return m_readingListItems; }
    bool isLoadingMore() const { return m_loadingPage != 0; }
    bool isLoggedIn() const { return m_authToken.has_value(); }

    void login(LoginCompletion completion);
    // Asks for one page. Dropped (no request, no completion) while a page is under way;
    // without a token the completion runs at once with error 100.
    void loadReadingList(qint64 page, PageCompletion completion);
    // Page 0, abandoning a page under way: that page's completion never runs.
    void reloadReadingList(PageCompletion completion);
    void loadMoreInReadingList(PageCompletion completion);
    // Without a token or a usable "_id" nothing happens and the completion never runs.
    void loadMessage(const QJsonObject &item, MessageCompletion completion);
    void logout();

private:
    void report(bool loggedIn);
    RestApiManager::RequestId track(RestApiManager::RequestId id);
    void pageArrived(qint64 page, const QJsonValue &json, const Status &error,
                     const PageCompletion &completion);

    platform::UserDefaults &m_defaults;
    platform::Keychain *m_keychain;
    RestApiManager &m_rest;
    VantryKitDelegate *m_delegate = nullptr;
    std::optional<QString> m_authToken;
    std::optional<QString> m_email;
    std::optional<QString> m_password;
    qint64 m_lastPage = -1;
    QJsonArray m_readingListItems;
    // The page request under way, 0 when none: the only guard against overlapping pages.
    RestApiManager::RequestId m_loadingPage = 0;
    // Every request under way, abandoned when the client goes.
    QSet<RestApiManager::RequestId> m_requests;
};

} // namespace tarnwick
