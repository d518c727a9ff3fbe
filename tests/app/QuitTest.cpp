/*
 * Checks how the application quits and how a second start talks to the running one. One test runs
 * the whole shell in a child process and reads the store file after it has ended; the others build
 * the shell in this process around a test engine, where the recorded steps, alerts and windows can
 * be looked at directly. There the engine hook is set before make(), and claimInstance() comes
 * before anything that connects to the instance socket. The step names carry most of the proof:
 * windows close, the store is written, and then the exit follows or is cancelled.
 */
#include "EngineSupport.h"
#include "ShellFixture.h"
#include "app/InstanceChannel.h"
#include "platform/ApplicationFiles.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"
#include "store/Generic.h"
#include "store/Message.h"
#include "store/StoreRecord.h"
#include "store/StoreStack.h"
#include "tests/store/StoreTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::Predicate;
using test::waitUntil;

QString storePath()
{
    return QDir(platform::applicationFilesDirectory()).filePath(StoreStack::storeFileName());
}

// Reads the store file itself and not a live context, so it counts what was really written.
// Returns -1 if the file cannot be opened, which keeps that apart from a count of 0.
qint64 unsavedChangesInFile(const QString &mode)
{
    test::FileReader file(storePath());
    if (!file.isOpen())
        return -1;
    return file.count("Generic",
                      Predicate::andOf({Predicate::compare("key", Predicate::Op::Equal,
                                                           QStringLiteral("unsaved-at-quit")),
                                        Predicate::compare("value", Predicate::Op::Equal, mode)}));
}

// The whole application in a child process, quitting with one unsaved change: the window
// closes before the write, the process ends by itself with 0, and this process, reading the
// file afterwards, finds the change.
TEST(QuitProcessTest, AChangeLeftAtQuitIsInTheFileOnceTheProcessHasEnded)
{
    // Made once for both rounds, so the second child starts on the first one's store. Filtering on
    // the mode keeps the record left by "ctrl-q" out of the count for "signal".
    test::ScopedDataHome home;
    for (const QString mode : {QStringLiteral("ctrl-q"), QStringLiteral("signal")}) {
        SCOPED_TRACE(mode.toStdString());
        QProcess child;
        // Errors go straight to the test's own log, while standard output stays readable here as
        // the stream of steps.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(TW_SHELL_CHILD), {mode});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        // Also stops when the child ends early, so a crash at start fails on the next line with
        // its output and does not use up the whole minute.
        ASSERT_TRUE(waitUntil(
            [&] {
                out += child.readAllStandardOutput();
                return out.contains("ready\n") || child.state() == QProcess::NotRunning;
            },
            60s));
        ASSERT_TRUE(out.contains("ready\n")) << out.toStdString();
        // In the other mode the child quits without a signal from here, so a look at the file at
        // this point could come too late; here the quit waits for the signal and the count of 0 is
        // certain to be from before it.
        if (mode == QLatin1String("signal")) {
            EXPECT_EQ(unsavedChangesInFile(mode), 0) << "nothing written before quitting";
            // processId() is 0 once the process has ended, and kill(0) would hit this group.
            ASSERT_GT(child.processId(), 0) << out.toStdString();
            ::kill(pid_t(child.processId()), SIGTERM);
        }
        ASSERT_TRUE(child.waitForFinished(60000)) << out.toStdString();
        // Picks up what the child wrote after the ready line, which is where the quit steps are.
        out += child.readAllStandardOutput();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();

        const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        // Picks out the steps whose order matters and drops other output. The pattern is anchored
        // at both ends, so a longer step name that contains one of these does not slip in.
        const QStringList quitSteps = lines.filter(QRegularExpression(
            "^step (terminate|windowClosed|saveChangesToDisk|applicationShouldTerminate|exit)$"));
        EXPECT_EQ(quitSteps,
                  (QStringList{"step terminate", "step windowClosed", "step saveChangesToDisk",
                               "step applicationShouldTerminate", "step exit"}))
            << out.toStdString();
        EXPECT_EQ(lines.value(lines.size() - 1), "exited 0");
        EXPECT_EQ(unsavedChangesInFile(mode), 1);
    }
}

// Runs the shell inside the test process, with the engine owned by the fixture and lent to the
// shell by reference.
class QuitInProcessTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The shell uses the engine by reference, so it must go first. Left to member destruction
        // the engine, declared last, would be destroyed before it.
        shell.reset();
        test::retireEngine(engine);
    }

    std::unique_ptr<test::ShellFixture> shell = std::make_unique<test::ShellFixture>();
    std::unique_ptr<TarnwickService> engine = test::makeEngine();
};

TEST_F(QuitInProcessTest, AFailedSaveAsksAndCancelKeepsTheApplicationForTheNextStart)
{
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->make();
    // Makes this process the running instance, so that the second start further down finds it and
    // hands over.
    ASSERT_TRUE(shell->shell->claimInstance());
    shell->launch();
    const auto main = shell->delegate().managedObjectContext();
    ASSERT_TRUE(main);
    // Makes the store refuse new Generic records, so the one inserted next stays unsaved and the
    // write at quit fails.
    test::InsertRefusal refusal(storePath(), "Generic");
    ASSERT_TRUE(refusal.isActive());
    insertRecord<Generic>(*main)->setKey(QStringLiteral("refused"));

    shell->alerts->quitAnyway = false;
    shell->shell->terminate();
    ASSERT_EQ(shell->alerts->questions.size(), 1u);
    const auto &alert = shell->alerts->questions[0];
    EXPECT_EQ(alert.message, "Could not save changes while quitting. Quit anyway?");
    EXPECT_EQ(alert.information,
              "Quitting now will lose any changes you have made since the last successful save");
    EXPECT_EQ(alert.quitButton, "Quit anyway");
    EXPECT_EQ(alert.cancelButton, "Cancel");
    EXPECT_TRUE(shell->steps().contains("terminateCancelled"));
    EXPECT_FALSE(shell->steps().contains("exit"));
    // The window was closed before the write was tried, and cancelling does not reopen it; the
    // application goes on without a window until it is started again.
    EXPECT_FALSE(shell->window().isVisible());
    // Reset on cancel, since otherwise the second terminate() below could be taken for a quit
    // already under way.
    EXPECT_FALSE(shell->shell->isTerminating());

    // Starting the application again brings the window back and the new process ends.
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(TW_TARNWICK_BINARY), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // A blocking waitForFinished() would hold up this process, which has to answer the new one
    // over the socket; waitUntil() keeps its events running.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return shell->window().isVisible(); }));
    EXPECT_TRUE(shell->steps().contains("openMainWindow"));

    // The refused record is still unsaved, so the second quit asks again; this time the answer
    // lets it go on to the exit.
    shell->alerts->quitAnyway = true;
    shell->shell->terminate();
    EXPECT_EQ(shell->alerts->questions.size(), 2u);
    EXPECT_TRUE(shell->steps().endsWith("exit"));
}

// Ctrl+Q in the middle of a first sync of a large mailbox, with another window open: every
// window is gone before the store write holds the main thread, the sync stores nothing more
// once the quit has begun, what it had stored is in the file, and the quit ends in seconds.
TEST_F(QuitInProcessTest, QuittingDuringAFirstSyncStopsItAndEndsWithTheStoreWritten)
{
    QString why;
    if (!test::MailServers::available(&why))
        GTEST_SKIP() << why.toStdString();
    auto servers = test::MailServers::start(test::MailServerOptions{}, &why);
    ASSERT_TRUE(servers) << why.toStdString();
    const test::MailUser user = servers->addUser(QStringLiteral("quitter"));
    // Fills the mailbox with 1500 messages before the account exists here, so the first sync has
    // enough to do to be caught in the middle.
    QProcess fill;
    fill.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fill.start(QStringLiteral(TW_DEMO_BINARY),
               {"populate", "--dovecot-config",
                QDir(servers->directory()).filePath("dovecot/dovecot.conf"), "--user", user.address,
                "--prefix", servers->prefix(), "--separator", QString(servers->separator()),
                "--count", "1500"});
    ASSERT_TRUE(fill.waitForFinished(120000));
    ASSERT_EQ(fill.exitCode(), 0);
    test::createAccounts(*servers, {user});
    // The assertions inside createAccounts() end that helper alone, so a failure there has to stop
    // the test here.
    if (HasFatalFailure())
        return;

    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->setup.extraCaFile = servers->caFile();
    shell->make();
    ASSERT_TRUE(shell->shell->claimInstance());
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another window"));
    other.show();
    QStringList visibleAtWrite;
    // Connected without a context object, so the lambda runs directly at the moment the step is
    // reported and sees the windows as they are when the write begins. Any title it collects is a
    // window that was still open.
    QObject::connect(&shell->delegate(), &AppDelegate::stepTaken, [&](const QString &step) {
        if (step != QLatin1String("saveChangesToDisk"))
            return;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible())
                visibleAtWrite.append(window->windowTitle());
    });
    shell->launch();

    const auto queued = engine->dataStoreService()->queuedManagedObjectContext();
    ASSERT_TRUE(queued);
    // Counts stored messages, or with bodies set just those that have one. The conditional applies
    // to the whole "or", so each record adds 1 or 0. Fetching and reading happen inside the block
    // because records belong to their context's queue; a failed fetch counts as 0.
    auto storedNow = [&](bool bodies) {
        qint64 n = 0;
        queued->performAndWait([&] {
            auto found = queued->fetch(platform::FetchRequest(Message::entityName()));
            if (!found)
                return;
            for (platform::ManagedObject *record : found.value())
                n += !bodies || static_cast<Message *>(record)->hasBody() ? 1 : 0;
        });
        return n;
    };
    // Quit once the sync is storing bodies.
    ASSERT_TRUE(waitUntil([&] { return storedNow(true) > 0; }, 120s));
    // A lower bound and not an exact figure: the sync goes on between this count and the quit, so
    // the file is later expected to hold at least this many.
    const qint64 storedBeforeQuit = storedNow(false);

    QElapsedTimer quitting;
    quitting.start();
    // Returns after the exit step in this setup, so the elapsed time covers the whole quit, the
    // write included.
    shell->shell->terminate();
    const qint64 quitMs = quitting.elapsed();
    EXPECT_TRUE(shell->steps().endsWith("exit")) << shell->steps().join(", ").toStdString();
    EXPECT_TRUE(visibleAtWrite.isEmpty()) << visibleAtWrite.join(", ").toStdString();
    EXPECT_LT(quitMs, 8000) << "the quit held the process for " << quitMs << " ms";

    test::FileReader file(storePath());
    ASSERT_TRUE(file.isOpen());
    EXPECT_GE(file.count("Message"), storedBeforeQuit);
    // Nothing more is fetched or stored: the process would be gone by now.
    const qint64 messagesAtEnd = storedNow(false);
    const qint64 bodiesAtEnd = storedNow(true);
    QElapsedTimer settle;
    settle.start();
    // Used as a plain delay that keeps events running for three seconds; a sync still alive would
    // get the chance to store more, which a sleep would deny it.
    waitUntil([&] { return settle.elapsed() > 3000; }, 5s);
    EXPECT_EQ(storedNow(false), messagesAtEnd);
    EXPECT_EQ(storedNow(true), bodiesAtEnd);
}

// Only a complete line "activate" opens the window. After each bad input the shell hangs up and
// stays usable, which the proper request at the end proves.
TEST_F(QuitInProcessTest, TheInstanceSocketIgnoresWhatItDoesNotKnow)
{
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->make();
    ASSERT_TRUE(shell->shell->claimInstance());
    const QString path = shell->shell->instanceChannel()->socketPath();
    // Masks out the owner's bits; neither the group nor others may read or write the socket, so
    // other accounts cannot send it requests.
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    struct Row {
        const char *name;
        QByteArray sent;
    };
    // The over-long row has a valid "activate" line after its 100000 letters: the rest of a
    // connection whose line was given up must not be read as a new request.
    const Row rows[] = {
        {"unknown word", "quit\n"},
        {"no line end", "activate"},
        {"over-long line", QByteArray(100000, 'a') + "\nactivate\n"},
        {"activate with more", "activate now\n"},
    };
    for (const Row &row : rows) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(2000)) << row.name;
        socket.write(row.sent);
        // The shell hangs up once it has read its line, or given up on one.
        EXPECT_TRUE(
            waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10s))
            << row.name;
        EXPECT_FALSE(shell->steps().contains("openMainWindow")) << row.name;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("activate\n");
    // The write is buffered, so it is pushed out before waiting for the shell to act on it.
    socket.flush();
    EXPECT_TRUE(waitUntil([&] { return shell->steps().contains("openMainWindow"); }));
}

// The link must arrive as it was given. Decoding on the way would turn "a%26b" into "a&b" and cut
// the body short, as & separates the fields of a mailto link.
TEST_F(QuitInProcessTest, ALaterStartHandsItsMailtoLinkOverExactly)
{
    QStringList links;
    shell->setup.engine = [this]() -> TarnwickService & { return *engine; };
    shell->setup.openMailtoLink = [&links](const QString &link) { links.append(link); };
    shell->make();
    ASSERT_TRUE(shell->shell->claimInstance());
    const QString link = QStringLiteral("mailto:a@x.test?subject=Hi%20there&body=a%26b");
    // The second case has a scheme in capitals, a letter outside ASCII, a bare space and a second
    // argument; the link alone is expected to arrive, unchanged.
    const QStringList cases[] = {
        {link},
        {QStringLiteral("MAILTO:b@x.test?body=caf\u00e9 ok"), QStringLiteral("notes.eml")},
    };
    for (const QStringList &arguments : cases) {
        links.clear();
        InstanceChannel later(shell->shell->delegate().applicationFilesDirectory());
        ASSERT_TRUE(later.activateRunningInstance(arguments));
        ASSERT_TRUE(waitUntil([&] { return !links.isEmpty(); }));
        EXPECT_EQ(links, arguments.mid(0, 1));
    }
    // Too long for one line: the instance is only brought forward.
    links.clear();
    // Counted and compared with the value before, because the handovers above may already have
    // left this step in the list, and a plain contains() would then pass at once.
    const auto raised = [&] { return shell->steps().count(QStringLiteral("openMainWindow")); };
    const qsizetype before = raised();
    InstanceChannel later(shell->shell->delegate().applicationFilesDirectory());
    ASSERT_TRUE(later.activateRunningInstance(
        {QStringLiteral("mailto:a@x.test?body=") + QString(70000, u'x')}));
    EXPECT_TRUE(waitUntil([&] { return raised() > before; }));
    // Checked after the window was raised, so the request has been dealt with by then; the link is
    // dropped whole and not passed on cut short.
    EXPECT_TRUE(links.isEmpty());
}

} // namespace
} // namespace tarnwick
