// SMTP faults and envelope safety against a scripted fake server.
#include "NetTestSupport.h"
#include "ScriptedServer.h"
#include "maillib/net/SmtpConnection.h"
#include "maillib/net/SmtpSession.h"

using namespace tarnwick;
using namespace tarnwick::maillib;
using tarnwick::test::code;
using tarnwick::test::codeOf;
using tarnwick::test::Outcome;
using tarnwick::test::ScriptedServer;

namespace {

// Without a password: the fake servers offer no AUTH unless a test says so.
ServerSettings fakeSettings(const ScriptedServer &server, ConnectionType type)
{
    ServerSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.userName = QStringLiteral("ann");
    settings.connectionType = type;
    settings.timeout = std::chrono::seconds(5);
    return settings;
}

// The server offers 8BITMIME and nothing else, neither STARTTLS nor AUTH. The indentation does no
// harm, since play() trims each line and skips blank ones.
const QString kGreeting = QStringLiteral(R"(
    S: 220 fake ESMTP
    C: EHLO
    S: 250-fake
    S: 250 8BITMIME
)");

TEST(SmtpScriptedTest, StartTlsThatIsNotOfferedFailsBeforeAnyCredentials)
{
    ScriptedServer server({kGreeting}, false);
    // Declared before the session, because the callback keeps a pointer to it and must not outlive
    // it.
    Outcome<Status> check;
    {
        SmtpSession smtp(fakeSettings(server, ConnectionType::StartTls));
        smtp.checkAccount(QStringLiteral("ann@example.test"), {}, check.callback());
        ASSERT_TRUE(check.wait());
    }
    EXPECT_EQ(codeOf(*check.value), code(ErrorCode::StartTlsNotAvailable));
    // The single line is the EHLO the script asked for, which shows that the client sent nothing
    // after learning that STARTTLS is missing.
    EXPECT_EQ(server.received(0).size(), 1) << server.received(0).join(u'|').toStdString();
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
}

TEST(SmtpScriptedTest, EnvelopeAddressesCannotInjectCommands)
{
    // Outer blanks are trimmed and a non-ASCII domain is turned into its xn-- form, but a
    // non-ASCII local part is refused. A closing > or a line break inside the address would end
    // the bracketed part and let the rest pass as a parameter or a command, so such input yields
    // an empty string.
    const struct {
        const char *address;
        const char *expected; // empty: refused
    } cases[] = {
        {"ann@example.test", "ann@example.test"},
        {" bob@example.test ", "bob@example.test"},
        {"jörg@example.test", ""},
        {"ann@bücher.example", "ann@xn--bcher-kva.example"},
        {"a@b.test>\r\nRCPT TO:<evil@x.test", ""},
        {"a@b.test> NOTIFY=NEVER", ""},
        {"no-at-sign", ""},
        {"@example.test", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SmtpConnection::envelopeAddress(QString::fromUtf8(c.address)).toStdString(),
                  c.expected)
            << c.address;

    // The same hostile address now goes through a whole send. It is the only recipient, so
    // refusing it leaves none and the result is NoRecipient.
    ScriptedServer server({kGreeting}, false);
    Outcome<Status> sent;
    {
        SmtpSession smtp(fakeSettings(server, ConnectionType::Clear));
        smtp.sendMessage(QStringLiteral("ann@example.test"),
                         {QStringLiteral("a@b.test>\r\nRCPT TO:<evil@x.test")},
                         QByteArray("Subject: x\r\n\r\nhi\r\n"), {}, sent.callback());
        ASSERT_TRUE(sent.wait());
    }
    EXPECT_EQ(codeOf(*sent.value), code(ErrorCode::NoRecipient));
    // Neither command may appear, so the address has to be refused before the envelope is begun.
    // The check also holds if no line was received.
    for (const QString &line : server.received(0))
        EXPECT_FALSE(line.startsWith(QLatin1String("MAIL")) ||
                     line.startsWith(QLatin1String("RCPT")))
            << line.toStdString();
}

TEST(SmtpScriptedTest, MessageDataIsDotStuffedAndRefusalsMapToCodes)
{
    // The message's ".leading dot" must arrive as "..leading dot" and its lone "." as "..",
    // because a single dot on a line ends DATA. The bare C: takes the blank line between header
    // and body, and the last "C: ." is the real end.
    ScriptedServer server({kGreeting + QStringLiteral(R"(
        C: MAIL FROM:<ann@example.test>
        S: 250 ok
        C: RCPT TO:<bob@example.test>
        S: 250 ok
        C: DATA
        S: 354 go ahead
        C: Subject: dots
        C:
        C: ..leading dot
        C: ..
        C: last line
        C: .
        S: 250 queued
    )"),
                           kGreeting + QStringLiteral(R"(
        C: MAIL FROM:<ann@example.test>
        S: 250 ok
        C: RCPT TO:<nobody@example.test>
        S: 550 5.1.1 No such user
    )")},
                          false);
    SmtpSession smtp(fakeSettings(server, ConnectionType::Clear));
    Outcome<Status> sent;
    smtp.sendMessage(QStringLiteral("ann@example.test"), {QStringLiteral("bob@example.test")},
                     QByteArray("Subject: dots\r\n\r\n.leading dot\r\n.\r\nlast line\r\n"), {},
                     sent.callback());
    ASSERT_TRUE(sent.wait());
    // An empty Status means success, so value_or supplies a blank Error for the failure text.
    EXPECT_EQ(codeOf(*sent.value), 0) << sent.value->value_or(Error{}).description.toStdString();

    // The server plays the second script only once the first connection has ended, so this send
    // succeeds in reaching it only if the session opens a new connection. The 550 for the
    // recipient must come back as SendMessage together with the server's own words.
    Outcome<Status> refused;
    smtp.sendMessage(QStringLiteral("ann@example.test"), {QStringLiteral("nobody@example.test")},
                     QByteArray("Subject: x\r\n\r\nhi\r\n"), {}, refused.callback());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(codeOf(*refused.value), code(ErrorCode::SendMessage));
    EXPECT_TRUE(
        refused.value->value_or(Error{}).description.contains(QLatin1String("No such user")));
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString()
                                             << server.received(0).join(u'|').toStdString();
}

// The dialogue of an account check after sign-in: the sender is tried with MAIL FROM and withdrawn
// with RSET, so no message is sent.
const QString kSenderCheck = QStringLiteral(R"(
    C: MAIL FROM:<ann@example.test>
    S: 250 ok
    C: RSET
    S: 250 ok
)");

TEST(SmtpScriptedTest, SignInNeedsAMechanismTheServerOffers)
{
    // The first script ends after the EHLO answer, so a client that went on without signing in
    // would get no reply. Without a password the same greeting is enough and the check goes
    // straight to the sender.
    const struct {
        const char *name;
        const char *password;
        QString script;
        int expected;
    } cases[] = {
        {"a password and nothing to use it with", "s3cret-pw", kGreeting,
         code(ErrorCode::Authentication)},
        {"no password and nothing asked", "", kGreeting + kSenderCheck, 0},
        {"a password and PLAIN", "s3cret-pw",
         QStringLiteral("S: 220 fake ESMTP\nC: EHLO\nS: 250-fake\nS: 250 AUTH PLAIN\n"
                        "C: AUTH PLAIN\nS: 235 2.7.0 ok\n") +
             kSenderCheck,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script}, false);
        ServerSettings settings = fakeSettings(server, ConnectionType::Clear);
        settings.password = QString::fromLatin1(c.password);
        Outcome<Status> check;
        {
            SmtpSession smtp(settings);
            smtp.checkAccount(QStringLiteral("ann@example.test"), {}, check.callback());
            ASSERT_TRUE(check.wait());
        }
        // Has to be an assertion that stops the test: value() below would throw on an empty Status
        // if the check had succeeded against expectation.
        ASSERT_EQ(codeOf(*check.value), c.expected)
            << check.value->value_or(Error{}).description.toStdString();
        if (c.expected != 0) {
            EXPECT_EQ(check.value->value().description,
                      QStringLiteral("The server offers no sign-in method Tarnwick supports"));
            // A failed sign-in must end the dialogue before the sender is tried.
            for (const QString &line : server.received(0))
                EXPECT_FALSE(line.startsWith(QLatin1String("MAIL"))) << line.toStdString();
        }
        EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
    }
}

// Every word the client sent while signing in (base64 of user and password, or of the token)
// is absent from the log, which still shows the dialogue around it.
TEST(SmtpScriptedTest, ProtocolLogHidesEverySignIn)
{
    // All three mechanisms are offered each time, so authType alone has to decide which one the
    // client uses; another choice would not match the script.
    const QString offer = QStringLiteral("S: 220 fake ESMTP\nC: EHLO\nS: 250-fake\n"
                                         "S: 250 AUTH PLAIN LOGIN XOAUTH2\n");
    // The two bare C: steps of LOGIN take the client's answers to the 334 prompts without
    // comparing them. They are examined afterwards through received().
    const struct {
        const char *name;
        AuthType type;
        QString exchange;
    } cases[] = {
        {"PLAIN", AuthType::Plain, QStringLiteral("C: AUTH PLAIN\nS: 235 2.7.0 ok\n")},
        {"LOGIN", AuthType::Login,
         QStringLiteral("C: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC:\nS: 334 UGFzc3dvcmQ6\nC:\n"
                        "S: 235 2.7.0 ok\n")},
        {"XOAUTH2", AuthType::XOAuth2, QStringLiteral("C: AUTH XOAUTH2\nS: 235 2.7.0 ok\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({offer + c.exchange + kSenderCheck}, false);
        ServerSettings settings = fakeSettings(server, ConnectionType::Clear);
        settings.password = QStringLiteral("s3cret-pw");
        // Password and token are both set in every case and both contain s3cret, so one search of
        // the log covers either of them in plain form.
        settings.oauth2Token = QStringLiteral("ya29.s3cret-token");
        settings.authType = c.type;
        Outcome<Status> check;
        QString log;
        {
            SmtpSession smtp(settings);
            smtp.checkAccount(QStringLiteral("ann@example.test"), {}, check.callback());
            ASSERT_TRUE(check.wait());
            log = smtp.protocolLog();
        }
        ASSERT_EQ(codeOf(*check.value), 0)
            << check.value->value_or(Error{}).description.toStdString() << log.toStdString();
        EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
        const QStringList received = server.received(0);
        qsizetype auth = 0;
        // Finds where signing in begins, so that the words of EHLO are not taken for secrets. If
        // no AUTH line came, auth reaches the size and the assertion below stops the test.
        while (auth < received.size() && !received[auth].startsWith(u"AUTH "))
            ++auth;
        ASSERT_LT(auth, received.size()) << received.join(u'|').toStdString();
        int secrets = 0;
        // Covers the AUTH line and any answers after it, up to the MAIL that starts the sender
        // check.
        for (qsizetype i = auth; i < received.size() && !received[i].startsWith(u"MAIL"); ++i) {
            for (const QString &word : received[i].split(u' ', Qt::SkipEmptyParts)) {
                // XOAUTH2, the longest of these command words, has 7 letters, while the 9-byte
                // password alone already gives 12 characters in base64.
                if (word.size() < 8)
                    continue; // "AUTH", "PLAIN", "XOAUTH2"
                ++secrets;
                EXPECT_FALSE(log.contains(word)) << word.toStdString() << "\n" << log.toStdString();
            }
        }
        // Without this the loop could pass by finding nothing to look for.
        EXPECT_GT(secrets, 0) << received.join(u'|').toStdString();
        EXPECT_FALSE(log.contains(QLatin1String("s3cret"))) << log.toStdString();
        // An empty log would hide the secrets too, so the marker and the EHLO must still be there.
        EXPECT_TRUE(log.contains(QLatin1String("redacted"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String("EHLO"))) << log.toStdString();
    }
}

} // namespace
