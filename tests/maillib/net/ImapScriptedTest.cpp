// Faults and protocol details against a scripted fake IMAP server.
#include "NetTestSupport.h"
#include "ScriptedServer.h"
#include "maillib/net/ImapSession.h"

using namespace tarnwick;
using namespace tarnwick::maillib;
using tarnwick::test::code;
using tarnwick::test::codeOf;
using tarnwick::test::Outcome;
using tarnwick::test::ScriptedServer;

namespace {

QString login(const QString &capabilities = QStringLiteral("IDLE UIDPLUS MOVE"))
{
    return QStringLiteral(R"(
        S: * OK fake ready
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 %1
        S: $tag OK done
        C: LOGIN
        S: $tag OK logged in
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 %1
        S: $tag OK done
    )")
        .arg(capabilities);
}

const QString kSelectInbox = QStringLiteral(R"(
    C: SELECT INBOX
    S: * 3 EXISTS
    S: * OK [UIDVALIDITY 5] ok
    S: * OK [UIDNEXT 4] ok
    S: $tag OK [READ-WRITE] selected
)");

ServerSettings fakeSettings(const ScriptedServer &server,
                            std::chrono::seconds timeout = std::chrono::seconds(5))
{
    ServerSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.userName = QStringLiteral("ann");
    settings.password = QStringLiteral("s3cret-pw");
    settings.connectionType = ConnectionType::Clear;
    settings.authType = AuthType::ServerDefault;
    settings.timeout = timeout;
    return settings;
}

class ImapScriptedTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure() && session)
            ADD_FAILURE() << "protocol log:\n" << session->protocolLog().toStdString();
        session.reset();
        if (server) {
            EXPECT_TRUE(server->failures().isEmpty())
                << server->failures().join(u'\n').toStdString();
        }
    }

    void start(QStringList scripts, std::chrono::seconds timeout = std::chrono::seconds(5),
               int connections = 1)
    {
        server = std::make_unique<ScriptedServer>(std::move(scripts));
        session = std::make_unique<ImapSession>(fakeSettings(*server, timeout), connections);
    }

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ImapSession> session;
};

TEST_F(ImapScriptedTest, ServerThatStopsAnsweringTimesOut)
{
    start({login() + QStringLiteral("C: STATUS INBOX\nX: hang\n")}, std::chrono::seconds(1));
    Outcome<Result<FolderStatus>> status;
    session->folderStatus(QStringLiteral("INBOX"), {}, status.callback());
    ASSERT_TRUE(status.wait());
    EXPECT_EQ(codeOf(*status.value), code(ErrorCode::Connection));
    EXPECT_TRUE(status.value->error().description.contains(QLatin1String("timed out")))
        << status.value->error().description.toStdString();
}

TEST_F(ImapScriptedTest, DroppedConnectionFailsAndTheNextOperationReconnects)
{
    start({login() + QStringLiteral("C: STATUS INBOX\nX: close\n"), login() + QStringLiteral(R"(
               C: STATUS INBOX
               S: * STATUS INBOX (MESSAGES 3 UIDNEXT 9 UIDVALIDITY 7)
               S: $tag OK done
           )")});
    Outcome<Result<FolderStatus>> first;
    session->folderStatus(QStringLiteral("INBOX"), {}, first.callback());
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(codeOf(*first.value), code(ErrorCode::Connection));

    Outcome<Result<FolderStatus>> second;
    session->folderStatus(QStringLiteral("INBOX"), {}, second.callback());
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(second.value->ok()) << second.value->error().description.toStdString();
    EXPECT_EQ(second.value->value().messageCount, 3u);
    EXPECT_EQ(second.value->value().uidNext, 9u);
    EXPECT_EQ(second.value->value().uidValidity, 7u);
    EXPECT_EQ(server->connectionCount(), 2);
    EXPECT_EQ(first.calls, 1);
}

TEST_F(ImapScriptedTest, UnreadableResponsePoisonsTheConnection)
{
    start({login() + QStringLiteral("C: STATUS INBOX\nS: )))garbage\n"), login()});
    Outcome<Result<FolderStatus>> status;
    session->folderStatus(QStringLiteral("INBOX"), {}, status.callback());
    ASSERT_TRUE(status.wait());
    EXPECT_EQ(codeOf(*status.value), code(ErrorCode::Parse));
    // The next operation must not reuse the broken connection.
    Outcome<Status> check;
    session->checkAccount({}, check.callback());
    ASSERT_TRUE(check.wait());
    EXPECT_EQ(codeOf(*check.value), 0);
    EXPECT_TRUE(server->waitForConnections(2));
}

struct ErrorCase {
    const char *name;
    QString script;
    ErrorCode expected;
};

TEST_F(ImapScriptedTest, ServerRefusalsMapToTheirCodes)
{
    const ErrorCase cases[] = {
        {"missing folder",
         login() + QStringLiteral(
                       "C: STATUS Nope\nS: $tag NO [NONEXISTENT] Mailbox doesn't exist: Nope\n"),
         ErrorCode::NonExistentFolder},
        {"wrong password", QStringLiteral(R"(
            S: * OK fake ready
            C: CAPABILITY
            S: * CAPABILITY IMAP4rev1
            S: $tag OK done
            C: LOGIN
            S: $tag NO [AUTHENTICATIONFAILED] Authentication failed.
         )"),
         ErrorCode::Authentication},
        {"connection limit", QStringLiteral(R"(
            S: * OK fake ready
            C: CAPABILITY
            S: * CAPABILITY IMAP4rev1
            S: $tag OK done
            C: LOGIN
            S: * BYE Maximum number of connections from user+IP exceeded (mail_max_userip_connections=10)
            X: close
         )"),
         ErrorCode::TooManyConnections},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer fake({c.script});
        ImapSession imap(fakeSettings(fake), 1);
        Outcome<Result<FolderStatus>> status;
        imap.folderStatus(QStringLiteral("Nope"), {}, status.callback());
        ASSERT_TRUE(status.wait());
        EXPECT_EQ(codeOf(*status.value), code(c.expected))
            << (status.value->ok() ? std::string("ok")
                                   : status.value->error().description.toStdString());
        EXPECT_TRUE(fake.failures().isEmpty()) << fake.failures().join(u'\n').toStdString();
    }
}

TEST_F(ImapScriptedTest, StartTlsThatIsNotOfferedFailsBeforeAnyCredentials)
{
    server = std::make_unique<ScriptedServer>(QStringList{QStringLiteral(R"(
        S: * OK fake ready
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 LOGINDISABLED
        S: $tag OK done
    )")});
    ServerSettings settings = fakeSettings(*server);
    settings.connectionType = ConnectionType::StartTls;
    session = std::make_unique<ImapSession>(settings, 1);
    Outcome<Status> check;
    session->checkAccount({}, check.callback());
    ASSERT_TRUE(check.wait());
    EXPECT_EQ(codeOf(*check.value), code(ErrorCode::StartTlsNotAvailable));
    session.reset();
    EXPECT_EQ(server->received(0).size(), 1) << server->received(0).join(u'|').toStdString();
}

TEST_F(ImapScriptedTest, ProtocolLogNeverHoldsThePassword)
{
    start({login()});
    Outcome<Status> check;
    session->checkAccount({}, check.callback());
    ASSERT_TRUE(check.wait());
    ASSERT_EQ(codeOf(*check.value), 0);
    ASSERT_TRUE(server->waitForConnections(1));
    EXPECT_TRUE(server->received(0).join(u'\n').contains(QLatin1String("s3cret-pw")));
    const QString log = session->protocolLog();
    EXPECT_FALSE(log.contains(QLatin1String("s3cret-pw"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("redacted"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("CAPABILITY"))) << log.toStdString();
}

TEST_F(ImapScriptedTest, CompletionIsPostedNeverCalledInline)
{
    start({login()});
    Outcome<Status> check;
    session->checkAccount({}, check.callback());
    EXPECT_EQ(check.calls, 0);
    ASSERT_TRUE(check.wait());

    // Failing before any network traffic is still a posted, single completion.
    Outcome<Status> bad;
    auto op = session->createFolder(QStringLiteral("a\r\nb"), {}, bad.callback());
    EXPECT_EQ(bad.calls, 0);
    op->cancel(); // after the result: must not produce a second call
    ASSERT_TRUE(bad.wait());
    Outcome<Status> barrier;
    session->checkAccount({}, barrier.callback());
    ASSERT_TRUE(barrier.wait());
    EXPECT_EQ(bad.calls, 1);
}

TEST_F(ImapScriptedTest, StringArgumentsAreQuotedAndLineBreaksRefused)
{
    start({login() + QStringLiteral(R"(
        C: CREATE "a\"b\\c"
        S: $tag OK created
    )")});
    Outcome<Status> quoted;
    session->createFolder(QStringLiteral("a\"b\\c"), {}, quoted.callback());
    ASSERT_TRUE(quoted.wait());
    EXPECT_EQ(codeOf(*quoted.value), 0);

    Outcome<Status> injected;
    session->createFolder(QStringLiteral("x\r\nA1 DELETE INBOX"), {}, injected.callback());
    ASSERT_TRUE(injected.wait());
    EXPECT_EQ(codeOf(*injected.value), code(ErrorCode::Create));
    for (const QString &line : server->received(0))
        EXPECT_FALSE(line.contains(QLatin1String("DELETE"))) << line.toStdString();
}

TEST_F(ImapScriptedTest, CopyReportsTheCopyUidMap)
{
    start({login() + kSelectInbox + QStringLiteral(R"(
        C: UID COPY 3:4,9 Archive
        S: $tag OK [COPYUID 77 3:4,9 101:103] copied
    )")});
    IndexSet uids{3, 4, 9};
    Outcome<Result<CopyResult>> copied;
    session->copyMessages(QStringLiteral("INBOX"), uids, QStringLiteral("Archive"), {},
                          copied.callback());
    ASSERT_TRUE(copied.wait());
    ASSERT_TRUE(copied.value->ok()) << copied.value->error().description.toStdString();
    const CopyResult &result = copied.value->value();
    EXPECT_EQ(result.destinationUidValidity, 77u);
    EXPECT_EQ(result.uidMapping,
              (std::map<std::uint32_t, std::uint32_t>{{3, 101}, {4, 102}, {9, 103}}));
}

TEST_F(ImapScriptedTest, IdleIgnoresKeepAlivesAndEndsOnAChange)
{
    start({login() + kSelectInbox + QStringLiteral(R"(
        C: IDLE
        S: + idling
        S: * OK Still here
        C: DONE
        S: $tag OK idle done
    )") + kSelectInbox +
           QStringLiteral(R"(
        C: IDLE
        S: + idling
        S: * 4 EXISTS
        C: DONE
        S: $tag OK idle done
    )")});
    session->setLongestIdle(std::chrono::milliseconds(1500));
    Outcome<Result<IdleEnd>> quiet;
    session->idle(QStringLiteral("INBOX"), 3, {}, quiet.callback());
    ASSERT_TRUE(quiet.wait());
    ASSERT_TRUE(quiet.value->ok()) << quiet.value->error().description.toStdString();
    EXPECT_EQ(quiet.value->value(), IdleEnd::Refresh);

    Outcome<Result<IdleEnd>> changed;
    session->idle(QStringLiteral("INBOX"), 3, {}, changed.callback());
    ASSERT_TRUE(changed.wait());
    ASSERT_TRUE(changed.value->ok()) << changed.value->error().description.toStdString();
    EXPECT_EQ(changed.value->value(), IdleEnd::Changed);
}

TEST_F(ImapScriptedTest, IdleEndsAtOnceWhenNewerMessagesAreThere)
{
    start({login() + kSelectInbox});
    Outcome<Result<IdleEnd>> idle;
    session->idle(QStringLiteral("INBOX"), 2, {}, idle.callback());
    ASSERT_TRUE(idle.wait());
    ASSERT_TRUE(idle.value->ok());
    EXPECT_EQ(idle.value->value(), IdleEnd::NewerMessages);
}

TEST_F(ImapScriptedTest, CancelledIdleSendsDoneAndUrgentWorkRunsFirst)
{
    start({login() + kSelectInbox + QStringLiteral(R"(
        C: IDLE
        S: + idling
        C: DONE
        S: $tag OK idle done
        C: STATUS Urgent
        S: * STATUS Urgent (MESSAGES 1)
        S: $tag OK done
        C: STATUS Normal
        S: * STATUS Normal (MESSAGES 2)
        S: $tag OK done
    )")});
    Outcome<Result<IdleEnd>> idle;
    MailOperationRef op = session->idle(QStringLiteral("INBOX"), 0, {}, idle.callback());
    ASSERT_TRUE(tarnwick::test::waitUntil(
        [&] { return server->received(0).join(u'\n').contains(QLatin1String("IDLE")); }));
    Outcome<Result<FolderStatus>> normal;
    Outcome<Result<FolderStatus>> urgent;
    session->folderStatus(QStringLiteral("Normal"), {}, normal.callback());
    session->folderStatus(QStringLiteral("Urgent"), OperationOptions{true, {}}, urgent.callback());
    op->cancel();
    ASSERT_TRUE(idle.wait());
    EXPECT_EQ(codeOf(*idle.value), code(ErrorCode::Cancelled));
    ASSERT_TRUE(normal.wait());
    ASSERT_TRUE(urgent.wait());
    EXPECT_EQ(urgent.value->value().messageCount, 1u);
    EXPECT_EQ(normal.value->value().messageCount, 2u);
}

TEST_F(ImapScriptedTest, ByeDuringIdleIsAnError)
{
    start({login() + kSelectInbox + QStringLiteral(R"(
        C: IDLE
        S: + idling
        S: * BYE Server shutting down
        X: close
    )")});
    Outcome<Result<IdleEnd>> idle;
    session->idle(QStringLiteral("INBOX"), 0, {}, idle.callback());
    ASSERT_TRUE(idle.wait());
    EXPECT_EQ(codeOf(*idle.value), code(ErrorCode::Connection));
}

} // namespace
