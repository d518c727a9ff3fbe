// The IMAP and SMTP sessions against the private Dovecot and Postfix, in both namespace
// layouts: one set of servers per layout for the whole executable, a fresh user per test.
#include "NetTestSupport.h"
#include "maillib/mime/MessageBuilder.h"
#include "maillib/net/ImapConnection.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/ProtocolLog.h"
#include "maillib/net/SmtpConnection.h"
#include "maillib/net/SmtpSession.h"
#include "maillib/net/TlsVerifier.h"
#include "platform/Dispatch.h"
#include "tests/support/LayoutServerTest.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::maillib;
using tarnwick::test::code;
using tarnwick::test::codeOf;
using tarnwick::test::commandsSent;
using tarnwick::test::idlesAccepted;
using tarnwick::test::MailServers;
using tarnwick::test::MailUser;
using tarnwick::test::NamespaceLayout;
using tarnwick::test::Outcome;

namespace {

// Fixture that runs each test once per namespace layout against live servers. SetUp starts or
// picks up the servers and adds two mail users; a test then builds settings for a user, opens a
// session through session(), and passes it Outcome callbacks to wait on. Sessions belong to the
// fixture and not to the test body, so their protocol logs are still there when TearDown reports a
// failure. Settings are plain values: a test starts from working ones and changes only what it
// examines.
class DovecotTest : public test::LayoutServerTest {
protected:
    void SetUp() override
    {
        startServers();
        // Without servers there is nobody to add users to, so the pointer is checked before its
        // first use and both users stay empty.
        if (!servers)
            return;
        alice = addUser(QStringLiteral("alice"));
        bob = addUser(QStringLiteral("bob"));
        // addUser() only records a non-fatal failure. These fatal checks are what make GoogleTest
        // skip the test body when a user is missing; TearDown still runs.
        ASSERT_FALSE(alice.address.isEmpty());
        ASSERT_FALSE(bob.address.isEmpty());
    }

    // Returns the account as the server created it; an empty address means failure. Tests must log
    // in with the returned userName and password and not with the name passed in. The failure is
    // non-fatal because ASSERT macros can only be used in functions that return void.
    MailUser addUser(const QString &name)
    {
        MailUser user = servers->addUser(name);
        if (user.address.isEmpty())
            ADD_FAILURE() << "could not add the user " << name.toStdString();
        return user;
    }

    // The logs have to be collected before the sessions go, because they are read from the live
    // objects. The servers pointer is tested again since SetUp can return early without one.
    void TearDown() override
    {
        if (HasFailure()) {
            for (ImapSession *s : sessions)
                ADD_FAILURE() << "protocol log:\n" << s->protocolLog().toStdString();
            if (servers)
                ADD_FAILURE() << "server log (tail):\n"
                              << servers->serverLog().right(4000).toStdString();
        }
        // The borrowed pointers go first, so that none is left pointing at a destroyed session.
        sessions.clear();
        owned.clear();
    }

    // Settings that connect successfully as they stand: TLS from the first byte on the IMAPS port,
    // verified against the test servers' own CA. The SMTP tests start from the same value and
    // replace the port, the connection type and the authentication type.
    ServerSettings imapSettings(const MailUser &user)
    {
        ServerSettings settings;
        settings.host = servers->host();
        settings.port = servers->imapsPort();
        settings.userName = user.userName;
        settings.password = user.password;
        settings.connectionType = ConnectionType::Tls;
        settings.extraCaFile = servers->caFile();
        settings.timeout = std::chrono::seconds(10);
        return settings;
    }

    // Creates a session limited to the given number of connections. The returned reference stays
    // valid when more sessions are added: growing the vector moves the unique_ptrs, not the
    // sessions they point to.
    ImapSession &session(ServerSettings settings, int connections = 2)
    {
        owned.push_back(std::make_unique<ImapSession>(std::move(settings), connections));
        sessions.push_back(owned.back().get());
        return *owned.back();
    }

    // The IMAP name (modified UTF-7) of a folder below the personal namespace.
    QString folder(const QString &name) const { return servers->prefix() + name; }

    // Builds a small message whose bytes depend only on the arguments, so a test can call it again
    // to get the expected content of a fetch. The subject goes in unencoded, so callers pass
    // encoded words for non-ASCII text. References are message IDs separated by single spaces,
    // oldest first and without angle brackets.
    static QByteArray message(const QString &subject, const QString &messageId,
                              const QString &references = {})
    {
        QByteArray data = "From: Ann Lee <ann@example.test>\r\n"
                          "To: Bob <bob@example.test>, carol@example.test\r\n"
                          "Cc: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.test>\r\n"
                          "Reply-To: replies@example.test\r\n"
                          "Date: Tue, 01 Jul 2003 10:52:37 +0200\r\n";
        data += "Subject: " + subject.toUtf8() + "\r\n";
        data += "Message-ID: <" + messageId.toUtf8() + ">\r\n";
        if (!references.isEmpty()) {
            data += "In-Reply-To: <" + references.section(u' ', -1).toUtf8() + ">\r\n";
            data += "References: ";
            for (const QString &id : references.split(u' '))
                data += "<" + id.toUtf8() + "> ";
            data += "\r\n";
        }
        // The leading line break produces the empty line that ends the header.
        data += "\r\nBody text.\r\n";
        return data;
    }

    MailUser alice;
    MailUser bob;
    // Keeps the sessions alive until TearDown, past the end of the test body.
    std::vector<std::unique_ptr<ImapSession>> owned;
    // The same sessions as borrowed pointers in order of creation, used to print their logs.
    std::vector<ImapSession *> sessions;
};

// Each case starts from working settings and changes one thing, so the resulting code can be put
// down to that change. The protocol log then shows how far the client went before it gave up.
TEST_P(DovecotTest, CertificateAndPasswordFailuresHaveTheirCodes)
{
    struct Case {
        const char *name;
        std::function<void(ServerSettings &)> change;
        // The expected result of codeOf(), where 0 stands for success.
        int expected;
        bool sendsNothing; // not a byte of IMAP after the handshake
    };
    const Case cases[] = {
        {"trusted CA, right host", [](ServerSettings &) {}, 0, false},
        {"wrong password", [](ServerSettings &s) { s.password = QStringLiteral("nope"); },
         code(ErrorCode::Authentication), false},
        {"unknown CA over TLS",
         [this](ServerSettings &s) { s.extraCaFile = servers->otherCaFile(); },
         code(ErrorCode::Certificate), true},
        {"unknown CA over STARTTLS",
         [this](ServerSettings &s) {
             // With STARTTLS the certificate only arrives after a plaintext exchange, so some IMAP
             // has to be sent before the refusal. That is why this case does not expect silence,
             // unlike the same CA failure over TLS.
             s.extraCaFile = servers->otherCaFile();
             s.connectionType = ConnectionType::StartTls;
             s.port = servers->imapPort();
         },
         code(ErrorCode::Certificate), false},
        {"certificate for another host name",
         [this](ServerSettings &s) { s.host = servers->wrongHostAddress(); },
         code(ErrorCode::Certificate), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings settings = imapSettings(alice);
        c.change(settings);
        ImapSession &imap = session(settings, 1);
        Outcome<Status> check;
        imap.checkAccount({}, check.callback());
        ASSERT_TRUE(check.wait());
        // A Status holds a value only when there is an error, so the description may be read only
        // after has_value().
        EXPECT_EQ(codeOf(*check.value), c.expected)
            << (check.value->has_value() ? check.value->value().description.toStdString() : "");
        const QString log = imap.protocolLog();
        // The newline in the pattern ties "C: " to the start of a log line, so the same characters
        // inside a server's text do not count as a command.
        if (c.sendsNothing) {
            EXPECT_FALSE(log.contains(QLatin1String("\nC: "))) << log.toStdString();
        }
        if (c.expected == code(ErrorCode::Certificate)) {
            // At most the plaintext part of STARTTLS went out.
            static const QRegularExpression allowed(
                QStringLiteral("^C: \\S+ (CAPABILITY|STARTTLS)$"));
            // With a tag such as A1, "C: A1 STARTTLS" passes and "C: A1 LOGIN ..." fails. Checking
            // line by line also catches commands that follow an allowed one.
            for (const QString &line : log.split(u'\n')) {
                if (line.startsWith(QLatin1String("C: "))) {
                    EXPECT_TRUE(allowed.match(line).hasMatch()) << line.toStdString();
                }
            }
        }
        // This covers the rejected password too: in the second case the text searched for is the
        // wrong password that was sent.
        EXPECT_FALSE(log.contains(settings.password)) << log.toStdString();
    }
}

// A certificate the user accepted is pinned: the server is let in exactly when it serves
// that leaf, whoever signed it and whatever name it carries, and refused before any login
// when the leaf has changed.
TEST_P(DovecotTest, APinnedLeafDecidesAloneAndAChangedOneIsRefusedBeforeLogin)
{
    // The pin is obtained the way a client would get it: connect to the address whose certificate
    // does not match, be refused, and take the certificate out of the error. No pin is set yet, so
    // the ordinary checks decide.
    ServerSettings wrongHost = imapSettings(alice);
    wrongHost.host = servers->wrongHostAddress();
    ImapSession &first = session(wrongHost, 1);
    Outcome<Status> refused;
    first.checkAccount({}, refused.callback());
    ASSERT_TRUE(refused.wait());
    ASSERT_EQ(codeOf(*refused.value), code(ErrorCode::Certificate));
    // The error carries the certificate the server presented. The later cases depend on it, so an
    // empty one ends the test here.
    const QByteArray served = refused.value->value().certificate;
    ASSERT_FALSE(served.isEmpty());
    const QString pin = TlsVerifier::pinOf(served);
    ASSERT_EQ(pin.size(), 64);

    struct Case {
        const char *name;
        std::function<void(ServerSettings &)> change;
        int expected;
    };
    // The cases with code 0 connect to the address that serves the pinned leaf. The last two keep
    // the normal host, whose certificate would pass the ordinary checks, to show that a set pin
    // overrides a good CA and host name.
    const Case cases[] = {
        {"the pinned leaf over TLS", [&](ServerSettings &s) { s.host = wrongHost.host; }, 0},
        {"the pinned leaf over STARTTLS",
         [&](ServerSettings &s) {
             s.host = wrongHost.host;
             s.port = servers->imapPort();
             s.connectionType = ConnectionType::StartTls;
         },
         0},
        {"the pinned leaf though its CA is unknown",
         [&](ServerSettings &s) {
             // Both ordinary checks would fail here, the name and the CA, so only the pin can let
             // the connection through.
             s.host = wrongHost.host;
             s.extraCaFile = servers->otherCaFile();
         },
         0},
        {"a pin upper-cased as typed",
         [&](ServerSettings &s) {
             s.host = wrongHost.host;
             // Letter case must not matter when pins are compared, because a pin may be entered by
             // hand.
             s.certificatePin = pin.toUpper();
         },
         0},
        {"a changed certificate: a trusted one that is not the pinned leaf",
         [](ServerSettings &) {}, code(ErrorCode::Certificate)},
        {"a changed certificate over STARTTLS",
         [&](ServerSettings &s) {
             s.port = servers->imapPort();
             s.connectionType = ConnectionType::StartTls;
         },
         code(ErrorCode::Certificate)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings settings = imapSettings(alice);
        // Set before the case's change is applied, so that the upper-case entry can replace it.
        settings.certificatePin = pin;
        c.change(settings);
        ImapSession &imap = session(settings, 1);
        Outcome<Status> check;
        imap.checkAccount({}, check.callback());
        ASSERT_TRUE(check.wait());
        EXPECT_EQ(codeOf(*check.value), c.expected)
            << (check.value->has_value() ? check.value->value().description.toStdString() : "");
        const QString log = imap.protocolLog();
        if (c.expected != 0) {
            // The refusal must hand back the certificate now being served and not the one that was
            // pinned; otherwise a caller could not show what changed.
            EXPECT_NE(check.value->value().certificate, served);
            EXPECT_FALSE(check.value->value().certificate.isEmpty());
            for (const QString &line : log.split(u'\n')) {
                if (line.startsWith(QLatin1String("C: "))) {
                    // Over STARTTLS other commands may legitimately appear before the certificate
                    // is seen, so only the two commands that start a login are ruled out.
                    EXPECT_FALSE(line.contains(QLatin1String("LOGIN")) ||
                                 line.contains(QLatin1String("AUTHENTICATE")))
                        << line.toStdString();
                }
            }
        }
        EXPECT_FALSE(log.contains(settings.password)) << log.toStdString();
    }

    // SMTP keeps to the same rule: the IMAP server's pin is not the submission server's leaf.
    ServerSettings smtpSettings = imapSettings(alice);
    smtpSettings.port = servers->submissionPort();
    smtpSettings.connectionType = ConnectionType::StartTls;
    smtpSettings.authType = AuthType::Plain;
    smtpSettings.certificatePin = pin;
    // This session is not registered with the fixture, so TearDown will not print its log and the
    // check below has to do it.
    SmtpSession smtp(smtpSettings);
    Outcome<Status> smtpCheck;
    smtp.checkAccount(alice.address, {}, smtpCheck.callback());
    ASSERT_TRUE(smtpCheck.wait());
    EXPECT_EQ(codeOf(*smtpCheck.value), code(ErrorCode::Certificate));
    // The search covers server lines as well as commands. It therefore also fails if the exchange
    // gets as far as a reply that advertises AUTH.
    EXPECT_FALSE(smtp.protocolLog().contains(QLatin1String("AUTH")))
        << smtp.protocolLog().toStdString();
}

// A session shut down from another thread interrupts its connections while they may be
// logging out, and logging out frees the stream (so does STARTTLS's swap of it): an interrupt
// then must never reach the freed stream. Each round closes one connection while another
// thread interrupts it over and over.
TEST_P(DovecotTest, InterruptsWhileConnectionsCloseNeverTouchAFreedStream)
{
    // The connection classes are used directly here, without a session, so the test decides
    // exactly which thread closes and which interrupts.
    ServerSettings smtpSettings = imapSettings(alice);
    smtpSettings.port = servers->submissionPort();
    smtpSettings.connectionType = ConnectionType::StartTls;
    smtpSettings.authType = AuthType::Plain;

    // Runs closeIt on the calling thread while a second thread calls interrupt() without pause.
    // The join comes before the return, so the connection and the captured flag outlive the other
    // thread's use of them.
    auto hammer = [](auto &connection, auto closeIt) {
        std::atomic<bool> stop{false};
        std::thread interrupter([&] {
            while (!stop.load())
                connection.interrupt();
        });
        closeIt();
        stop = true;
        interrupter.join();
    };
    // The overlap depends on timing, so one round proves little and the race is repeated. A use of
    // freed memory would show as a crash or a sanitizer report, not as a failed expectation.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ImapConnection imap(imapSettings(alice), std::make_shared<ProtocolLog>());
        // No interrupts run yet, so this open has to succeed; nullopt means there was no error.
        ASSERT_EQ(imap.open(), std::nullopt);
        hammer(imap, [&] { imap.close(); });
        EXPECT_FALSE(imap.isOpen());

        SmtpConnection smtp(smtpSettings, std::make_shared<ProtocolLog>());
        // The interrupts may also meet the STARTTLS and the greeting.
        hammer(smtp, [&] {
            // open() returns an error or nothing, so the negation is true on success, and only
            // then is there a connection to log out. An error is not reported as a failure, since
            // an interrupt may have caused it.
            if (!smtp.open())
                smtp.close();
        });
    }
}

// Walks one folder through its life, from creation through listing to deletion, and compares what
// the session says about names, separators and special folders with the configured layout.
TEST_P(DovecotTest, FolderCommands)
{
    ImapSession &imap = session(imapSettings(alice));
    Outcome<Result<FolderStatus>> missing;
    imap.folderStatus(folder(QStringLiteral("No Such Folder")), {}, missing.callback());
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(codeOf(*missing.value), code(ErrorCode::NonExistentFolder));

    // The name is in modified UTF-7, where "&APw-" stands for the single character U+00FC. The
    // listing below must return this same encoded spelling, because it is looked up by path.
    const QString drafts = folder(QStringLiteral("Entw&APw-rfe"));
    Outcome<Status> created;
    imap.createFolder(drafts, {}, created.callback());
    ASSERT_TRUE(created.wait());
    ASSERT_EQ(codeOf(*created.value), 0);

    Outcome<Result<std::vector<ImapFolder>>> list;
    imap.fetchAllFolders({}, list.callback());
    ASSERT_TRUE(list.wait());
    ASSERT_TRUE(list.value->ok());
    // Looking up an absent folder with [] yields 0, so a missing special folder fails its flag
    // check without crashing. The created folder is looked up with count() first, as its flags do
    // not matter.
    std::map<QString, int> flags;
    for (const ImapFolder &f : list.value->value()) {
        flags[f.path] = f.flags;
        EXPECT_EQ(f.delimiter, servers->separator());
    }
    EXPECT_TRUE(flags.count(drafts)) << "created folder not listed";
    // INBOX is looked up without the namespace prefix, whereas the other special folders carry it.
    EXPECT_TRUE(flags[QStringLiteral("INBOX")] & FolderFlagInbox);
    EXPECT_TRUE(flags[folder(QStringLiteral("Sent"))] & FolderFlagSentMail);
    EXPECT_TRUE(flags[folder(QStringLiteral("Trash"))] & FolderFlagTrash);
    EXPECT_TRUE(flags[folder(QStringLiteral("Archive"))] & FolderFlagArchive);

    Outcome<Result<Namespace>> ns;
    imap.personalNamespace({}, ns.callback());
    ASSERT_TRUE(ns.wait());
    ASSERT_TRUE(ns.value->ok());
    // The namespace is what the session learned from the server; it has to agree with the prefix
    // used to build the folder names above.
    EXPECT_EQ(ns.value->value().prefix, servers->prefix());
    EXPECT_EQ(ns.value->value().delimiter, servers->separator());

    Outcome<Status> deleted;
    imap.deleteFolder(drafts, {}, deleted.callback());
    ASSERT_TRUE(deleted.wait());
    EXPECT_EQ(codeOf(*deleted.value), 0);
}

// Stores one message above the size limit between two below it and checks the three ways to read
// it: a batch marks it, a single fetch fails, and a fetch of the text parts delivers a reduced
// message.
TEST_P(DovecotTest, LiteralsPastTheLimitAreDroppedAndTextPartsStandIn)
{
    // With a single connection, the fetch at the end cannot simply be served by another one that
    // never met the oversized literal.
    ImapSession &imap = session(imapSettings(bob), 1);
    const QString box = folder(QStringLiteral("Sizes"));
    Outcome<Status> created;
    imap.createFolder(box, {}, created.callback());
    ASSERT_TRUE(created.wait());

    // 40 KB of attachment next to two short text sides of one alternative.
    QByteArray large = "From: ann@example.test\r\nSubject: Large\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                       "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n"
                       "\r\n--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                       "Plain side.\r\n--inner\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "\r\n<p>HTML side.</p>\r\n--inner--\r\n--outer\r\n"
                       "Content-Type: text/plain; name=\"log.txt\"\r\n"
                       "Content-Disposition: attachment; filename=\"log.txt\"\r\n\r\n";
    // Each line is 40 bytes with its line break, so 1000 of them make 40,000 bytes, about ten
    // times the limit of 4096 set later.
    for (int i = 0; i < 1000; ++i)
        large += "attachment line of forty characters...\r\n";
    large += "--outer--\r\n";
    const QByteArray small = message(QStringLiteral("Small"), QStringLiteral("s@example.test"));
    std::vector<std::uint32_t> uids;
    // A small message on each side of the large one shows that reading picks up again at the right
    // byte after the drop. The large one's UID ends up in uids[1].
    for (const QByteArray &data : {small, large, small}) {
        Outcome<Result<AppendResult>> appended;
        imap.appendMessage(box, data, 0, {}, appended.callback());
        ASSERT_TRUE(appended.wait());
        ASSERT_TRUE(appended.value->ok()) << appended.value->error().description.toStdString();
        uids.push_back(appended.value->value().uid);
    }

    Outcome<Result<FetchResult>> headers;
    imap.fetchMessagesByUid(box, FetchHeaders, IndexSet::fromRangeToEnd(1), {}, headers.callback());
    ASSERT_TRUE(headers.wait());
    ASSERT_TRUE(headers.value->ok());
    ASSERT_EQ(headers.value->value().messages.size(), 3u);
    // The size reported with the headers is that of the whole message, so a caller can learn it
    // without downloading the body.
    EXPECT_EQ(headers.value->value().messages[1].header.size, quint32(large.size()));

    // Lowered only now, after connections have been in use, so the new limit must also apply to a
    // session that is already running. The value lies between the sizes of the small and the large
    // message.
    imap.setLargestLiteral(4096);
    Outcome<Result<ContentBatch>> batch;
    imap.fetchContents(box, IndexSet::fromRangeToEnd(1), {}, batch.callback());
    ASSERT_TRUE(batch.wait());
    // One oversized message must not fail the batch: the call succeeds and all three entries are
    // present.
    ASSERT_TRUE(batch.value->ok()) << batch.value->error().description.toStdString();
    ASSERT_EQ(batch.value->value().messages.size(), 3u);
    for (const FetchedContent &content : batch.value->value().messages) {
        SCOPED_TRACE(content.uid);
        // Only the large message is marked, and its data is empty and not cut off at the limit.
        // Both small ones must match byte for byte, including the one that follows the dropped
        // literal.
        const bool isLarge = content.uid == uids[1];
        EXPECT_EQ(content.tooLarge, isLarge);
        EXPECT_EQ(content.data, isLarge ? QByteArray() : small);
    }

    Outcome<Result<MessageContent>> whole;
    imap.fetchMessage(box, uids[1], {}, whole.callback());
    ASSERT_TRUE(whole.wait());
    // A single fetch has no other messages to return, so here the same drop becomes an error.
    EXPECT_EQ(codeOf(*whole.value), code(ErrorCode::Fetch));

    Outcome<Result<MessageContent>> parts;
    imap.fetchTextParts(box, uids[1], {}, parts.callback());
    ASSERT_TRUE(parts.wait());
    ASSERT_TRUE(parts.value->ok()) << parts.value->error().description.toStdString();
    const QByteArray standIn = parts.value->value().data;
    EXPECT_TRUE(standIn.contains("Subject: Large")) << standIn.constData();
    EXPECT_TRUE(standIn.contains("Plain side.")) << standIn.constData();
    EXPECT_TRUE(standIn.contains("<p>HTML side.</p>")) << standIn.constData();
    EXPECT_TRUE(standIn.contains("multipart/alternative")) << standIn.constData();
    EXPECT_FALSE(standIn.contains("attachment line")) << standIn.constData();
    EXPECT_FALSE(standIn.contains("boundary=\"outer\"")) << standIn.constData();

    // The connection stays usable after a dropped literal.
    Outcome<Result<MessageContent>> next;
    imap.fetchMessage(box, uids[0], {}, next.callback());
    ASSERT_TRUE(next.wait());
    ASSERT_TRUE(next.value->ok()) << next.value->error().description.toStdString();
    // The successful fetch alone could hide a reconnect, so the log is checked as well.
    EXPECT_FALSE(imap.protocolLog().contains(QStringLiteral("connection dropped")));
}

TEST_P(DovecotTest, AppendFetchCopyAndFlags)
{
    ImapSession &imap = session(imapSettings(bob));
    const QString box = folder(QStringLiteral("Fetch"));
    Outcome<Status> created;
    imap.createFolder(box, {}, created.callback());
    ASSERT_TRUE(created.wait());

    std::vector<std::uint32_t> uids;
    // Message 0 has no references and no flags. Message 1 answers m0 under root and is stored as
    // seen and flagged. Message 2 answers m1 under root, without flags.
    for (int i = 0; i < 3; ++i) {
        Outcome<Result<AppendResult>> appended;
        imap.appendMessage(
            box,
            message(QStringLiteral("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= %1").arg(i),
                    QStringLiteral("m%1@example.test").arg(i),
                    i ? QStringLiteral("root@example.test m%1@example.test").arg(i - 1)
                      : QString()),
            i == 1 ? MessageFlagSeen | MessageFlagFlagged : 0, {}, appended.callback());
        ASSERT_TRUE(appended.wait());
        ASSERT_TRUE(appended.value->ok()) << appended.value->error().description.toStdString();
        // IMAP UIDs and UIDVALIDITY values are never zero, so a zero would mean that the server's
        // answer to the append was not picked up.
        EXPECT_GT(appended.value->value().uid, 0u);
        EXPECT_GT(appended.value->value().uidValidity, 0u);
        uids.push_back(appended.value->value().uid);
    }

    Outcome<Result<FetchResult>> fetched;
    imap.fetchMessagesByUid(box, FetchFlags | FetchHeaders, IndexSet::fromRangeToEnd(uids[0]), {},
                            fetched.callback());
    ASSERT_TRUE(fetched.wait());
    ASSERT_TRUE(fetched.value->ok()) << fetched.value->error().description.toStdString();
    const FetchResult &result = fetched.value->value();
    EXPECT_GT(result.uidValidity, 0u);
    ASSERT_EQ(result.messages.size(), 3u);
    // The last message has both a reference chain and an encoded subject, so it exercises the most
    // header parsing.
    const MessageHeader &h = result.messages[2].header;
    EXPECT_EQ(h.uid, uids[2]);
    EXPECT_EQ(h.subject, QStringLiteral("Grüße 2"));
    EXPECT_EQ(h.messageId, QStringLiteral("m2@example.test"));
    // The IDs come back without angle brackets and in their original order, root first and the
    // direct parent last.
    EXPECT_EQ(h.references, (QStringList{QStringLiteral("root@example.test"),
                                         QStringLiteral("m1@example.test")}));
    EXPECT_EQ(h.inReplyTo, QStringList{QStringLiteral("m1@example.test")});
    EXPECT_EQ(h.from.mailbox, QStringLiteral("ann@example.test"));
    EXPECT_EQ(h.from.displayName, QStringLiteral("Ann Lee"));
    ASSERT_EQ(h.to.size(), 2);
    EXPECT_EQ(h.to[1].mailbox, QStringLiteral("carol@example.test"));
    ASSERT_EQ(h.cc.size(), 1);
    EXPECT_EQ(h.cc[0].displayName, QStringLiteral("Jörg"));
    ASSERT_EQ(h.replyTo.size(), 1);
    // The Date header says 10:52:37 at +0200, which is 08:52:37 UTC on 1 July 2003, or 1057049557
    // seconds. Ignoring the zone would give a value 7200 too large.
    EXPECT_EQ(h.date.toSecsSinceEpoch(), 1057049557);
    // Exact equality: an additional flag on either message would fail the check.
    EXPECT_EQ(result.messages[1].header.flags, quint32(MessageFlagSeen | MessageFlagFlagged));
    EXPECT_EQ(result.messages[0].header.flags, 0u);

    // Sequence numbers and UIDs only.
    Outcome<Result<FetchResult>> numbers;
    // The folder holds three messages, so sequence numbers 2 and 3 are the second and third
    // appended. Only the UID was requested, hence the empty subject below.
    imap.fetchMessagesByNumber(box, FetchUid, IndexSet::fromRange(2, 3), {}, numbers.callback());
    ASSERT_TRUE(numbers.wait());
    ASSERT_TRUE(numbers.value->ok());
    ASSERT_EQ(numbers.value->value().messages.size(), 2u);
    EXPECT_EQ(numbers.value->value().messages[0].header.uid, uids[1]);
    EXPECT_TRUE(numbers.value->value().messages[0].header.subject.isEmpty());

    Outcome<Result<MessageContent>> whole;
    imap.fetchMessage(box, uids[0], {.urgent = true, .guard = {}}, whole.callback());
    ASSERT_TRUE(whole.wait());
    ASSERT_TRUE(whole.value->ok());
    // Repeating the arguments used for message 0 gives the same bytes, so this compares the whole
    // message and finds changed line endings or header folding too.
    EXPECT_EQ(whole.value->value().data, message(QStringLiteral("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= 0"),
                                                 QStringLiteral("m0@example.test")));

    Outcome<Result<SearchResult>> found;
    // The search text is not ASCII while the stored subject is an encoded word, so a match needs
    // the text to reach the server in a usable charset and the decoded subject to be compared.
    imap.search(box, SearchQuery{SearchKind::Subject, QStringLiteral("Grüße 1"), {}}, {},
                found.callback());
    ASSERT_TRUE(found.wait());
    ASSERT_TRUE(found.value->ok()) << found.value->error().description.toStdString();
    EXPECT_EQ(found.value->value().uids, IndexSet{uids[1]});

    const QString archive = folder(QStringLiteral("Archive"));
    Outcome<Result<CopyResult>> copied;
    imap.copyMessages(box, IndexSet{uids[0], uids[2]}, archive, {}, copied.callback());
    ASSERT_TRUE(copied.wait());
    ASSERT_TRUE(copied.value->ok()) << copied.value->error().description.toStdString();
    // The mapping has the source UIDs as keys, one entry per copied message. The originals stay in
    // the folder, which the last search relies on.
    EXPECT_EQ(copied.value->value().uidMapping.size(), 2u);
    EXPECT_TRUE(copied.value->value().uidMapping.count(uids[0]));

    Outcome<Status> stored;
    // An expunge removes only messages marked as deleted, so the flag has to be stored before it.
    imap.storeFlags(box, IndexSet{uids[0]}, StoreKind::Add, MessageFlagDeleted, {},
                    stored.callback());
    ASSERT_TRUE(stored.wait());
    EXPECT_EQ(codeOf(*stored.value), 0);
    Outcome<Status> expunged;
    imap.expungeUids(box, IndexSet{uids[0]}, {}, expunged.callback());
    ASSERT_TRUE(expunged.wait());
    EXPECT_EQ(codeOf(*expunged.value), 0);
    Outcome<Result<CopyResult>> moved;
    imap.moveMessages(box, IndexSet{uids[1]}, archive, {}, moved.callback());
    ASSERT_TRUE(moved.wait());
    ASSERT_TRUE(moved.value->ok());
    EXPECT_EQ(moved.value->value().uidMapping.size(), 1u);

    Outcome<Result<SearchResult>> left;
    // A default query matches the whole folder. Of three messages, the first was expunged and the
    // second moved, so only the third is left, although it was copied earlier.
    imap.search(box, SearchQuery{}, {}, left.callback());
    ASSERT_TRUE(left.wait());
    ASSERT_TRUE(left.value->ok());
    EXPECT_EQ(left.value->value().uids, IndexSet{uids[2]});
}

// Fills all allowed connections with IDLEs, queues twelve fetches behind them, then releases them
// and watches the server's connection count while the backlog drains.
TEST_P(DovecotTest, SessionsNeverOpenMoreConnectionsThanAllowed)
{
    const QString inbox = QStringLiteral("INBOX");
    struct Case {
        const char *name;
        int connections;
        int idles; // IDLEs that hold connections while the other work queues behind them
    };
    const Case cases[] = {{"ordinary session", 2, 3}, {"IDLE session", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new user per case keeps the counts apart: connectionCount() counts by user, and the
        // previous case's session lives until TearDown and may still hold connections.
        const MailUser user = addUser(QStringLiteral("limits"));
        ASSERT_TRUE(
            servers->append(user, inbox, message(QStringLiteral("x"), QStringLiteral("limit@x"))));
        ImapSession &imap = session(imapSettings(user), c.connections);
        std::vector<MailOperationRef> idles;
        // Held through pointers so that each Outcome keeps its address when the vector grows while
        // callbacks are pending.
        std::vector<std::unique_ptr<Outcome<Result<IdleEnd>>>> idleEnds;
        for (int i = 0; i < c.idles; ++i) {
            idleEnds.push_back(std::make_unique<Outcome<Result<IdleEnd>>>());
            // With 0 as the last known UID the wait is not cut short by mail already present: the
            // inbox holds a message, yet these operations are expected to reach IDLE.
            idles.push_back(imap.idle(inbox, 0, {}, idleEnds.back()->callback()));
        }
        std::vector<std::unique_ptr<Outcome<Result<FetchResult>>>> fetches;
        for (int i = 0; i < 12; ++i) {
            fetches.push_back(std::make_unique<Outcome<Result<FetchResult>>>());
            imap.fetchMessagesByUid(inbox, FetchFlags | FetchHeaders, IndexSet::fromRangeToEnd(1),
                                    {}, fetches.back()->callback());
        }
        // For the first case min(3, 2) gives two running IDLEs with the third still queued; for
        // the second case it is one. The counts below are read only after the server has accepted
        // that many.
        const int running = std::min(c.idles, c.connections);
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return idlesAccepted(imap) == running; }));
        EXPECT_EQ(servers->connectionCount(user), c.connections);
        for (const auto &fetch : fetches)
            EXPECT_EQ(fetch->calls, 0) << "ran although every connection was in IDLE";

        // Ending the IDLEs lets everything queued run; the count is sampled throughout.
        for (const MailOperationRef &op : idles)
            op->cancel();
        int most = 0;
        // Sampling inside the condition takes a reading at each poll, so connections opened for a
        // short time during the backlog have a chance to be seen.
        ASSERT_TRUE(tarnwick::test::waitUntil([&] {
            most = std::max(most, servers->connectionCount(user));
            return std::all_of(fetches.begin(), fetches.end(),
                               [](const auto &f) { return f->calls == 1; });
        }));
        most = std::max(most, servers->connectionCount(user));
        // Equality checks both directions: the session stays within its limit and also uses all of
        // it.
        EXPECT_EQ(most, c.connections);
        for (const auto &fetch : fetches) {
            ASSERT_TRUE(fetch->value->ok()) << fetch->value->error().description.toStdString();
            EXPECT_EQ(fetch->value->value().messages.size(), 1u);
        }
        // Each wait ends as cancelled, whether it was already in IDLE or still waiting for a
        // connection when cancel() was called.
        for (const auto &end : idleEnds) {
            ASSERT_TRUE(end->wait());
            EXPECT_EQ(codeOf(*end->value), code(ErrorCode::Cancelled));
        }
    }
}

// A session with two connections must open the second one when its first is taken by an IDLE, even
// though only one was open when the work arrived.
TEST_P(DovecotTest, WorkQueuedBehindALongCommandTakesTheOtherConnection)
{
    const QString inbox = QStringLiteral("INBOX");
    const MailUser user = addUser(QStringLiteral("behind"));
    ASSERT_TRUE(
        servers->append(user, inbox, message(QStringLiteral("x"), QStringLiteral("behind@x"))));
    ImapSession &imap = session(imapSettings(user), 2);
    // One connection open and idle, as between two passes.
    Outcome<Result<FetchResult>> warm;
    imap.fetchMessagesByUid(inbox, FetchFlags, IndexSet::fromRangeToEnd(1), {}, warm.callback());
    ASSERT_TRUE(warm.wait());
    ASSERT_TRUE(warm.value->ok());

    // Queued back to back: the fetch must not wait until the IDLE ends.
    Outcome<Result<IdleEnd>> waiting;
    MailOperationRef idle = imap.idle(inbox, 0, {}, waiting.callback());
    Outcome<Result<FetchResult>> fetched;
    imap.fetchMessagesByUid(inbox, FetchFlags | FetchHeaders, IndexSet::fromRangeToEnd(1), {},
                            fetched.callback());
    // The deadline is far shorter than an undisturbed IDLE, so a fetch queued behind the IDLE on
    // the same connection would miss it.
    ASSERT_TRUE(fetched.wait(std::chrono::seconds(20)));
    ASSERT_TRUE(fetched.value->ok()) << fetched.value->error().description.toStdString();
    EXPECT_EQ(fetched.value->value().messages.size(), 1u);
    // The IDLE is still pending, so the fetch did not get its turn by ending it.
    EXPECT_EQ(waiting.calls, 0);
    // Which of the two takes the open connection depends on which is handed out first; the
    // other one's login may still be under way when the fetch is answered.
    EXPECT_TRUE(tarnwick::test::waitUntil([&] { return servers->connectionCount(user) == 2; }));
    // The wait reports into a local Outcome while the session lives on until TearDown, so it is
    // ended and its answer awaited before the test returns.
    idle->cancel();
    ASSERT_TRUE(waiting.wait());
}

// Covers an answer, a server error and a cancellation, each with a reply queue named in the
// options. The callback must run once and on that queue while the main thread only sleeps.
TEST_P(DovecotTest, AnswersGoToTheQueueTheCallerNamesWithoutTheMainThread)
{
    const QString inbox = QStringLiteral("INBOX");
    ASSERT_TRUE(
        servers->append(alice, inbox, message(QStringLiteral("x"), QStringLiteral("queue@x"))));
    struct Case {
        const char *name;
        QString folder;
        bool cancelWhileQueued;
        int code; // 0: answered
    };
    const Case cases[] = {
        {"answer", inbox, false, 0},
        {"server's error", folder(QStringLiteral("Nowhere")), false,
         code(ErrorCode::NonExistentFolder)},
        {"cancelled while queued", inbox, true, code(ErrorCode::Cancelled)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The callback runs on the reply queue's thread while the main thread reads these values,
        // hence atomics.
        std::atomic<int> calls{0};
        std::atomic<bool> onQueue{false};
        // The start value of -1 differs from 0, so a callback that never ran cannot pass for a
        // successful answer.
        std::atomic<int> answeredCode{-1};
        std::atomic<std::size_t> messages{0};
        ImapSession &imap = session(imapSettings(alice), 1);
        platform::SerialQueue queue(QStringLiteral("answers"));
        // The only connection waits in IDLE, so that the fetch is cancelled before it runs.
        Outcome<Result<IdleEnd>> idled;
        // Stays null unless the case needs the connection blocked, which the clean-up further down
        // tests for.
        MailOperationRef idle;
        if (c.cancelWhileQueued) {
            idle = imap.idle(inbox, 0, {}, idled.callback());
            ASSERT_TRUE(tarnwick::test::waitUntil([&] { return idlesAccepted(imap) == 1; }));
        }
        OperationOptions options;
        options.replyQueue = &queue;
        MailOperationRef fetch = imap.fetchMessagesByUid(
            c.folder, FetchFlags | FetchHeaders, IndexSet::fromRangeToEnd(1), options,
            [&](Result<FetchResult> answer) {
                onQueue = queue.isCurrent();
                answeredCode = codeOf(answer);
                messages = answer.ok() ? answer.value().messages.size() : 0;
                // Counted last: the main thread reads the other values as soon as it sees the
                // call, so they must already be stored.
                ++calls;
            });
        if (c.cancelWhileQueued)
            fetch->cancel();
        // The main thread takes no events meanwhile: the answer must not need it.
        QDeadlineTimer deadline(std::chrono::seconds(20));
        while (calls == 0 && !deadline.hasExpired())
            QThread::msleep(5);
        ASSERT_EQ(calls.load(), 1);
        EXPECT_TRUE(onQueue.load());
        EXPECT_EQ(answeredCode.load(), c.code);
        EXPECT_EQ(messages.load(), c.code == 0 ? 1u : 0u);
        if (idle) {
            idle->cancel();
            ASSERT_TRUE(idled.wait());
        }
        // Nothing more comes, on any queue.
        QThread::msleep(50);
        // The queue is serial, so this empty task returns only after everything queued before it
        // has run. A second answer that arrived during the pause would by then have raised the
        // count.
        queue.sync([] {});
        EXPECT_EQ(calls.load(), 1);
    }
}

// Uses one connection for three waits in turn: one cancelled, one ended by new mail, and one that
// returns before IDLE is sent.
TEST_P(DovecotTest, IdleWakesOnDeliveryAndCancelsAtOnce)
{
    ImapSession &idler = session(imapSettings(alice), 1);
    const QString inbox = QStringLiteral("INBOX");

    Outcome<Result<IdleEnd>> waiting;
    MailOperationRef op = idler.idle(inbox, 0, {}, waiting.callback());
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return idlesAccepted(idler) == 1; }));
    // Nothing ends an IDLE without a change for 25 minutes; a short deadline shows that
    // cancelling interrupts it instead of waiting for the server.
    op->cancel();
    ASSERT_TRUE(waiting.wait(std::chrono::seconds(5)));
    EXPECT_EQ(codeOf(*waiting.value), code(ErrorCode::Cancelled));
    // Leaving IDLE requires DONE. Seeing it exactly once shows that the cancelled wait was closed
    // by protocol, which lets the connection be used again below.
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return commandsSent(idler, "DONE") == 1; }));

    // The same connection idles again and wakes on mail delivered as Postfix would deliver
    // it. Dovecot reports it at once through inotify; without that it would only notice on
    // its 30 s mailbox check, which the deadline rules out.
    Outcome<Result<IdleEnd>> woken;
    idler.idle(inbox, 0, {}, woken.callback());
    // The count runs over the whole session, so 2 means the second IDLE is in place. Delivering
    // earlier could put the mail in the inbox before the wait starts, and then it would not test
    // the wake-up.
    ASSERT_TRUE(tarnwick::test::waitUntil([&] { return idlesAccepted(idler) == 2; }));
    ASSERT_TRUE(servers->deliver(
        alice, message(QStringLiteral("wake"), QStringLiteral("wake@example.test"))));
    ASSERT_TRUE(woken.wait(std::chrono::seconds(10)));
    ASSERT_TRUE(woken.value->ok()) << woken.value->error().description.toStdString();
    EXPECT_EQ(woken.value->value(), IdleEnd::Changed);
    // Still one connection, so the cancelled wait did not cost the session a new login alongside
    // the old one.
    EXPECT_EQ(servers->connectionCount(alice), 1);

    // Mail above the last known UID that is already there ends the wait before IDLE.
    ASSERT_TRUE(servers->append(
        alice, inbox, message(QStringLiteral("second"), QStringLiteral("second@example.test"))));
    const QList<quint32> uids = servers->uids(alice, inbox);
    ASSERT_EQ(uids.size(), 2);
    Outcome<Result<IdleEnd>> behind;
    // If the UIDs are 1 and 2, the caller claims to know up to 1. Message 2 is newer, so the wait
    // has to end at once and say so.
    idler.idle(inbox, uids.last() - 1, {}, behind.callback());
    ASSERT_TRUE(behind.wait());
    ASSERT_TRUE(behind.value->ok());
    EXPECT_EQ(behind.value->value(), IdleEnd::NewerMessages);
    // Unchanged from before, so the third wait was answered without a further IDLE.
    EXPECT_EQ(idlesAccepted(idler), 2);
}

// Replaces a running wait again and again on a single connection and then checks that no old IDLE
// stays open on the server.
TEST_P(DovecotTest, RestartingIdleLeavesOneIdleOnTheServer)
{
    ImapSession &idler = session(imapSettings(alice), 1);
    const QString inbox = QStringLiteral("INBOX");

    // Each restart cancels the running wait once the server has accepted it; half of them
    // also start the next wait before the old one has ended.
    MailOperationRef running;
    std::vector<std::unique_ptr<Outcome<Result<IdleEnd>>>> ends;
    for (int i = 0; i < 24; ++i) {
        // Odd rounds cancel first and then start the next wait. Even rounds start the next one
        // first, so it queues behind the IDLE that is about to be cancelled. Round 0 has nothing
        // to cancel.
        if (running && i % 2 == 1)
            running->cancel();
        ends.push_back(std::make_unique<Outcome<Result<IdleEnd>>>());
        MailOperationRef next = idler.idle(inbox, 0, {}, ends.back()->callback());
        if (running && i % 2 == 0)
            running->cancel();
        running = next;
        // Each round waits for its own IDLE, so the next cancel meets one that the server has
        // accepted and not one still queued.
        ASSERT_TRUE(tarnwick::test::waitUntil([&] { return idlesAccepted(idler) == i + 1; }));
    }
    // All waits but the last were cancelled; the last one is still running and must not have been
    // answered.
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
        ASSERT_TRUE(ends[i]->wait());
        EXPECT_EQ(codeOf(*ends[i]->value), code(ErrorCode::Cancelled));
    }
    EXPECT_EQ(ends.back()->calls, 0);
    // After 24 rounds there are 24 IDLE commands and 23 DONE, which leaves exactly one open.
    EXPECT_EQ(commandsSent(idler, "IDLE") - commandsSent(idler, "DONE"), 1);
    EXPECT_EQ(servers->connectionCount(alice), 1);

    // The one IDLE left is live.
    ASSERT_TRUE(servers->deliver(
        alice, message(QStringLiteral("after restarts"), QStringLiteral("restarts@example.test"))));
    ASSERT_TRUE(ends.back()->wait(std::chrono::seconds(10)));
    ASSERT_TRUE(ends.back()->value->ok());
    EXPECT_EQ(ends.back()->value->value(), IdleEnd::Changed);
}

// The recipients given to sendMessage() form the envelope, separate from the To and Cc lines in
// the message. Delivery has to follow the envelope, and both mailboxes are searched for the
// message.
TEST_P(DovecotTest, SmtpSendOverStartTlsReachesEveryEnvelopeRecipient)
{
    ServerSettings settings = imapSettings(alice);
    settings.port = servers->submissionPort();
    settings.connectionType = ConnectionType::StartTls;
    settings.authType = AuthType::Plain;
    SmtpSession smtp(settings);
    // The layout number is part of the ID, so messages sent under different layouts can be told
    // apart.
    const QString id = QStringLiteral("smtp-%1@example.test").arg(int(GetParam()));
    Outcome<Status> sent;
    smtp.sendMessage(alice.address, {alice.address, bob.address},
                     message(QStringLiteral("sent by smtp"), id), {}, sent.callback());
    ASSERT_TRUE(sent.wait());
    // On success the Status is empty, so value_or() supplies a blank error for the text.
    ASSERT_EQ(codeOf(*sent.value), 0) << sent.value->value_or(Error{}).description.toStdString()
                                      << smtp.protocolLog().toStdString();
    EXPECT_FALSE(smtp.protocolLog().contains(settings.password));

    for (const MailUser &user : {alice, bob}) {
        ImapSession &imap = session(imapSettings(user));
        // The server accepts a message before it is delivered, so the search is repeated until the
        // message shows up or ten seconds pass.
        bool arrived = tarnwick::test::waitUntil(
            [&] {
                Outcome<Result<SearchResult>> found;
                imap.search(QStringLiteral("INBOX"),
                            SearchQuery{SearchKind::Header, id, QStringLiteral("Message-ID")}, {},
                            found.callback());
                return found.wait() && found.value->ok() && !found.value->value().uids.isEmpty();
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(arrived) << user.address.toStdString();
    }

    Outcome<Status> wrong;
    // The first session was built from the settings before this change, so a second one is needed
    // to try the wrong password.
    settings.password = QStringLiteral("nope");
    SmtpSession refused(settings);
    refused.checkAccount(alice.address, {}, wrong.callback());
    ASSERT_TRUE(wrong.wait());
    EXPECT_EQ(codeOf(*wrong.value), code(ErrorCode::Authentication));
}

// The Sent copy keeps Bcc; what goes over SMTP must not, or every recipient learns who was
// blind-copied. The Bcc recipient is reached through the envelope alone. Postfix's cleanup
// drops Bcc headers on its own, so the bytes handed to SMTP are checked as well: a server
// without that habit would pass a leaked header on.
TEST_P(DovecotTest, SmtpSendOfBuiltMessageReachesBccRecipientWithoutBccHeader)
{
    ServerSettings settings = imapSettings(alice);
    settings.port = servers->submissionPort();
    settings.connectionType = ConnectionType::StartTls;
    settings.authType = AuthType::Plain;
    SmtpSession smtp(settings);

    MessageBuilder builder;
    builder.setFrom(Address{alice.address, QStringLiteral("Alice")});
    builder.setTo({Address{alice.address, QStringLiteral("Alice")}});
    // This display name is used only here, so finding it in a delivered header betrays a leak even
    // if it sits in some other field.
    builder.setBcc({Address{bob.address, QStringLiteral("Bob Hidden")}});
    builder.setSubject(QStringLiteral(u"Blind copy ✓"));
    builder.setTextBody(QStringLiteral("Only the envelope names Bob.\n"));
    const QString id = builder.messageId();
    // Multiline mode lets ^ match at the start of any header line and not just the first. Case is
    // ignored because header names are case-insensitive.
    static const QRegularExpression bccHeader(QStringLiteral("^bcc:"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::MultilineOption);
    // Cuts the message at the first empty line so that body text cannot match a header check. Data
    // without an empty line is treated as header throughout.
    const auto headerOf = [](const QByteArray &data) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        return QString::fromUtf8(end < 0 ? data : data.left(end));
    };
    // Confirms that the full form does contain Bcc. Without this, the absence checks would also
    // pass for a builder that dropped the field altogether.
    ASSERT_TRUE(headerOf(builder.data()).contains(bccHeader));
    ASSERT_FALSE(headerOf(builder.dataWithoutBcc()).contains(bccHeader));

    Outcome<Status> sent;
    // Bob appears only in the recipient list here, so his copy can arrive only through the
    // envelope.
    smtp.sendMessage(alice.address, {alice.address, bob.address}, builder.dataWithoutBcc(), {},
                     sent.callback());
    ASSERT_TRUE(sent.wait());
    ASSERT_EQ(codeOf(*sent.value), 0) << sent.value->value_or(Error{}).description.toStdString()
                                      << smtp.protocolLog().toStdString();

    const QString inbox = QStringLiteral("INBOX");
    for (const MailUser &user : {alice, bob}) {
        QByteArray delivered;
        const bool arrived = tarnwick::test::waitUntil(
            [&] {
                // The inbox is read through the server helper and not through an ImapSession, so
                // the check sees the stored message independently of the client's parsing. The
                // generated message ID picks out the right one.
                for (quint32 uid : servers->uids(user, inbox)) {
                    const QByteArray data = servers->message(user, inbox, uid);
                    if (data.contains(id.toUtf8())) {
                        delivered = data;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(arrived) << user.address.toStdString();
        const QString header = headerOf(delivered);
        EXPECT_FALSE(header.contains(bccHeader)) << user.address.toStdString() << "\n"
                                                 << header.toStdString();
        EXPECT_FALSE(header.contains(QStringLiteral("Bob Hidden"))) << user.address.toStdString();
        // Shows that a real header was examined; an empty one would satisfy both absence checks
        // above.
        EXPECT_TRUE(header.contains(QStringLiteral("Subject:"))) << header.toStdString();
    }
}

// Runs all the tests above once for each layout; the generated names tell which layout a failure
// belongs to.
INSTANTIATE_TEST_SUITE_P(Layouts, DovecotTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
