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

ServerSettings fakeSettings(const ScriptedServer &server, ConnectionType type)
{
    ServerSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.userName = QStringLiteral("ann");
    settings.password = QStringLiteral("s3cret-pw");
    settings.connectionType = type;
    settings.timeout = std::chrono::seconds(5);
    return settings;
}

const QString kGreeting = QStringLiteral(R"(
    S: 220 fake ESMTP
    C: EHLO
    S: 250-fake
    S: 250 8BITMIME
)");

TEST(SmtpScriptedTest, StartTlsThatIsNotOfferedFailsBeforeAnyCredentials)
{
    ScriptedServer server({kGreeting}, false);
    Outcome<Status> check;
    {
        SmtpSession smtp(fakeSettings(server, ConnectionType::StartTls));
        smtp.checkAccount(QStringLiteral("ann@example.test"), {}, check.callback());
        ASSERT_TRUE(check.wait());
    }
    EXPECT_EQ(codeOf(*check.value), code(ErrorCode::StartTlsNotAvailable));
    EXPECT_EQ(server.received(0).size(), 1) << server.received(0).join(u'|').toStdString();
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
}

TEST(SmtpScriptedTest, EnvelopeAddressesCannotInjectCommands)
{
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
    for (const QString &line : server.received(0))
        EXPECT_FALSE(line.startsWith(QLatin1String("MAIL")) ||
                     line.startsWith(QLatin1String("RCPT")))
            << line.toStdString();
}

TEST(SmtpScriptedTest, MessageDataIsDotStuffedAndRefusalsMapToCodes)
{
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
    EXPECT_EQ(codeOf(*sent.value), 0) << sent.value->value_or(Error{}).description.toStdString();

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

} // namespace
