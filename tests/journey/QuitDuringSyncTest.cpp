// Quitting while a first sync runs, watched from outside the program's process: the windows
// go at once and the process ends within seconds, with 0.

#include "tests/journey/JourneyFixture.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Servers and mailbox as the journey has them, no application in this process.
class QuitDuringSyncTest : public JourneyTest {
protected:
    void SetUp() override {}
    void TearDown() override {}
};

TEST_F(QuitDuringSyncTest, CtrlQDuringAFirstSyncTakesEveryWindowAndEndsTheProcessWithinSeconds)
{
    QString why;
    if (!MailServers::available(&why))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(servers());
    ScopedDataHome home;
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    createAccounts(*servers(), {user()});

    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setReadChannel(QProcess::StandardOutput);
    program.start(QStringLiteral(TW_QUIT_CHILD),
                  {QStringLiteral("--extra-ca-file"), servers()->caFile()});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray out;
    QByteArray err;
    // When this process saw Ctrl+Q pressed and the program's process end, by its own clock:
    // what the program does after its event loop (threads it waits for) counts too.
    QElapsedTimer clock;
    clock.start();
    qint64 quitSeenAt = -1;
    const auto read = [&] {
        out += program.readAllStandardOutput();
        err += program.readAllStandardError();
        if (quitSeenAt < 0 && (out.startsWith("quit ") || out.contains("\nquit ")))
            quitSeenAt = clock.elapsed();
    };
    const bool ended = waitUntil(
        [&] {
            read();
            return program.state() == QProcess::NotRunning;
        },
        240s);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    read();
    const qint64 endedAt = clock.elapsed();
    qputenv("XDG_CONFIG_HOME", previousConfig);
    const std::string log = out.right(3000).toStdString() + "\n" + err.right(4000).toStdString();
    ASSERT_TRUE(ended) << "the program did not end\n" << log;

    qint64 quitAt = -1;
    qint64 windowsGoneAt = -1;
    qint64 exitedAt = -1;
    int threadsAtQuit = 0;
    int exitCode = -1;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "quit" && words.size() == 3) {
            quitAt = words[1].toLongLong();
            threadsAtQuit = words[2].toInt();
        } else if (words.value(0) == "windows" && words.size() == 3 && windowsGoneAt < 0 &&
                   words[1].toInt() == 0) {
            windowsGoneAt = words[2].toLongLong();
        } else if (words.value(0) == "exited" && words.size() == 3) {
            exitCode = words[1].toInt();
            exitedAt = words[2].toLongLong();
        }
    }
    ASSERT_GE(quitAt, 0) << "the first sync showed no threads\n" << log;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log;
    EXPECT_EQ(program.exitCode(), 0) << log;
    EXPECT_EQ(exitCode, 0) << log;
    ASSERT_GE(exitedAt, 0) << log;
    // The program may end before its next report of the windows.
    if (windowsGoneAt < 0)
        windowsGoneAt = exitedAt;
    // Every window at once: the welcome window and the desktop's question go with the main one.
    EXPECT_TRUE(windowsGoneAt >= 0 && windowsGoneAt - quitAt <= 1500)
        << "windows still shown " << (windowsGoneAt < 0 ? -1 : windowsGoneAt - quitAt)
        << " ms after Ctrl+Q\n"
        << log;
    EXPECT_LE(endedAt - quitSeenAt, 8000)
        << "the process went on for " << endedAt - quitSeenAt << " ms after Ctrl+Q with "
        << threadsAtQuit << " threads shown (its event loop ended after " << exitedAt - quitAt
        << " ms)\n"
        << log;
    std::cerr << "journey: quit after " << quitAt << " ms with " << threadsAtQuit
              << " threads shown; windows gone after " << windowsGoneAt - quitAt
              << " ms, event loop ended after " << exitedAt - quitAt << " ms, process after "
              << endedAt - quitSeenAt << " ms\n";
}

} // namespace
} // namespace tarnwick::test
