#pragma once

// Google sign-in for the sheets' tests: the local provider as Google, an OAuth 2 client on it
// for the engine and the pane, and a browser that refuses or grants as the test says.

#include "mail/AccountService.h"
#include "platform/OAuth2Client.h"
#include "platform/OAuth2Config.h"
#include "platform/UserDefaults.h"
#include "preferences/AdvancedPreferencesViewController.h"
#include "sync/TarnwickService.h"
#include "tests/platform/OAuthProviderFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace tarnwick::test {

class GoogleBrowser {
public:
    GoogleBrowser(platform::Keychain &keychain, platform::UserDefaults &defaults,
                  TarnwickService &engine, AdvancedPreferencesViewController &pane)
        : m_engine(engine)
    {
        listening = provider.listen();
        config.authorizationUrl = provider.url(QStringLiteral("/authorize"));
        config.tokenUrl = provider.url(QStringLiteral("/token"));
        config.userInfoUrl = provider.url(QStringLiteral("/userinfo"));
        config.clientId = provider.clientId;
        config.clientSecret = provider.clientSecret;
        defaults.setValue(platform::OAuth2Config::authorizationUrlKey,
                          config.authorizationUrl.toString());
        defaults.setValue(platform::OAuth2Config::tokenUrlKey, config.tokenUrl.toString());
        defaults.setValue(platform::OAuth2Config::userInfoUrlKey, config.userInfoUrl.toString());
        defaults.setValue(platform::OAuth2Config::clientIdKey, config.clientId);
        client = std::make_unique<platform::OAuth2Client>(config, keychain);
        engine.accountService()->setOAuthClient(client.get());
        pane.setOAuthClient(client.get());
        client->setOpenUrl([this](const QUrl &url) {
            pages.append(url);
            if (beforeAnswer)
                beforeAnswer();
            QUrl target = url;
            if (!grant) {
                const QUrlQuery query(url);
                target =
                    QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
                QUrlQuery refusal;
                refusal.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
                refusal.addQueryItem(QStringLiteral("state"),
                                     query.queryItemValue(QStringLiteral("state")));
                target.setQuery(refusal);
            }
            QNetworkReply *reply = m_browser.get(QNetworkRequest(target));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
    }
    ~GoogleBrowser()
    {
        m_engine.accountService()->clearSessions();
        m_engine.accountService()->setOAuthClient(nullptr);
    }

    OAuthProviderFixture provider;
    platform::OAuth2Config config;
    std::unique_ptr<platform::OAuth2Client> client;
    bool listening = false;
    // Whether the user grants the next sign-in.
    bool grant = false;
    // Runs when the browser opens the page, before it answers.
    std::function<void()> beforeAnswer;
    // Every page the browser was asked to open.
    QList<QUrl> pages;

private:
    TarnwickService &m_engine;
    QNetworkAccessManager m_browser;
};

} // namespace tarnwick::test
