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

std::shared_ptr<ImapSession> SessionCache::imapSession(const AccountFields &account, Kind kind)
{
    const QString address = account.address.toLower();
    const QString key = kind == Kind::Idle ? idleKey(address) : address;
    const QString fingerprint = imapFingerprint(account);
    const bool oauth = account.authType == int(AuthType::XOAuth2);
    platform::OAuth2Client *oauthClient = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_imapServices.constFind(key);
        if (found != m_imapServices.cend() &&
            usable(found->fingerprint, found->expiry, oauth, fingerprint))
            return found->session;
        oauthClient = m_oauthClient;
    }

    // Built without the lock: a keychain read or a token refresh takes a while.
    std::optional<ServerSettings> settings;
    QDateTime expiry;
    if (oauth) {
        if (!oauthClient) {
            qWarning() << "an OAuth account needs the OAuth client, which is not set";
            return nullptr;
        }
        OAuthSessionHelper helper(*oauthClient);
        settings = helper.sessionUsingOAuthforAccount(account);
        expiry = helper.expirationDate();
    } else {
        const std::optional<QString> password = m_passwords.passwordForAccount(account.address);
        if (!password || password->isEmpty())
            return nullptr;
        settings.emplace();
        settings->host = account.server;
        settings->port = std::uint16_t(account.port);
        settings->userName = account.username;
        settings->password = *password;
        settings->connectionType = ConnectionType(account.connectionType);
        settings->authType = AuthType(account.authType);
        settings->checkCertificate = !account.ignoreCert;
    }
    if (!settings)
        return nullptr;
    const int maxConnections = kind == Kind::Idle ? 1 : 2;
    std::shared_ptr<ImapSession> session = sessionFor(*settings, maxConnections);

    std::shared_ptr<ImapSession> replaced;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_imapServices.find(key);
        if (found != m_imapServices.end()) {
            // Another caller built one meanwhile: everyone gets the same session.
            if (usable(found->fingerprint, found->expiry, oauth, fingerprint))
                return found->session;
            replaced = found->session;
        }
        m_imapServices.insert(key, {session, fingerprint, expiry});
    }
    // A session built from other settings must not keep connections with the old ones; an
    // expiring OAuth session is only dropped, its connections are still logged in.
    if (replaced && !oauth)
        disconnect(replaced);
    return session;
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionForAccount(const AccountFields &account)
{
    const QString key = account.address.toLower();
    const QString fingerprint = smtpFingerprint(account);
    const bool oauth = account.smtpAuthType == int(AuthType::XOAuth2);
    platform::OAuth2Client *oauthClient = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_smtpServices.constFind(key);
        if (found != m_smtpServices.cend() &&
            usable(found->fingerprint, found->expiry, oauth, fingerprint))
            return found->session;
        oauthClient = m_oauthClient;
    }

    std::optional<ServerSettings> settings;
    QDateTime expiry;
    if (oauth) {
        if (!oauthClient) {
            qWarning() << "an OAuth account needs the OAuth client, which is not set";
            return nullptr;
        }
        OAuthSessionHelper helper(*oauthClient);
        settings = helper.smtpSessionUsingOAuthforAccount(account);
        expiry = helper.expirationDate();
    } else {
        const std::optional<QString> password = m_passwords.passwordForSMTPAccount(account.address);
        if (!password || password->isEmpty())
            return nullptr;
        settings.emplace();
        settings->host = account.smtpServer;
        settings->port = std::uint16_t(account.smtpPort);
        settings->userName = account.smtpUsername;
        settings->authType = AuthType(account.smtpAuthType);
        settings->connectionType = ConnectionType(account.smtpConnectionType);
        settings->password = *password;
        settings->checkCertificate = !account.smtpIgnoreCert;
    }
    if (!settings)
        return nullptr;
    std::shared_ptr<SmtpSession> session = smtpSessionFor(*settings);
    std::lock_guard lock(m_mutex);
    auto found = m_smtpServices.find(key);
    if (found != m_smtpServices.end() &&
        usable(found->fingerprint, found->expiry, oauth, fingerprint))
        return found->session;
    m_smtpServices.insert(key, {session, fingerprint, expiry});
    return session;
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
