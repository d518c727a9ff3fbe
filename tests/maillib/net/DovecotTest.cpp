// The IMAP and SMTP sessions against the private Dovecot and Postfix, in both namespace
// layouts. The servers come from tests/support/mailservers, one set per layout.
#include "NetTestSupport.h"
#include "maillib/net/ImapSession.h"
#include "maillib/net/SmtpSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

using namespace tarnwick;
using namespace tarnwick::maillib;
using tarnwick::test::code;
using tarnwick::test::codeOf;
using tarnwick::test::Outcome;

namespace {

struct Servers {
    std::map<QString, QString> values;
    QMap<QString, QString> passwords; // address -> password
    QString dir;

    QString value(const char *key) const
    {
        auto it = values.find(QLatin1String(key));
        return it == values.end() ? QString() : it->second;
    }
    std::uint16_t port(const char *key) const { return std::uint16_t(value(key).toUInt()); }
};

QString script()
{
    return QStringLiteral(TW_SOURCE_DIR "/tests/support/mailservers");
}

std::unique_ptr<Servers> startServers(const QString &layout)
{
    auto servers = std::make_unique<Servers>();
    // An explicit folder keeps the script's "last manual start" marker untouched.
    const QString dir = QDir::temp().filePath(
        QStringLiteral("tarnwick-net-%1-%2").arg(QCoreApplication::applicationPid()).arg(layout));
    QDir().mkpath(dir);
    QProcess process;
    process.start(script(), {QStringLiteral("start"), QStringLiteral("--dir"), dir,
                             QStringLiteral("--layout"), layout});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "mailservers failed: " << process.readAllStandardError().toStdString();
        return nullptr;
    }
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("USER")) {
            const QStringList parts = value.split(u' ');
            if (parts.size() == 2)
                servers->passwords.insert(parts[0], parts[1]);
        } else {
            servers->values[key] = value;
        }
    }
    servers->dir = servers->value("DIR");
    return servers;
}

void stopServers(const Servers &servers)
{
    QProcess::execute(script(), {QStringLiteral("stop"), servers.dir});
}

const QString kAlice = QStringLiteral("alice@example.test");
const QString kBob = QStringLiteral("bob@example.test");

class DovecotTest : public ::testing::TestWithParam<const char *> {
protected:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite()
    {
        for (auto &[layout, servers] : s_servers) {
            if (servers)
                stopServers(*servers);
        }
        s_servers.clear();
    }

    void SetUp() override
    {
        auto &slot = s_servers[QString::fromLatin1(GetParam())];
        if (!slot)
            slot = startServers(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(slot);
        servers = slot.get();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (ImapSession *s : sessions)
                ADD_FAILURE() << "protocol log:\n" << s->protocolLog().toStdString();
            QFile log(servers->dir + QStringLiteral("/dovecot/dovecot.log"));
            if (log.open(QIODevice::ReadOnly))
                ADD_FAILURE() << "dovecot log (tail):\n" << log.readAll().right(4000).toStdString();
        }
        sessions.clear();
        owned.clear();
    }

    ServerSettings imapSettings(const QString &user = kAlice)
    {
        ServerSettings settings;
        settings.host = servers->value("HOST");
        settings.port = servers->port("IMAPS_PORT");
        settings.userName = user;
        settings.password = servers->passwords.value(user);
        settings.connectionType = ConnectionType::Tls;
        settings.extraCaFile = servers->value("CA_FILE");
        settings.timeout = std::chrono::seconds(10);
        return settings;
    }

    ImapSession &session(ServerSettings settings, int connections = 2)
    {
        owned.push_back(std::make_unique<ImapSession>(std::move(settings), connections));
        sessions.push_back(owned.back().get());
        return *owned.back();
    }

    QString folder(const QString &name) const { return servers->value("PREFIX") + name; }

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
        data += "\r\nBody text.\r\n";
        return data;
    }

    Servers *servers = nullptr;
    std::vector<std::unique_ptr<ImapSession>> owned;
    std::vector<ImapSession *> sessions;
    static std::map<QString, std::unique_ptr<Servers>> s_servers;
};

std::map<QString, std::unique_ptr<Servers>> DovecotTest::s_servers;

TEST_P(DovecotTest, CertificateAndPasswordFailuresHaveTheirCodes)
{
    struct Case {
        const char *name;
        std::function<void(ServerSettings &)> change;
        int expected;
        bool sendsNothing; // not a byte of IMAP after the handshake
    };
    const Case cases[] = {
        {"trusted CA, right host", [](ServerSettings &) {}, 0, false},
        {"wrong password", [](ServerSettings &s) { s.password = QStringLiteral("nope"); },
         code(ErrorCode::Authentication), false},
        {"unknown CA over TLS",
         [this](ServerSettings &s) { s.extraCaFile = servers->value("OTHER_CA_FILE"); },
         code(ErrorCode::Certificate), true},
        {"unknown CA over STARTTLS",
         [this](ServerSettings &s) {
             s.extraCaFile = servers->value("OTHER_CA_FILE");
             s.connectionType = ConnectionType::StartTls;
             s.port = servers->port("IMAP_PORT");
         },
         code(ErrorCode::Certificate), false},
        {"certificate for another host name",
         [this](ServerSettings &s) { s.host = servers->value("OTHER_HOST_ADDRESS"); },
         code(ErrorCode::Certificate), true},
        {"unknown CA accepted when the account says so",
         [this](ServerSettings &s) {
             s.extraCaFile = servers->value("OTHER_CA_FILE");
             s.checkCertificate = false;
         },
         0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings settings = imapSettings();
        c.change(settings);
        ImapSession &imap = session(settings, 1);
        Outcome<Status> check;
        imap.checkAccount({}, check.callback());
        ASSERT_TRUE(check.wait());
        EXPECT_EQ(codeOf(*check.value), c.expected)
            << (check.value->has_value() ? check.value->value().description.toStdString() : "");
        const QString log = imap.protocolLog();
        if (c.sendsNothing) {
            EXPECT_FALSE(log.contains(QLatin1String("\nC: "))) << log.toStdString();
        }
        if (c.expected == code(ErrorCode::Certificate)) {
            // At most the plaintext part of STARTTLS went out.
            static const QRegularExpression allowed(
                QStringLiteral("^C: \\S+ (CAPABILITY|STARTTLS)$"));
            for (const QString &line : log.split(u'\n')) {
                if (line.startsWith(QLatin1String("C: "))) {
                    EXPECT_TRUE(allowed.match(line).hasMatch()) << line.toStdString();
                }
            }
        }
        EXPECT_FALSE(log.contains(settings.password)) << log.toStdString();
    }
}

TEST_P(DovecotTest, FolderCommands)
{
    ImapSession &imap = session(imapSettings());
    Outcome<Result<FolderStatus>> missing;
    imap.folderStatus(folder(QStringLiteral("No Such Folder")), {}, missing.callback());
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(codeOf(*missing.value), code(ErrorCode::NonExistentFolder));

    const QString drafts = folder(QStringLiteral("Entw&APw-rfe"));
    Outcome<Status> created;
    imap.createFolder(drafts, {}, created.callback());
    ASSERT_TRUE(created.wait());
    ASSERT_EQ(codeOf(*created.value), 0);

    Outcome<Result<std::vector<ImapFolder>>> list;
    imap.fetchAllFolders({}, list.callback());
    ASSERT_TRUE(list.wait());
    ASSERT_TRUE(list.value->ok());
    std::map<QString, int> flags;
    for (const ImapFolder &f : list.value->value()) {
        flags[f.path] = f.flags;
        EXPECT_EQ(f.delimiter, servers->value("SEPARATOR").at(0));
    }
    EXPECT_TRUE(flags.count(drafts)) << "created folder not listed";
    EXPECT_TRUE(flags[QStringLiteral("INBOX")] & FolderFlagInbox);
    EXPECT_TRUE(flags[folder(QStringLiteral("Sent"))] & FolderFlagSentMail);
    EXPECT_TRUE(flags[folder(QStringLiteral("Trash"))] & FolderFlagTrash);
    EXPECT_TRUE(flags[folder(QStringLiteral("Archive"))] & FolderFlagArchive);

    Outcome<Result<Namespace>> ns;
    imap.personalNamespace({}, ns.callback());
    ASSERT_TRUE(ns.wait());
    ASSERT_TRUE(ns.value->ok());
    EXPECT_EQ(ns.value->value().prefix, servers->value("PREFIX"));
    EXPECT_EQ(QString(ns.value->value().delimiter), servers->value("SEPARATOR"));

    Outcome<Status> deleted;
    imap.deleteFolder(drafts, {}, deleted.callback());
    ASSERT_TRUE(deleted.wait());
    EXPECT_EQ(codeOf(*deleted.value), 0);
}

TEST_P(DovecotTest, AppendFetchCopyAndFlags)
{
    ImapSession &imap = session(imapSettings(kBob));
    const QString box = folder(QStringLiteral("Fetch"));
    Outcome<Status> created;
    imap.createFolder(box, {}, created.callback());
    ASSERT_TRUE(created.wait());

    std::vector<std::uint32_t> uids;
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
    const MessageHeader &h = result.messages[2].header;
    EXPECT_EQ(h.uid, uids[2]);
    EXPECT_EQ(h.subject, QStringLiteral("Grüße 2"));
    EXPECT_EQ(h.messageId, QStringLiteral("m2@example.test"));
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
    EXPECT_EQ(h.date.toSecsSinceEpoch(), 1057049557);
    EXPECT_EQ(result.messages[1].header.flags, quint32(MessageFlagSeen | MessageFlagFlagged));
    EXPECT_EQ(result.messages[0].header.flags, 0u);

    // Sequence numbers and UIDs only.
    Outcome<Result<FetchResult>> numbers;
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
    EXPECT_EQ(whole.value->value().data, message(QStringLiteral("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= 0"),
                                                 QStringLiteral("m0@example.test")));

    Outcome<Result<SearchResult>> found;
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
    EXPECT_EQ(copied.value->value().uidMapping.size(), 2u);
    EXPECT_TRUE(copied.value->value().uidMapping.count(uids[0]));

    Outcome<Status> stored;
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
    imap.search(box, SearchQuery{}, {}, left.callback());
    ASSERT_TRUE(left.wait());
    ASSERT_TRUE(left.value->ok());
    EXPECT_EQ(left.value->value().uids, IndexSet{uids[2]});
}

TEST_P(DovecotTest, IdleWakesOnNewMailAndCancelsAtOnce)
{
    ImapSession &idler = session(imapSettings(kAlice), 1);
    ImapSession &writer = session(imapSettings(kAlice));
    const QString inbox = QStringLiteral("INBOX");

    // Restarting many times leaves one connection and one IDLE.
    Outcome<Result<IdleEnd>> last;
    for (int i = 0; i < 24; ++i) {
        Outcome<Result<IdleEnd>> cancelled;
        MailOperationRef op = idler.idle(inbox, 0, {}, cancelled.callback());
        op->cancel();
        ASSERT_TRUE(cancelled.wait());
        EXPECT_EQ(codeOf(*cancelled.value), code(ErrorCode::Cancelled));
    }
    idler.idle(inbox, 0, {}, last.callback());
    // Wait until the IDLE is really in place before causing the change.
    ASSERT_TRUE(tarnwick::test::waitUntil([&] {
        return idler.protocolLog().count(QLatin1String("idling")) >= 1 &&
               idler.protocolLog().endsWith(QLatin1String("idling\n"));
    }));
    Outcome<Result<AppendResult>> appended;
    writer.appendMessage(inbox,
                         message(QStringLiteral("wake"), QStringLiteral("wake@example.test")), 0,
                         {}, appended.callback());
    ASSERT_TRUE(appended.wait());
    ASSERT_TRUE(last.wait(std::chrono::seconds(5)));
    ASSERT_TRUE(last.value->ok()) << last.value->error().description.toStdString();
    EXPECT_EQ(last.value->value(), IdleEnd::Changed);
}

TEST_P(DovecotTest, SmtpSendOverStartTlsReachesEveryEnvelopeRecipient)
{
    ServerSettings settings = imapSettings(kAlice);
    settings.port = servers->port("SUBMISSION_PORT");
    settings.connectionType = ConnectionType::StartTls;
    settings.authType = AuthType::Plain;
    SmtpSession smtp(settings);
    const QString id = QStringLiteral("smtp-%1@example.test").arg(QString::fromLatin1(GetParam()));
    Outcome<Status> sent;
    smtp.sendMessage(kAlice, {kAlice, kBob}, message(QStringLiteral("sent by smtp"), id), {},
                     sent.callback());
    ASSERT_TRUE(sent.wait());
    ASSERT_EQ(codeOf(*sent.value), 0) << sent.value->value_or(Error{}).description.toStdString()
                                      << smtp.protocolLog().toStdString();
    EXPECT_FALSE(smtp.protocolLog().contains(settings.password));

    for (const QString &user : {kAlice, kBob}) {
        ImapSession &imap = session(imapSettings(user));
        bool arrived = tarnwick::test::waitUntil(
            [&] {
                Outcome<Result<SearchResult>> found;
                imap.search(QStringLiteral("INBOX"),
                            SearchQuery{SearchKind::Header, id, QStringLiteral("Message-ID")}, {},
                            found.callback());
                return found.wait() && found.value->ok() && !found.value->value().uids.isEmpty();
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(arrived) << user.toStdString();
    }

    Outcome<Status> wrong;
    settings.password = QStringLiteral("nope");
    SmtpSession refused(settings);
    refused.checkAccount(kAlice, {}, wrong.callback());
    ASSERT_TRUE(wrong.wait());
    EXPECT_EQ(codeOf(*wrong.value), code(ErrorCode::Authentication));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DovecotTest, ::testing::Values("plain", "inbox-prefixed"));

} // namespace
