#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2TokenRequest.h"
#include "platform/UserDefaults.h"
#include "tests/platform/OAuthProviderFixture.h"
#include "tests/support/Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <atomic>
#include <gtest/gtest.h>

// Runs under scripts/test-session: the sign-in is kept in the Secret Service.

namespace tarnwick::platform {
namespace {

class OAuth2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_provider.listen());
        // An address of this run's own, so that runs sharing a keyring never meet.
        m_provider.email = QStringLiteral("Mary.%1@Example.test")
                               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    }
    void TearDown() override
    {
        OAuth2SignIn::remove(Keychain::shared(), m_provider.email);
        // The provider cannot fail a test by itself: it notes bad requests in problems, and the
        // note fails the test here. A test that provokes such a refusal has to take its own note
        // out first.
        EXPECT_EQ(m_provider.problems, QStringList());
    }

    OAuth2Config config() const
    {
        OAuth2Config config;
        config.authorizationUrl = m_provider.url(QStringLiteral("/authorize"));
        config.tokenUrl = m_provider.url(QStringLiteral("/token"));
        config.userInfoUrl = m_provider.url(QStringLiteral("/userinfo"));
        config.clientId = m_provider.clientId;
        config.clientSecret = m_provider.clientSecret;
        config.scope = QStringLiteral("openid email https://mail.example.test/");
        return config;
    }

    // Stands in for the user's browser: loads the page and follows the provider's redirect to
    // the client's loopback address.
    OAuth2Client::OpenUrl browser()
    {
        return [this](const QUrl &url) {
            m_openedUrl = url;
            // get() returns at once; the page load, the redirect and the client's loopback answer
            // happen later in the event loop, after this function has returned.
            QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
            // The caller owns the reply. It is the sender of finished, so it is deleted through
            // the event loop, not inside its own signal.
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        };
    }

    // Runs one operation to its completion.
    Result<OAuth2SignIn> wait(const std::function<void(OAuth2Client::Done)> &start)
    {
        std::optional<Result<OAuth2SignIn>> result;
        int calls = 0;
        start([&](Result<OAuth2SignIn> r) {
            ++calls;
            result.emplace(std::move(r));
        });
        // The completion must come after start() has returned, even for an operation that fails at
        // once, such as one with an empty configuration.
        EXPECT_FALSE(result.has_value()) << "completed inside the call";
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        // EXPECT does not stop the function, so a missing completion is turned into an error here
        // before the empty optional is read.
        if (!result)
            return Error{QStringLiteral("test"), 1, QStringLiteral("no completion")};
        // Nothing more arrives afterwards.
        bool drained = false;
        // This block queues up behind what the operation has already posted to the main queue.
        // Once it has run, a duplicate completion posted earlier has run too and shows in calls.
        DispatchQueue::main().async([&] { drained = true; });
        test::waitUntil([&] { return drained; });
        EXPECT_EQ(calls, 1);
        return *result;
    }

    test::OAuthProviderFixture m_provider;
    QNetworkAccessManager m_browser;
    QUrl m_openedUrl;
};

TEST_F(OAuth2Test, SignsInWithPkceAndKeepsTheSignInInTheKeychain)
{
    OAuth2Client client(config(), Keychain::shared());
    client.setOpenUrl(browser());
    // The path is /authorize, the redirect to the client's loopback address, /token with the code
    // and verifier, /userinfo for the address, then the keychain.
    Result<OAuth2SignIn> signedIn = wait([&](auto done) { client.authorize(done); });
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().description.toStdString();

    EXPECT_TRUE(m_provider.pkceChecked);
    EXPECT_EQ(m_provider.codeExchanges, 1);
    // The client was not told the address; it comes from /userinfo.
    EXPECT_EQ(signedIn.value().address, m_provider.email);
    EXPECT_EQ(signedIn.value().refreshToken, m_provider.refreshToken);
    // The provider numbers tokens from the count already issued, so the first one in a test is
    // access-1.
    EXPECT_EQ(signedIn.value().accessToken, QStringLiteral("access-1"));
    // The provider grants 3600 s; the bound of 3500 leaves 100 s for the test's own running time.
    EXPECT_GT(QDateTime::currentDateTimeUtc().secsTo(signedIn.value().expiry), 3500);

    // The secret never travels in the page address; the redirect goes to loopback.
    EXPECT_FALSE(m_openedUrl.toString().contains(m_provider.clientSecret));
    const QUrl redirect(
        m_provider.lastAuthorization.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), QStringLiteral("127.0.0.1"));

    Result<OAuth2SignIn> stored = OAuth2SignIn::load(Keychain::shared(), m_provider.email);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().refreshToken, m_provider.refreshToken);
    EXPECT_EQ(stored.value().accessToken, QStringLiteral("access-1"));
    EXPECT_EQ(OAuth2SignIn::keychainItemName(m_provider.email),
              QStringLiteral("Tarnwick-") + m_provider.email);
}

// A token that ends within the 360 s margin is refreshed (and kept) before it is handed out;
// one that lasts longer is handed out as it is.
TEST_F(OAuth2Test, RefreshesATokenCloseToItsExpiry)
{
    OAuth2Client client(config(), Keychain::shared());
    OAuth2SignIn signIn;
    signIn.address = m_provider.email;
    signIn.refreshToken = m_provider.refreshToken;
    signIn.accessToken = QStringLiteral("old");
    // 391 s remain, 31 s beyond the margin. The slack keeps the token outside it while the save
    // and the check take their time.
    signIn.expiry = QDateTime::currentDateTimeUtc().addSecs(361 + 30);
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);

    Result<OAuth2SignIn> kept =
        wait([&](auto done) { client.freshSignIn(m_provider.email, done); });
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.value().accessToken, QStringLiteral("old"));
    EXPECT_EQ(m_provider.refreshes, 0);

    // Exactly 360 s when set, so no more than that when the client looks, which puts the token
    // inside the margin: the provider is asked once.
    signIn.expiry = QDateTime::currentDateTimeUtc().addSecs(360);
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);
    Result<OAuth2SignIn> fresh =
        wait([&](auto done) { client.freshSignIn(m_provider.email, done); });
    ASSERT_TRUE(fresh.ok()) << fresh.error().description.toStdString();
    EXPECT_EQ(m_provider.refreshes, 1);
    EXPECT_EQ(fresh.value().accessToken, QStringLiteral("access-1"));
    // The provider sent no new refresh token: the old one stays.
    EXPECT_EQ(fresh.value().refreshToken, m_provider.refreshToken);
    Result<OAuth2SignIn> stored = OAuth2SignIn::load(Keychain::shared(), m_provider.email);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().accessToken, QStringLiteral("access-1"));
    EXPECT_GT(QDateTime::currentDateTimeUtc().secsTo(stored.value().expiry), 3500);
}

// Callers on other threads (building a mail session) get the refreshed sign-in on the queue
// they name while the main thread runs on; requests that meet share one refresh.
TEST_F(OAuth2Test, AnswersARefreshOnTheCallersQueue)
{
    OAuth2Client client(config(), Keychain::shared());
    OAuth2SignIn signIn;
    signIn.address = m_provider.email;
    signIn.refreshToken = m_provider.refreshToken;
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);

    SerialQueue worker(QStringLiteral("oauth-test-worker"));
    std::optional<Result<OAuth2SignIn>> fromWorker;
    // fromWorker is a plain optional written on the worker. The main thread reads it only after
    // seeing done, which is stored last, so the atomic makes the write visible.
    std::atomic_bool done{false};
    std::atomic_bool onWorker{false};
    worker.async([&] {
        client.requestFreshSignIn(m_provider.email, ReplyTo(worker), [&](Result<OAuth2SignIn> r) {
            onWorker = worker.isCurrent();
            fromWorker.emplace(std::move(r));
            done = true;
        });
    });
    EXPECT_TRUE(test::waitUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(fromWorker->ok()) << fromWorker->error().description.toStdString();
    EXPECT_EQ(fromWorker->value().accessToken, QStringLiteral("access-1"));
    EXPECT_TRUE(onWorker.load());

    const auto onMain = [&] {
        return wait([&](auto done) { client.requestFreshSignIn(m_provider.email, {}, done); });
    };
    // Now valid for an hour: handed out without asking the provider.
    Result<OAuth2SignIn> fromMain = onMain();
    ASSERT_TRUE(fromMain.ok());
    EXPECT_EQ(fromMain.value().accessToken, QStringLiteral("access-1"));
    // 10 s is inside the margin. Saving this replaces the stored access-1, so the next request has
    // to refresh.
    signIn.expiry = QDateTime::currentDateTimeUtc().addSecs(10);
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);
    std::optional<Result<OAuth2SignIn>> alongside;
    // Started first and still pending when onMain() asks, so the two requests meet.
    client.freshSignIn(m_provider.email, [&](Result<OAuth2SignIn> r) { alongside.emplace(r); });
    fromMain = onMain();
    ASSERT_TRUE(fromMain.ok());
    EXPECT_EQ(fromMain.value().accessToken, QStringLiteral("access-2"));
    ASSERT_TRUE(test::waitUntil([&] { return alongside.has_value(); }));
    ASSERT_TRUE(alongside->ok());
    EXPECT_EQ(alongside->value().accessToken, QStringLiteral("access-2"));
    // One refresh for the worker and one shared by the last two requests. Without sharing, the
    // count would be 3 and the tokens would differ.
    EXPECT_EQ(m_provider.refreshes, 2);

    // The sign-in saved below has run out and the provider stays silent, so the 200 ms request
    // limit must end the refresh; wait() would give up only after 20 s.
    m_provider.silentTokenEndpoint = true;
    client.setRequestTimeout(std::chrono::milliseconds(200));
    signIn.expiry = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);
    Result<OAuth2SignIn> silent = onMain();
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().code, OAuth2TokenRequest::TimedOut);
}

TEST_F(OAuth2Test, ARefusedRefreshKeepsTheStoredSignIn)
{
    OAuth2Client client(config(), Keychain::shared());
    OAuth2SignIn signIn;
    signIn.address = m_provider.email;
    signIn.refreshToken = QStringLiteral("revoked");
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);

    Result<OAuth2SignIn> refused =
        wait([&](auto done) { client.freshSignIn(m_provider.email, done); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, OAuth2TokenRequest::TokenRequestFailed);
    // The message passes on the provider's error code but must not contain the refresh token
    // itself, which could end up in a log or on screen.
    EXPECT_TRUE(refused.error().description.contains("invalid_grant"));
    EXPECT_FALSE(refused.error().description.contains("revoked"));
    EXPECT_EQ(OAuth2SignIn::load(Keychain::shared(), m_provider.email).value().refreshToken,
              QStringLiteral("revoked"));
    // The refusal was intended, so its note goes before TearDown compares problems with an empty
    // list.
    m_provider.problems.removeAll(QStringLiteral("unknown refresh token"));

    Result<OAuth2SignIn> missing =
        wait([&](auto done) { client.freshSignIn(QStringLiteral("nobody@example.test"), done); });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, OAuth2TokenRequest::KeychainFailed);
}

TEST_F(OAuth2Test, ATokenEndpointThatNeverAnswersTimesOut)
{
    m_provider.silentTokenEndpoint = true;
    OAuth2Client client(config(), Keychain::shared());
    client.setRequestTimeout(std::chrono::milliseconds(300));
    OAuth2SignIn signIn;
    signIn.address = m_provider.email;
    signIn.refreshToken = m_provider.refreshToken;
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);

    Result<OAuth2SignIn> refresh =
        wait([&](auto done) { client.freshSignIn(m_provider.email, done); });
    ASSERT_FALSE(refresh.ok());
    EXPECT_EQ(refresh.error().code, OAuth2TokenRequest::TimedOut);

    client.setOpenUrl(browser());
    // /authorize still answers, so the sign-in gets its code and stalls only at /token. The 300 ms
    // request limit covers that exchange as well as the refresh above.
    Result<OAuth2SignIn> authorize = wait([&](auto done) { client.authorize(done); });
    ASSERT_FALSE(authorize.ok());
    EXPECT_EQ(authorize.error().code, OAuth2TokenRequest::TimedOut);
}

// Answers that are not the provider's answer to this request end the sign-in with an error.
TEST_F(OAuth2Test, RefusesForeignOrDeniedAnswers)
{
    // The first two answers lack the state the client sent and must fail on that. The third
    // returns the real state in place of %1, so it passes this check and is judged by its error
    // field.
    const struct {
        const char *query;
        int code;
    } cases[] = {
        {"code=stolen&state=not-ours", OAuth2TokenRequest::StateMismatch},
        {"code=stolen", OAuth2TokenRequest::StateMismatch},
        {"error=access_denied&state=%1", OAuth2TokenRequest::AuthorizationDenied},
    };
    for (const auto &c : cases) {
        OAuth2Client client(config(), Keychain::shared());
        // Bypasses the provider and calls the client's redirect address directly with the query of
        // the case.
        client.setOpenUrl([&](const QUrl &url) {
            const QUrlQuery query(url);
            QUrl back(query.queryItemValue("redirect_uri", QUrl::FullyDecoded));
            QString answer = QString::fromLatin1(c.query);
            // The state is copied in its encoded form, because answer is set as a raw query below
            // and decoding could change what characters such as & or + mean.
            answer.replace(QStringLiteral("%1"), query.queryItemValue("state", QUrl::FullyEncoded));
            back.setQuery(answer);
            QNetworkReply *reply = m_browser.get(QNetworkRequest(back));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
        Result<OAuth2SignIn> result = wait([&](auto done) { client.authorize(done); });
        ASSERT_FALSE(result.ok()) << c.query;
        EXPECT_EQ(result.error().code, c.code) << c.query;
    }
    // The counter rises only for a granted exchange; an attempt with a stolen code would instead
    // show up in problems and fail TearDown.
    EXPECT_EQ(m_provider.codeExchanges, 0);
}

// The user never finishes in the browser: the sign-in ends at its deadline; a new sign-in
// ends the one still waiting.
TEST_F(OAuth2Test, AnUnfinishedSignInEndsAtItsDeadlineOrWhenReplaced)
{
    OAuth2Client client(config(), Keychain::shared());
    client.setOpenUrl([](const QUrl &) { return true; });
    client.setAuthorizationTimeout(std::chrono::milliseconds(200));
    Result<OAuth2SignIn> abandoned = wait([&](auto done) { client.authorize(done); });
    ASSERT_FALSE(abandoned.ok());
    EXPECT_EQ(abandoned.error().code, OAuth2TokenRequest::TimedOut);

    // Longer than the 20 s wait, so the first sign-in can end only by being replaced, not by its
    // deadline.
    client.setAuthorizationTimeout(std::chrono::minutes(1));
    std::optional<Result<OAuth2SignIn>> first;
    client.authorize([&](Result<OAuth2SignIn> r) { first.emplace(std::move(r)); });
    client.setOpenUrl(browser());
    Result<OAuth2SignIn> second = wait([&](auto done) { client.authorize(done); });
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error().code, OAuth2TokenRequest::Cancelled);
    EXPECT_TRUE(second.ok()) << second.error().description.toStdString();
}

// The client secret, refresh and access tokens travel to https addresses only; http is for
// the loopback test servers.
TEST_F(OAuth2Test, SecretsTravelOnlyOverHttpsOrToLoopback)
{
    const struct {
        const char *url;
        bool safe;
    } cases[] = {
        {"https://oauth2.example.test/token", true},
        {"http://127.0.0.1:8080/token", true},
        {"http://127.1.2.3/token", true},
        {"http://[::1]:8080/token", true},
        {"http://LocalHost:8080/token", true},
        {"http://oauth2.example.test/token", false},
        {"http://127.0.0.1.example.test/token", false},
        {"http://localhost.example.test/token", false},
        {"http://10.0.0.1/token", false},
        {"ftp://127.0.0.1/token", false},
        {"127.0.0.1/token", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OAuth2Config::isSafeEndpoint(QUrl(QString::fromLatin1(c.url))), c.safe) << c.url;

    OAuth2Config plainToken = config();
    plainToken.tokenUrl = QUrl(QStringLiteral("http://oauth2.example.test/token"));
    OAuth2Client refresher(plainToken, Keychain::shared());
    OAuth2SignIn signIn;
    signIn.address = m_provider.email;
    signIn.refreshToken = m_provider.refreshToken;
    ASSERT_EQ(signIn.save(Keychain::shared()), std::nullopt);
    Result<OAuth2SignIn> refresh =
        wait([&](auto done) { refresher.freshSignIn(m_provider.email, done); });
    ASSERT_FALSE(refresh.ok());
    EXPECT_EQ(refresh.error().code, OAuth2TokenRequest::InsecureAddress);

    // Here the token address is good and the user information address is not; the access token
    // would travel to it, so the sign-in has to fail as well.
    OAuth2Config plainUserInfo = config();
    plainUserInfo.userInfoUrl = QUrl(QStringLiteral("http://oauth2.example.test/userinfo"));
    OAuth2Client signer(plainUserInfo, Keychain::shared());
    signer.setOpenUrl(browser());
    Result<OAuth2SignIn> authorize = wait([&](auto done) { signer.authorize(done); });
    ASSERT_FALSE(authorize.ok());
    EXPECT_EQ(authorize.error().code, OAuth2TokenRequest::InsecureAddress);
    EXPECT_EQ(m_provider.refreshes, 0);
}

TEST_F(OAuth2Test, WithoutSettingsNothingStarts)
{
    UserDefaults settings(QString{});
    const OAuth2Config empty = OAuth2Config::fromSettings(settings);
    EXPECT_FALSE(empty.isComplete());
    EXPECT_TRUE(empty.clientId.isEmpty());
    EXPECT_TRUE(empty.clientSecret.isEmpty());

    OAuth2Client client(empty, Keychain::shared());
    bool opened = false;
    client.setOpenUrl([&](const QUrl &) { return opened = true; });
    Result<OAuth2SignIn> result = wait([&](auto done) { client.authorize(done); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, OAuth2TokenRequest::NotConfigured);
    EXPECT_FALSE(opened);

    // Authorization address, token address and client id are enough for isComplete(); no client
    // secret or user information address is set here.
    settings.setValue(QString(OAuth2Config::authorizationUrlKey),
                      m_provider.url("/authorize").toString());
    settings.setValue(QString(OAuth2Config::tokenUrlKey), m_provider.url("/token").toString());
    settings.setValue(QString(OAuth2Config::clientIdKey), m_provider.clientId);
    EXPECT_TRUE(OAuth2Config::fromSettings(settings).isComplete());
}

} // namespace
} // namespace tarnwick::platform
