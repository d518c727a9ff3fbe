/*
 * Keeps the account state (address, password, token) and the collected reading list, and turns
 * each operation into a request through m_rest. login() needs an address and a password and yields
 * the token that the page and message requests carry in their query. Pages run one at a time,
 * guarded by m_loadingPage, and their entries gather in m_readingListItems. Request ids sit in
 * m_requests until answered or abandoned, so that the destructor can stop what is left. The
 * delegate hears of the outcome of a sign-in and of signing out.
 */
#include "vantry/VantryKit.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "vantry/VantryKitDelegate.h"

#include <QUrlQuery>

#include <memory>

namespace tarnwick {

namespace {

QString emailKey()
{
    return VantryKit::VKUniqueDomain + QLatin1String(".email");
}

// Where older versions kept the password in plain text.
QString legacyPasswordKey()
{
    return VantryKit::VKUniqueDomain + QLatin1String(".password");
}

Error vantryError(int code, const QString &text)
{
    return Error{VantryKit::VKUniqueDomain, code, text};
}

Error notSetUp()
{
    return vantryError(VantryKit::NotSetUp, VantryKit::tr("Vantry is not set up."));
}

// Values go in percent-encoded, so that "&", "=", "+" or "#" in a token cannot change the query.
QUrlQuery encodedQuery(const QList<std::pair<QString, QString>> &items)
{
    // QUrlQuery takes its values as already encoded text, so a token a+b has to go in as a%2Bb or
    // the plus could be read as a space.
    QUrlQuery query;
    for (const auto &[key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query;
}

} // namespace

VantryKit::VantryKit(platform::UserDefaults &defaults, platform::Keychain *keychain,
                     RestApiManager &rest, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_keychain(keychain)
    , m_rest(rest)
{
    if (const QVariant email = m_defaults.value(emailKey()); email.isValid())
        m_email = email.toString();
    // Keychain entries are filed under the address, so without a stored address there is nothing
    // to look up.
    if (m_keychain && m_email) {
        if (auto stored = m_keychain->readPassword(VKUniqueDomain, *m_email))
            m_password = stored.value();
    }
    // A password from the keychain wins over the one in the settings. setPassword() returns an
    // error status, so the negated call means that the write succeeded; without a keychain or an
    // address the settings copy stays and is read again at the next start.
    if (const QVariant legacy = m_defaults.value(legacyPasswordKey()); legacy.isValid()) {
        if (!m_password)
            m_password = legacy.toString();
        // The plain-text copy goes only once the keychain holds the password.
        if (m_keychain && m_email &&
            !m_keychain->setPassword(VKUniqueDomain, *m_email, *m_password)) {
            m_defaults.remove(legacyPasswordKey());
            m_defaults.synchronize();
        }
    }
}

VantryKit::~VantryKit()
{
    // The completions capture this object, so none may run after it is gone.
    for (const RestApiManager::RequestId id : std::as_const(m_requests))
        m_rest.abandon(id);
}

RestApiManager::RequestId VantryKit::track(RestApiManager::RequestId id)
{
    m_requests.insert(id);
    return id;
}

VantryKit &VantryKit::sharedInstance()
{
    static VantryKit *instance =
        new VantryKit(platform::UserDefaults::shared(), &platform::Keychain::shared(),
                      RestApiManager::sharedInstance());
    return *instance;
}

std::optional<QUrl> VantryKit::baseUrlFrom(const QString &setting)
{
    const QUrl url(setting.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The base is built afresh, so a path, query, fragment or user name in the setting is dropped.
    // A setting with port 8443 and path /x keeps the port and gets the path /api/v1; without a
    // port, port() is -1, which setPort() takes as none.
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(url.host());
    base.setPort(url.port());
    base.setPath(apiPath);
    return base;
}

std::optional<QUrl> VantryKit::baseUrl() const
{
    return baseUrlFrom(m_defaults.stringValue(baseUrlKey));
}

std::optional<QUrl> VantryKit::siteUrl(const QString &path) const
{
    // The whole API path is replaced, not extended: /api/v1 becomes /signup.
    std::optional<QUrl> url = baseUrl();
    if (url)
        url->setPath(path);
    return url;
}

void VantryKit::setEmail(const std::optional<QString> &email)
{
    // The keychain password is not moved along: it stays filed under the old address. A caller
    // that changes both sets the address first, so that setPassword() files the password under the
    // new one.
    m_email = email;
    if (email)
        m_defaults.setValue(emailKey(), *email);
    else
        m_defaults.remove(emailKey());
    m_defaults.synchronize();
}

void VantryKit::setPassword(const std::optional<QString> &password)
{
    m_password = password;
    // Without a keychain or an address the password is only held in memory.
    if (!m_keychain || !m_email)
        return;
    // A keychain that fails leaves the password in memory for this run only.
    if (password)
        m_keychain->setPassword(VKUniqueDomain, *m_email, *password);
    else
        m_keychain->deletePassword(VKUniqueDomain, *m_email);
}

void VantryKit::report(bool loggedIn)
{
    if (m_delegate)
        m_delegate->loggedInStatusChanged(loggedIn);
}

void VantryKit::login(LoginCompletion completion)
{
    const std::optional<QUrl> base = baseUrl();
    // With something missing, the completion and the report both run before this call returns,
    // unlike the answers to a request that was sent.
    if (!m_email || !m_password || !base) {
        completion(base ? vantryError(NeedsCredentials, tr("Needs credentials to log in"))
                        : notSetUp());
        report(false);
        return;
    }
    QUrl url = *base;
    url.setPath(url.path() + QLatin1String("/login"));
    const QJsonObject body{{QStringLiteral("email"), *m_email},
                           {QStringLiteral("password"), *m_password}};
    // The completion needs the id that the call is about to return. It shares this holder, which
    // is filled in time because completions never run inside the call.
    const auto id = std::make_shared<RestApiManager::RequestId>();
    *id = track(m_rest.sendPostRequest(
        url, body,
        [this, id, completion = std::move(completion)](const QJsonValue &json,
                                                       const Status &error) {
            m_requests.remove(*id);
            // Indexing a value that is not an object gives undefined, so a null or a bare number
            // fails both string tests and falls through to the last two cases.
            const QJsonValue token = json[QLatin1String("token")];
            const QJsonValue message = json[QLatin1String("message")];
            if (token.isString()) {
                // The token is stored before the completion and the delegate run, so either can
                // already load the list.
                m_authToken = token.toString();
                completion(std::nullopt);
                report(true);
                return;
            }
            // The service's own message comes before the general errors, so a refused sign-in
            // shows the reason it gave.
            if (message.isString())
                completion(vantryError(Refused, message.toString()));
            else if (error)
                completion(error);
            else
                completion(vantryError(UnexpectedAnswer, tr("Unexpected answer from Vantry")));
            report(false);
        }));
}

void VantryKit::loadReadingList(qint64 page, PageCompletion completion)
{
    // A call made while a page is under way is dropped without its completion, so callers must not
    // wait for one.
    if (m_loadingPage)
        return;
    const std::optional<QUrl> base = baseUrl();
    if (!m_authToken || !base) {
        completion(std::nullopt,
                   base ? vantryError(NeedsCredentials, tr("Need to log in first")) : notSetUp());
        return;
    }
    QUrl url = *base;
    url.setPath(url.path() + QLatin1String("/readinglist"));
    url.setQuery(encodedQuery({{QStringLiteral("api_token"), *m_authToken},
                               {QStringLiteral("page"), QString::number(page)}}));
    // The id is known only after the call returns, and the reply never arrives inside it.
    m_loadingPage =
        track(m_rest.sendGetRequest(url, [this, page, completion = std::move(completion)](
                                             const QJsonValue &json, const Status &error) {
            m_requests.remove(m_loadingPage);
            pageArrived(page, json, error, completion);
        }));
}

void VantryKit::pageArrived(qint64 page, const QJsonValue &json, const Status &error,
                            const PageCompletion &completion)
{
    // Still loading while the completion runs, so that it cannot start another page.
    if (error) {
        completion(std::nullopt, error);
    } else {
        // The collected list is emptied only once page 0 has arrived without a transport error, so
        // a reload that fails in the network keeps the old entries.
        if (page == 0)
            m_readingListItems = QJsonArray();
        QJsonArray items;
        // The groups come as a list or as an object whose keys are ignored. Groups with 2 entries,
        // no "emails" list and 3 entries give one page of 5; an answer with no usable
        // "readingList" counts as an empty page.
        const QJsonValue list = json[QLatin1String("readingList")];
        QJsonArray groups;
        if (list.isArray()) {
            groups = list.toArray();
        } else if (list.isObject()) {
            for (const QJsonValue group : list.toObject())
                groups.append(group);
        }
        for (const QJsonValue group : std::as_const(groups)) {
            const QJsonValue emails = group[QLatin1String("emails")];
            if (!emails.isArray())
                continue;
            for (const QJsonValue item : emails.toArray())
                items.append(item);
        }
        for (const QJsonValue item : std::as_const(items))
            m_readingListItems.append(item);
        completion(items, std::nullopt);
    }
    m_loadingPage = 0;
}

void VantryKit::reloadReadingList(PageCompletion completion)
{
    // The abandoned page's completion would have cleared m_loadingPage, so it is cleared here;
    // otherwise loadReadingList() would drop the new request.
    if (m_loadingPage) {
        m_rest.abandon(m_loadingPage);
        m_requests.remove(m_loadingPage);
        m_loadingPage = 0;
    }
    // Page 0 is the one asked for now, so the next loadMoreInReadingList() asks for page 1.
    m_lastPage = 0;
    loadReadingList(0, std::move(completion));
}

void VantryKit::loadMoreInReadingList(PageCompletion completion)
{
    if (m_loadingPage)
        return;
    const qint64 next = m_lastPage + 1;
    loadReadingList(next, std::move(completion));
    // m_loadingPage is still 0 when the request was refused for want of a token or an address, and
    // the same page is then asked for next time. From the initial -1, the first call asks for page
    // 0.
    if (m_loadingPage)
        m_lastPage = next;
}

void VantryKit::loadMessage(const QJsonObject &item, MessageCompletion completion)
{
    const QJsonValue id = item.value(QLatin1String("_id"));
    const std::optional<QUrl> base = baseUrl();
    if (!id.isString() || !m_authToken || !base)
        return;
    // The identifier is one path segment: nothing that could climb out of the list's path.
    const QString text = id.toString();
    // Percent-encoding leaves dots as they are, so these two path steps have to be refused by
    // name, while a slash is handled by the encoding below.
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return;
    QUrl url = *base;
    // TolerantMode keeps the existing escapes: an id a/b goes in as a%2Fb and stays one segment.
    // The default mode would encode the percent sign again, giving a%252Fb.
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1String("/readinglist/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(text)),
                QUrl::TolerantMode);
    url.setQuery(encodedQuery({{QStringLiteral("api_token"), *m_authToken}}));
    const auto requestId = std::make_shared<RestApiManager::RequestId>();
    *requestId =
        track(m_rest.sendGetRequest(url, [this, requestId, completion = std::move(completion)](
                                             const QJsonValue &json, const Status &error) {
            m_requests.remove(*requestId);
            // Only a string "htmlContent" counts as success. An answer without it gives neither a
            // reply nor an error unless the transport failed, so callers must be ready for both to
            // be empty.
            if (json[QLatin1String("htmlContent")].isString())
                completion(json.toObject(), std::nullopt);
            else
                completion(std::nullopt, error);
        }));
}

void VantryKit::logout()
{
    m_authToken.reset();
    // The password goes before the address, because setPassword() needs m_email to find the
    // keychain entry to delete. The report comes last, when the token, credentials and list are
    // already cleared.
    setPassword(std::nullopt);
    setEmail(std::nullopt);
    m_readingListItems = QJsonArray();
    report(false);
}

} // namespace tarnwick
