// The opt-in event sender in the real web engine, fed through the engine boundary's signal as
// the program connects it, against the local https fixture as the analytics endpoint.

#include "vantry/GoogleAnalyticsManager.h"

#include "facade/EngineBoundary.h"
#include "platform/UserDefaults.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/Wait.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Feeds event names into the boundary and checks what reaches a local https server. A name passed
// to move() goes out as the boundary's analyticsEvent signal, which SetUp connects to the
// manager's sendEvent; the manager reads opt-in and endpoint from the shared defaults, so each
// test sets both before its first move. events() then reads the names back from the request bodies
// the server recorded.
class GoogleAnalyticsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        server.setResponse("/collect", {204, {}, false, "text/plain"});
        QObject::connect(boundary.get(), &EngineBoundary::analyticsEvent, &manager,
                         &GoogleAnalyticsManager::sendEvent);
    }

    // What the engine's coordinator calls after a move.
    void move(const QString &title) { static_cast<AnalyticsSender &>(*boundary).sendEvent(title); }

    // A body that is not JSON or has no "event" gives an empty string, so a malformed request
    // still shows up in the comparison.
    QStringList events() const
    {
        QStringList out;
        for (const auto &request : server.requestsReceived())
            out.append(QJsonDocument::fromJson(request.body)["event"].toString());
        return out;
    }

    HttpsTestServer server;
    platform::UserDefaults defaults{QString()};
    std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    // Declared last because its initializer uses defaults and the server's certificate, which must
    // already be constructed.
    GoogleAnalyticsManager manager{defaults, {server.certificate()}};
};

TEST_F(GoogleAnalyticsManagerTest, NothingLoadsOrLeavesUntilOptedInToAnHttpsEndpoint)
{
    struct Case {
        const char *name;
        QVariant optIn;
        QString endpoint;
    };
    // Each case fails one condition and meets the others, so a failure points to the check that
    // let it through.
    const Case cases[] = {
        {"never asked", QVariant(), server.url("/collect").toString()},
        {"opted out", false, server.url("/collect").toString()},
        {"no endpoint", true, QString()},
        {"plain http", true, server.url("/collect").toString().replace("https:", "http:")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setValue(GoogleAnalyticsManager::optInKey, c.optIn);
        defaults.setValue(GoogleAnalyticsManager::endpointKey, c.endpoint);
        move("Set Aside");
        move("Inbox");
        // The condition is never true, so this waits out the full time and gives a page the chance
        // to appear.
        waitUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(manager.hasPage());
    }
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(GoogleAnalyticsManagerTest, OptedInEventsArriveInOrderAsSentWithoutCredentials)
{
    defaults.setValue(GoogleAnalyticsManager::optInKey, true);
    defaults.setValue(GoogleAnalyticsManager::endpointKey, server.url("/collect").toString());
    // Quotes, a newline, a backslash, a closing script tag and U+2028 could each break a name
    // pasted unescaped into page script.
    const QString awkward = QStringLiteral("It's \"x\"\n</script>\\ \u2028end");
    move("Set Aside");
    move("Inbox");
    move(awkward);
    ASSERT_TRUE(
        waitUntil([&] { return server.requests("/collect") == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(events(), (QStringList{"Set Aside", "Inbox", awkward}));
    for (const auto &request : server.requestsReceived()) {
        EXPECT_EQ(request.method, "POST");
        // Comparing the whole key list also catches any extra field sent beside the name.
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().keys(), QStringList{"event"});
        EXPECT_EQ(request.header("cookie"), "");
        EXPECT_EQ(request.header("authorization"), "");
    }
}

} // namespace
} // namespace tarnwick::test
