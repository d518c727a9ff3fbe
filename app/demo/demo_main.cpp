// The demo's helper: fills the demo user's mailbox through doveadm, creates the demo account
// in the profile the environment names, drops one more message into the Inbox, and forgets
// the account's passwords again. scripts/run --demo drives it; it never touches anything but
// the servers and the profile it is given. Usage: see kUsage below.

#include "app/demo/DemoMailbox.h"
#include "facade/AccountFacade.h"
#include "platform/NetworkReachability.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

using namespace tarnwick;
using demo::DemoMailbox;

namespace {

constexpr quint32 kDefaultSeed = 20261214;
constexpr int kDefaultCount = 300;

const char kUsage[] =
    "usage:\n"
    "  tarnwick-demo populate --dovecot-config FILE --user ADDRESS --prefix P --separator S\n"
    "                         [--seed N] [--count N]\n"
    "      Fills the user's mailbox with the demo's generated mail and prints\n"
    "      MESSAGES=N and INBOX_MESSAGES=N.\n"
    "  tarnwick-demo deliver --dovecot-config FILE --user ADDRESS --serial N\n"
    "      Drops one more message into the user's Inbox.\n"
    "  tarnwick-demo account --address A --host H --imaps-port N --submission-port N\n"
    "                        --ca-file FILE\n"
    "      Creates the demo account in the profile the XDG variables name; the password\n"
    "      comes from $TARNWICK_DEMO_PASSWORD.\n"
    "  tarnwick-demo forget --address A\n"
    "      Removes the account's passwords from the keyring.\n"
    "  tarnwick-demo --help\n";

// Returns 1 so that a command can end with `return fail(...)`, which main passes on as the exit
// status.
int fail(const QString &message)
{
    std::fprintf(stderr, "tarnwick-demo: %s\n", qPrintable(message));
    return 1;
}

// Progress goes to stderr: scripts/run reads the counts from stdout.
void say(const QString &line)
{
    std::fprintf(stderr, "tarnwick-demo: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Ties doveadm calls to one configuration file and keeps the mail user's address at hand. run()
// adds only `-c config`; the caller puts `-u user` into the arguments itself, after the
// subcommand's name.
struct Doveadm {
    QString config;
    QString user;

    // True only when doveadm starts within 10 seconds, ends within 60 and exits normally with 0. A
    // missing program, a crash, a timeout and a non-zero status give the same false; what doveadm
    // itself says on stderr passes straight through.
    bool run(const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess process;
        // Only stderr is forwarded. What doveadm prints on stdout stays unread in the QProcess and
        // cannot mix with the counts on this program's own stdout.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("doveadm"), QStringList{"-c", config} + arguments);
        if (!process.waitForStarted(10000))
            return false;
        process.write(input);
        // The channel closes once the input is written, which gives doveadm its end of file:
        // `save` reads the message from stdin up to there. With the default empty input the end
        // comes at once.
        process.closeWriteChannel();
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
};

// Turns a generator folder into the server's name: with prefix "INBOX." and separator ".",
// "Projects/Garden" becomes "INBOX.Projects.Garden". IMAP reserves the name INBOX, so it takes no
// prefix.
QString serverName(const QString &folder, const QString &prefix, const QString &separator)
{
    if (folder == QLatin1String("INBOX"))
        return folder;
    QString name = folder;
    name.replace(u'/', separator);
    return prefix + name;
}

// The messages as a Maildir tree with one directory per folder, below `root`. Dovecot's
// user opens it to import from and keeps its index files there: everything is open to it.
bool writeMaildir(const QString &root, const QList<DemoMailbox::Message> &messages)
{
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // QTemporaryDir creates its directory for the owner alone, so without this another user could
    // not enter the tree, whatever the modes further down.
    if (!QFile::setPermissions(root, open))
        return false;
    QSet<QString> made;
    // Creates a folder one component at a time, because mkpath applies the umask and each level
    // needs its mode set afterwards. "Projects/Garden" opens Projects, then Projects/Garden, and
    // gives only the latter its message directories. The empty name splits into one empty part and
    // so lands on the root itself.
    auto makeFolder = [&](const QString &folder) {
        if (made.contains(folder))
            return true;
        const QStringList parts = folder.split(u'/');
        QString path = root;
        for (const QString &part : parts) {
            path += u'/' + part;
            if (!QDir().mkpath(path) || !QFile::setPermissions(path, open))
                return false;
        }
        // A Maildir folder consists of these three directories; the messages go straight into
        // "cur", since only names there carry flags.
        for (const char *sub : {"cur", "new", "tmp"}) {
            const QString dir = path + u'/' + QLatin1String(sub);
            if (!QDir().mkpath(dir) || !QFile::setPermissions(dir, open))
                return false;
        }
        made.insert(folder);
        return true;
    };
    // The Inbox is the tree's root.
    if (!makeFolder(QString()))
        return false;
    int serial = 0;
    for (const auto &message : messages) {
        const bool inbox = message.folder == QLatin1String("INBOX");
        if (!inbox && !makeFolder(message.folder))
            return false;
        // Dovecot numbers new files in the order of the time their names begin with, so the
        // messages keep the generator's order; the flags after ":2," mark everything outside
        // the Inbox as read.
        ++serial;
        // The first message, if in the Inbox, is named "1000000001.M1.demo:2,"; a second one in
        // Archive is "1000000002.M2.demo:2,S". The serial runs across folders, so names stay
        // unique in the whole tree.
        const QString name = QStringLiteral("%1.M%2.demo:2,%3")
                                 .arg(1000000000 + serial)
                                 .arg(serial)
                                 .arg(inbox ? QString() : QStringLiteral("S"));
        QFile file(root + (inbox ? QString() : u'/' + message.folder) + QStringLiteral("/cur/") +
                   name);
        // A short write, as on a full disk, counts as a failure too, so no truncated message is
        // imported.
        if (!file.open(QIODevice::WriteOnly) || file.write(message.rfc822) != message.rfc822.size())
            return false;
        file.close();
        if (!file.setPermissions(readable))
            return false;
    }
    return true;
}

// Creates the folders, generates the mail, stages it as a Maildir tree and imports that in one go.
// A failing step ends the command with 1, and the counts reach stdout only after the import
// succeeded. Messages are addressed to the same user they are imported for.
int populate(const QHash<QString, QString> &options)
{
    QElapsedTimer clock;
    clock.start();
    const Doveadm doveadm{options.value("dovecot-config"), options.value("user")};
    const QString prefix = options.value("prefix");
    const QString separator = options.value("separator", "/");
    // toUInt and toInt give 0 for text that is not a number; the defaults apply only when the
    // option is absent.
    const quint32 seed = options.value("seed", QString::number(kDefaultSeed)).toUInt();
    const int count = options.value("count", QString::number(kDefaultCount)).toInt();
    QStringList created;
    for (const QString &folder : DemoMailbox::folders())
        created.append(serverName(folder, prefix, separator));
    say(QStringLiteral("creating %1 folders for %2").arg(created.size()).arg(doveadm.user));
    if (!doveadm.run(QStringList{"mailbox", "create", "-s", "-u", doveadm.user} + created))
        return fail(QStringLiteral("cannot create the demo's folders"));

    const auto messages =
        demo::DemoMailbox(seed, doveadm.user, QStringLiteral("Dana Demo")).messages(count);
    int inInbox = 0;
    for (const auto &message : messages)
        inInbox += message.folder == QLatin1String("INBOX") ? 1 : 0;
    say(QStringLiteral("writing %1 generated messages").arg(messages.size()));
    // The tree is deleted when this function returns. That is soon enough because run() waits for
    // the import to end.
    QTemporaryDir staging;
    if (!staging.isValid() || !writeMaildir(staging.path(), messages))
        return fail(QStringLiteral("cannot write the messages to a temporary folder"));

    // One import for the whole tree. Its folders are named with '/'; below a parent, Dovecot
    // joins them with the namespace's own separator.
    say(QStringLiteral("handing them to Dovecot"));
    // The import wants the parent folder's name, not a prefix: "INBOX." with separator "." becomes
    // "INBOX", and an empty prefix stays empty.
    QString parent = prefix;
    if (parent.endsWith(separator))
        parent.chop(separator.size());
    if (!doveadm.run({"import", "-u", doveadm.user, "-s",
                      QStringLiteral("maildir:%1:LAYOUT=fs").arg(staging.path()), parent, "all"}))
        return fail(QStringLiteral("cannot import the messages"));
    say(QStringLiteral("mailbox filled in %1 s").arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    // The total is the number generated, which can exceed `count` because threads are kept whole.
    // The cast matches %lld, as qsizetype differs in width between platforms.
    std::printf("MESSAGES=%lld\nINBOX_MESSAGES=%d\n", static_cast<long long>(messages.size()),
                inInbox);
    return 0;
}

// Generates with the default seed whatever populate was given, so `serial` alone selects the
// message. A caller that wants another one must pass a new serial.
int deliver(const QHash<QString, QString> &options)
{
    const Doveadm doveadm{options.value("dovecot-config"), options.value("user")};
    const int serial = options.value("serial", "1").toInt();
    const auto message = demo::DemoMailbox(kDefaultSeed, doveadm.user, QStringLiteral("Dana Demo"))
                             .newMessage(serial);
    if (!doveadm.run({"save", "-u", doveadm.user, "-m", "INBOX"}, message.rfc822))
        return fail(QStringLiteral("cannot deliver"));
    return 0;
}

// Opens the store, wires an engine to it and runs the asynchronous account creation to its end in
// a local event loop. The stack is declared first and so destroyed last, after the engine and the
// facade that use its contexts.
int account(const QHash<QString, QString> &options)
{
    StoreStack stack;
    // Set before the context is asked for, so that an error in opening the store already has
    // somewhere to be printed.
    stack.setErrorPresenter([](const Error &error, const QString &why) {
        std::fprintf(stderr, "tarnwick-demo: %s %s\n", qPrintable(error.description),
                     qPrintable(why));
    });
    const auto main = stack.managedObjectContext();
    if (!main)
        return fail(QStringLiteral("the demo store cannot be opened"));
    TarnwickService engine;
    engine.setManagedObjectContext(main);
    engine.dataStoreService()->setPrivateWriterContext(stack.privateWriterContext());
    AccountFacade accounts(engine);
    accounts.trustExtraCaFile(options.value("ca-file"));
    AccountFacade::PasswordAccount demo;
    demo.address = options.value("address");
    demo.name = QStringLiteral("Dana Demo");
    demo.accountName = QStringLiteral("Demo");
    demo.host = options.value("host");
    demo.imapPort = options.value("imaps-port").toInt();
    demo.smtpPort = options.value("submission-port").toInt();
    demo.username = demo.address;
    // Taken from the environment, so the password does not appear in the process's argument list.
    demo.password = qEnvironmentVariable("TARNWICK_DEMO_PASSWORD");
    // Two levels: the outer optional is empty until the callback has run, and the Status inside
    // holds an error only on failure.
    std::optional<Status> outcome;
    QEventLoop loop;
    accounts.createPasswordAccount(demo, [&](Status status) {
        outcome = status;
        loop.quit();
    });
    // The callback may run before createPasswordAccount returns. Its quit() then has no effect on
    // a loop that has not started, and exec() would wait forever; hence the check first.
    if (!outcome)
        loop.exec();
    if (*outcome)
        return fail((*outcome)->description);
    return 0;
}

// Works through a static call, so neither the store nor an engine is opened.
int forget(const QHash<QString, QString> &options)
{
    if (const Status failed = AccountFacade::forgetPasswords(options.value("address")))
        return fail(failed->description);
    return 0;
}

} // namespace

// Expects the command first, then pairs of `--name value`, and returns the command's result as the
// exit status.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // Requested help goes to stdout with status 0; usage shown for a missing or unknown command
    // goes to stderr with status 1.
    if (arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QHash<QString, QString> options;
    // For `deliver --user U --serial 4`, i takes 2 and 4 and stores "user" and "serial" without
    // their dashes. The bound i + 1 keeps the value's index in range, and a repeated option keeps
    // its last value.
    for (qsizetype i = 2; i + 1 < arguments.size(); i += 2) {
        if (!arguments[i].startsWith(QLatin1String("--")))
            return fail(QStringLiteral("unexpected argument %1").arg(arguments[i]));
        options.insert(arguments[i].mid(2), arguments[i + 1]);
    }
    const QString command = arguments[1];
    if (command == QLatin1String("populate"))
        return populate(options);
    if (command == QLatin1String("deliver"))
        return deliver(options);
    if (command == QLatin1String("account"))
        return account(options);
    if (command == QLatin1String("forget"))
        return forget(options);
    std::fputs(kUsage, stderr);
    return fail(QStringLiteral("unknown command %1").arg(command));
}
