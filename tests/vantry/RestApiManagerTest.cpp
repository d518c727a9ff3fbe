/*
 * Drives RestApiManager against a local https server and checks both what reaches the completion
 * and what reaches the wire. Requests go out through the fixture's manager, which is built with
 * the server's certificate. `complete` hands the manager a completion, waits for it and returns
 * the JSON value and error for the test to compare. A response has to be set on the server before
 * the request that should get it, and the server's request log then shows what was sent, or that
 * nothing was.
 */
#include "vantry/RestApiManager.h"

#include "tests/support/HttpsTestServer.h"
#include "tests/support/Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::HttpsTestServer;
using test::waitUntil;

struct Answer {
    QJsonValue json;
    Status error;
};

class RestApiManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
    }

    // Sends, checks that the completion runs later and exactly once, and returns what it got.
    template<class Send>
    Answer complete(Send send)
    {
        // The completion writes to these locals by reference, so the waiting has to happen in
        // here, before they go out of scope.
        int calls = 0;
        Answer answer;
        send([&](const QJsonValue &json, const Status &error) {
            ++calls;
            answer = {json, error};
        });
        // Zero at this point means `send` returned before its completion ran.
        EXPECT_EQ(calls, 0) << "completed inside the call";
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }));
        // Nothing more may arrive.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(calls, 1);
        return answer;
    }

    Answer get(const QUrl &url)
    {
        return complete(
            [&](RestApiManager::Completion done) { rest.sendGetRequest(url, std::move(done)); });
    }

    HttpsTestServer server;
    RestApiManager rest{{server.certificate()}};
};

TEST_F(RestApiManagerTest, AnyJsonValueComesBackWhateverTheStatus)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QJsonValue expected;
    };
    // The error is expected to be empty in all nine rows: a 500 or 404 with a JSON body counts as
    // an answer, and a body that is not exactly one JSON value gives null. `1, 2` would parse as a
    // list if it were put in brackets, so that row catches a parser that wraps the body and
    // forgets to count.
    const Case cases[] = {
        {"object on a 500", 500, R"({"message":"Broken"})",
         QJsonValue(QJsonObject{{"message", "Broken"}})},
        {"bare number", 200, "42", 42},
        {"bare text", 200, R"("hi")", "hi"},
        {"list", 200, "[1, 2]", QJsonValue(QJsonDocument::fromJson("[1, 2]").array())},
        {"html page", 200, "<html><body>Oops</body></html>", QJsonValue::Null},
        {"empty body", 200, "", QJsonValue::Null},
        {"two values", 200, "1, 2", QJsonValue::Null},
        {"closing early", 200, "1]", QJsonValue::Null},
        {"object on a 404", 404, R"({"token":"t"})", QJsonValue(QJsonObject{{"token", "t"}})},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, from /case/0 upwards, so no answer can come from an earlier
        // case.
        const QString path = QStringLiteral("/case/%1").arg(index++);
        server.setResponse(path, {c.status, c.body, false, "application/json"});
        const Answer answer = get(server.url(path));
        EXPECT_EQ(answer.json, c.expected);
        EXPECT_FALSE(answer.error.has_value());
    }
}

TEST_F(RestApiManagerTest, PostSendsCompactJsonWithOnlyItsTwoFieldsAndGetSendsNone)
{
    server.setResponse("/post", {200, "{}", false, "application/json"});
    complete([&](RestApiManager::Completion done) {
        rest.sendPostRequest(server.url("/post"),
                             QJsonObject{{"email", "a@x.test"}, {"password", "p \"q\""}},
                             std::move(done));
    });
    get(server.url("/post"));

    // `complete` waits for the POST to finish before the GET is sent, so the order is fixed: index
    // 0 is the POST and index 1 the GET.
    const auto requests = server.requestsReceived();
    ASSERT_EQ(requests.size(), 2);
    const auto &post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Accept"), "application/json");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, R"({"email":"a@x.test","password":"p \"q\""})");
    const auto &get = requests[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("Content-Type"), "");
    EXPECT_NE(get.header("Accept"), "application/json");
    EXPECT_TRUE(get.body.isEmpty());
}

TEST_F(RestApiManagerTest, RefusedAddressesStillCompleteOnceWithAnErrorAndSendNothing)
{
    struct Case {
        const char *name;
        QUrl url;
        int code;
    };
    // The file address has no host and is expected as InvalidUrl, not NotHttps. The plain http row
    // keeps the server's host and port, so the scheme is the one thing wrong with it.
    const Case cases[] = {
        {"no url", QUrl(), RestApiManager::InvalidUrl},
        {"no host", QUrl("https:///api/v1"), RestApiManager::InvalidUrl},
        {"plain http", QUrl(server.url("/x").toString().replace("https:", "http:")),
         RestApiManager::NotHttps},
        {"file", QUrl("file:///etc/passwd"), RestApiManager::InvalidUrl},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = get(c.url);
        EXPECT_TRUE(answer.json.isNull());
        ASSERT_TRUE(answer.error.has_value());
        EXPECT_EQ(answer.error->domain, RestApiManager::errorDomain);
        EXPECT_EQ(answer.error->code, c.code);
    }
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(RestApiManagerTest, TransportFailuresGiveNullAndTheNetworkErrorWithoutTheAddress)
{
    // A port that nobody listens on any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 lets the system pick a free port. The number has to be read before
    // `close`, because a QTcpServer that is not listening reports port 0.
    const quint16 port = closed.serverPort();
    closed.close();
    const Answer refused = get(
        QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1/readinglist?api_token=s3cret").arg(port)));
    EXPECT_TRUE(refused.json.isNull());
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->domain, RestApiManager::networkDomain);
    // The token is part of the query, so a description that quoted the full address would fail
    // here.
    EXPECT_FALSE(refused.error->description.contains("s3cret"));

    // The fixture's certificate is trusted only where a test says so.
    RestApiManager untrusting;
    server.setResponse("/json", {200, "{}", false, "application/json"});
    Answer unverified = complete([&](RestApiManager::Completion done) {
        untrusting.sendGetRequest(server.url("/json?api_token=s3cret"), std::move(done));
    });
    EXPECT_TRUE(unverified.json.isNull());
    ASSERT_TRUE(unverified.error.has_value());
    EXPECT_EQ(unverified.error->domain, RestApiManager::networkDomain);
    EXPECT_FALSE(unverified.error->description.contains("s3cret"));
}

TEST_F(RestApiManagerTest, AnAbandonedRequestNeverCompletes)
{
    // The 300 ms delay leaves time to abandon the request before its answer, and the 600 ms wait
    // below outlasts that delay, so a late completion would be counted.
    server.setResponse("/slow", {200, "1", false, "application/json", 300});
    int calls = 0;
    const auto id = rest.sendGetRequest(server.url("/slow"),
                                        [&](const QJsonValue &, const Status &) { ++calls; });
    // Waiting for the server to see the request makes sure that a request under way is abandoned,
    // not one still to be sent.
    ASSERT_TRUE(waitUntil([&] { return server.requests("/slow") == 1; }));
    rest.abandon(id);
    waitUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(calls, 0);
    // The manager still works after an abandoned request.
    EXPECT_EQ(get(server.url("/slow")).json, QJsonValue(1));
}

} // namespace
} // namespace tarnwick
