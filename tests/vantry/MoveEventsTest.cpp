// Moves made by the engine on the test Dovecot reach the opt-in event sender through the engine
// boundary, connected as the program connects it, and from there the local https fixture as the
// analytics endpoint: nothing before the user opts in, then each move's event in order.

#include "facade/AccountFacade.h"
#include "facade/EngineBoundary.h"
#include "platform/UserDefaults.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"
#include "rules/CategoryType.h"
#include "store/Message.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LayoutServerTest.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"
#include "vantry/GoogleAnalyticsManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

QByteArray mail(const QString &to, const QString &subject)
{
    return QStringLiteral("From: Sender <sender@example.test>\r\nTo: %1\r\nSubject: %2\r\n"
                          "Message-ID: <%3@example.test>\r\n"
                          "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n")
        .arg(to, subject, QUuid::createUuid().toString(QUuid::WithoutBraces))
        .toUtf8();
}

class MoveEventsTest : public LayoutServerTest {
protected:
    void SetUp() override
    {
        if (!endpoint.ok())
            GTEST_SKIP() << "no openssl tool to make a test certificate";
        endpoint.setResponse("/collect", {204, {}, false, "text/plain"});
        startServers();
        if (!servers)
            return;
        ASSERT_TRUE(home.isValid());
        // Keychain items are named by address, and test processes share one keyring.
        user = servers->addUser(QStringLiteral("events%1").arg(QCoreApplication::applicationPid()));
        for (int n = 1; n <= 4; ++n)
            ASSERT_TRUE(
                servers->deliver(user, mail(user.address, QStringLiteral("Move %1").arg(n))));

        engine = openEngine(stack, *servers);
        ASSERT_TRUE(engine);
        boundary->attach(*engine);
        QObject::connect(boundary.get(), &EngineBoundary::analyticsEvent, &manager,
                         &GoogleAnalyticsManager::sendEvent);
        QObject::connect(boundary.get(), &EngineBoundary::analyticsEvent, &manager,
                         [this](const QString &name) { reported.append(name); });
        QObject::connect(boundary.get(), &EngineBoundary::engineError, &manager,
                         [this](const ErrorReport &report) { errors.append(report.title); });
        AccountFacade accounts(*engine);
        ASSERT_TRUE(createdAccount(accounts, passwordAccount(*servers, user, "Tester", "Account")));
        engine->syncAllAccounts();
        ASSERT_TRUE(waitUntil([&] { return (inbox = inboxMessages()).size() == 4; }, 60s));
    }

    void TearDown() override
    {
        boundary->detach();
        retireEngine(engine);
        if (!user.address.isEmpty())
            AccountFacade::forgetPasswords(user.address);
    }

    // The Inbox as the thread list sees it, oldest first.
    QList<Message *> inboxMessages()
    {
        using platform::Predicate;
        QList<Message *> found;
        const auto fetched = stack.managedObjectContext()->fetch(platform::FetchRequest(
            Message::entityName(),
            Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal,
                               QStringLiteral("INBOX")),
            {{QStringLiteral("uid"), true}}));
        if (fetched)
            for (auto *record : fetched.value())
                found.append(static_cast<Message *>(record));
        return found;
    }

    // Moves the message as the thread list asks and waits until the server has done it.
    void move(Message *message, int category)
    {
        std::optional<Status> done;
        engine->moveMessages({message}, category, [&](Status error) { done = error; });
        ASSERT_TRUE(waitUntil([&] { return done.has_value(); }, 60s));
        EXPECT_EQ(*done, std::nullopt);
    }

    HttpsTestServer endpoint;
    ScopedDataHome home;
    StoreStack stack;
    MailUser user;
    std::unique_ptr<TarnwickService> engine;
    std::shared_ptr<EngineBoundary> boundary = EngineBoundary::create();
    platform::UserDefaults defaults{QString()};
    GoogleAnalyticsManager manager{defaults, {endpoint.certificate()}};
    QList<Message *> inbox;
    // What the boundary handed on, and the engine's errors, whatever the sender made of them.
    QStringList reported;
    QStringList errors;
};

TEST_P(MoveEventsTest, MovesSendNothingUntilOptedInThenArriveInOrderAsSent)
{
    if (!servers)
        return;
    const QString collect = endpoint.url("/collect").toString();
    defaults.setValue(GoogleAnalyticsManager::optInKey, false);
    defaults.setValue(GoogleAnalyticsManager::endpointKey, collect);
    move(inbox[0], CategorySetAside);
    move(inbox[1], CategoryArchive);
    ASSERT_TRUE(waitUntil([&] { return reported.size() == 2; }, 20s));
    EXPECT_EQ(reported, (QStringList{"Set Aside", "Archive"}));
    waitUntil([] { return false; }, 500ms);
    EXPECT_FALSE(manager.hasPage());
    EXPECT_EQ(endpoint.totalRequests(), 0);

    // Opting in later sends only what is moved from then on.
    defaults.setValue(GoogleAnalyticsManager::optInKey, true);
    move(inbox[2], CategorySetAside);
    move(inbox[3], CategoryArchive);
    // Not a move's: no category has such a title, but any name must leave as it stands.
    const QString awkward = QStringLiteral("It's \"x\"\nsecond line");
    static_cast<AnalyticsSender &>(*boundary).sendEvent(awkward);
    ASSERT_TRUE(waitUntil([&] { return endpoint.totalRequests() >= 3; }, 30s));
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(manager.hasPage());
    const auto requests = endpoint.requestsReceived();
    ASSERT_EQ(requests.size(), 3);
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url.path(), "/collect");
    }
    EXPECT_EQ(requests[0].body, R"({"event":"Set Aside"})");
    EXPECT_EQ(requests[1].body, R"({"event":"Archive"})");
    const QJsonDocument odd = QJsonDocument::fromJson(requests[2].body);
    EXPECT_EQ(odd.object().keys(), QStringList{"event"});
    EXPECT_EQ(odd["event"].toString(), awkward);
    EXPECT_EQ(errors, QStringList());
}

INSTANTIATE_TEST_SUITE_P(Layouts, MoveEventsTest, allLayouts(), layoutName);

} // namespace
} // namespace tarnwick::test
