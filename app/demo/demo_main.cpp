// The demo's helper: fills the demo user's mailbox through doveadm, creates the demo account
// in the profile the environment names, drops one more message into the Inbox, and forgets
// the account's passwords again. scripts/run --demo drives it; it never touches anything but
// the servers and the profile it is given.
//
//   tarnwick-demo populate --dovecot-config FILE --user ADDRESS --prefix P --separator S
//                          [--seed N] [--count N]
//   tarnwick-demo deliver --dovecot-config FILE --user ADDRESS --serial N
//   tarnwick-demo account --address A --host H --imaps-port N --submission-port N
//                         --prefix P --separator S --ca-file FILE   (password:
//                         $TARNWICK_DEMO_PASSWORD)
//   tarnwick-demo forget --address A

#include "app/demo/DemoMailbox.h"
#include "facade/AccountFacade.h"
#include "platform/NetworkReachability.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/DataStoreService.h"
#include "store/StoreStack.h"
#include "sync/TarnwickService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <cstdio>

using namespace tarnwick;
using demo::DemoMailbox;

namespace {

constexpr quint32 kDefaultSeed = 20261214;
constexpr int kDefaultCount = 300;

int fail(const QString &message)
{
    std::fprintf(stderr, "tarnwick-demo: %s\n", qPrintable(message));
    return 1;
}

struct Doveadm {
    QString config;
    QString user;

    bool run(const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("doveadm"), QStringList{"-c", config} + arguments);
        if (!process.waitForStarted(10000))
            return false;
        process.write(input);
        process.closeWriteChannel();
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
};

QString serverName(const QString &folder, const QString &prefix, const QString &separator)
{
    if (folder == QLatin1String("INBOX"))
        return folder;
    QString name = folder;
    name.replace(u'/', separator);
    return prefix + name;
}

int populate(const QHash<QString, QString> &options)
{
    const Doveadm doveadm{options.value("dovecot-config"), options.value("user")};
    const QString prefix = options.value("prefix");
    const QString separator = options.value("separator", "/");
    const quint32 seed = options.value("seed", QString::number(kDefaultSeed)).toUInt();
    const int count = options.value("count", QString::number(kDefaultCount)).toInt();
    for (const QString &folder : DemoMailbox::folders())
        if (!doveadm.run({"mailbox", "create", "-s", "-u", doveadm.user,
                          serverName(folder, prefix, separator)}))
            return fail(QStringLiteral("cannot create the folder %1").arg(folder));
    const auto messages =
        demo::DemoMailbox(seed, doveadm.user, QStringLiteral("Dana Demo")).messages(count);
    QSet<QString> used;
    int inInbox = 0;
    for (const auto &message : messages) {
        const QString folder = serverName(message.folder, prefix, separator);
        used.insert(folder);
        inInbox += folder == QLatin1String("INBOX") ? 1 : 0;
        if (!doveadm.run({"save", "-u", doveadm.user, "-m", folder}, message.rfc822))
            return fail(QStringLiteral("cannot store a message in %1").arg(folder));
    }
    // Everything outside the Inbox has been read.
    for (const QString &folder : std::as_const(used))
        if (folder != QLatin1String("INBOX") &&
            !doveadm.run({"flags", "add", "-u", doveadm.user, "\\Seen", "mailbox", folder, "all"}))
            return fail(QStringLiteral("cannot mark %1 as read").arg(folder));
    std::printf("MESSAGES=%lld\nINBOX_MESSAGES=%d\n", static_cast<long long>(messages.size()),
                inInbox);
    return 0;
}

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

int account(const QHash<QString, QString> &options)
{
    StoreStack stack;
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
    demo.password = qEnvironmentVariable("TARNWICK_DEMO_PASSWORD");
    std::optional<Status> outcome;
    QEventLoop loop;
    accounts.createPasswordAccount(demo, [&](Status status) {
        outcome = status;
        loop.quit();
    });
    if (!outcome)
        loop.exec();
    if (*outcome)
        return fail((*outcome)->description);
    return 0;
}

int forget(const QHash<QString, QString> &options)
{
    if (const Status failed = AccountFacade::forgetPasswords(options.value("address")))
        return fail(failed->description);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2)
        return fail(QStringLiteral(
            "usage: tarnwick-demo populate|deliver|account|forget --option value..."));
    QHash<QString, QString> options;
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
    return fail(QStringLiteral("unknown command %1").arg(command));
}
