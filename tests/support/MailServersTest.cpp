/*
 * Exercises MailServers from the outside: a raw socket client talks IMAP and SMTP to the running
 * servers, and the results are compared with what the doveadm and LMTP helpers report. The
 * parameterised fixture starts fresh servers for a test in the layout it is given and prints their
 * log when the test fails. Process checks read /proc, so that stopped servers can be told from
 * running ones. Two tests stand apart from the fixture: one pairs the servers with a small HTTP
 * endpoint that judges OAuth tokens, the other aborts a child process and waits for its servers to
 * vanish.
 */
#include "tests/support/MailServers.h"

#include "tests/support/LayoutServerTest.h"
#include "tests/support/Wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

using namespace tarnwick::test;

namespace {

// A blocking line-protocol client (IMAP or SMTP) that trusts only the given CA.
class LineClient {
public:
    explicit LineClient(const QString &caFile)
    {
        // setCaCertificates() replaces the default list, so a certificate from a CA the system
        // knows fails here too. The configuration has to be in place before the handshake, hence
        // in the constructor.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(caFile));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(config);
    }

    bool connectPlain(const QString &host, quint16 port)
    {
        m_socket.connectToHost(host, port);
        return m_socket.waitForConnected(10000);
    }

    // The address to connect to and the name the certificate must carry are separate, so a test
    // can dial a loopback address and still check for "localhost".
    bool connectTls(const QString &host, quint16 port, const QString &verifyName)
    {
        m_socket.connectToHostEncrypted(host, port, verifyName);
        return m_socket.waitForEncrypted(10000);
    }

    bool startTls(const QString &verifyName)
    {
        // Call this after reading the server's go-ahead for STARTTLS. Without the explicit name,
        // the certificate would be checked against the address given to connectPlain().
        m_socket.setPeerVerifyName(verifyName);
        m_socket.startClientEncryption();
        return m_socket.waitForEncrypted(10000);
    }

    // Empty when the connection failed below TLS, for example when nothing listened on the port,
    // so a test that expects a certificate error must also check that this list has entries.
    QList<QSslError::SslError> tlsErrors() const
    {
        QList<QSslError::SslError> errors;
        for (const QSslError &error : m_socket.sslHandshakeErrors())
            errors << error.error();
        return errors;
    }

    void send(const QByteArray &line)
    {
        m_socket.write(line + "\r\n");
        m_socket.waitForBytesWritten(10000);
    }

    // Answers one line without its line end, or an empty array after about 10 seconds or once the
    // connection is gone. A blank line from the server looks the same as a failure. trimmed() also
    // cuts trailing spaces, so a bare "+ " arrives as "+".
    QByteArray readLine()
    {
        QDeadlineTimer deadline(10000);
        while (!m_socket.canReadLine()) {
            // A wait of 100 ms that brings nothing is no failure while the socket is connected;
            // the loop goes on until the deadline. Lines already buffered are still handed out
            // after the server has closed, because canReadLine() is asked first.
            if (deadline.hasExpired() || !m_socket.waitForReadyRead(100)) {
                if (m_socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
                    return {};
            }
        }
        return m_socket.readLine().trimmed();
    }

    // Sends an IMAP command and answers every line up to and including the tagged one.
    QList<QByteArray> imap(const QByteArray &tag, const QByteArray &command)
    {
        send(tag + ' ' + command);
        QList<QByteArray> lines;
        while (true) {
            const QByteArray line = readLine();
            // On a timeout or a lost connection the lines so far are returned without the tagged
            // one, so a caller that checks lastLine() for "c1 OK" fails rather than hangs.
            if (line.isEmpty())
                return lines;
            lines << line;
            if (line.startsWith(tag + ' '))
                return lines;
        }
    }

    // Reads an SMTP reply (all lines of a multi-line one).
    QList<QByteArray> smtpReply()
    {
        QList<QByteArray> lines;
        while (true) {
            const QByteArray line = readLine();
            if (line.isEmpty())
                return lines;
            lines << line;
            // A '-' after the three-digit code announces another line: "250-STARTTLS" continues,
            // "250 DSN" ends the reply. The size check comes first because a bare "250" has no
            // fourth character to look at.
            if (line.size() < 4 || line.at(3) != '-')
                return lines;
        }
    }

    QList<QByteArray> smtp(const QByteArray &command)
    {
        send(command);
        return smtpReply();
    }

    void close()
    {
        m_socket.disconnectFromHost();
        // The socket may already be unconnected after disconnectFromHost(), and Qt does not allow
        // waitForDisconnected() in that state.
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.waitForDisconnected(2000);
    }

private:
    QSslSocket m_socket;
};

// An empty answer becomes an empty array, so a startsWith() check on it fails as an ordinary
// expectation instead of reading from an empty list.
QByteArray lastLine(const QList<QByteArray> &lines)
{
    return lines.isEmpty() ? QByteArray() : lines.last();
}

bool anyLineContains(const QList<QByteArray> &lines, const QByteArray &text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QByteArray &line) { return line.contains(text); });
}

QByteArray imapQuoted(const QString &text)
{
    QByteArray out = text.toUtf8();
    // Backslashes are doubled before quotes are escaped; in the other order the backslash put
    // before a quote would itself be doubled. The text a"b becomes "a\"b" with its outer quotes.
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

// Whether a LIST reply names `folder` (as an atom or quoted), with `attribute` if given.
bool listHas(const QList<QByteArray> &lines, const QString &folder,
             const QByteArray &attribute = {})
{
    const QByteArray name = folder.toUtf8();
    return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &line) {
        if (!line.startsWith("* LIST ("))
            return false;
        // The prefix "* LIST (" is 8 bytes long, so this is the text between the parentheses. From
        // `* LIST (\HasNoChildren \Sent) "/" Sent` it takes `\HasNoChildren \Sent`, which is then
        // split at spaces so that an attribute must match as a whole.
        const QByteArray attributes = line.mid(8, line.indexOf(')') - 8);
        if (!attribute.isEmpty() && !attributes.split(' ').contains(attribute))
            return false;
        // The space before the name keeps "Sent" from matching a longer name such as "INBOX.Sent".
        // The bytes are compared as they stand, so a folder with non-ASCII letters must be passed
        // in the form the server sends on the wire.
        return line.endsWith(' ' + name) || line.endsWith(' ' + imapQuoted(folder));
    });
}

QByteArray loginCommand(const MailUser &user)
{
    return "LOGIN " + imapQuoted(user.userName) + ' ' + imapQuoted(user.password);
}

// The subject also forms the left part of the Message-ID, so pass one without spaces. The body has
// a line that begins with a dot, which shows whether SMTP or LMTP dot-stuffing is undone, and it
// ends in CRLF so that a caller can append further lines.
QByteArray testMessage(const QString &from, const QString &to, const QByteArray &subject)
{
    return "From: <" + from.toUtf8() + ">\r\nTo: <" + to.toUtf8() + ">\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.test>\r\n\r\nFirst line\r\n.leading dot\r\n";
}

// A process as /proc shows it. The start time tells it apart from a later process that
// was given the same pid, which on a machine running many tests at once can happen.
struct Process {
    qint64 pid = 0;
    qint64 parent = 0;
    QByteArray name;
    // The one-letter code from /proc; "Z" is a zombie, which has ended but has not been reaped by
    // its parent.
    QByteArray state;
    // Kept as text because it is compared for equality and never calculated with.
    QByteArray startTime;
};

// Answers nothing when the pid has no process or the line cannot be parsed, so callers can treat a
// process that ended in the meantime like one that never was.
std::optional<Process> processOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name may itself contain spaces and parentheses, so it reaches from the first '(' to the
    // last ')'. Splitting the whole line at spaces would shift the later fields for such a name.
    const int open = text.indexOf('(');
    const int close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // Fields after the parenthesised name: state, ppid, ..., and the 20th is the start time.
    const QList<QByteArray> rest = text.mid(close + 2).split(' ');
    // In "1234 (imap) S 1200 ..." the list starts with "S", so index 0 is the state, 1 the parent
    // and 19 the start time. Fewer than 20 entries would make the last access run past the end.
    if (rest.size() < 20)
        return std::nullopt;
    return Process{pid, rest.at(1).toLongLong(), text.mid(open + 1, close - open - 1), rest.at(0),
                   rest.at(19)};
}

// The process `pid` and those whose parent it is, read from /proc.
QList<Process> processAndChildren(qint64 pid)
{
    // Goes one level deep: grandchildren are not included. A process that ends between the
    // directory listing and the read of its stat file is left out, as processOf() then answers
    // nothing.
    QList<Process> found;
    if (const auto self = processOf(pid))
        found << *self;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 candidate = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (const auto child = processOf(candidate); child && child->parent == pid)
            found << *child;
    }
    return found;
}

// Goes by the pid alone, for callers that hold no start time to compare; use stillRunning() where
// a Process was recorded earlier.
bool running(qint64 pid)
{
    const auto process = processOf(pid);
    return process && process->state != "Z";
}

// Whether `process` itself (not a later one with its pid) still runs; a zombie has ended.
bool stillRunning(const Process &process)
{
    const auto now = processOf(process.pid);
    return now && now->startTime == process.startTime && now->state != "Z";
}

class MailServersTest : public testing::TestWithParam<NamespaceLayout> {
protected:
    void SetUp() override
    {
        QString why;
        // A skip here, like the fatal assertion below, keeps the test body from running, so the
        // tests can use `servers` without a null check.
        if (!MailServers::available(&why))
            GTEST_SKIP() << "mail servers unavailable (" << why.toStdString() << ")";
        MailServerOptions options;
        options.layout = GetParam();
        QString error;
        servers = MailServers::start(options, &error);
        ASSERT_TRUE(servers) << error.toStdString();
    }

    void TearDown() override
    {
        // TearDown() also runs after a skip or a failed start, when `servers` is null. The log has
        // to be fetched here, before the fixture's destruction stops the servers and removes their
        // folder.
        if (HasFailure() && servers)
            std::cerr << servers->serverLog().toStdString();
    }

    std::unique_ptr<MailServers> servers;
};

TEST_P(MailServersTest, ImapLogsInOverImplicitTlsAndStartTlsTrustingOnlyTheTestCa)
{
    const MailUser alice = servers->addUser(QStringLiteral("alice"));

    LineClient implicit(servers->caFile());
    ASSERT_TRUE(
        implicit.connectTls(servers->host(), servers->imapsPort(), QStringLiteral("localhost")))
        << testing::PrintToString(implicit.tlsErrors());
    // The greeting comes unasked. Left unread, it would turn up as the first line of the next
    // command's answer.
    EXPECT_TRUE(implicit.readLine().startsWith("* OK"));
    ASSERT_TRUE(lastLine(implicit.imap("c1", loginCommand(alice))).startsWith("c1 OK"));
    // Asked after the login, because a server may announce more to an authenticated session than
    // in its greeting.
    const auto capability = implicit.imap("c2", "CAPABILITY");
    for (const char *wanted : {"IDLE", "SPECIAL-USE", "NAMESPACE", "UIDPLUS", "MOVE", "CONDSTORE"})
        EXPECT_TRUE(anyLineContains(capability, wanted)) << wanted;

    // The client's view of the namespace and of the special-use folders.
    const QByteArray expectedNamespace = "* NAMESPACE ((" + imapQuoted(servers->prefix()) + ' ' +
                                         imapQuoted(QString(servers->separator())) + "))";
    // The expected start is `* NAMESPACE (("" "/"))` for Plain and `* NAMESPACE (("INBOX." "."))`
    // for InboxPrefixed. What follows, the namespaces of other users and shared ones, is left
    // open.
    EXPECT_TRUE(implicit.imap("c3", "NAMESPACE").value(0).startsWith(expectedNamespace));
    const auto list = implicit.imap("c4", "LIST \"\" \"*\" RETURN (SPECIAL-USE)");
    for (const char *role : {"Sent", "Trash", "Drafts", "Junk", "Archive"}) {
        const QString name = servers->folderName({QLatin1String(role)});
        EXPECT_TRUE(listHas(list, name, QByteArray("\\") + role)) << role;
    }
    implicit.close();

    LineClient starttls(servers->caFile());
    ASSERT_TRUE(starttls.connectPlain(servers->host(), servers->imapPort()));
    const QByteArray greeting = starttls.readLine();
    EXPECT_TRUE(greeting.contains("STARTTLS")) << greeting.constData();
    // The tagged OK must be read in the clear before the handshake starts; from then on both sides
    // send TLS records.
    ASSERT_TRUE(lastLine(starttls.imap("s1", "STARTTLS")).startsWith("s1 OK"));
    ASSERT_TRUE(starttls.startTls(QStringLiteral("localhost")))
        << testing::PrintToString(starttls.tlsErrors());
    EXPECT_TRUE(lastLine(starttls.imap("s2", loginCommand(alice))).startsWith("s2 OK"));
    // IDLE is answered with a continuation line, and its tagged reply comes only after the client
    // ends it. imap() would therefore wait for its timeout, so the command is sent and one line
    // read by hand.
    starttls.send("s3 IDLE");
    EXPECT_TRUE(starttls.readLine().startsWith("+ "));
}

TEST_P(MailServersTest, RefusesPlaintextLoginBeforeStartTls)
{
    const MailUser alice = servers->addUser(QStringLiteral("alice"));
    LineClient client(servers->caFile());
    ASSERT_TRUE(client.connectPlain(servers->host(), servers->imapPort()));
    EXPECT_TRUE(client.readLine().contains("LOGINDISABLED"));
    EXPECT_TRUE(lastLine(client.imap("a1", loginCommand(alice))).startsWith("a1 NO"));
    // SASL PLAIN is an empty authorisation identity, a NUL, the user name, a NUL and the password.
    // This tries a second way in besides LOGIN; the credentials are right in both, so the refusal
    // can come only from the missing TLS.
    const QByteArray plain =
        QByteArray('\0' + alice.userName.toUtf8() + '\0' + alice.password.toUtf8()).toBase64();
    EXPECT_TRUE(lastLine(client.imap("a2", "AUTHENTICATE PLAIN " + plain)).startsWith("a2 NO"));
    EXPECT_EQ(servers->connectionCount(alice), 0);
}

TEST_P(MailServersTest, TlsFailsForAnUnknownCaAndForAnotherHostsCertificate)
{
    LineClient unknownCa(servers->otherCaFile());
    EXPECT_FALSE(
        unknownCa.connectTls(servers->host(), servers->imapsPort(), QStringLiteral("localhost")));
    // The name "localhost" is right here, so the failure must be about the issuer alone. The next
    // check makes sure that there was a TLS error at all and not just a failed connection.
    EXPECT_FALSE(unknownCa.tlsErrors().contains(QSslError::HostNameMismatch));
    EXPECT_FALSE(unknownCa.tlsErrors().isEmpty());

    LineClient wrongHost(servers->caFile());
    EXPECT_FALSE(wrongHost.connectTls(servers->wrongHostAddress(), servers->imapsPort(),
                                      QStringLiteral("localhost")));
    // With the right CA the name is the one thing wrong, so the list must hold exactly this error.
    EXPECT_EQ(wrongHost.tlsErrors(), QList<QSslError::SslError>{QSslError::HostNameMismatch});
}

TEST_P(MailServersTest, SubmissionDeliversIntoTheRecipientsInbox)
{
    const MailUser alice = servers->addUser(QStringLiteral("alice"));
    const MailUser bob = servers->addUser(QStringLiteral("bob"));
    ASSERT_NE(servers->submissionPort(), 0);

    LineClient smtp(servers->caFile());
    ASSERT_TRUE(smtp.connectPlain(servers->host(), servers->submissionPort()));
    EXPECT_TRUE(lastLine(smtp.smtpReply()).startsWith("220"));
    const auto plainEhlo = smtp.smtp("EHLO client.example");
    EXPECT_TRUE(anyLineContains(plainEhlo, "STARTTLS"));
    // AUTH must not be offered before TLS, and 530 to the MAIL command below means that STARTTLS
    // has to come first.
    EXPECT_FALSE(anyLineContains(plainEhlo, "AUTH"));
    EXPECT_TRUE(
        lastLine(smtp.smtp("MAIL FROM:<" + alice.address.toUtf8() + ">")).startsWith("530"));
    ASSERT_TRUE(lastLine(smtp.smtp("STARTTLS")).startsWith("220"));
    ASSERT_TRUE(smtp.startTls(QStringLiteral("localhost")))
        << testing::PrintToString(smtp.tlsErrors());
    // The server forgets the earlier EHLO when TLS starts, so the client must greet it again, and
    // now AUTH appears.
    EXPECT_TRUE(anyLineContains(smtp.smtp("EHLO client.example"), "AUTH PLAIN"));

    // Without authentication nothing is accepted, not even for the local domain.
    ASSERT_TRUE(
        lastLine(smtp.smtp("MAIL FROM:<" + alice.address.toUtf8() + ">")).startsWith("250"));
    EXPECT_TRUE(lastLine(smtp.smtp("RCPT TO:<" + bob.address.toUtf8() + ">")).startsWith("554"));
    // Drops the transaction opened by the accepted MAIL command; AUTH is not permitted while one
    // is open.
    ASSERT_TRUE(lastLine(smtp.smtp("RSET")).startsWith("250"));

    const QByteArray wrongPassword =
        QByteArray('\0' + alice.userName.toUtf8() + '\0' + "wrong").toBase64();
    EXPECT_TRUE(lastLine(smtp.smtp("AUTH PLAIN " + wrongPassword)).startsWith("535"));
    const QByteArray plain =
        QByteArray('\0' + alice.userName.toUtf8() + '\0' + alice.password.toUtf8()).toBase64();
    ASSERT_TRUE(lastLine(smtp.smtp("AUTH PLAIN " + plain)).startsWith("235"));
    ASSERT_TRUE(
        lastLine(smtp.smtp("MAIL FROM:<" + alice.address.toUtf8() + ">")).startsWith("250"));
    ASSERT_TRUE(lastLine(smtp.smtp("RCPT TO:<" + bob.address.toUtf8() + ">")).startsWith("250"));
    ASSERT_TRUE(lastLine(smtp.smtp("DATA")).startsWith("354"));
    QByteArray data = testMessage(alice.address, bob.address, "submitted") + ".second dot\r\n";
    // The replacement runs before the final '.' is added, so the two body lines get a second dot
    // and the terminator does not. send() then supplies the CRLF that completes the terminating
    // line.
    smtp.send(data.replace("\r\n.", "\r\n..") + '.'); // dot-stuffed (RFC 5321 section 4.5.2)
    ASSERT_TRUE(lastLine(smtp.smtpReply()).startsWith("250"));
    smtp.smtp("QUIT");

    QList<quint32> inbox;
    // The 250 after DATA means that Postfix has taken the message into its queue. Delivery to
    // Dovecot follows on its own, so the INBOX has to be polled.
    ASSERT_TRUE(waitUntil([&] {
        inbox = servers->uids(bob, QStringLiteral("INBOX"));
        return !inbox.isEmpty();
    })) << "the message never reached the INBOX";
    ASSERT_EQ(inbox.size(), 1);
    const QByteArray stored = servers->message(bob, QStringLiteral("INBOX"), inbox.first());
    // The servers add header lines on the way, so the subject is searched for and the body
    // compared from the end, instead of comparing the whole message.
    EXPECT_TRUE(stored.contains("\r\nSubject: submitted\r\n"));
    EXPECT_TRUE(stored.endsWith("\r\n\r\nFirst line\r\n.leading dot\r\n.second dot\r\n"))
        << stored.constData();
    EXPECT_TRUE(servers->uids(alice, QStringLiteral("INBOX")).isEmpty());
}

TEST_P(MailServersTest, FolderAndMessageHelpersWorkInTheServersOwnNames)
{
    // The capital letter checks the lowercasing: "Carol" and "carol" are the same local part, so
    // the second request gets the suffix 2.
    const MailUser carol = servers->addUser(QStringLiteral("Carol"));
    EXPECT_EQ(carol.address, QStringLiteral("carol@example.test"));
    EXPECT_EQ(servers->addUser(QStringLiteral("carol")).address,
              QStringLiteral("carol2@example.test"));

    const QString laundry = servers->folderName({QStringLiteral("Wäsche")});
    const QString nested = servers->folderName({QStringLiteral("Wäsche"), QStringLiteral("Übrig")});
    ASSERT_TRUE(servers->createFolder(carol, laundry));
    ASSERT_TRUE(servers->createFolder(carol, nested));
    // Creating a folder that exists is reported as a failure, not silently accepted.
    EXPECT_FALSE(servers->createFolder(carol, laundry));
    QStringList folders = servers->folders(carol);
    for (const QString &name :
         {QStringLiteral("INBOX"), laundry, nested, servers->folderName({QStringLiteral("Sent")}),
          servers->folderName({QStringLiteral("Archive")})})
        EXPECT_TRUE(folders.contains(name))
            << name.toStdString() << " in " << folders.join(QLatin1Char(',')).toStdString();

    const QByteArray raw = testMessage(QStringLiteral("x@example.test"), carol.address, "appended");
    const auto first =
        servers->append(carol, nested, raw, {QStringLiteral("\\Seen"), QStringLiteral("$Work")});
    const auto second = servers->append(carol, nested, raw);
    ASSERT_TRUE(first && second);
    EXPECT_LT(*first, *second);
    EXPECT_EQ(servers->uids(carol, nested), (QList<quint32>{*first, *second}));
    // A message stored with append() comes back byte for byte, which works because testMessage()
    // uses CRLF throughout.
    EXPECT_EQ(servers->message(carol, nested, *first), raw);
    QStringList flags = servers->flags(carol, nested, *first);
    // The order in which the flags come back is not relied on. Once sorted, "$Work" precedes
    // "\Seen" because '$' has the lower character code.
    flags.sort();
    EXPECT_EQ(flags, (QStringList{QStringLiteral("$Work"), QStringLiteral("\\Seen")}));
    EXPECT_TRUE(servers->flags(carol, nested, *second).isEmpty());
    ASSERT_TRUE(servers->setFlags(carol, nested, *first, {QStringLiteral("\\Flagged")}));
    EXPECT_EQ(servers->flags(carol, nested, *first), QStringList{QStringLiteral("\\Flagged")});
    ASSERT_TRUE(servers->setFlags(carol, nested, *first, {}));
    EXPECT_TRUE(servers->flags(carol, nested, *first).isEmpty());
    // append() does not create a missing folder; it answers no UID.
    EXPECT_FALSE(servers->append(carol, servers->folderName({QStringLiteral("Missing")}), raw));

    ASSERT_TRUE(servers->deliver(
        carol, testMessage(QStringLiteral("y@example.test"), carol.address, "lmtp")));
    // Read at once without polling, so deliver() must not return before the message is in the
    // mailbox.
    const auto inbox = servers->uids(carol, QStringLiteral("INBOX"));
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_TRUE(servers->message(carol, QStringLiteral("INBOX"), inbox.first())
                    .contains("\r\n.leading dot\r\n"));

    // Deleting the nested folder must leave its parent in place, as the checks below confirm.
    ASSERT_TRUE(servers->deleteFolder(carol, nested));
    folders = servers->folders(carol);
    EXPECT_FALSE(folders.contains(nested));
    EXPECT_TRUE(folders.contains(laundry));

    // The IMAP view of the same folder is modified UTF-7 (RFC 3501 section 5.1.3).
    LineClient client(servers->caFile());
    ASSERT_TRUE(
        client.connectTls(servers->host(), servers->imapsPort(), QStringLiteral("localhost")));
    client.readLine();
    ASSERT_TRUE(lastLine(client.imap("a1", loginCommand(carol))).startsWith("a1 OK"));
    // "ä" is U+00E4, so its UTF-16 bytes are 00 E4. Their base64 form without padding is "AOQ",
    // written between '&' and '-', which gives "W&AOQ-sche". folderName() just adds the prefix
    // here, as the text is plain ASCII.
    EXPECT_TRUE(listHas(client.imap("a2", "LIST \"\" \"*\""),
                        servers->folderName({QStringLiteral("W&AOQ-sche")})));
}

TEST_P(MailServersTest, ConnectionCountFollowsLoggedInSessions)
{
    const MailUser dave = servers->addUser(QStringLiteral("dave"));
    EXPECT_EQ(servers->connectionCount(dave), 0);
    LineClient first(servers->caFile());
    LineClient second(servers->caFile());
    for (LineClient *client : {&first, &second}) {
        ASSERT_TRUE(
            client->connectTls(servers->host(), servers->imapsPort(), QStringLiteral("localhost")));
        client->readLine();
        ASSERT_TRUE(lastLine(client->imap("a1", loginCommand(dave))).startsWith("a1 OK"));
    }
    // The count is polled because the server's record of sessions may lag behind the login reply,
    // and likewise behind the logout below.
    EXPECT_TRUE(waitUntil([&] { return servers->connectionCount(dave) == 2; }));
    first.imap("a2", "LOGOUT");
    first.close();
    EXPECT_TRUE(waitUntil([&] { return servers->connectionCount(dave) == 1; }));
}

TEST_P(MailServersTest, TwoInstancesRunAtOnceAndStopLeavesNothingBehind)
{
    MailServerOptions options;
    options.layout = GetParam();
    QString error;
    auto other = MailServers::start(options, &error);
    ASSERT_TRUE(other) << error.toStdString();
    EXPECT_NE(other->imapsPort(), servers->imapsPort());
    EXPECT_NE(other->submissionPort(), servers->submissionPort());

    QList<Process> processes;
    QStringList directories;
    for (MailServers *instance : {servers.get(), other.get()}) {
        const MailUser user = instance->addUser(QStringLiteral("erin"));
        // The client lives until the end of the loop body, so its session is still open when
        // stop() is called.
        LineClient client(instance->caFile());
        ASSERT_TRUE(client.connectTls(instance->host(), instance->imapsPort(),
                                      QStringLiteral("localhost")));
        client.readLine();
        ASSERT_TRUE(lastLine(client.imap("a1", loginCommand(user))).startsWith("a1 OK"));
        ASSERT_TRUE(instance->deliver(
            user, testMessage(QStringLiteral("z@example.test"), user.address, "x")));
        // Open sessions mean login and imap processes exist when the servers stop.
        ASSERT_EQ(instance->masterPids().size(), 2);
        // The processes and the directory must be noted before stop(), since masterPids() is empty
        // afterwards and the children could no longer be found through their parent.
        for (qint64 master : instance->masterPids())
            processes << processAndChildren(master);
        directories << instance->directory();
        instance->stop();
        // The second call is deliberate: stopping twice must do no harm.
        instance->stop();
        EXPECT_TRUE(instance->masterPids().isEmpty());
    }
    // Two instances with two masters each make 4 processes, so more than 6 proves that children
    // were recorded too. Without this, a failed read of /proc would let the loop below pass with
    // nothing to check.
    EXPECT_GT(processes.size(), 6);
    // There is no waiting here: stop() must not return while one of these processes still runs.
    for (const Process &process : processes)
        EXPECT_FALSE(stillRunning(process))
            << process.pid << ' ' << process.name.constData() << " in state "
            << processOf(process.pid).value_or(Process{}).state.constData();
    for (const QString &directory : directories)
        EXPECT_FALSE(QFileInfo::exists(directory)) << directory.toStdString();
}

// Runs the TEST_P tests above once for each value allLayouts() gives, with layoutName() supplying
// the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Layouts, MailServersTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

// A token introspection endpoint on its own thread (the IMAP client here blocks the main
// one): "token=good" is active for `user`, every other token is not.
class IntrospectionEndpoint {
public:
    explicit IntrospectionEndpoint(const QString &user)
    {
        std::promise<quint16> port;
        // The server object is created inside the thread because Qt sockets must be used in the
        // thread they belong to. The thread starts in the constructor's body, when m_stop and
        // m_requests, declared after it, are already initialised.
        m_thread = std::thread([this, user, &port] {
            QTcpServer server;
            // Port 0 lets the system choose a free port, which is handed to the constructor
            // through the promise.
            server.listen(QHostAddress::LocalHost, 0);
            port.set_value(server.serverPort());
            while (!m_stop) {
                // The short wait makes the loop look at m_stop about every 50 ms, so the
                // destructor's join() does not hang when no request comes.
                if (!server.waitForNewConnection(50))
                    continue;
                std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
                QByteArray request;
                // Collects the request until headers and body are complete, as they may arrive in
                // pieces. From "Content-Length: 10" the 10 bytes after the colon start with " 10",
                // which is cut at '\r', trimmed and read as 10. With the blank line at offset 120,
                // the request is complete at 120 + 4 + 10 = 134 bytes. If nothing more comes for 2
                // seconds, what has arrived is answered.
                while (socket->waitForReadyRead(2000)) {
                    request += socket->readAll();
                    const int headerEnd = request.indexOf("\r\n\r\n");
                    const int length =
                        request.mid(request.toLower().indexOf("content-length:") + 15, 10)
                            .split('\r')
                            .value(0)
                            .trimmed()
                            .toInt();
                    if (headerEnd >= 0 && request.size() >= headerEnd + 4 + length)
                        break;
                }
                // Counted before the answer is written, so once the mail server has its answer,
                // requests() already includes the request.
                ++m_requests;
                const QByteArray body =
                    request.contains("token=good")
                        ? R"({"active":true,"username":")" + user.toUtf8() + "\"}"
                        : QByteArray(R"({"active":false})");
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->waitForBytesWritten(2000);
                socket->disconnectFromHost();
            }
        });
        // Blocks until the thread listens, so url() holds the real port as soon as the object
        // exists.
        m_port = port.get_future().get();
    }
    ~IntrospectionEndpoint()
    {
        // The flag must be set before the join, or the thread would loop forever. A std::thread
        // that is still joinable when destroyed ends the program.
        m_stop = true;
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/introspect").arg(m_port); }
    int requests() const { return m_requests; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_requests = 0;
    quint16 m_port = 0;
};

TEST(MailServersOAuthTest, TokensAreCheckedWithTheIntrospectionEndpoint)
{
    QString why;
    if (!MailServers::available(&why))
        GTEST_SKIP() << "mail servers unavailable (" << why.toStdString() << ")";
    // Declared before the servers because they need its URL to start, and so destroyed after them.
    // The name must equal the address addUser() gives out below, which has no suffix since the
    // user is the first "frank" on fresh servers.
    IntrospectionEndpoint endpoint(QStringLiteral("frank@example.test"));
    MailServerOptions options;
    options.withPostfix = false;
    options.oauthIntrospectionUrl = endpoint.url();
    QString error;
    auto servers = MailServers::start(options, &error);
    ASSERT_TRUE(servers) << error.toStdString();
    const MailUser frank = servers->addUser(QStringLiteral("frank"));

    auto xoauth2 = [&](const QByteArray &token) {
        // The literal is split after "\x01" because a hex escape takes in all hex digits that
        // follow: "\x01auth" would begin with the single character 0x1A. The response is the user,
        // the bearer token and two closing 0x01 bytes, all in base64.
        return QByteArray("user=" + frank.userName.toUtf8() +
                          "\x01"
                          "auth=Bearer " +
                          token + "\x01\x01")
            .toBase64();
    };
    LineClient client(servers->caFile());
    ASSERT_TRUE(
        client.connectTls(servers->host(), servers->imapsPort(), QStringLiteral("localhost")));
    EXPECT_TRUE(client.readLine().contains("AUTH=XOAUTH2"));
    // Sent by hand because a refused token may be answered with a continuation line first, on
    // which imap() would wait for a tagged reply that does not come until the client has
    // responded.
    client.send("a1 AUTHENTICATE XOAUTH2 " + xoauth2("bad"));
    QByteArray reply = client.readLine();
    if (reply.startsWith("+ ")) // the RFC 7628 error challenge wants an empty answer
        client.send("");
    // Shows that the connection survives the refused token. It also reads away a tagged "a1" reply
    // that is still outstanding, since imap() collects lines until the one tagged "a0".
    EXPECT_TRUE(lastLine(client.imap("a0", "NOOP")).startsWith("a0 OK"));
    ASSERT_TRUE(
        lastLine(client.imap("a2", "AUTHENTICATE XOAUTH2 " + xoauth2("good"))).startsWith("a2 OK"))
        << servers->serverLog().toStdString();
    // One request for each of the two tokens at least; the server may ask more often.
    EXPECT_GE(endpoint.requests(), 2);
}

// A test process that dies without running destructors must not leave servers behind.
TEST(MailServersDeathTest, AbortedProcessLeavesNothingRunning)
{
    QString why;
    if (!MailServers::available(&why))
        GTEST_SKIP() << "mail servers unavailable (" << why.toStdString() << ")";
    // In this style the child is a fresh run of the test program instead of a bare fork, which is
    // the dependable way when the parent may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The death test child runs this test again from the start in a new process, so it
    // learns where to write from the environment the parent sets.
    if (!qEnvironmentVariableIsSet("TW_MAILSERVERS_DEATH_RECORD"))
        qputenv("TW_MAILSERVERS_DEATH_RECORD", scratch.filePath(QStringLiteral("record")).toUtf8());
    // In the parent this is the path just set. The child inherits it, so both use the same file
    // although the child's own scratch folder is a different one.
    const QString record = qEnvironmentVariable("TW_MAILSERVERS_DEATH_RECORD");
    EXPECT_DEATH(
        {
            auto servers = MailServers::start({});
            QFile file(record);
            if (servers && file.open(QIODevice::WriteOnly)) {
                // The record is the directory followed by the pids, Dovecot's first, separated by
                // spaces. The default options include Postfix, so there are three fields; a space
                // in the directory's path would break the count checked below.
                QStringList fields{servers->directory()};
                for (qint64 pid : servers->masterPids())
                    fields << QString::number(pid);
                file.write(fields.join(QLatin1Char(' ')).toUtf8());
                // Closing writes out the buffered data; std::abort() runs no destructors, so the
                // record would otherwise be lost.
                file.close();
            }
            std::abort();
        },
        "");
    // Only the parent gets here. Clearing the variable lets a repeated run in the same process
    // choose its new scratch folder rather than a path that has been removed.
    qunsetenv("TW_MAILSERVERS_DEATH_RECORD");
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the child did not start the servers";
    const QStringList fields = QString::fromUtf8(file.readAll()).split(QLatin1Char(' '));
    ASSERT_EQ(fields.size(), 3);
    // The servers are stopped by another process after the child's death, so both masters and the
    // directory may outlive it for a moment.
    EXPECT_TRUE(waitUntil([&] {
        return !running(fields.at(1).toLongLong()) && !running(fields.at(2).toLongLong()) &&
               !QFileInfo::exists(fields.at(0));
    })) << fields.join(QLatin1Char(' ')).toStdString();
}

} // namespace
