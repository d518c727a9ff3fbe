/*
 * Runs the demo script end to end in a temporary folder and checks it from outside, through its
 * state file, the message store, /proc and the keyring. The state file links the steps: the script
 * writes it, and the test takes from it the message counts, profile folder, server process ids and
 * account address that the later checks use. The order matters: the user's folders are recorded
 * before the script starts and compared only after it has ended.
 */
#include "platform/Keychain.h"
#include "platform/objectstore/Predicate.h"
#include "store/StoreStack.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/MailServers.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::Predicate;
using test::waitUntil;

// An unset variable and an empty one give the same result, the fallback below the home folder.
QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QDir::home().filePath(fallback) : value;
}

// Every file and folder below the user's own data and settings folders, with size and time.
QStringList snapshotOfUserFolders()
{
    QStringList entries;
    for (const QString &root :
         {xdgFolder("XDG_DATA_HOME", ".local/share"), xdgFolder("XDG_CONFIG_HOME", ".config")}) {
        // Hidden entries must be asked for, or dot-files left by the demo would go unnoticed. A
        // root that does not exist simply adds no entries.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // The keyring daemon of the test session keeps its own files here.
            if (info.filePath().contains(QLatin1String("/keyrings")))
                continue;
            // Size and time are part of the entry, so a file that was rewritten in place differs
            // between two snapshots as well as one that was added or removed.
            entries.append(QStringLiteral("%1 %2 %3")
                               .arg(info.filePath())
                               .arg(info.size())
                               .arg(info.lastModified().toMSecsSinceEpoch()));
        }
    }
    // The iterator promises no order, and the two snapshots are compared as lists.
    entries.sort();
    return entries;
}

// Reads KEY=value lines and splits each at its first '=', so "A=b=c" gives key "A" and value
// "b=c". Lines without a key are skipped and a repeated key keeps its last value. A file that
// cannot be opened gives an empty hash, which lets the caller poll before the script has written
// it.
QHash<QString, QString> readState(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)),
                          QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

// A process that has ended but whose parent has not collected it yet counts as gone.
bool processAlive(const QString &pid)
{
    if (pid.isEmpty())
        return false;
    // The kernel removes this entry once a process has ended and been collected, so a failed open
    // means it is gone.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("State:");
    // The line looks like "State:", a tab, then "S (sleeping)". Skipping the six characters of the
    // label and trimming leaves the state letter first; Z marks an ended process that was not
    // collected.
    return at >= 0 && !text.mid(at + 6, 8).trimmed().startsWith('Z');
}

// The application the script started and waits for: its direct child running tarnwick.
pid_t applicationStartedBy(pid_t script)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(script));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &each : children.readAll().split(' ')) {
        // A blank piece, as after the last separator, converts to 0 and is turned down by the
        // check below.
        const pid_t child = pid_t(each.trimmed().toInt());
        const QString program =
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget();
        if (child > 0 && program.endsWith(QStringLiteral("/program/tarnwick")))
            return child;
    }
    return 0;
}

TEST(DemoRunTest, FillsItsOwnProfileAndLeavesNothingBehind)
{
    QString why;
    if (!test::MailServers::available(&why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Like /tmp, the demo's servers (running as their own users) must pass through it.
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther);
    // Must come before the script starts, as it is the baseline for the last check.
    const QStringList before = snapshotOfUserFolders();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Moves the script's temporary files into the test's own folder, where the state file is then
    // looked for.
    environment.insert("TMPDIR", tmp.path());
    environment.insert("TARNWICK_BUILD_DIR", TW_BUILD_DIR);
    auto script = [&](const QString &argument) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QStringLiteral(TW_SOURCE_DIR "/scripts/run"), {argument});
        return process;
    };
    auto demo = script(QStringLiteral("--demo"));
    ASSERT_TRUE(demo->waitForStarted(10000));

    const QString statePath =
        QDir(tmp.path()).filePath(QStringLiteral("tarnwick-demo.%1.state").arg(::getuid()));
    QHash<QString, QString> state;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The wait also stops when the script ends, so an early failure is reported at once
            // and not after 300 seconds.
            state = readState(statePath);
            return state.contains("INBOX_MESSAGES") || demo->state() == QProcess::NotRunning;
        },
        300s));
    ASSERT_TRUE(state.contains("INBOX_MESSAGES")) << "the demo ended early";
    const int inbox = state.value("INBOX_MESSAGES").toInt();
    EXPECT_GE(state.value("MESSAGES").toInt(), 300);
    EXPECT_GT(inbox, 20);
    const QString profile = state.value("PROFILE");
    // The profile must lie inside the temporary folder, or the test would go on with data from
    // somewhere else.
    ASSERT_TRUE(profile.startsWith(tmp.path()));

    const QString store = QDir(profile).filePath(QStringLiteral("share/org.tarnwick.Tarnwick/") +
                                                 StoreStack::storeFileName());
    test::FileReader file(store);
    ASSERT_TRUE(file.isOpen());
    const Predicate inInbox = Predicate::compare("folder.path", Predicate::Op::Equal, "INBOX");
    // The store fills while the application fetches, so the count is polled until it equals the
    // number the script reported.
    EXPECT_TRUE(waitUntil([&] { return file.count("Message", inInbox) == inbox; }, 180s))
        << file.count("Message", inInbox) << " of " << inbox;

    // One more message reaches the running demo by itself.
    auto deliver = script(QStringLiteral("--demo-deliver"));
    ASSERT_TRUE(deliver->waitForFinished(120000));
    EXPECT_EQ(deliver->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return file.count("Message", inInbox) == inbox + 1; }, 180s))
        << file.count("Message", inInbox) << " of " << inbox + 1;

    // The user quits the application (its quit path, as Ctrl+Q takes it): the script cleans up
    // after the application has ended by itself. processId() is 0 once the process has ended,
    // and kill(0) would hit this whole group.
    ASSERT_GT(demo->processId(), 0) << "the demo ended before it was asked to";
    const pid_t application = applicationStartedBy(pid_t(demo->processId()));
    ASSERT_GT(application, 0) << "the demo's application is not running";
    ::kill(application, SIGTERM);
    // The folder checks below need no waiting, because the script has already exited by then.
    ASSERT_TRUE(demo->waitForFinished(60000));
    EXPECT_EQ(demo->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(profile));
    EXPECT_FALSE(QFileInfo::exists(state.value("SERVERS")));
    EXPECT_FALSE(QFileInfo::exists(statePath));
    // The servers get up to ten seconds more, as they may take a moment to go after the script.
    for (const char *server : {"DOVECOT_PID", "POSTFIX_PID"})
        EXPECT_TRUE(waitUntil([&] { return !processAlive(state.value(server)); }, 10s)) << server;
    const auto kept =
        platform::Keychain::shared().contains(QStringLiteral("tarnwick"), state.value("ADDRESS"));
    // A keyring lookup that failed must not pass for a password that is absent.
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(kept.value()) << "the demo account's password was left in the keyring";
    EXPECT_EQ(snapshotOfUserFolders(), before);
}

} // namespace
} // namespace tarnwick
