// The shell's answers to the real coordinator's reports, with the test Dovecot and Postfix:
// progress reaching the panes, notifications of mail that IDLE brought, and the sheet of a
// send that failed.
#include "DesktopBus.h"
#include "EngineSupport.h"
#include "ShellFixture.h"
#include "app/ErrorSheets.h"
#include "mail/IMAPService.h"
#include "mail/SMTPService.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"
#include "store/Account.h"
#include "tests/support/LayoutServerTest.h"

#include <QMessageBox>
#include <QTcpServer>
#include <QUuid>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A network state the test switches; each change notifies like the system's would.
class SwitchedNetwork final : public platform::NetworkReachability {
public:
    // Keeps the address, not the value, so a flip of the caller's bool shows at the next
    // isReachable(). The bool must therefore outlive this object.
    explicit SwitchedNetwork(bool *online)
        : m_online(online)
    {
    }
    bool isReachable() const override { return *m_online; }
    // Holds one callback; a second start would replace the first.
    void start(Changed changed) override { m_changed = std::move(changed); }
    // Flipping the bool tells nobody by itself, so a test changes it and then calls this. The
    // callback runs before notify returns, and before start there is none to run.
    void notify() const
    {
        if (m_changed)
            m_changed();
    }

private:
    bool *m_online;
    Changed m_changed;
};

// Builds a complete message with CRLF line ends and the blank line that parts headers from body.
// The four-argument arg() substitutes in one pass, so a "%1" inside a subject would stay as it is.
// The fresh UUID gives two mails with equal headers different Message-IDs.
QByteArray mail(const QString &from, const QString &to, const QString &subject)
{
    return QStringLiteral("From: %1\r\nTo: %2\r\nSubject: %3\r\n"
                          "Message-ID: <%4@example.test>\r\n"
                          "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n")
        .arg(from, to, subject, QUuid::createUuid().toString(QUuid::WithoutBraces))
        .toUtf8();
}

// Process 4711 turns "progress" into "progress4711", so test processes running side by side don't
// share a user. Within one process the same name gives the same result again.
QString unique(const QString &name)
{
    return name + QString::number(QCoreApplication::applicationPid());
}

class ReportsServerTest : public test::LayoutServerTest {
protected:
    void TearDown() override
    {
        if (HasFailure() && servers)
            ADD_FAILURE() << servers->serverLog().right(3000).toStdString();
        // The shell goes first because its setup hands out a reference to *engine.
        shell.reset();
        test::retireEngine(engine);
    }

    // One account for a fresh user, then the shell launched over a coordinator whose
    // network the test switches.
    bool launchWithAccount(const QString &name)
    {
        // startServers reports through the servers pointer; when it stays null the test body
        // returns early on the false.
        startServers();
        if (!servers)
            return false;
        // The shell's throwaway data home holds the account's store.
        shell = std::make_unique<test::ShellFixture>();
        user = servers->addUser(unique(name));
        test::createAccounts(*servers, {user});
        // A fatal assertion only leaves the function it stands in, so a failure inside
        // createAccounts has to be asked for here.
        if (HasFatalFailure())
            return false;
        return true;
    }
    void launch()
    {
        auto network = std::make_unique<SwitchedNetwork>(&online);
        // The raw pointer is taken before the move, since the engine owns the network from the
        // next line on.
        this->network = network.get();
        engine = std::make_unique<TarnwickService>(std::move(network));
        engine->accountService()->setSessionTimeout(20s);
        // The lambda looks the engine up at each call. This and the other settings come before
        // make() and launch(), so the shell starts with them in place.
        shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell->setup.extraCaFile = servers->caFile();
        shell->defaults->setValue("hasShownOnboarding7", true);
        shell->make();
        shell->launch();
    }

    test::MailUser user;
    bool online = true;
    // Not owned: null until launch, and valid only as long as the engine lives.
    SwitchedNetwork *network = nullptr;
    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<test::ShellFixture> shell;
};

TEST_P(ReportsServerTest, SyncProgressReachesTheListThenTheSidebarAndCancelReachesBoth)
{
    if (!launchWithAccount("progress"))
        return;
    ASSERT_TRUE(servers->deliver(user, mail("Ann <ann@example.test>", user.address, "Hi")));
    launch();
    // The stand-in list's launch sync: wait until every counter that rose fell back.
    const QStringList &progress = shell->progress.calls;
    // The check for a didGet matters because zero equals zero before the sync has begun. With two
    // willGet and one didGet the counts differ and the wait goes on.
    auto balanced = [&] {
        return !progress.filter("threadList.didGet").isEmpty() &&
               progress.filter("threadList.willGet").size() ==
                   progress.filter("threadList.didGet").size();
    };
    ASSERT_TRUE(waitUntil(balanced, 60s)) << progress.join("\n").toStdString();
    // The loop below reads progress[i + 1], which an odd count would take past the end.
    ASSERT_EQ(progress.size() % 2, 0);
    for (qsizetype i = 0; i < progress.size(); i += 2) {
        ASSERT_TRUE(progress[i].startsWith("threadList.")) << progress[i].toStdString();
        // Each call to the list must be followed directly by the same call to the sidebar, so
        // "threadList.willGet 1 x" needs "sidebar.willGet 1 x" next.
        EXPECT_EQ(progress[i + 1], QString(progress[i]).replace("threadList.", "sidebar."));
    }
    EXPECT_TRUE(progress.contains("threadList.willGet 1 " + user.address))
        << progress.join("\n").toStdString();

    // progress is a reference to this list, so it is emptied too and from here on holds only what
    // the lost network causes.
    shell->progress.calls.clear();
    online = false;
    network->notify();
    ASSERT_TRUE(waitUntil([&] { return progress.contains("sidebar.cancel"); }));
    EXPECT_EQ(progress.filter("cancel"), (QStringList{"threadList.cancel", "sidebar.cancel"}));
}

TEST_P(ReportsServerTest, MailThatIdleBringsBecomesNotificationsThatReplaceTheEarlierOnes)
{
    if (!launchWithAccount("notified"))
        return;
    // The recording server is up before the shell launches, so that no notification can go out
    // unrecorded.
    test::RecordingNotificationServer server;
    ASSERT_TRUE(server.start());
    launch();
    // Delivering before IDLE is armed would leave it open whether IDLE or the launch sync found
    // the mail.
    ASSERT_TRUE(
        waitUntil([&] { return engine->imapService()->isIdlingInAccount(user.address); }, 30s));
    ASSERT_TRUE(
        servers->deliver(user, mail("Ann Example <ann@example.test>", user.address, "a < b & c")));
    ASSERT_TRUE(waitUntil([&] { return server.notified.size() == 1; }, 30s));
    const auto &first = server.notified.first();
    EXPECT_EQ(first.summary, "Ann Example");
    EXPECT_EQ(first.body, "a &lt; b &amp; c");
    EXPECT_EQ(first.hints.value("suppress-sound"), QVariant(true));
    EXPECT_EQ(first.hints.value("desktop-entry"), "org.tarnwick.Tarnwick");

    // IDLE is armed again after each wake-up.
    ASSERT_TRUE(
        waitUntil([&] { return shell->delegate().notifications().delivered().size() == 1; }));
    ASSERT_TRUE(
        waitUntil([&] { return engine->imapService()->isIdlingInAccount(user.address); }, 30s));
    ASSERT_TRUE(servers->deliver(user, mail("Bob <bob@example.test>", user.address, "later")));
    ASSERT_TRUE(waitUntil([&] { return server.notified.size() == 2; }, 30s));
    EXPECT_EQ(server.notified.last().summary, "Bob");
    // The recorder numbers from 101. The order shows that the first notification is closed before
    // its successor is sent.
    EXPECT_EQ(server.calls, (QStringList{"Notify 101", "Close 101", "Notify 102"}));
    ASSERT_TRUE(waitUntil([&] {
        const auto delivered = shell->delegate().notifications().delivered();
        return delivered.size() == 1 && delivered.contains(102);
    }));
    const NotificationInfo info = shell->delegate().notifications().delivered().value(102);
    EXPECT_EQ(info.account, user.address);
    EXPECT_EQ(info.folder, "INBOX");
    EXPECT_EQ(info.category, 1);
    EXPECT_TRUE(info.messageId.contains("@example.test"));
}

TEST_P(ReportsServerTest, ASendThatFailsShowsItsSheetAndIsLogged)
{
    if (!launchWithAccount("unsent"))
        return;
    // The account's submission port is one where nothing listens.
    quint16 closedPort = 0;
    {
        // Listening without a port number lets the system pick a free one. The probe closes at the
        // end of this block, which leaves the port without a listener.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(servers->host())));
        closedPort = probe.serverPort();
    }
    {
        // The port is changed through a store and engine of their own, and the block ends both
        // before launch() starts the shell's.
        StoreStack stack;
        auto editor = test::makeEngine();
        const auto main = stack.managedObjectContext();
        ASSERT_TRUE(main);
        editor->setManagedObjectContext(main);
        editor->dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());
        const auto found = main->fetch(platform::FetchRequest(
            Account::entityName(),
            platform::Predicate::compare("address", platform::Predicate::Op::Equal, user.address)));
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found.value().size(), 1);
        dynamic_cast<Account *>(found.value().first())->setSmtpPort(closedPort);
        // No error means the save succeeded. It is waited for so that the port is stored before
        // the shell launches.
        ASSERT_EQ(editor->dataStoreService()->saveMainAndWait(20s), std::nullopt);
        test::retireEngine(editor);
    }
    launch();
    // Status is itself optional, which makes two levels: an empty outcome means no answer yet,
    // while an outcome holding an empty Status would mean the message was sent.
    std::optional<Status> outcome;
    engine->smtpService()->sendMessage("never sent", user.address, "bob@example.test", QString(),
                                       QString(), QString(), "body", {}, {}, 0, QString(), nullptr,
                                       [&](Status status) { outcome = status; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 60s));
    ASSERT_TRUE(outcome->has_value());

    ErrorSheets &sheets = shell->delegate().errorSheets();
    // The sheet is waited for separately, as the completion may run before it is up.
    ASSERT_TRUE(waitUntil([&] { return sheets.shownSheet() != nullptr; }));
    QMessageBox *sheet = sheets.shownSheet();
    EXPECT_EQ(sheet->text(), "Could not send message");
    const QString expected =
        "The message has been placed in drafts. The error given by the server was: " +
        (*outcome)->description;
    EXPECT_EQ(sheet->informativeText(), expected);
    EXPECT_TRUE(sheet->isVisible());
    QFile log(sheets.logPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log must carry the very text of the sheet; of the time stamp only its end is checked.
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(" +0000 - " + expected + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReportsServerTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
} // namespace tarnwick
