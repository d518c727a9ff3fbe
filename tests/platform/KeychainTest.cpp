/*
 * Stores passwords through Keychain and checks the outcome against the Secret Service itself, by
 * reading back or by asking secret-tool. The write and delete calls return an optional error, so
 * std::nullopt stands for success, while the read and contains calls return a Result. Tests using
 * the shared keyring each work under a service name of their own. The last test plays two parts:
 * the parent starts the same program again with no usable session bus, and the child makes one
 * write and prints its outcome.
 */
#include "platform/Keychain.h"

#include "platform/Dispatch.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Runs under scripts/test-session: a private D-Bus session with an unlocked Secret Service.

namespace tarnwick::platform {
namespace {

// A service name no other test uses, so that runs sharing a keyring never meet.
QString uniqueService()
{
    return QStringLiteral("tarnwick-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What the Secret Service itself holds, asked through its own command-line client.
QString secretToolLookup(const QString &service, const QString &account)
{
    QProcess tool;
    // The item is found by its server and user attributes, so Keychain has to store the service
    // and the account under these names for the lookup to match.
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               service, QStringLiteral("user"), account});
    // An empty answer means that there is no such item, so a tool that hangs gets a text of its
    // own that no check expects.
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<secret-tool did not finish>");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

TEST(KeychainTest, StoresReplacesAndDeletesItemsInTheSecretService)
{
    Keychain &keychain = Keychain::shared();
    const QString service = uniqueService();
    const QString account = QStringLiteral("Mary@Example.test");

    // The ä checks that text beyond ASCII survives the way into the service and out through the
    // other client.
    ASSERT_EQ(keychain.setPassword(service, account, QStringLiteral("first pässword")),
              std::nullopt);
    EXPECT_EQ(secretToolLookup(service, account), QStringLiteral("first pässword"));
    ASSERT_EQ(keychain.setPassword(service, account, QStringLiteral("second")), std::nullopt);

    Result<QString> read = keychain.readPassword(service, account);
    ASSERT_TRUE(read.ok()) << read.error().description.toStdString();
    EXPECT_EQ(read.value(), QStringLiteral("second"));
    EXPECT_EQ(secretToolLookup(service, account), QStringLiteral("second"));
    Result<bool> present = keychain.contains(service, account);
    ASSERT_TRUE(present.ok());
    EXPECT_TRUE(present.value());

    // The account text is matched exactly: another case is another item.
    Result<QString> otherCase = keychain.readPassword(service, account.toLower());
    ASSERT_FALSE(otherCase.ok());
    EXPECT_EQ(otherCase.error().code, Keychain::ItemNotFound);

    EXPECT_EQ(keychain.deletePassword(service, account), std::nullopt);
    EXPECT_EQ(secretToolLookup(service, account), QString());
    // For contains() a missing item is a successful answer of false; readPassword() reports the
    // same state as the error ItemNotFound.
    present = keychain.contains(service, account);
    ASSERT_TRUE(present.ok());
    EXPECT_FALSE(present.value());
}

TEST(KeychainTest, MissingItemsReadAsNotFoundAndDeleteWithoutError)
{
    Keychain &keychain = Keychain::shared();
    const QString service = uniqueService();

    Result<QString> read = keychain.readPassword(service, QStringLiteral("nobody@example.test"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().domain, QString(Keychain::errorDomain));
    EXPECT_EQ(read.error().code, Keychain::ItemNotFound);

    EXPECT_EQ(keychain.deletePassword(service, QStringLiteral("nobody@example.test")),
              std::nullopt);
}

// The synchronous calls are made from the main thread and from worker threads at once; the
// main thread also keeps running its queue in between.
TEST(KeychainTest, ServesTheMainThreadAndWorkersAtOnce)
{
    Keychain &keychain = Keychain::shared();
    const QString service = uniqueService();
    constexpr int workers = 4;
    std::atomic_int stored{0};
    std::atomic_int mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&, i] {
            // One account per worker, so the threads never overwrite each other and every value
            // read has one right answer.
            const QString account = QStringLiteral("worker%1@example.test").arg(i);
            const QString secret = QStringLiteral("secret %1").arg(i);
            // A returned error ends the worker early, leaving stored below 4 and so failing the
            // check after the join.
            if (keychain.setPassword(service, account, secret))
                return;
            Result<QString> read = keychain.readPassword(service, account);
            if (!read || read.value() != secret)
                ++mismatches;
            ++stored;
        });
    }
    // A plain bool will do: it is set by the main queue and read by this test, both on the main
    // thread.
    bool mainQueueRan = false;
    DispatchQueue::main().async([&] { mainQueueRan = true; });
    ASSERT_EQ(keychain.setPassword(service, QStringLiteral("main@example.test"), "main"),
              std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return mainQueueRan; }));
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(stored.load(), workers);
    EXPECT_EQ(mismatches.load(), 0);
    Result<QString> mainRead = keychain.readPassword(service, QStringLiteral("main@example.test"));
    ASSERT_TRUE(mainRead.ok());
    EXPECT_EQ(mainRead.value(), QStringLiteral("main"));
}

TEST(KeychainTest, AnotherInstanceSharesTheSameItems)
{
    const QString service = uniqueService();
    {
        std::unique_ptr<Keychain> own = Keychain::create(std::chrono::seconds(10));
        ASSERT_EQ(own->setPassword(service, QStringLiteral("a@example.test"), "x"), std::nullopt);
    }
    // The instance that wrote the item is gone by now, so the item has to live outside it.
    Result<QString> read =
        Keychain::shared().readPassword(service, QStringLiteral("a@example.test"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), QStringLiteral("x"));
}

// Without a Secret Service every call fails and nothing is written anywhere else. Runs this
// test again in a child process whose session bus does not exist and whose home is empty.
TEST(KeychainTest, WithoutASecretServiceFailsAndKeepsNothingElsewhere)
{
    // Marks the child; without this branch each run would start another one without end.
    if (qEnvironmentVariableIsSet("TW_KEYCHAIN_CHILD")) {
        Status written = Keychain::create(std::chrono::seconds(20))
                             ->setPassword(QStringLiteral("tarnwick-test"),
                                           QStringLiteral("a@example.test"), QStringLiteral("pw"));
        // Prints 0 for a write that succeeded and the error's code otherwise; the parent looks for
        // this line in the output.
        std::printf("result=%d\n", written ? written->code : 0);
        return;
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TW_KEYCHAIN_CHILD"), QStringLiteral("1"));
    // Names a socket inside the fresh directory that nobody creates, so connecting to the bus
    // fails.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath("no-bus"));
    // The XDG variables take precedence over HOME, so all four are turned to the empty directory
    // for the final check to see files written there.
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral(
            "--gtest_filter=KeychainTest.WithoutASecretServiceFailsAndKeepsNothingElsewhere")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QRegularExpressionMatch result =
        QRegularExpression(QStringLiteral("result=(\\d+)")).match(output);
    ASSERT_TRUE(result.hasMatch()) << output.toStdString();
    EXPECT_NE(result.captured(1).toInt(), 0) << output.toStdString();
    // Hidden entries count too, since a fallback store would likely sit in a dot directory.
    EXPECT_TRUE(QDir(home.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

} // namespace
} // namespace tarnwick::platform
