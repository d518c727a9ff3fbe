#include "mail/SessionCache.h"

#include "mail/KeychainPasswords.h"
#include "mail/OAuthSessionHelper.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Dispatch.h"
#include "store/Account.h"

#include <QDebug>

namespace tarnwick {

using maillib::AuthType;
using maillib::ConnectionType;
using maillib::ImapSession;
using maillib::ServerSettings;
using maillib::SmtpSession;

namespace {

// Sessions are destroyed on the main thread, whoever drops the last reference, and never
// inside one of their own completions (which is where the account test drops a failed
// attempt). They are made on the caller's thread: making one only stores its settings, and
// waiting for the main thread here could deadlock with a main thread that waits for the
// queued context.
template<class S, class... Args>
std::shared_ptr<S> makeSession(Args &&...args)
{
    return std::shared_ptr<S>(new S(std::forward<Args>(args)...), [](S *dropped) {
        platform::DispatchQueue::main().async([dropped] { delete dropped; });
    });
}

// What a cached session was built from, besides the password (whose changes drop the
// sessions explicitly): a session built from other settings is not handed out.
QString imapFingerprint(const SessionCache::AccountFields &account)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(account.server)
        .arg(account.port)
        .arg(account.username)
        .arg(account.connectionType)
        .arg(account.authType)
        .arg(account.ignoreCert);
}

QString smtpFingerprint(const SessionCache::AccountFields &account)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(account.smtpServer)
        .arg(account.smtpPort)
        .arg(account.smtpUsername)
        .arg(account.smtpConnectionType)
        .arg(account.smtpAuthType)
        .arg(account.smtpIgnoreCert);
}

QString idleKey(const QString &address)
{
    return QStringLiteral("%1-idle").arg(address);
}

void disconnect(const std::shared_ptr<ImapSession> &session)
{
    if (session)
        session->disconnect({}, [](Status) {});
}

} // namespace

SessionCache::SessionCache(KeychainPasswords &passwords)
    : m_passwords(passwords)
{
}

SessionCache::~SessionCache() = default;

void SessionCache::setOAuthClient(platform::OAuth2Client *client)
{
    std::lock_guard lock(m_mutex);
    m_oauthClient = client;
}

void SessionCache::setExtraCaFile(const QString &pemFile)
{
    std::lock_guard lock(m_mutex);
    m_extraCaFile = pemFile;
}

void SessionCache::setTimeout(std::chrono::seconds timeout)
{
    std::lock_guard lock(m_mutex);
    m_timeout = timeout;
}

ServerSettings SessionCache::prepared(ServerSettings settings) const
{
    std::lock_guard lock(m_mutex);
    settings.extraCaFile = m_extraCaFile;
    settings.timeout = m_timeout;
    return settings;
}

std::shared_ptr<ImapSession> SessionCache::sessionFor(ServerSettings settings,
                                                      int maxConnections) const
{
    return makeSession<ImapSession>(prepared(std::move(settings)), maxConnections);
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionFor(ServerSettings settings) const
{
    return makeSession<SmtpSession>(prepared(std::move(settings)));
}

bool SessionCache::usable(const QString &fingerprint, const QDateTime &expiry, bool oauth,
                          const QString &wantedFingerprint) const
{
    if (fingerprint != wantedFingerprint)
        return false;
    if (!oauth)
        return true;
    // An absent expiry counts as already expired.
    return expiry.isValid() &&
           QDateTime::currentDateTimeUtc().secsTo(expiry) > oauthExpiryMargin.count();
}

SessionCache::AccountFields SessionCache::AccountFields::of(const Account &account)
{
    AccountFields fields;
    fields.address = account.address();
    fields.server = account.server();
    fields.port = account.port();
    fields.username = account.username();
    fields.connectionType = account.connectionType();
    fields.authType = account.authType();
    fields.ignoreCert = account.ignoreCert();
    fields.smtpServer = account.smtpServer();
    fields.smtpPort = account.smtpPort();
    fields.smtpUsername = account.smtpUsername();
    fields.smtpConnectionType = account.smtpConnectionType();
    fields.smtpAuthType = account.smtpAuthType();
    fields.smtpIgnoreCert = account.smtpIgnoreCert();
    return fields;
}

std::shared_ptr<ImapSession> SessionCache::sessionForAccount(const Account &account)
{
    return imapSession(AccountFields::of(account), Kind::Imap);
}

std::shared_ptr<ImapSession> SessionCache::sessionForAccount(const AccountFields &account)
{
    return imapSession(account, Kind::Imap);
}

std::shared_ptr<ImapSession>
SessionCache::sessionForIdlingAndMovingInAccount(const Account &account)
{
    return imapSession(AccountFields::of(account), Kind::Idle);
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionForAccount(const Account &account)
{
    return smtpSessionForAccount(AccountFields::of(account));
}

struct SessionCache::Recipe {
    QString fingerprint;
    bool oauth = false;
    // OAuth accounts: the settings with a fresh token.
    std::function<std::optional<ServerSettings>(OAuthSessionHelper &)> withOAuth;
    // Password accounts: the settings without the password, and where the password is.
    ServerSettings withoutPassword;
    std::function<std::optional<QString>()> password;
};

template<class S>
std::shared_ptr<S>
SessionCache::cachedSession(QHash<QString, Entry<S>> &table, const QString &key,
                            const Recipe &recipe,
                            const std::function<std::shared_ptr<S>(const ServerSettings &)> &make,
                            std::shared_ptr<S> *replaced)
{
    platform::OAuth2Client *oauthClient = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto found = table.constFind(key);
        if (found != table.cend() &&
            usable(found->fingerprint, found->expiry, recipe.oauth, recipe.fingerprint))
            return found->session;
        oauthClient = m_oauthClient;
    }

    // Built without the lock: a keychain read or a token refresh takes a while.
    std::optional<ServerSettings> settings;
    QDateTime expiry;
    if (recipe.oauth) {
        if (!oauthClient) {
            qWarning() << "an OAuth account needs the OAuth client, which is not set";
            return nullptr;
        }
        OAuthSessionHelper helper(*oauthClient);
        settings = recipe.withOAuth(helper);
        expiry = helper.expirationDate();
    } else {
        const std::optional<QString> password = recipe.password();
        if (!password || password->isEmpty())
            return nullptr;
        settings = recipe.withoutPassword;
        settings->password = *password;
    }
    if (!settings)
        return nullptr;
    std::shared_ptr<S> session = make(*settings);

    std::lock_guard lock(m_mutex);
    auto found = table.find(key);
    if (found != table.end()) {
        // Another caller built one meanwhile: everyone gets the same session.
        if (usable(found->fingerprint, found->expiry, recipe.oauth, recipe.fingerprint))
            return found->session;
        if (replaced)
            *replaced = found->session;
    }
    table.insert(key, {session, recipe.fingerprint, expiry});
    return session;
}

std::shared_ptr<ImapSession> SessionCache::imapSession(const AccountFields &account, Kind kind)
{
    const QString address = account.address.toLower();
    Recipe recipe;
    recipe.fingerprint = imapFingerprint(account);
    recipe.oauth = account.authType == int(AuthType::XOAuth2);
    recipe.withOAuth = [&account](OAuthSessionHelper &helper) {
        return helper.sessionUsingOAuthforAccount(account);
    };
    recipe.withoutPassword.host = account.server;
    recipe.withoutPassword.port = std::uint16_t(account.port);
    recipe.withoutPassword.userName = account.username;
    recipe.withoutPassword.connectionType = ConnectionType(account.connectionType);
    recipe.withoutPassword.authType = AuthType(account.authType);
    recipe.withoutPassword.checkCertificate = !account.ignoreCert;
    recipe.password = [this, &account] { return m_passwords.passwordForAccount(account.address); };

    const int maxConnections = kind == Kind::Idle ? 1 : 2;
    std::shared_ptr<ImapSession> replaced;
    std::shared_ptr<ImapSession> session = cachedSession<ImapSession>(
        m_imapServices, kind == Kind::Idle ? idleKey(address) : address, recipe,
        [this, maxConnections](const ServerSettings &settings) {
            return sessionFor(settings, maxConnections);
        },
        &replaced);
    // A session built from other settings must not keep connections with the old ones; an
    // expiring OAuth session is only dropped, its connections are still logged in.
    if (replaced && !recipe.oauth)
        disconnect(replaced);
    return session;
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionForAccount(const AccountFields &account)
{
    Recipe recipe;
    recipe.fingerprint = smtpFingerprint(account);
    recipe.oauth = account.smtpAuthType == int(AuthType::XOAuth2);
    recipe.withOAuth = [&account](OAuthSessionHelper &helper) {
        return helper.smtpSessionUsingOAuthforAccount(account);
    };
    recipe.withoutPassword.host = account.smtpServer;
    recipe.withoutPassword.port = std::uint16_t(account.smtpPort);
    recipe.withoutPassword.userName = account.smtpUsername;
    recipe.withoutPassword.connectionType = ConnectionType(account.smtpConnectionType);
    recipe.withoutPassword.authType = AuthType(account.smtpAuthType);
    recipe.withoutPassword.checkCertificate = !account.smtpIgnoreCert;
    recipe.password = [this, &account] {
        return m_passwords.passwordForSMTPAccount(account.address);
    };
    return cachedSession<SmtpSession>(
        m_smtpServices, account.address.toLower(), recipe,
        [this](const ServerSettings &settings) { return smtpSessionFor(settings); }, nullptr);
}

void SessionCache::clearSessions()
{
    QHash<QString, Entry<ImapSession>> imap;
    {
        std::lock_guard lock(m_mutex);
        imap.swap(m_imapServices);
        m_smtpServices.clear();
    }
    for (const auto &entry : std::as_const(imap))
        disconnect(entry.session);
}

void SessionCache::dropSessions(const QString &address)
{
    const QString key = address.toLower();
    std::shared_ptr<ImapSession> ordinary;
    std::shared_ptr<ImapSession> idle;
    {
        std::lock_guard lock(m_mutex);
        ordinary = m_imapServices.take(key).session;
        idle = m_imapServices.take(idleKey(key)).session;
        m_smtpServices.remove(key);
    }
    disconnect(ordinary);
    disconnect(idle);
}

} // namespace tarnwick
