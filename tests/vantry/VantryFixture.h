/*
 * Gives the Vantry tests a client wired to a local https server, together with helpers that build
 * replies and wait for completions. The server's handler looks up its answers in the fixture's
 * members on each request, so a test steers the service by assigning `loginAnswer`, `pages` or
 * `itemAnswer` before it calls the client. Settings live in a temporary directory, while passwords
 * go to the shared keychain under a random address that teardown removes. `signIn` has to come
 * before page or item requests that are meant to reach the server.
 */
#pragma once

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/Wait.h"
#include "vantry/RestApiManager.h"
#include "vantry/VantryKit.h"
#include "vantry/VantryKitDelegate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

// Remembers every sign-in report in order.
class RecordingKitDelegate final : public VantryKitDelegate {
public:
    void loggedInStatusChanged(bool loggedIn) override { reports.append(loggedIn); }
    QList<bool> reports;
};

// QJsonDocument holds an object or an array, not a bare value, so the value is wrapped in a list
// and the brackets are cut off again: 5 becomes `[5]`, then `5]`, then `5`.
inline QByteArray json(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// A Vantry service on the test https server: sign-in answers, pages by number and items by
// id, each settable per test; a client over throwaway settings and the session's keyring,
// under an address no other test uses.
class VantryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        server.setHandler([this](const HttpsTestServer::Request &request) {
            const QString path = request.url.path();
            if (path == "/api/v1/login")
                return loginAnswer;
            if (path == "/api/v1/readinglist") {
                // A missing or non-numeric page reads as 0 and so gets the answer for page 0.
                const qint64 page = QUrlQuery(request.url).queryItemValue("page").toLongLong();
                return pages.value(page,
                                   HttpsTestServer::Response{200, "{}", false, "application/json"});
            }
            if (path.startsWith("/api/v1/readinglist/"))
                return itemAnswer;
            return HttpsTestServer::Response{404, "not found", false, "text/plain"};
        });
        defaults->setValue(VantryKit::baseUrlKey, server.url().toString());
        makeKit();
    }

    void TearDown() override
    {
        // Teardown also runs after a skipped setup, when `kit` is still null; resetting a null
        // pointer does nothing.
        kit.reset();
        platform::Keychain::shared().deletePassword(VantryKit::VKUniqueDomain, address);
    }

    void makeKit()
    {
        // Without this reset the new client would be built while the old one still existed, since
        // assignment destroys the old object last. Tests call this again to imitate a restart.
        kit.reset();
        kit = std::make_unique<VantryKit>(*defaults, &platform::Keychain::shared(), rest);
        kit->setDelegate(&delegate);
    }

    static HttpsTestServer::Response answer(const QJsonValue &value, int status = 200,
                                            int delayMs = 0)
    {
        return {status, json(value), false, "application/json", delayMs};
    }
    static QJsonObject item(const QString &id) { return QJsonObject{{"_id", id}}; }
    // Each inner array becomes one group: {{a, b}, {c}} gives a `readingList` of two objects whose
    // `emails` hold two items and one.
    static QJsonObject page(const QList<QJsonArray> &groups)
    {
        QJsonArray list;
        for (const QJsonArray &emails : groups)
            list.append(QJsonObject{{"emails", emails}});
        return QJsonObject{{"readingList", list}};
    }
    static QStringList ids(const QJsonArray &items)
    {
        QStringList out;
        for (const QJsonValue item : items)
            out.append(item["_id"].toString());
        return out;
    }

    // Signs in with a fresh address; the service answers with `token`.
    void signIn(const QString &token = "tok")
    {
        loginAnswer = answer(QJsonObject{{"token", token}});
        kit->setEmail(address);
        kit->setPassword(QStringLiteral("pw"));
        bool done = false;
        kit->login([&](const Status &error) {
            EXPECT_FALSE(error.has_value());
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Runs a page request to its completion; fails when it never completes.
    std::pair<std::optional<QJsonArray>, Status>
    loadPage(const std::function<void(VantryKit::PageCompletion)> &start)
    {
        // The outer optional tells whether the completion ran, the inner one whether it brought a
        // list.
        std::optional<std::pair<std::optional<QJsonArray>, Status>> got;
        start([&](const std::optional<QJsonArray> &items, const Status &error) {
            got.emplace(items, error);
        });
        EXPECT_TRUE(waitUntil([&] { return got.has_value(); }));
        return got.value_or(std::pair<std::optional<QJsonArray>, Status>{});
    }

    // Member order matters here: `defaults` needs `dir`, `rest` needs `server`, and `kit`,
    // declared after all of them, is destroyed before them.
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(dir.filePath("defaults.json"));
    HttpsTestServer server;
    RestApiManager rest{{server.certificate()}};
    RecordingKitDelegate delegate;
    std::unique_ptr<VantryKit> kit;
    const QString address =
        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@x.test");

    HttpsTestServer::Response loginAnswer{500, "no", false, "text/plain"};
    QHash<qint64, HttpsTestServer::Response> pages;
    HttpsTestServer::Response itemAnswer{404, "none", false, "text/plain"};
};

} // namespace tarnwick::test
