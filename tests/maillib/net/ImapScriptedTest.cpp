// Faults and protocol details against a scripted fake IMAP server.
#include "NetTestSupport.h"
#include "ScriptedServer.h"
#include "maillib/net/ImapSession.h"

#include <QElapsedTimer>

#include <map>

using namespace tarnwick;
using namespace tarnwick::maillib;
using tarnwick::test::code;
using tarnwick::test::codeOf;
using tarnwick::test::Outcome;
using tarnwick::test::ScriptedServer;

namespace {

// The script from the greeting to the end of the login, put before the commands a test is about.
// S: lines are sent by the fake server and C: lines are what it expects to receive. A C: line
// gives just the start of a command, as LOGIN is followed by the user name and password. The
// single arg() call fills both %1 places, so the capabilities are the same before and after the
// login.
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

// Tests rely on these numbers: a fetch must report UIDVALIDITY 5, and with three messages and
// UIDNEXT 4 an idle() given 3 waits, while one given 2 ends at once.
const QString kSelectInbox = QStringLiteral(R"(
    C: SELECT INBOX
    S: * 3 EXISTS
    S: * OK [UIDVALIDITY 5] ok
    S: * OK [UIDNEXT 4] ok
    S: $tag OK [READ-WRITE] selected
)");

// The port comes from the running fake server, so the server has to exist first. The password is a
// distinctive string because a later test searches the protocol log for it.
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

// Holds one server and one session for tests that need a single pair. Tests that loop over cases
// build their own pair for each case, leave these members null and check the server's failures
// themselves.
class ImapScriptedTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The log belongs to the session, so it has to be read before the reset below.
        if (HasFailure() && session)
            ADD_FAILURE() << "protocol log:\n" << session->protocolLog().toStdString();
        // The client goes first, so that it has finished with the connection when the server's
        // failures are read.
        session.reset();
        if (server) {
            EXPECT_TRUE(server->failures().isEmpty())
                << server->failures().join(u'\n').toStdString();
        }
    }

    // Each string in scripts serves one connection, in the order the connections are made. With
    // the default of one connection, operations share a single command stream, and the order of
    // commands in a script can be relied on.
    void start(QStringList scripts, std::chrono::seconds timeout = std::chrono::seconds(5),
               int connections = 1)
    {
        server = std::make_unique<ScriptedServer>(std::move(scripts));
        session = std::make_unique<ImapSession>(fakeSettings(*server, timeout), connections);
    }

    // Declared before the session, so it is destroyed after it, and the session does not outlive
    // the server it talks to.
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ImapSession> session;
};

TEST_F(ImapScriptedTest, ServerThatStopsAnsweringTimesOut)
{
    // The time-out is cut to one second because the test has to sit through it.
    start({login() + QStringLiteral("C: STATUS INBOX\nX: hang\n")}, std::chrono::seconds(1));
    Outcome<Result<FolderStatus>> status;
    session->folderStatus(QStringLiteral("INBOX"), {}, status.callback());
    ASSERT_TRUE(status.wait());
    EXPECT_EQ(codeOf(*status.value), code(ErrorCode::Connection));
    // A dropped connection gives the same error code, so only the description shows that this was
    // a time-out.
    EXPECT_TRUE(status.value->error().description.contains(QLatin1String("timed out")))
        << status.value->error().description.toStdString();
}

TEST_F(ImapScriptedTest, DroppedConnectionFailsAndTheNextOperationReconnects)
{
    // The first connection closes in place of an answer to STATUS. The second script starts with a
    // full login, as the reconnected session has to log in again before it can repeat the command.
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
    // Still one call after the second operation: the reconnect neither retries the failed
    // operation nor completes it twice.
    EXPECT_EQ(first.calls, 1);
}

TEST_F(ImapScriptedTest, UnreadableResponsePoisonsTheConnection)
{
    // The garbage comes where the STATUS answer should be, and no tagged line follows. After that
    // the position in the stream is unknown, and a later command could be matched with the wrong
    // answer. The second script is a bare login, which is enough for checkAccount().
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

// The script covers the whole connection, login included, because the refusals come at different
// stages.
struct ErrorCase {
    const char *name;
    QString script;
    ErrorCode expected;
};

// The first two refusals carry a response code in brackets. The third is a BYE with prose alone,
// followed by a close in the middle of LOGIN, and must still be told apart from an ordinary lost
// connection. One folderStatus() call reaches all three, since the session logs in as part of its
// first operation.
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
        // The message asks for error() only when the result is not ok, as a success has no error
        // to describe.
        EXPECT_EQ(codeOf(*status.value), code(c.expected))
            << (status.value->ok() ? std::string("ok")
                                   : status.value->error().description.toStdString());
        EXPECT_TRUE(fake.failures().isEmpty()) << fake.failures().join(u'\n').toStdString();
    }
}

// Keeps the order and any repeats, because the expected lists check both, as in {4, 4,
// 4294967295}.
std::vector<std::uint32_t> uidsOf(const FetchResult &result)
{
    std::vector<std::uint32_t> uids;
    for (const FetchedMessage &message : result.messages)
        uids.push_back(message.header.uid);
    return uids;
}

// libetpan reads numbers into 32 bits without a check: "UID 4294967297" would be UID 1.
TEST_F(ImapScriptedTest, FetchLeavesOutResponsesWithUnusableNumbersAndKeepsTheRest)
{
    // Shows which response stands when numbers clash. Cut to 32 bits, 4294967297 to 4294967300
    // would become UIDs 1 to 4, and message number 4294967299 would become 3, the number of the
    // next response. When several messages claim one UID, or one message claims two, the first
    // response stays and the later one goes. The same message repeated with the same UID is a
    // plain flag update, so both copies are kept.
    const struct {
        const char *name;
        const char *responses;
        std::vector<std::uint32_t> kept;
        // Cases that leave this out expect a refusal; only "nothing wrong" sets it to false.
        bool refused = true;
    } cases[] = {
        {"UIDs above 2^32-1",
         "S: * 1 FETCH (UID 4294967297 FLAGS ())\nS: * 2 FETCH (UID 4294967298 FLAGS ())\n"
         "S: * 3 FETCH (UID 4294967299 FLAGS ())\nS: * 4 FETCH (UID 4294967300 FLAGS ())\n"
         "S: * 5 FETCH (UID 5 FLAGS ())\n",
         {5}},
        {"UID 0 and a negative UID",
         "S: * 1 FETCH (UID 0 FLAGS ())\nS: * 2 FETCH (UID -1 FLAGS ())\n"
         "S: * 3 FETCH (UID 3 FLAGS ())\n",
         {3}},
        {"one UID for five messages",
         "S: * 1 FETCH (UID 1 FLAGS ())\nS: * 2 FETCH (UID 1 FLAGS ())\n"
         "S: * 3 FETCH (UID 1 FLAGS ())\nS: * 4 FETCH (UID 1 FLAGS ())\n"
         "S: * 5 FETCH (UID 1 FLAGS ())\nS: * 6 FETCH (UID 6 FLAGS ())\n",
         {1, 6}},
        {"two UIDs for one message",
         "S: * 1 FETCH (UID 8 FLAGS ())\nS: * 1 FETCH (UID 9 FLAGS ())\n"
         "S: * 2 FETCH (UID 10 FLAGS ())\n",
         {8, 10}},
        {"a later message with the UID of an earlier one",
         "S: * 1 FETCH (UID 2 FLAGS ())\nS: * 2 FETCH (UID 3 FLAGS ())\n"
         "S: * 3 FETCH (UID 2 FLAGS ())\nS: * 4 FETCH (UID 4 FLAGS ())\n",
         {2, 3, 4}},
        {"a message number above 2^32-1",
         "S: * 4294967299 FETCH (UID 7 FLAGS ())\nS: * 3 FETCH (UID 3 FLAGS ())\n",
         {3}},
        {"nothing wrong",
         "S: * 1 FETCH (UID 4 FLAGS ())\nS: * 1 FETCH (UID 4 FLAGS (\\Seen))\n"
         "S: * 2 FETCH (UID 4294967295 FLAGS ())\n",
         {4, 4, 4294967295u},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer fake({login() + kSelectInbox + QStringLiteral("C: UID FETCH 1:*\n") +
                             QString::fromLatin1(c.responses) +
                             QStringLiteral("S: $tag OK done\n")});
        ImapSession imap(fakeSettings(fake), 1);
        Outcome<Result<FetchResult>> fetched;
        imap.fetchMessagesByUid(QStringLiteral("INBOX"), FetchFlags, IndexSet::fromRangeToEnd(1),
                                {}, fetched.callback());
        ASSERT_TRUE(fetched.wait());
        // Refused responses do not fail the fetch. It succeeds with the messages that are left and
        // reports the refusal beside them.
        ASSERT_TRUE(fetched.value->ok()) << fetched.value->error().description.toStdString();
        const FetchResult &result = fetched.value->value();
        EXPECT_EQ(uidsOf(result), c.kept);
        EXPECT_EQ(result.uidValidity, 5u);
        // An ASSERT, because the next check dereferences the optional and must not run when it is
        // empty.
        ASSERT_EQ(result.refused.has_value(), c.refused);
        if (c.refused)
            EXPECT_EQ(result.refused->code, code(ErrorCode::InvalidServerData));
        EXPECT_TRUE(fake.failures().isEmpty()) << fake.failures().join(u'\n').toStdString();
    }
}

// Two bodies under one UID: the first stands (it used to take both away, the message
// staying without a body pass after pass), the second is noted in the protocol log.
TEST_F(ImapScriptedTest, ABodyRepeatingAnEarlierUidIsLeftOutAndTheFirstKept)
{
    // {5} counts the three letters and the CRLF after them, which is why the expected bodies end
    // in "\r\n". Message 2 first claims UID 1, which is refused, and then sends UID 2. That second
    // response must still be accepted, so the refused one may not tie message 2 to the wrong UID.
    start({login() + kSelectInbox + QStringLiteral(R"(
        C: UID FETCH 1:2
        S: * 1 FETCH (UID 1 BODY[] {5}
        S: abc
        S: )
        S: * 2 FETCH (UID 1 BODY[] {5}
        S: xyz
        S: )
        S: * 2 FETCH (UID 2 BODY[] {5}
        S: two
        S: )
        S: $tag OK done
    )")});
    Outcome<Result<ContentBatch>> batch;
    session->fetchContents(QStringLiteral("INBOX"), IndexSet::fromRange(1, 2), {},
                           batch.callback());
    ASSERT_TRUE(batch.wait());
    ASSERT_TRUE(batch.value->ok()) << batch.value->error().description.toStdString();
    // emplace() keeps the first body under a UID and silently drops a later one. The map alone
    // would hide a repeated UID, so the number of messages is checked separately below.
    std::map<std::uint32_t, QByteArray> bodies;
    for (const FetchedContent &content : batch.value->value().messages)
        bodies.emplace(content.uid, content.data);
    const std::map<std::uint32_t, QByteArray> expected = {{1, "abc\r\n"}, {2, "two\r\n"}};
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(batch.value->value().messages.size(), 2u);
    EXPECT_TRUE(session->protocolLog().contains(QLatin1String("repeated the UID")))
        << session->protocolLog().toStdString();
}

// A server that stops in the middle of a literal costs one read time-out, however the
// connection is secured; the next operation goes on at once on a new connection. Over STARTTLS
// the encrypted stream waited libetpan's own five minutes instead of the account's time-out.
TEST_F(ImapScriptedTest, AStalledLiteralCostsOneTimeOutOnEveryKindOfConnection)
{
    // LOGINDISABLED is offered only before the switch to TLS. The session has to ask for
    // CAPABILITY again on the encrypted stream and go by that answer, or it would not log in.
    const QString startTls = QStringLiteral(R"(
        S: * OK fake ready
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED
        S: $tag OK done
        C: STARTTLS
        S: $tag OK begin
        X: tls
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 UIDPLUS
        S: $tag OK done
        C: LOGIN
        S: $tag OK logged in
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 UIDPLUS
        S: $tag OK done
    )");
    // With implicit TLS the handshake comes before the greeting, so its step stands in front of
    // the common login; with STARTTLS it sits in the middle of the script.
    const struct {
        const char *name;
        ConnectionType type;
        QString login;
    } cases[] = {
        {"clear", ConnectionType::Clear, login()},
        {"implicit TLS", ConnectionType::Tls, QStringLiteral("X: tls\n") + login()},
        {"STARTTLS", ConnectionType::StartTls, startTls},
    };
    // More than one read takes: the stall comes in the middle of a read of the literal.
    QString firstBytes;
    // A line is 73 bytes plus the digits of its number, CRLF included, which makes 75,890 bytes in
    // all: several reads' worth, yet far short of the five million announced.
    for (int line = 0; line < 1000; ++line)
        firstBytes += QStringLiteral("S: X-Filler-%1: %2\n").arg(line).arg(QString(60, u'x'));
    // Gives the bounds used below: the failure must come between 1900 and 3000 ms. Two time-outs
    // in a row would take 4000 ms and fail the test.
    const auto timeout = std::chrono::seconds(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first script stalls inside the literal and the second serves the connection that
        // must replace it. Both begin with the login for this kind of connection, so the new one
        // is secured in the same way.
        ScriptedServer fake({c.login + kSelectInbox + QStringLiteral(R"(
            C: UID FETCH 3
            S: * 3 FETCH (UID 3 BODY[] {5000000}
            S: Subject: the first bytes of five million
        )") + firstBytes + QStringLiteral("X: hang\n"),
                             c.login + kSelectInbox + QStringLiteral(R"(
            C: UID FETCH 2
            S: * 2 FETCH (UID 2 BODY[] {5}
            S: two
            S: )
            S: $tag OK done
        )")});
        ServerSettings settings = fakeSettings(fake, timeout);
        settings.connectionType = c.type;
        // Lets the TLS cases accept the certificate of the fake server; the clear case has no use
        // for it.
        settings.extraCaFile = fake.caFile();
        ImapSession imap(settings, 1);
        QElapsedTimer clock;
        // Started before the operation, so connecting, logging in and selecting the folder count
        // towards the upper bound too.
        clock.start();
        Outcome<Result<ContentBatch>> stalled;
        imap.fetchContents(QStringLiteral("INBOX"), IndexSet::fromRange(3, 3), {},
                           stalled.callback());
        // Waits far longer than the bound, so that a late failure is measured and reported as
        // late, and only a much longer stall ends here.
        ASSERT_TRUE(stalled.wait(std::chrono::seconds(30))) << imap.protocolLog().toStdString();
        const qint64 failedAfter = clock.elapsed();
        ASSERT_FALSE(stalled.value->ok());
        EXPECT_EQ(stalled.value->error().code, code(ErrorCode::Connection));
        EXPECT_TRUE(stalled.value->error().description.contains(QLatin1String("timed out")))
            << stalled.value->error().description.toStdString();
        EXPECT_GE(failedAfter, std::chrono::milliseconds(timeout).count() - 100);
        EXPECT_LT(failedAfter, std::chrono::milliseconds(timeout).count() * 3 / 2);

        clock.restart();
        Outcome<Result<ContentBatch>> next;
        imap.fetchContents(QStringLiteral("INBOX"), IndexSet::fromRange(2, 2), {}, next.callback());
        ASSERT_TRUE(next.wait(std::chrono::seconds(30)));
        ASSERT_TRUE(next.value->ok()) << next.value->error().description.toStdString();
        ASSERT_EQ(next.value->value().messages.size(), 1u);
        EXPECT_EQ(next.value->value().messages.front().data, QByteArray("two\r\n"));
        // Connecting again, logging in and fetching must together take less than one time-out,
        // which leaves no room for another wait on the stalled connection.
        EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(timeout).count());
        EXPECT_EQ(fake.connectionCount(), 2);
        EXPECT_TRUE(fake.failures().isEmpty()) << fake.failures().join(u'\n').toStdString();
    }
}

TEST_F(ImapScriptedTest, AnswersWithUnusableFolderNumbersAreRefused)
{
    // Builds a SELECT answer with the two folder numbers under test. The answer ends in a tagged
    // OK, so only the numbers can make the operation fail.
    const auto select = [](const char *validity, const char *next) {
        return QStringLiteral("C: SELECT INBOX\nS: * 3 EXISTS\nS: * OK [UIDVALIDITY %1] ok\n"
                              "S: * OK [UIDNEXT %2] ok\nS: $tag OK [READ-WRITE] selected\n")
            .arg(QLatin1String(validity), QLatin1String(next));
    };
    // Bad folder numbers spoil the whole operation, unlike a bad number in one FETCH response,
    // which costs just that response. 4294967301 would become 5 in 32 bits, a believable
    // UIDVALIDITY. The body case asks for UID 1 and is sent 4294967297, which would wrap to
    // exactly the UID asked for, so another message's text would be taken for it.
    const struct {
        const char *name;
        QString script;
        int operation; // 0 fetch, 1 status, 2 search, 3 body
    } cases[] = {
        {"UIDVALIDITY that is no number", select("abc", "4"), 0},
        {"UIDVALIDITY 0", select("0", "4"), 0},
        {"UIDVALIDITY above 2^32-1", select("4294967301", "4"), 0},
        {"UIDNEXT above 2^32-1", select("5", "4294967301"), 0},
        {"STATUS values",
         QStringLiteral("C: STATUS INBOX\nS: * STATUS INBOX (MESSAGES 3 UIDNEXT 4294967300 "
                        "UIDVALIDITY 7)\nS: $tag OK done\n"),
         1},
        {"SEARCH UIDs",
         kSelectInbox +
             QStringLiteral("C: UID SEARCH\nS: * SEARCH 2 4294967297\nS: $tag OK done\n"),
         2},
        {"a body under a wrapped UID",
         kSelectInbox + QStringLiteral("C: UID FETCH 1 \nS: * 1 FETCH (UID 4294967297 BODY[] {5}\n"
                                       "S: abc\nS: )\nS: $tag OK done\n"),
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer fake({login() + c.script});
        ImapSession imap(fakeSettings(fake), 1);
        // Starts at -1 so that a result that was not noted cannot pass for success, which is 0.
        int got = -1;
        QString description;
        // Generic because the four operations return different result types; it reduces each to a
        // code and a description.
        const auto note = [&](const auto &result) {
            got = result.ok() ? 0 : result.error().code;
            description = result.ok() ? QString() : result.error().description;
        };
        if (c.operation == 0) {
            Outcome<Result<FetchResult>> out;
            imap.fetchMessagesByUid(QStringLiteral("INBOX"), FetchFlags,
                                    IndexSet::fromRangeToEnd(1), {}, out.callback());
            ASSERT_TRUE(out.wait());
            note(*out.value);
        } else if (c.operation == 1) {
            Outcome<Result<FolderStatus>> out;
            imap.folderStatus(QStringLiteral("INBOX"), {}, out.callback());
            ASSERT_TRUE(out.wait());
            note(*out.value);
        } else if (c.operation == 2) {
            Outcome<Result<SearchResult>> out;
            imap.search(QStringLiteral("INBOX"), SearchQuery{}, {}, out.callback());
            ASSERT_TRUE(out.wait());
            note(*out.value);
        } else {
            Outcome<Result<MessageContent>> out;
            imap.fetchMessage(QStringLiteral("INBOX"), 1, {}, out.callback());
            ASSERT_TRUE(out.wait());
            note(*out.value);
        }
        // The single body is expected to fail with Fetch, where the other three operations report
        // InvalidServerData.
        EXPECT_EQ(got, code(c.operation == 3 ? ErrorCode::Fetch : ErrorCode::InvalidServerData))
            << description.toStdString();
        EXPECT_TRUE(fake.failures().isEmpty()) << fake.failures().join(u'\n').toStdString();
    }
}

TEST_F(ImapScriptedTest, StartTlsThatIsNotOfferedFailsBeforeAnyCredentials)
{
    // Built by hand instead of through start(), which always uses a clear connection. The server
    // offers neither STARTTLS nor a login.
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
    // Ends the client before the received lines are counted, so that nothing more can arrive
    // afterwards.
    session.reset();
    // The one line is the CAPABILITY command: neither STARTTLS nor LOGIN was sent.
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
    // Proves that the password really went to the server. Without this, its absence from the log
    // would show nothing.
    EXPECT_TRUE(server->received(0).join(u'\n').contains(QLatin1String("s3cret-pw")));
    const QString log = session->protocolLog();
    EXPECT_FALSE(log.contains(QLatin1String("s3cret-pw"))) << log.toStdString();
    // This and the next check rule out an empty log, which would pass the check above.
    EXPECT_TRUE(log.contains(QLatin1String("redacted"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("CAPABILITY"))) << log.toStdString();
}

TEST_F(ImapScriptedTest, ProtocolLogNeverHoldsTheOAuthToken)
{
    // The token travels in base64, so a search of the log for its plain text would miss a leak.
    // The test therefore takes the encoded word from what the server received and looks for that
    // as well.
    server = std::make_unique<ScriptedServer>(QStringList{QStringLiteral(R"(
        S: * OK fake ready
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1 AUTH=XOAUTH2
        S: $tag OK done
        C: AUTHENTICATE XOAUTH2
        S: $tag OK logged in
        C: CAPABILITY
        S: * CAPABILITY IMAP4rev1
        S: $tag OK done
    )")});
    ServerSettings settings = fakeSettings(*server);
    settings.authType = AuthType::XOAuth2;
    settings.oauth2Token = QStringLiteral("ya29.s3cret-token");
    session = std::make_unique<ImapSession>(settings, 1);
    Outcome<Status> check;
    session->checkAccount({}, check.callback());
    ASSERT_TRUE(check.wait());
    ASSERT_EQ(codeOf(*check.value), 0);
    const QStringList received = server->received(0);
    ASSERT_GE(received.size(), 2);
    // "<tag> AUTHENTICATE XOAUTH2 <base64 of user and token>"
    const QStringList words = received[1].split(u' ');
    ASSERT_EQ(words.size(), 4) << received[1].toStdString();
    const QString log = session->protocolLog();
    EXPECT_FALSE(log.contains(words[3])) << log.toStdString();
    // The shared beginning "s3cret" covers both the token and the password in the settings.
    EXPECT_FALSE(log.contains(QLatin1String("s3cret"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("redacted"))) << log.toStdString();
}

TEST_F(ImapScriptedTest, CompletionIsPostedNeverCalledInline)
{
    start({login()});
    Outcome<Status> check;
    session->checkAccount({}, check.callback());
    // Checked right after the call returns, before wait() gives a posted completion the chance to
    // run. A callback made inside checkAccount() would already have been counted.
    EXPECT_EQ(check.calls, 0);
    ASSERT_TRUE(check.wait());

    // Failing before any network traffic is still a posted, single completion.
    Outcome<Status> bad;
    // The line break makes the name unusable, and the script has no CREATE step, so a command sent
    // in spite of that would be reported by the server.
    auto op = session->createFolder(QStringLiteral("a\r\nb"), {}, bad.callback());
    EXPECT_EQ(bad.calls, 0);
    op->cancel(); // after the result: must not produce a second call
    ASSERT_TRUE(bad.wait());
    // A later operation used as a marker: once it has completed, a second completion posted for
    // the cancelled one would have been delivered too, and the count below can be final.
    Outcome<Status> barrier;
    session->checkAccount({}, barrier.callback());
    ASSERT_TRUE(barrier.wait());
    EXPECT_EQ(bad.calls, 1);
}

TEST_F(ImapScriptedTest, StringArgumentsAreQuotedAndLineBreaksRefused)
{
    // The raw string shows the bytes on the wire. The name a"b\c is put in quotes, with a
    // backslash before its quote and another before its backslash.
    start({login() + QStringLiteral(R"(
        C: CREATE "a\"b\\c"
        S: $tag OK created
    )")});
    Outcome<Status> quoted;
    session->createFolder(QStringLiteral("a\"b\\c"), {}, quoted.callback());
    ASSERT_TRUE(quoted.wait());
    EXPECT_EQ(codeOf(*quoted.value), 0);

    Outcome<Status> injected;
    // Sent as it stands, the line break would end the CREATE and the server would read "A1 DELETE
    // INBOX" as a command of its own.
    session->createFolder(QStringLiteral("x\r\nA1 DELETE INBOX"), {}, injected.callback());
    ASSERT_TRUE(injected.wait());
    EXPECT_EQ(codeOf(*injected.value), code(ErrorCode::Create));
    // The error code alone does not show that nothing was sent, so the received lines are searched
    // as well.
    for (const QString &line : server->received(0))
        EXPECT_FALSE(line.contains(QLatin1String("DELETE"))) << line.toStdString();
}

TEST_F(ImapScriptedTest, CopyReportsTheCopyUidMap)
{
    // The two sets in COPYUID pair up by position once their ranges are written out: 3, 4, 9
    // against 101, 102, 103. So 9 goes with 103, although the source set has a gap before it. 77
    // is the UIDVALIDITY of Archive, not the 5 of INBOX.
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

// An open folder is caught up with other clients' changes (NOOP) once per pass: the first
// pass SELECTs, the second NOOPs once for four commands, and work outside any pass keeps
// the check before each command.
TEST_F(ImapScriptedTest, AnOpenFolderIsCheckedForNewsOncePerPass)
{
    // An answer without any FETCH response is still a success, so these fetches need no message
    // data.
    const QString fetched = QStringLiteral(R"(
        C: UID FETCH
        S: $tag OK fetched
    )");
    const QString noop = QStringLiteral(R"(
        C: NOOP
        S: * 4 EXISTS
        S: $tag OK done
    )");
    // Follows the rounds below: SELECT and three fetches, one NOOP and four fetches, then a NOOP
    // before each of the last two fetches. A NOOP too many or too few would put the session out of
    // step with the script.
    start({login() + kSelectInbox + fetched.repeated(3) + noop + fetched.repeated(4) +
           (noop + fetched).repeated(2)});
    const QString inbox = QStringLiteral("INBOX");
    int answered = 0;
    int failed = 0;
    auto count = [&](Result<FetchResult> result) {
        ++answered;
        failed += result.ok() ? 0 : 1;
    };
    // noopsAfter is the total since the start, not the number for this round: 0, then 1, then 1 +
    // 2 = 3. A pass of 0 means that the work belongs to no pass.
    struct Round {
        const char *name;
        std::uint64_t pass;
        int commands;
        int noopsAfter;
    };
    const Round rounds[] = {
        {"first pass opens the folder", ImapSession::newPass(), 3, 0},
        {"second pass checks once", ImapSession::newPass(), 4, 1},
        {"no pass: a check before each command", 0, 2, 3},
    };
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.name);
        OperationOptions options;
        options.pass = round.pass;
        // answered runs on over the rounds, so the targets are 3, 7 and 9. The commands are queued
        // together without waiting in between, which shows that one check serves a whole queue of
        // the same pass.
        const int expected = answered + round.commands;
        for (int i = 0; i < round.commands; ++i)
            session->fetchMessagesByUid(inbox, FetchUid, IndexSet{std::uint32_t(i + 1)}, options,
                                        count);
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return answered == expected; }));
        EXPECT_EQ(failed, 0);
        // The pattern wants a tag and then NOOP alone on the line, so other commands are not
        // counted.
        EXPECT_EQ(
            server->received(0).filter(QRegularExpression(QStringLiteral("^\\S+ NOOP$"))).size(),
            round.noopsAfter)
            << server->received(0).join(u'|').toStdString();
    }
}

TEST_F(ImapScriptedTest, IdleIgnoresKeepAlivesAndEndsOnAChange)
{
    // The first IDLE gets only an untagged OK, which is no change to the folder, so it has to run
    // until the limit set below. The second gets a new EXISTS and ends because of it. In both,
    // DONE must be sent and answered before the connection is used again; the script then expects
    // a fresh SELECT before the second IDLE.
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
    // Has to be set before idle() starts. It makes the quiet IDLE end by itself after 1.5 seconds
    // with Refresh.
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
    // The script stops after SELECT, so an IDLE command would be a server failure. The SELECT
    // answer already shows three messages and UIDNEXT 4, which is more than the 2 passed in;
    // waiting would leave the newer message unnoticed until the next change.
    start({login() + kSelectInbox});
    Outcome<Result<IdleEnd>> idle;
    session->idle(QStringLiteral("INBOX"), 2, {}, idle.callback());
    ASSERT_TRUE(idle.wait());
    ASSERT_TRUE(idle.value->ok());
    EXPECT_EQ(idle.value->value(), IdleEnd::NewerMessages);
}

TEST_F(ImapScriptedTest, CancelledIdleSendsDoneAndUrgentWorkRunsFirst)
{
    // The order of the two STATUS commands is the point: Urgent is queued second but must be sent
    // first. Both follow DONE on the same connection, so a cancelled IDLE has to be ended properly
    // instead of by dropping the connection.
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
    // With 0 the session goes into IDLE although the folder holds three messages, so 0 does not
    // lead to the NewerMessages ending.
    MailOperationRef op = session->idle(QStringLiteral("INBOX"), 0, {}, idle.callback());
    // Without this wait, cancel() could reach the operation before IDLE was sent, and the DONE in
    // the script would never come.
    ASSERT_TRUE(tarnwick::test::waitUntil(
        [&] { return server->received(0).join(u'\n').contains(QLatin1String("IDLE")); }));
    Outcome<Result<FolderStatus>> normal;
    Outcome<Result<FolderStatus>> urgent;
    // The only connection is busy with IDLE, so both requests have to queue until the cancel below
    // frees it.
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
    // No DONE is expected after the BYE, as the server is closing. The end must be reported as an
    // error and not as a change in the folder, and with only one script there is no second
    // connection for a silent retry.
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
