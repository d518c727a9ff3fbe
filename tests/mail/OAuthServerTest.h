#pragma once

#include "platform/Keychain.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "tests/platform/OAuthProviderFixture.h"
#include "tests/support/MailServers.h"

#include <QString>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

// A local OAuth 2 provider and private mail servers that check every token with the
// provider's introspection endpoint, with one fresh user. The user's sign-in is removed from
// the keychain when the test ends. Skips when the servers are not installed.
class OAuthServerTest : public ::testing::Test {
protected:
    explicit OAuthServerTest(QString localPart)
        : m_localPart(std::move(localPart))
    {
    }

    void SetUp() override
    {
        QString why;
        if (!MailServers::available(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_provider.listen());
        MailServerOptions options;
        options.oauthIntrospectionUrl = m_provider.url(QStringLiteral("/introspect")).toString();
        QString error;
        m_servers = MailServers::start(options, &error);
        ASSERT_TRUE(m_servers) << error.toStdString();
        m_user = m_servers->addUser(m_localPart);
        m_provider.email = m_user.address;
    }
    void TearDown() override
    {
        if (m_servers) {
            platform::OAuth2SignIn::remove(platform::Keychain::shared(), m_user.address);
            if (HasFailure())
                ADD_FAILURE() << m_servers->serverLog().right(4000).toStdString();
        }
    }

    // The client configuration that talks to the local provider.
    platform::OAuth2Config config() const
    {
        platform::OAuth2Config config;
        config.authorizationUrl = m_provider.url(QStringLiteral("/authorize"));
        config.tokenUrl = m_provider.url(QStringLiteral("/token"));
        config.userInfoUrl = m_provider.url(QStringLiteral("/userinfo"));
        config.clientId = m_provider.clientId;
        config.clientSecret = m_provider.clientSecret;
        return config;
    }

    OAuthProviderFixture m_provider;
    std::unique_ptr<MailServers> m_servers;
    MailUser m_user;

private:
    QString m_localPart;
};

} // namespace tarnwick::test
