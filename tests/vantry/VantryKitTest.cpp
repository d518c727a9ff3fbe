/*
 * Checks VantryKit's sign-in, credential storage, paging and item loading against the fixture's
 * server. Each test sets the reply, calls the client and compares three things: what the
 * completion got, what the client now holds and which requests the server saw. Refusals that need
 * no network arrive inside the call, so they are checked without waiting, whereas answers from the
 * server are waited for. Where nothing should happen, the test waits a fixed time and then checks
 * that its counters have not moved.
 */
#include "tests/vantry/VantryFixture.h"

#include <QFile>
#include <QTcpServer>

namespace tarnwick::test {
namespace {

using VantryKitTest = VantryFixture;

TEST_F(VantryKitTest, SignInRepliesDecideTokenErrorAndReport)
{
    struct Case {
        const char *name;
        HttpsTestServer::Response reply;
        int code; // 0: no error
        QString description;
        bool reported;
        std::optional<QString> token;
    };
    // The token decides first: with a token present the message is ignored. Without one, a message
    // gives 101 with the service's own text, and anything else gives 102, including the number 5
    // as a token. An empty string still counts as a token. After a failure the earlier token is
    // expected to remain.
    const Case cases[] = {
        {"token", answer(QJsonObject{{"token", "t"}}), 0, {}, true, "t"},
        {"token before message",
         answer(QJsonObject{{"token", "t2"}, {"message", "m"}}),
         0,
         {},
         true,
         "t2"},
        {"refused", answer(QJsonObject{{"message", "Bad"}}, 401), 101, "Bad", false, "older"},
        {"numeric token", answer(QJsonObject{{"token", 5}}), 102, "Unexpected answer from Vantry",
         false, "older"},
        {"not json",
         {500, "<html>down</html>", false, "text/html"},
         102,
         "Unexpected answer from Vantry",
         false,
         "older"},
        {"empty token", answer(QJsonObject{{"token", ""}}), 0, {}, true, ""},
    };
    kit->setEmail(address);
    kit->setPassword(QStringLiteral("secret"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A known token is put back before each case, so the failing rows can show that it
        // survives and the others that it is replaced.
        kit->setAuthToken(QStringLiteral("older"));
        delegate.reports.clear();
        loginAnswer = c.reply;
        std::optional<Status> got;
        kit->login([&](const Status &error) {
            // The completion has to run before the delegate hears of the result, so the list is
            // still empty at this point.
            EXPECT_TRUE(delegate.reports.isEmpty()) << "reported before the completion";
            got = error;
        });
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        // `got` is an optional around a Status that can itself be empty: the outer level says the
        // completion ran, the inner one that it brought an error.
        EXPECT_EQ(got->has_value() ? (*got)->code : 0, c.code);
        if (c.code) {
            EXPECT_EQ((*got)->domain, VantryKit::VKUniqueDomain);
            EXPECT_EQ((*got)->description, c.description);
        }
        // Comparing the whole list also proves that there was exactly one report for the attempt.
        EXPECT_EQ(delegate.reports, QList<bool>{c.reported});
        EXPECT_EQ(kit->authToken(), c.token);
    }

    const auto posts = server.requestsReceived();
    ASSERT_FALSE(posts.isEmpty());
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(QJsonDocument::fromJson(posts[0].body).object(),
              (QJsonObject{{"email", address}, {"password", "secret"}}));
}

TEST_F(VantryKitTest, SignInWithoutCredentialsOrServiceSendsNothing)
{
    std::optional<Status> got;
    // No email or password has been set, so the client refuses inside the call, and the completion
    // has run by the time `login` returns.
    kit->login([&](const Status &error) { got = error; });
    ASSERT_TRUE(got.has_value()) << "the refusal is immediate";
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->code, VantryKit::NeedsCredentials);
    EXPECT_EQ((*got)->description, "Needs credentials to log in");
    // A refused sign-in is reported as well, although nothing was sent.
    EXPECT_EQ(delegate.reports, QList<bool>{false});

    for (const QString &setting : {QString(), server.url().toString().replace("https:", "http:"),
                                   QStringLiteral("not a url")}) {
        SCOPED_TRACE(setting.toStdString());
        defaults->setValue(VantryKit::baseUrlKey, setting);
        EXPECT_FALSE(kit->baseUrl().has_value());
        kit->setEmail(address);
        kit->setPassword(QStringLiteral("pw"));
        // Cleared so that the refusal from the previous round cannot satisfy the check below.
        got.reset();
        kit->login([&](const Status &error) { got = error; });
        ASSERT_TRUE(got.has_value() && got->has_value());
        EXPECT_EQ((*got)->code, VantryKit::NotSetUp);
        // With a token in place, the page request cannot be refused for being signed out, so the
        // refusal has to come from the address.
        kit->setAuthToken(QStringLiteral("t"));
        std::optional<Status> page;
        kit->reloadReadingList([&](const auto &, const Status &error) { page = error; });
        ASSERT_TRUE(page.has_value() && page->has_value());
        // The next round starts without a token again.
        kit->setAuthToken(std::nullopt);
    }
    // Counts everything since the start of the test: the first refusal and all three settings sent
    // nothing.
    EXPECT_EQ(server.totalRequests(), 0);

    // An empty password is a password: it is sent.
    defaults->setValue(VantryKit::baseUrlKey, server.url("/anything/else").toString());
    // The path in the setting is replaced, not extended: /anything/else on the test server becomes
    // /api/v1 on the same host and port.
    EXPECT_EQ(kit->baseUrl()->toString(), server.url("/api/v1").toString());
    kit->setPassword(QString(""));
    loginAnswer = answer(QJsonObject{{"message", "Wrong"}});
    got.reset();
    kit->login([&](const Status &error) { got = error; });
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    // The first request of the whole test, and the guard for reading index 0 below.
    ASSERT_EQ(server.requestsReceived().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(server.requestsReceived()[0].body)["password"], "");
}

TEST_F(VantryKitTest, PasswordLivesInTheKeychainNeverInTheSettings)
{
    platform::Keychain &keychain = platform::Keychain::shared();
    kit->setEmail(address);
    kit->setPassword(QStringLiteral("hunter2"));
    // Settings have to be on disk before the file is read back.
    ASSERT_TRUE(defaults->synchronize());
    QFile file(defaults->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray settings = file.readAll();
    // Finding the address proves that the file was really written; otherwise the missing password
    // below would prove nothing.
    EXPECT_TRUE(settings.contains(address.toUtf8()));
    EXPECT_FALSE(settings.contains("hunter2"));
    auto stored = keychain.readPassword(VantryKit::VKUniqueDomain, address);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), "hunter2");

    // A new client (the next start) reads both back.
    makeKit();
    EXPECT_EQ(kit->email(), address);
    EXPECT_EQ(kit->password(), "hunter2");

    kit->setAuthToken(QStringLiteral("t"));
    kit->logout();
    EXPECT_FALSE(kit->isLoggedIn());
    EXPECT_FALSE(kit->email() || kit->password());
    EXPECT_FALSE(defaults->value(VantryKit::VKUniqueDomain + QLatin1String(".email")).isValid());
    // The account in the keychain is the email address, so signing out has to remove the entry
    // while the address is still known.
    EXPECT_EQ(keychain.contains(VantryKit::VKUniqueDomain, address).value(), false);
    // One report in the whole test: storing credentials, setting a token by hand and making a new
    // client reported nothing.
    EXPECT_EQ(delegate.reports, QList<bool>{false});
}

TEST_F(VantryKitTest, APasswordLeftInTheSettingsMovesToTheKeychain)
{
    const QString legacyKey = VantryKit::VKUniqueDomain + QLatin1String(".password");
    // The address has to be in the settings too, because it is the account name under which the
    // password is stored in the keychain.
    defaults->setValue(VantryKit::VKUniqueDomain + QLatin1String(".email"), address);
    defaults->setValue(legacyKey, QStringLiteral("old secret"));
    makeKit();
    EXPECT_EQ(kit->password(), "old secret");
    EXPECT_FALSE(defaults->value(legacyKey).isValid());
    EXPECT_EQ(platform::Keychain::shared().readPassword(VantryKit::VKUniqueDomain, address).value(),
              "old secret");

    // Without a keychain it is read but stays where it is, so that nothing is lost.
    defaults->setValue(legacyKey, QStringLiteral("kept"));
    VantryKit withoutKeychain(*defaults, nullptr, rest);
    EXPECT_EQ(withoutKeychain.password(), "kept");
    // Reading the password must not remove the old entry here, as there is no other place that
    // holds it.
    EXPECT_EQ(defaults->stringValue(legacyKey), "kept");
    // Without a keychain the new password stays in this client, so the entry that the first client
    // stored is unchanged.
    withoutKeychain.setPassword(QStringLiteral("memory only"));
    EXPECT_EQ(platform::Keychain::shared().readPassword(VantryKit::VKUniqueDomain, address).value(),
              "old secret");
}

TEST_F(VantryKitTest, PagesGatherGroupsInOrderAndPageZeroReplacesTheList)
{
    // `&`, `+`, `=` and `#` all have a meaning in an address. Unencoded, this token would be split
    // at `&` and cut off at `#`.
    signIn("a&b+c=d#e");
    pages[0] = answer(page({{item("a"), item("b")}, {item("c")}}));
    // The list may also come as an object of named groups. Group `h` has text where its items
    // should be and adds nothing, so this page yields just `d`.
    pages[1] = answer(QJsonObject{
        {"readingList", QJsonObject{{"g", QJsonObject{{"emails", QJsonArray{item("d")}}}},
                                    {"h", QJsonObject{{"emails", "not a list"}}}}}});
    auto [first, error] = loadPage([&](auto done) { kit->reloadReadingList(done); });
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(ids(*first), QStringList({"a", "b", "c"}));
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(kit->isLoadingMore());

    auto [more, moreError] = loadPage([&](auto done) { kit->loadMoreInReadingList(done); });
    // The completion gets the items of the new page alone, while the client's own list has grown
    // to four.
    EXPECT_EQ(ids(more.value_or(QJsonArray())), QStringList({"d"}));
    EXPECT_EQ(ids(kit->readingListItems()), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(kit->lastPage(), 1);

    // A 500 without a list is an empty page: page 0 empties the list.
    pages[0] = {500, R"({"message":"down"})", false, "application/json"};
    auto [empty, emptyError] = loadPage([&](auto done) { kit->reloadReadingList(done); });
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(emptyError.has_value());
    EXPECT_TRUE(kit->readingListItems().isEmpty());

    // The token reaches the service intact, as one query value.
    for (const auto &request : server.requestsReceived()) {
        if (request.url.path() != "/api/v1/readinglist")
            continue;
        const QUrlQuery query(request.url);
        // QUrlQuery leaves some characters encoded by default, so the value is compared fully
        // decoded.
        EXPECT_EQ(query.queryItemValue("api_token", QUrl::FullyDecoded), "a&b+c=d#e");
        EXPECT_EQ(query.allQueryItemValues("page").size(), 1);
    }
}

TEST_F(VantryKitTest, OnlyOnePageAtATimeAndARefreshAbandonsThePageUnderWay)
{
    signIn();
    pages[0] = answer(page({{item("a")}}));
    loadPage([&](auto done) { kit->reloadReadingList(done); });

    // The 400 ms delay keeps page 1 loading while the calls below are made.
    pages[1] = answer(page({{item("old")}}), 200, 400);
    int slowCalls = 0;
    kit->loadMoreInReadingList([&](const auto &, const Status &) { ++slowCalls; });
    EXPECT_TRUE(kit->isLoadingMore());
    // The page number moves on when the request starts, not when its answer arrives.
    EXPECT_EQ(kit->lastPage(), 1);
    int dropped = 0;
    // A second call while a page loads is dropped without a request, and its completion is not
    // called.
    kit->loadMoreInReadingList([&](const auto &, const Status &) { ++dropped; });
    EXPECT_EQ(kit->lastPage(), 1);
    // Page 0 and the slow page 1 have now both reached the server, so the refresh below meets a
    // page that is really under way.
    ASSERT_TRUE(waitUntil([&] { return server.requests("/api/v1/readinglist") == 2; }));

    pages[0] = answer(page({{item("new")}}));
    auto [fresh, error] = loadPage([&](auto done) { kit->reloadReadingList(done); });
    EXPECT_EQ(ids(fresh.value_or(QJsonArray())), QStringList({"new"}));
    // 600 ms outlasts the 400 ms delay, so if the old page were still accepted it would show up in
    // the list or in `slowCalls`.
    waitUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(ids(kit->readingListItems()), QStringList({"new"}));
    EXPECT_EQ(slowCalls, 0);
    EXPECT_EQ(dropped, 0);
    // The first load, the slow page and the refresh make three; the dropped call added none.
    EXPECT_EQ(server.requests("/api/v1/readinglist"), 3);

    // Asking for more from inside a page's completion is refused: that page is still loading.
    int nested = 0;
    loadPage([&](auto done) {
        // `done` is captured by value because the lambda that received it returns long before the
        // page arrives.
        kit->loadMoreInReadingList([&, done](const auto &items, const Status &error) {
            kit->loadMoreInReadingList([&](const auto &, const Status &) { ++nested; });
            done(items, error);
        });
    });
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(nested, 0);
    // One more than before: the outer page was fetched and the nested call sent nothing.
    EXPECT_EQ(server.requests("/api/v1/readinglist"), 4);
}

TEST_F(VantryKitTest, PageFailuresKeepTheListOrRefuseWithoutAToken)
{
    auto [none, signedOut] = loadPage([&](auto done) { kit->reloadReadingList(done); });
    EXPECT_FALSE(none.has_value());
    ASSERT_TRUE(signedOut.has_value());
    EXPECT_EQ(signedOut->code, VantryKit::NeedsCredentials);
    EXPECT_EQ(signedOut->description, "Need to log in first");
    // A refused reload leaves the paging state as it was, so a later sign-in starts from page 0.
    EXPECT_EQ(kit->lastPage(), 0);
    EXPECT_FALSE(kit->isLoadingMore());
    EXPECT_EQ(server.totalRequests(), 0);

    signIn();
    pages[0] = answer(page({{item("a")}}));
    loadPage([&](auto done) { kit->reloadReadingList(done); });
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // The same client is kept, so this also shows that a changed address applies to the next
    // request without a restart.
    defaults->setValue(VantryKit::baseUrlKey, QStringLiteral("https://127.0.0.1:%1").arg(port));
    auto [failed, transport] = loadPage([&](auto done) { kit->reloadReadingList(done); });
    // No list at all marks a failure. It differs from the empty list that a reply without items
    // gives, which would clear what is shown.
    EXPECT_FALSE(failed.has_value());
    ASSERT_TRUE(transport.has_value());
    EXPECT_EQ(transport->domain, RestApiManager::networkDomain);
    EXPECT_EQ(ids(kit->readingListItems()), QStringList({"a"}));
    EXPECT_FALSE(kit->isLoadingMore());
}

TEST_F(VantryKitTest, ItemContentComesWholeAndOnlyForAUsableId)
{
    std::optional<QJsonObject> reply;
    int calls = 0;
    auto load = [&](const QJsonObject &entry) {
        kit->loadMessage(entry, [&](const std::optional<QJsonObject> &r, const Status &) {
            ++calls;
            reply = r;
        });
    };
    // Signed out, an item request ends silently: no request and no completion, unlike a page
    // request, which reports an error.
    load(item("x"));
    signIn("t&k");
    // As path segments, `..` and `.` would resolve to another address and an empty id would name
    // no item; 7 is not text. All four are dropped without a completion.
    for (const QJsonObject &bad : {item(".."), item("."), item(""), QJsonObject{{"_id", 7}}})
        load(bad);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(server.totalRequests(), 1) << "only the sign-in";

    const QJsonObject content{{"htmlContent", "<p>hi</p>"}, {"subject", "S"}};
    itemAnswer = answer(content);
    load(item("a/../b?c"));
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(reply, content);
    const auto sent = server.requestsReceived().last();
    // The slashes and the question mark are encoded, so the whole id stays one path segment and
    // cannot climb out of the list or start a query.
    EXPECT_EQ(sent.url.path(QUrl::FullyEncoded), "/api/v1/readinglist/a%2F..%2Fb%3Fc");
    EXPECT_EQ(QUrlQuery(sent.url).queryItemValue("api_token", QUrl::FullyDecoded), "t&k");

    // A reply without content gives neither a reply nor an error.
    itemAnswer = answer(QJsonObject{{"subject", "S"}});
    // Starts empty, so the last check can tell a completion that brought no error from one that
    // did not run.
    std::optional<Status> error;
    kit->loadMessage(item("b"), [&](const std::optional<QJsonObject> &r, const Status &e) {
        ++calls;
        reply = r;
        error = e;
    });
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    EXPECT_FALSE(reply.has_value());
    EXPECT_FALSE(error->has_value());
}

} // namespace
} // namespace tarnwick::test
