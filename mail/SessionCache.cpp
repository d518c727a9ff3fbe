/*
 * Builds mail sessions from account settings and hands the same ones out again while they fit. A
 * request turns the account's fields into a recipe (key, fingerprint, settings) and looks in the
 * table for its session type. On a miss, a password account's session is built on the calling
 * thread, while an OAuth account's waits for a token refresh. Both ways end in install(), which
 * settles races between callers that built at the same time. The tables live in a shared state
 * under one mutex, and running refreshes refer to it only weakly.
 */
#include "mail/SessionCache.h"

#include "mail/KeychainPasswords.h"
#include "mail/OAuthSessionHelper.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"
#include "platform/Dispatch.h"
#include "platform/OAuth2Client.h"
#include "store/Account.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>

#include <atomic>
#include <mutex>
#include <type_traits>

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
    // A deleter of its own is why this is not make_shared. It runs on whichever thread lets go
    // last and only posts the delete, so references may be dropped while the cache's mutex is
    // held.
    return std::shared_ptr<S>(new S(std::forward<Args>(args)...), [](S *dropped) {
        platform::DispatchQueue::main().async([dropped] { delete dropped; });
    });
}

// What a cached session was built from, besides the password (whose changes drop the
// sessions explicitly): a session built from other settings is not handed out.
QString imapFingerprint(const SessionCache::AccountFields &account)
{
    // The pin is taken as imapPin() gives it: setting ignoreCert without a stored pin leaves the
    // last part empty and the fingerprint unchanged, so the cached session stays usable.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(account.server)
        .arg(account.port)
        .arg(account.username)
        .arg(account.connectionType)
        .arg(account.authType)
        .arg(account.imapPin());
}

// Kept apart from the IMAP fingerprint so that a change to the SMTP settings leaves the account's
// IMAP sessions usable, and the other way round.
QString smtpFingerprint(const SessionCache::AccountFields &account)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(account.smtpServer)
        .arg(account.smtpPort)
        .arg(account.smtpUsername)
        .arg(account.smtpConnectionType)
        .arg(account.smtpAuthType)
        .arg(account.smtpPin());
}

// The idle session shares a table with the ordinary IMAP session; the suffix keeps the two entries
// apart, "ann" and "ann-idle". Pass the address already lower-cased, as recipeFor() and
// dropSessions() do.
QString idleKey(const QString &address)
{
    return QStringLiteral("%1-idle").arg(address);
}

// Null is accepted because dropSessions() may find no entry. The outcome is ignored: the session
// has already left the table.
void disconnect(const std::shared_ptr<ImapSession> &session)
{
    if (session)
        session->disconnect({}, [](Status) {});
}

// How to build one kind of session of an account, all by value so that a token refresh can
// finish the build later on another thread.
struct Recipe {
    SessionCache::Kind kind = SessionCache::Kind::Imap;
    QString key;
    QString fingerprint;
    // Decides both how a session is built (stored password or token refresh) and whether the
    // expiry of a cached one counts.
    bool oauth = false;
    // Password accounts: the settings without the password.
    ServerSettings withoutPassword;
};

// The key is lower-cased, so spellings of an address that differ only in case share one entry.
Recipe recipeFor(const SessionCache::AccountFields &account, SessionCache::Kind kind)
{
    const QString address = account.address.toLower();
    Recipe recipe;
    recipe.kind = kind;
    ServerSettings &settings = recipe.withoutPassword;
    if (kind == SessionCache::Kind::Smtp) {
        // The plain address can serve here as well as for the ordinary IMAP session, since SMTP
        // sessions have a table of their own.
        recipe.key = address;
        recipe.fingerprint = smtpFingerprint(account);
        recipe.oauth = account.smtpAuthType == int(AuthType::XOAuth2);
        settings.host = account.smtpServer;
        settings.port = std::uint16_t(account.smtpPort);
        settings.userName = account.smtpUsername;
        settings.connectionType = ConnectionType(account.smtpConnectionType);
        settings.authType = AuthType(account.smtpAuthType);
        settings.certificatePin = account.smtpPin();
        return recipe;
    }
    recipe.key = kind == SessionCache::Kind::Idle ? idleKey(address) : address;
    recipe.fingerprint = imapFingerprint(account);
    recipe.oauth = account.authType == int(AuthType::XOAuth2);
    settings.host = account.server;
    settings.port = std::uint16_t(account.port);
    settings.userName = account.username;
    settings.connectionType = ConnectionType(account.connectionType);
    settings.authType = AuthType(account.authType);
    settings.certificatePin = account.imapPin();
    return recipe;
}

// An OAuth session handed out at once while its refresh runs must still log in: a token
// that ends this soon is not used.
constexpr std::chrono::seconds kStillWorks{60};

} // namespace

// Held by shared_ptr so that a refresh can find out through a weak reference whether the cache
// still exists.
struct SessionCache::Shared {
    template<class S>
    struct Entry {
        std::shared_ptr<S> session;
        QString fingerprint;
        QDateTime expiry; // OAuth sessions only
    };

    // Guards the fields below except the atomic flag. It is not recursive: prepared(), cached()
    // and install() lock it themselves and must not be called with it held.
    mutable std::mutex mutex;
    // Not owned. While it is null, an OAuth account gets no new session.
    platform::OAuth2Client *oauthClient = nullptr;
    QString extraCaFile;
    std::chrono::seconds timeout{30};
    QHash<QString, Entry<ImapSession>> imap;
    QHash<QString, Entry<SmtpSession>> smtp;
    // While set, no IMAP session is handed out: quitting ends the server work this way.
    std::atomic<bool> imapClosed{false};

    // The session type alone picks the table, at compile time. The caller must hold the mutex.
    template<class S>
    QHash<QString, Entry<S>> &table()
    {
        if constexpr (std::is_same_v<S, SmtpSession>)
            return smtp;
        else
            return imap;
    }

    // Works on a copy and adds the CA file and time-out as they are at this moment; sessions built
    // earlier keep the values they got.
    ServerSettings prepared(ServerSettings settings) const
    {
        std::lock_guard lock(mutex);
        settings.extraCaFile = extraCaFile;
        settings.timeout = timeout;
        return settings;
    }

    template<class S>
    std::shared_ptr<S> make(const ServerSettings &settings, const Recipe &recipe) const
    {
        if constexpr (std::is_same_v<S, SmtpSession>)
            return makeSession<SmtpSession>(prepared(settings));
        else
            return makeSession<ImapSession>(prepared(settings), recipe.kind == Kind::Idle ? 1 : 2);
    }

    // Whether a cached entry may be handed out; `margin` is what an OAuth token must still
    // have left (an absent expiry counts as already expired).
    static bool usable(const QString &fingerprint, const QDateTime &expiry, const Recipe &recipe,
                       std::chrono::seconds margin)
    {
        if (fingerprint != recipe.fingerprint)
            return false;
        if (!recipe.oauth)
            return true;
        // With 300 s left a token fails the usual margin of 360 s but passes kStillWorks of 60 s.
        // The comparison is strict: exactly 360 s left is too little for the usual margin.
        return expiry.isValid() && QDateTime::currentDateTimeUtc().secsTo(expiry) > margin.count();
    }

    // An entry that is not usable stays in the table: install() replaces it later, and until then
    // now() may still accept it with the smaller margin.
    template<class S>
    std::shared_ptr<S> cached(const Recipe &recipe, std::chrono::seconds margin)
    {
        std::lock_guard lock(mutex);
        const auto found = table<S>().constFind(recipe.key);
        if (found != table<S>().cend() && usable(found->fingerprint, found->expiry, recipe, margin))
            return found->session;
        return nullptr;
    }

    // Caches a session just built, unless another caller cached a usable one meanwhile:
    // everyone gets the same session. A session built from other settings must not keep
    // connections with the old ones; an expiring OAuth session is only dropped, its
    // connections are still logged in.
    template<class S>
    std::shared_ptr<S> install(const Recipe &recipe, std::shared_ptr<S> session,
                               const QDateTime &expiry)
    {
        // Declared outside the locked block so that the old session is disconnected after the
        // mutex is released.
        std::shared_ptr<S> replaced;
        {
            std::lock_guard lock(mutex);
            auto found = table<S>().find(recipe.key);
            if (found != table<S>().end()) {
                // Another caller was first: its session is returned and the one just built is let
                // go.
                if (usable(found->fingerprint, found->expiry, recipe, oauthExpiryMargin))
                    return found->session;
                replaced = found->session;
            }
            table<S>().insert(recipe.key, {session, recipe.fingerprint, expiry});
        }
        if constexpr (std::is_same_v<S, ImapSession>) {
            if (replaced && !recipe.oauth)
                disconnect(replaced);
        }
        return session;
    }

    template<class S>
    std::shared_ptr<S> withPassword(KeychainPasswords &passwords, const QString &address,
                                    const Recipe &recipe)
    {
        // The look-up gets the address as the account spells it, not the lower-cased key. The idle
        // session uses the same password as the ordinary one.
        const std::optional<QString> password = recipe.kind == Kind::Smtp
                                                    ? passwords.passwordForSMTPAccount(address)
                                                    : passwords.passwordForAccount(address);
        // Nothing is cached in this case, so the next request looks for the password again.
        if (!password || password->isEmpty())
            return nullptr;
        ServerSettings settings = recipe.withoutPassword;
        settings.password = *password;
        // No expiry is needed, because usable() does not look at it for password accounts. Should
        // the account change to OAuth, the auth type in the fingerprint rules this entry out.
        return install<S>(recipe, make<S>(settings, recipe), QDateTime());
    }

    // Static, with the state passed as a shared_ptr, so that a weak reference can be made for the
    // refresh. Each way out must call `answer`, or the caller would wait for good.
    template<class S>
    static void request(const std::shared_ptr<Shared> &shared, KeychainPasswords &passwords,
                        const AccountFields &account, Kind kind, platform::ReplyTo reply,
                        std::function<void(std::shared_ptr<S>)> done)
    {
        platform::Once<std::shared_ptr<S>> answer(std::move(reply), std::move(done));
        // Checked before the cache is searched, so that even a usable session is held back. SMTP
        // requests pass.
        if (kind != Kind::Smtp && shared->imapClosed.load()) {
            answer(nullptr);
            return;
        }
        const Recipe recipe = recipeFor(account, kind);
        if (std::shared_ptr<S> session = shared->cached<S>(recipe, oauthExpiryMargin)) {
            answer(session);
            return;
        }
        if (!recipe.oauth) {
            answer(shared->withPassword<S>(passwords, account.address, recipe));
            return;
        }
        // Copied under the lock and used after it is released, so the mutex is not held while the
        // refresh is started.
        platform::OAuth2Client *client = nullptr;
        {
            std::lock_guard lock(shared->mutex);
            client = shared->oauthClient;
        }
        if (!client) {
            qWarning() << "an OAuth account needs the OAuth client, which is not set";
            answer(nullptr);
            return;
        }
        // The refresh answers on the main thread, where the new session is cached before it
        // goes to the caller's queue.
        std::weak_ptr<Shared> weak = shared;
        // The settings come from the refresh, but key and fingerprint are those of the request: if
        // the account was edited meanwhile, the next request sees another fingerprint and builds
        // anew.
        auto ready = [weak, recipe, answer](std::optional<ServerSettings> settings,
                                            QDateTime expiry) {
            // Holds the state until the session is installed. No settings means that the refresh
            // gave nothing to log in with.
            const std::shared_ptr<Shared> alive = weak.lock();
            if (!alive || !settings) {
                answer(nullptr);
                return;
            }
            answer(alive->install<S>(recipe, alive->make<S>(*settings, recipe), expiry));
        };
        OAuthSessionHelper helper(*client);
        if (kind == Kind::Smtp)
            helper.smtpSessionUsingOAuthforAccount(account, platform::ReplyTo::main(), ready);
        else
            helper.sessionUsingOAuthforAccount(account, platform::ReplyTo::main(), ready);
    }

    // The answer for callers that cannot wait. It differs from request() only for an OAuth account
    // without a usable entry.
    template<class S>
    static std::shared_ptr<S> now(const std::shared_ptr<Shared> &shared,
                                  KeychainPasswords &passwords, const AccountFields &account,
                                  Kind kind)
    {
        if (kind != Kind::Smtp && shared->imapClosed.load())
            return nullptr;
        const Recipe recipe = recipeFor(account, kind);
        if (std::shared_ptr<S> session = shared->cached<S>(recipe, oauthExpiryMargin))
            return session;
        if (!recipe.oauth)
            return shared->withPassword<S>(passwords, account.address, recipe);
        // The session itself is ignored here: install() has cached it by the time this callback
        // gets it, and later calls find it there.
        request<S>(shared, passwords, account, kind, platform::ReplyTo::main(),
                   [](std::shared_ptr<S>) {});
        // A second look with the smaller margin: a cached session whose token has 200 s left is
        // returned, one with 30 s left is not.
        return shared->cached<S>(recipe, kStillWorks);
    }
};

SessionCache::SessionCache(KeychainPasswords &passwords)
    : m_shared(std::make_shared<Shared>())
    , m_passwords(passwords)
{
}

// Lets go of the shared state. A refresh that answers after it is gone finds its weak reference
// empty and gives its caller null.
SessionCache::~SessionCache() = default;

// The caller keeps ownership. Setting null makes requests that need a refresh answer null again.
void SessionCache::setOAuthClient(platform::OAuth2Client *client)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->oauthClient = client;
}

// The file is not part of the fingerprint, so sessions already cached go on being handed out. Set
// it before the first request if it is to hold for all of them; the same goes for the time-out.
void SessionCache::setExtraCaFile(const QString &pemFile)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->extraCaFile = pemFile;
}

void SessionCache::setTimeout(std::chrono::seconds timeout)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->timeout = timeout;
}

// The session enters no table, so clearSessions(), closeImapSessions() and dropSessions() do not
// reach it; whoever holds it must end it.
std::shared_ptr<ImapSession> SessionCache::sessionFor(ServerSettings settings,
                                                      int maxConnections) const
{
    return makeSession<ImapSession>(m_shared->prepared(std::move(settings)), maxConnections);
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionFor(ServerSettings settings) const
{
    return makeSession<SmtpSession>(m_shared->prepared(std::move(settings)));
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
    fields.imapCertificatePin = account.imapCertificatePin();
    fields.smtpServer = account.smtpServer();
    fields.smtpPort = account.smtpPort();
    fields.smtpUsername = account.smtpUsername();
    fields.smtpConnectionType = account.smtpConnectionType();
    fields.smtpAuthType = account.smtpAuthType();
    fields.smtpIgnoreCert = account.smtpIgnoreCert();
    fields.smtpCertificatePin = account.smtpCertificatePin();
    return fields;
}

void SessionCache::requestSession(const AccountFields &account, Kind kind, platform::ReplyTo reply,
                                  ImapReady done)
{
    // An ImapReady cannot carry an SMTP session, so this kind gets null, still by way of the
    // caller's reply queue.
    if (kind == Kind::Smtp) {
        platform::Once<std::shared_ptr<ImapSession>>(std::move(reply), std::move(done))(nullptr);
        return;
    }
    Shared::request<ImapSession>(m_shared, m_passwords, account, kind, std::move(reply),
                                 std::move(done));
}

// Type and kind must agree: the type picks the table, the kind picks the key and the account
// fields.
void SessionCache::requestSmtpSession(const AccountFields &account, platform::ReplyTo reply,
                                      SmtpReady done)
{
    Shared::request<SmtpSession>(m_shared, m_passwords, account, Kind::Smtp, std::move(reply),
                                 std::move(done));
}

std::shared_ptr<ImapSession> SessionCache::sessionForAccount(const Account &account)
{
    return sessionForAccount(AccountFields::of(account));
}

std::shared_ptr<ImapSession> SessionCache::sessionForAccount(const AccountFields &account)
{
    return Shared::now<ImapSession>(m_shared, m_passwords, account, Kind::Imap);
}

std::shared_ptr<ImapSession>
SessionCache::sessionForIdlingAndMovingInAccount(const Account &account)
{
    return Shared::now<ImapSession>(m_shared, m_passwords, AccountFields::of(account), Kind::Idle);
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionForAccount(const Account &account)
{
    return smtpSessionForAccount(AccountFields::of(account));
}

std::shared_ptr<SmtpSession> SessionCache::smtpSessionForAccount(const AccountFields &account)
{
    return Shared::now<SmtpSession>(m_shared, m_passwords, account, Kind::Smtp);
}

// The table is swapped out under the lock and its sessions are disconnected after it, so other
// callers are not held up meanwhile. SMTP sessions are only forgotten.
void SessionCache::clearSessions()
{
    QHash<QString, Shared::Entry<ImapSession>> imap;
    {
        std::lock_guard lock(m_shared->mutex);
        imap.swap(m_shared->imap);
        m_shared->smtp.clear();
    }
    for (const auto &entry : std::as_const(imap))
        disconnect(entry.session);
}

void SessionCache::closeImapSessions(bool closed)
{
    // Set before the table is emptied, so that a request starting in between is already refused.
    m_shared->imapClosed = closed;
    // Reopening restores nothing: sessions are built again as they are asked for.
    if (!closed)
        return;
    QHash<QString, Shared::Entry<ImapSession>> imap;
    {
        std::lock_guard lock(m_shared->mutex);
        imap.swap(m_shared->imap);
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
        std::lock_guard lock(m_shared->mutex);
        // take() gives an empty entry for an unknown key, so an account without sessions ends up
        // with null pointers here, which disconnect() skips.
        ordinary = m_shared->imap.take(key).session;
        idle = m_shared->imap.take(idleKey(key)).session;
        m_shared->smtp.remove(key);
    }
    disconnect(ordinary);
    disconnect(idle);
}

} // namespace tarnwick
