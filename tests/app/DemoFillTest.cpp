// The demo's helper filling a mailbox of the test Dovecot, and the demo's two commands asked
// for their usage. doveadm is reached through a stand-in on the PATH that logs each call
// before handing it to the real one: the fill must be one import, not a process per message.

#include "app/demo/DemoMailbox.h"
#include "tests/support/MailServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::MailServerOptions;
using test::MailServers;
using test::NamespaceLayout;

// The exit code stays -1 unless the program ended normally, so a failed start, a timeout and a
// crash all fail a comparison with 0.
struct Ran {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both output streams. It blocks for up to ten seconds for
// the start and then, by default, two minutes for the run.
Ran run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted(10000))
        return ran;
    // Killed and then waited for, so the process has ended before its QProcess is destroyed. The
    // error text replaces whatever the program wrote.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        ran.err = "timed out";
        return ran;
    }
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ran;
}

// Finds a "key=value" line. The anchor at the line start keeps MESSAGES from matching inside
// INBOX_MESSAGES=. A missing key gives an empty string, which toInt turns into 0.
QString valueOf(const QByteArray &out, const QString &key)
{
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(out)).captured(1).trimmed();
}

// Takes the first match, angle brackets included: "Message-ID: <a@b>" gives "<a@b>", the form
// compared with the header fetched from the server. Empty when there is no such line.
QByteArray messageId(const QByteArray &rfc822)
{
    const QRegularExpression id(QStringLiteral("^Message-ID: (\\S+)"),
                                QRegularExpression::MultilineOption |
                                    QRegularExpression::CaseInsensitiveOption);
    return id.match(QString::fromUtf8(rfc822)).captured(1).toUtf8();
}

class DemoFillTest : public ::testing::TestWithParam<NamespaceLayout> {};

// Fills one mailbox through the helper program, then compares three things with the generator's
// own output: the reported counts, the folders on the server, and the messages in each.
TEST_P(DemoFillTest, FillsEveryFolderInOrderWithOneImportAndSaysWhatItDoes)
{
    QString why;
    if (!MailServers::available(&why))
        GTEST_SKIP() << why.toStdString();
    MailServerOptions options;
    options.layout = GetParam();
    options.withPostfix = false;
    auto servers = MailServers::start(options, &why);
    ASSERT_TRUE(servers) << why.toStdString();
    const test::MailUser user = servers->addUser(QStringLiteral("demo"));
    ASSERT_FALSE(user.address.isEmpty());

    QTemporaryDir stand;
    ASSERT_TRUE(stand.isValid());
    const QString real = QStandardPaths::findExecutable(QStringLiteral("doveadm"));
    ASSERT_FALSE(real.isEmpty());
    const QString log = stand.filePath(QStringLiteral("calls"));
    QFile wrapper(stand.filePath(QStringLiteral("doveadm")));
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    // Adds one line to the log for each call. With exec the real program takes the shell's place,
    // so its output and exit code reach the helper unchanged.
    wrapper.write(QStringLiteral("#!/bin/sh\necho \"$*\" >>'%1'\nexec '%2' \"$@\"\n")
                      .arg(log, real)
                      .toUtf8());
    // Closing writes out the buffered script before anything runs it.
    wrapper.close();
    wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       stand.path() + u':' + environment.value(QStringLiteral("PATH")));

    constexpr int kCount = 300;
    constexpr quint32 kSeed = 4711;
    const Ran filled =
        run(QStringLiteral(TW_DEMO_BINARY),
            {"populate", "--dovecot-config",
             QDir(servers->directory()).filePath("dovecot/dovecot.conf"), "--user", user.address,
             "--prefix", servers->prefix(), "--separator", QString(servers->separator()), "--seed",
             QString::number(kSeed), "--count", QString::number(kCount)},
            environment);
    ASSERT_EQ(filled.exitCode, 0) << filled.err.toStdString();

    // The same messages the generator makes, folder by folder, in the generator's order.
    const auto expected =
        demo::DemoMailbox(kSeed, user.address, QStringLiteral("Dana Demo")).messages(kCount);
    // Appending keeps the generator's order within each folder, which the comparison with the
    // server below depends on.
    QHash<QString, QList<QByteArray>> idsByFolder;
    for (const auto &message : expected)
        idsByFolder[message.folder].append(messageId(message.rfc822));
    EXPECT_EQ(valueOf(filled.out, "MESSAGES").toInt(), expected.size());
    EXPECT_EQ(valueOf(filled.out, "INBOX_MESSAGES").toInt(), idsByFolder.value("INBOX").size());

    const QStringList onServer = servers->folders(user);
    // The generator's names use "/" between levels; folderName turns the parts into the name the
    // server uses under the layout being tested.
    for (const QString &folder : demo::DemoMailbox::folders())
        EXPECT_TRUE(onServer.contains(servers->folderName(folder.split(u'/'))))
            << folder.toStdString();
    // One fetch over every folder, in UID order within each: Message-ID and read state.
    const Ran fetched =
        run(real, {"-c", QDir(servers->directory()).filePath("dovecot/dovecot.conf"), "fetch", "-u",
                   user.address, "mailbox uid flags hdr.message-id", "all"});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err.toStdString();
    QHash<QString, QList<QByteArray>> idsOnServer;
    QHash<QString, int> readOnServer;
    QString mailbox;
    // A record names its mailbox before its flags and Message-ID, in the order the fetch asked
    // for, so the remembered mailbox applies to the lines after it. The numbers 9 and 16 are the
    // lengths of the prefixes cut off.
    for (const QByteArray &line : fetched.out.split('\n')) {
        if (line.startsWith("mailbox: "))
            mailbox = QString::fromUtf8(line.mid(9));
        else if (line.startsWith("flags: ") && line.contains("\\Seen"))
            ++readOnServer[mailbox];
        else if (line.startsWith("hdr.message-id: "))
            idsOnServer[mailbox].append(line.mid(16).trimmed());
    }
    for (auto it = idsByFolder.cbegin(); it != idsByFolder.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QString name = servers->folderName(it.key().split(u'/'));
        // Comparing lists checks the order too, so a missing, doubled or misplaced message fails
        // as well.
        EXPECT_EQ(idsOnServer.value(name), it.value());
        // Everything outside the Inbox has been read; nothing in it.
        EXPECT_EQ(readOnServer.value(name),
                  it.key() == QLatin1String("INBOX") ? 0 : int(it.value().size()));
    }

    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = calls.readAll().trimmed().split('\n');
    // One logged line is one process. The limit leaves room for a few calls around the import, far
    // below the 300 messages asked for.
    EXPECT_LE(lines.size(), 3) << "doveadm ran once per message, or nearly";
    const QList<QByteArray> progress = filled.err.trimmed().split('\n');
    EXPECT_GE(progress.size(), 2) << "the fill is silent: " << filled.err.toStdString();
}

// Runs the whole fill once per namespace layout; the function at the end makes the layout readable
// in the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, DemoFillTest,
                         ::testing::Values(NamespaceLayout::Plain, NamespaceLayout::InboxPrefixed),
                         [](const auto &info) {
                             return info.param == NamespaceLayout::Plain ? "Plain"
                                                                         : "InboxPrefixed";
                         });

// Asking for the usage prints it and does nothing else: scripts/run used to start a build,
// the demo's helper to call --help an unknown command.
TEST(DemoUsageTest, BothCommandsPrintTheirUsageWhenAsked)
{
    // The helper must name all four commands and exit with 0.
    const Ran helper = run(QStringLiteral(TW_DEMO_BINARY), {QStringLiteral("--help")});
    EXPECT_EQ(helper.exitCode, 0) << helper.err.toStdString();
    for (const char *command : {"populate", "deliver", "account", "forget"})
        EXPECT_TRUE(helper.out.contains(command)) << helper.out.toStdString();
    EXPECT_FALSE(helper.err.contains("unknown command")) << helper.err.toStdString();

    // A build folder of its own, which the script must leave untouched.
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWICK_BUILD_DIR"), build.path());
    // Given 30 seconds instead of the default two minutes, as printing the usage needs no build.
    const Ran script = run(QStringLiteral(TW_SOURCE_DIR "/scripts/run"), {QStringLiteral("--help")},
                           environment, 30000);
    EXPECT_EQ(script.exitCode, 0) << script.err.toStdString();
    for (const char *option : {"--demo", "--demo-deliver", "--help"})
        EXPECT_TRUE(script.out.contains(option)) << script.out.toStdString();
    // Any file or folder left here would show that the script did more than print.
    EXPECT_TRUE(QDir(build.path()).isEmpty()) << "scripts/run --help started a build";
}

} // namespace
} // namespace tarnwick
