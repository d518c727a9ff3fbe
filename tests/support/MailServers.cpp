/*
 * Starts a private Dovecot, with Postfix if asked, in a temporary folder and lets tests add users,
 * store mail and read back what the server holds. A shell script does the starting and prints
 * KEY=VALUE lines, which are kept in one table that the port, host and path getters read. Mail
 * goes in over LMTP or through doveadm, and state comes back by parsing doveadm's output. A second
 * run of the script watches over the servers: it is started before them, and stopping means
 * closing its input, waiting, then killing and deleting whatever is left.
 */
#include "tests/support/MailServers.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

constexpr auto kDomain = "example.test";
// Searched after PATH, because server programs often sit in sbin folders that an ordinary user's
// PATH leaves out.
const QStringList kServerDirs = {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                 QStringLiteral("/sbin"), QStringLiteral("/bin")};

QString script()
{
    // The path is fixed at build time by the macro, so the tests find the script from any working
    // folder.
    return QStringLiteral(TW_MAILSERVERS_SCRIPT);
}

QString findProgram(const QString &name)
{
    // PATH wins over the fixed folders; the result is empty when the program is in neither, which
    // available() reads as not installed.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, kServerDirs);
    return path;
}

// `bytes` must be a multiple of 4, since the buffer is filled in whole 32-bit words. For example,
// 12 bytes are 3 words and give 24 hex digits.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

// Dovecot's SSHA512: base64(SHA-512(password + salt) + salt).
QByteArray ssha512(const QString &password)
{
    // Two 32-bit words fill the 8 salt bytes. The digest is always 64 bytes, so the server can
    // split the decoded 72 bytes again: whatever follows the first 64 is the salt.
    QByteArray salt(8, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), 2);
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(password.toUtf8());
    hash.addData(salt);
    return "{SSHA512}" + (hash.result() + salt).toBase64();
}

// Works from /proc, so it is tied to Linux. A zombie still has its entry there but runs nothing
// any more, so it counts as dead and stop() doesn't try to kill it.
bool processAlive(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression zombie(QStringLiteral("^State:\\s*Z"),
                                           QRegularExpression::MultilineOption);
    return !zombie.match(QString::fromLatin1(status.readAll())).hasMatch();
}

// Blocking LMTP exchange (RFC 2033) for one recipient.
class LmtpSession {
public:
    // Answers true only if the server accepted the message itself. The steps are chained with &&,
    // so the first unexpected reply or lost connection ends the exchange; QUIT is still sent then,
    // and its reply is not awaited.
    bool run(quint16 port, const QString &recipient, const QByteArray &rfc822)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForConnected(10000))
            return false;
        bool ok = expect(220) && command("LHLO localhost") && expect(250) &&
                  command("MAIL FROM:<>") && expect(250) &&
                  command("RCPT TO:<" + recipient.toUtf8() + ">") && expect(250) &&
                  command("DATA") && expect(354);
        if (ok) {
            // dotStuffed() ends its result with CRLF, so adding ".\r\n" completes the CRLF.CRLF
            // that ends the data. With one recipient, LMTP sends one final reply, so a single
            // expect() is enough.
            write(dotStuffed(rfc822) + ".\r\n");
            ok = expect(250);
        }
        command("QUIT");
        m_socket.disconnectFromHost();
        return ok;
    }

private:
    // Makes a message fit for DATA in one pass: a dot opening a line is doubled, so that it can't
    // end the data early, and a bare LF becomes CRLF. For example, ".a\nb" becomes "..a\r\nb\r\n".
    static QByteArray dotStuffed(const QByteArray &message)
    {
        QByteArray out;
        out.reserve(message.size() + message.size() / 40 + 3);
        bool lineStart = true;
        for (int i = 0; i < message.size(); ++i) {
            const char c = message.at(i);
            if (lineStart && c == '.')
                out += '.';
            if (c == '\n' && (i == 0 || message.at(i - 1) != '\r'))
                out += '\r';
            out += c;
            lineStart = c == '\n';
        }
        // Also covers an empty message, which becomes a single CRLF.
        if (!out.endsWith("\r\n"))
            out += "\r\n";
        return out;
    }

    // Blocks until the socket's buffer is drained or a wait fails. A failure isn't reported here;
    // it shows in the state check of command() or in the next expect().
    void write(const QByteArray &data)
    {
        m_socket.write(data);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(10000)) {
        }
    }

    // True means only that the connection is still up after sending. Whether the server accepted
    // the command is known only from the expect() that must follow.
    bool command(const QByteArray &line)
    {
        write(line + "\r\n");
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }

    // Reads a (possibly multi-line) reply and answers whether its code is `code`.
    bool expect(int code)
    {
        // One deadline covers the whole reply, not each line of it, so a server that trickles
        // lines can't stretch the wait.
        QDeadlineTimer deadline(10000);
        while (true) {
            while (!m_socket.canReadLine()) {
                if (deadline.hasExpired() ||
                    !m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                    return false;
            }
            const QByteArray line = m_socket.readLine();
            // The fourth character is read next, so a shorter line is refused as malformed.
            if (line.size() < 4)
                return false;
            // A dash after the code means that more lines follow: "250-SIZE" is read past, "250
            // OK" ends the reply. Only the last line's code is compared.
            if (line.at(3) != '-')
                return line.left(3).toInt() == code;
        }
    }

    QTcpSocket m_socket;
};

} // namespace

struct MailServers::Private {
    MailServerOptions options;
    QString dir;
    // The KEY=VALUE pairs printed by the start script. A key that is absent reads as an empty
    // string, or as port 0 through port().
    QHash<QString, QString> info;
    // Runs `mailservers watch DIR`: closing its stdin, or our death, stops the servers.
    std::unique_ptr<QProcess> watcher;
    // The server masters, kept so that stop() can kill one that outlives the watcher.
    QList<qint64> pids;
    // How often each base name was asked for; addUser() derives its number suffix from it.
    QHash<QString, int> usedLocalParts;
    bool stopped = false;

    quint16 port(const char *key) const { return quint16(info.value(QLatin1String(key)).toUInt()); }
    QString dovecotConfig() const { return info.value(QStringLiteral("DOVECOT_CONFIG")); }

    // Runs doveadm against this Dovecot; answers its output, or nullopt if it failed.
    std::optional<QByteArray> doveadm(const QStringList &args, const QByteArray &input = {},
                                      bool quiet = false) const
    {
        QProcess process;
        // Errors are kept apart from the output because callers parse the output.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(findProgram(QStringLiteral("doveadm")),
                      QStringList{QStringLiteral("-c"), dovecotConfig()} + args);
        if (!process.waitForStarted(10000))
            return std::nullopt;
        if (!input.isEmpty())
            process.write(input);
        // Closed even when there is no input, so that a command reading its standard input sees
        // the end instead of waiting. Pending input is still written first.
        process.closeWriteChannel();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            // `quiet` is for callers that expect failures, such as the polling in addUser().
            if (!quiet)
                qWarning("doveadm %s failed: %s", qPrintable(args.join(QLatin1Char(' '))),
                         process.readAllStandardError().constData());
            return std::nullopt;
        }
        return process.readAllStandardOutput();
    }
};

bool MailServers::available(QString *why)
{
    // Collects everything that is missing rather than stopping at the first, so one skip message
    // names it all. Postfix is required even for servers that will run without it. On success
    // `why` is set to an empty string.
    QStringList missing;
    for (const auto *program : {"dovecot", "doveadm", "postfix", "openssl", "perl", "bash"}) {
        if (findProgram(QLatin1String(program)).isEmpty())
            missing << QLatin1String(program);
    }
    if (!QFile::exists(script()))
        missing << script();
    if (why)
        *why = missing.isEmpty()
                   ? QString()
                   : QStringLiteral("not installed: ") + missing.join(QStringLiteral(", "));
    return missing.isEmpty();
}

// Makes up to three attempts, each with its own folder, watcher and ports. Null is returned on
// failure, with the reason in `error` if one was passed; after three failed starts that is the
// error output of the last.
std::unique_ptr<MailServers> MailServers::start(const MailServerOptions &options, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    QString why;
    if (!available(&why))
        return fail(why);

    QString lastError;
    // A port picked as free can be taken by another process before the server binds it;
    // a fresh set of ports is all that takes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarnwick-mail-XXXXXX"));
        if (!temp.isValid())
            return fail(QStringLiteral("cannot make a temporary folder: ") + temp.errorString());
        temp.setAutoRemove(false); // from here on the watcher owns it

        auto d = std::make_unique<Private>();
        d->options = options;
        d->dir = temp.path();
        d->watcher = std::make_unique<QProcess>();
        d->watcher->setProcessChannelMode(QProcess::ForwardedChannels);
        // The watcher runs before any server does, so the servers are covered even if this process
        // dies halfway through the start. Its output is forwarded, as nothing here reads it.
        d->watcher->start(findProgram(QStringLiteral("bash")),
                          {script(), QStringLiteral("watch"), d->dir});
        if (!d->watcher->waitForStarted(10000)) {
            QDir(d->dir).removeRecursively();
            return fail(QStringLiteral("cannot run ") + script());
        }

        QStringList args = {script(),
                            QStringLiteral("start"),
                            QStringLiteral("--dir"),
                            d->dir,
                            QStringLiteral("--layout"),
                            options.layout == NamespaceLayout::Plain
                                ? QStringLiteral("plain")
                                : QStringLiteral("inbox-prefixed"),
                            QStringLiteral("--no-default-users")};
        if (!options.withPostfix)
            args << QStringLiteral("--no-postfix");
        if (!options.oauthIntrospectionUrl.isEmpty())
            args << QStringLiteral("--oauth-url") << options.oauthIntrospectionUrl;
        QProcess starter;
        starter.start(findProgram(QStringLiteral("bash")), args);
        const bool finished = starter.waitForStarted(10000) && starter.waitForFinished(30000);
        const QString output = QString::fromUtf8(starter.readAllStandardOutput());
        const QString errors = QString::fromUtf8(starter.readAllStandardError());
        if (!finished)
            starter.kill();
        // The object is built before success is known: on a failed attempt it goes out of scope at
        // the end of the loop body, and its destructor stops the watcher and removes the folder
        // before the next try. `d` is empty from here on.
        auto server = std::unique_ptr<MailServers>(new MailServers(std::move(d)));
        if (finished && starter.exitStatus() == QProcess::NormalExit && starter.exitCode() == 0) {
            for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                // Splits at the first "=", so a value may itself contain one. Lines without a key
                // before the sign are passed over.
                const int eq = line.indexOf(QLatin1Char('='));
                if (eq > 0)
                    server->d->info.insert(line.left(eq), line.mid(eq + 1));
            }
            for (const auto *key : {"DOVECOT_PID", "POSTFIX_PID"}) {
                // Without this check an absent key would be stored as pid 0.
                if (server->d->info.contains(QLatin1String(key)))
                    server->d->pids << server->d->info.value(QLatin1String(key)).toLongLong();
            }
            return server;
        }
        // Mostly a port taken between our pick and the server's bind, when many test
        // executables start servers at once; anything else fails the same way again.
        lastError = QStringLiteral("mail servers did not start: ") + errors;
    }
    return fail(lastError);
}

MailServers::MailServers(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

MailServers::~MailServers()
{
    stop();
}

// Can be called repeatedly: a test may stop the servers early, and the destructor calls it again.
// The order matters, since the watcher gets its chance for an orderly shutdown before any master
// is killed, and the folder goes last because the servers work in it.
void MailServers::stop()
{
    if (d->stopped)
        return;
    d->stopped = true;
    if (d->watcher && d->watcher->state() != QProcess::NotRunning) {
        // The end of its input is the watcher's signal to stop the servers.
        d->watcher->closeWriteChannel();
        // Each of the two masters may take its 5 s grace and then the wait after a kill.
        if (!d->watcher->waitForFinished(30000)) {
            qWarning("mail server watcher for %s did not finish, killing it", qPrintable(d->dir));
            d->watcher->kill();
            d->watcher->waitForFinished(1000);
        }
    }
    // Last resort if the watcher could not do its job.
    for (qint64 pid : std::as_const(d->pids)) {
        if (processAlive(pid)) {
            qWarning("mail server master %lld still running, killing it", pid);
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    // From here on masterPids() is empty, while the ports and paths in `info` keep their old
    // values.
    d->pids.clear();
    if (QFileInfo::exists(d->dir))
        QDir(d->dir).removeRecursively();
}

QString MailServers::host() const
{
    return d->info.value(QStringLiteral("HOST"));
}

quint16 MailServers::imapPort() const
{
    return d->port("IMAP_PORT");
}

quint16 MailServers::imapsPort() const
{
    return d->port("IMAPS_PORT");
}

quint16 MailServers::lmtpPort() const
{
    return d->port("LMTP_PORT");
}

quint16 MailServers::authPort() const
{
    return d->port("AUTH_PORT");
}

quint16 MailServers::submissionPort() const
{
    return d->port("SUBMISSION_PORT");
}

QString MailServers::caFile() const
{
    return d->info.value(QStringLiteral("CA_FILE"));
}

QString MailServers::otherCaFile() const
{
    return d->info.value(QStringLiteral("OTHER_CA_FILE"));
}

QString MailServers::wrongHostAddress() const
{
    return d->info.value(QStringLiteral("OTHER_HOST_ADDRESS"));
}

NamespaceLayout MailServers::layout() const
{
    return d->options.layout;
}

QString MailServers::prefix() const
{
    return d->info.value(QStringLiteral("PREFIX"));
}

QChar MailServers::separator() const
{
    const QString separator = d->info.value(QStringLiteral("SEPARATOR"));
    // A null character stands for a separator the script didn't report.
    return separator.isEmpty() ? QChar() : separator.at(0);
}

// Turns a path of plain names into the server's name for the folder. With prefix "INBOX." and
// separator ".", {"Work", "Old"} becomes "INBOX.Work.Old"; the inbox itself, matched only as
// exactly {"INBOX"}, never gets the prefix.
QString MailServers::folderName(const QStringList &path) const
{
    if (path == QStringList{QStringLiteral("INBOX")})
        return QStringLiteral("INBOX");
    return prefix() + path.join(separator());
}

// Asking for a name again gives a new user, so tests sharing servers don't share mailboxes: the
// first "bob" is bob, the second bob2, the third bob3. On failure the returned user is empty.
MailUser MailServers::addUser(const QString &localPart)
{
    // Characters outside this set are refused because the name goes into a line of a
    // colon-separated file, where a colon or line break would change its meaning.
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9._-]+$"));
    QString base = localPart.toLower();
    if (!valid.match(base).hasMatch()) {
        qWarning("MailServers::addUser: invalid local part '%s'", qPrintable(localPart));
        return {};
    }
    // The count goes up before the user is written, so a failed attempt uses up its number too.
    const int used = d->usedLocalParts[base]++;
    const QString name = used == 0 ? base : base + QString::number(used + 1);
    MailUser user;
    user.address = name + QLatin1Char('@') + QLatin1String(kDomain);
    user.userName = user.address;
    // The clear password exists only in the returned user; the file gets the salted hash.
    user.password = randomHex(12);
    QFile users(d->dir + QStringLiteral("/dovecot/users"));
    if (!users.open(QIODevice::Append) ||
        users.write(user.address.toUtf8() + ':' + ssha512(user.password) + '\n') < 0) {
        qWarning("MailServers::addUser: cannot write %s", qPrintable(users.fileName()));
        return {};
    }
    // Must come before the polling, because the line may sit in the file's buffer until then and
    // the server would not see it.
    users.close();
    // Dovecot re-reads its users file at most about once a second: the user exists for the
    // caller only once the server knows it.
    QDeadlineTimer deadline(10000);
    while (true) {
        // Listing the mailboxes works as a probe: it fails while the user is unknown, which is
        // expected here, hence the quiet run.
        const auto known = d->doveadm({QStringLiteral("mailbox"), QStringLiteral("list"),
                                       QStringLiteral("-u"), user.userName},
                                      {}, true);
        if (known && !known->trimmed().isEmpty())
            return user;
        if (deadline.hasExpired()) {
            qWarning("MailServers::addUser: the server does not know %s", qPrintable(user.address));
            return {};
        }
        QThread::msleep(50);
    }
}

// Uses a new LMTP session for each message, so the mail takes the server's delivery path, unlike
// append(), which saves straight into a folder.
bool MailServers::deliver(const MailUser &to, const QByteArray &rfc822)
{
    return LmtpSession().run(lmtpPort(), to.address, rfc822);
}

// The save doesn't tell the new UID, so it is worked out: UIDNEXT is read first, and afterwards
// the lowest UID not below it is taken. If UIDNEXT was 5 and the folder then holds 1, 4 and 5, the
// answer is 5. Nothing else may add mail to the folder meanwhile.
std::optional<quint32> MailServers::append(const MailUser &user, const QString &folder,
                                           const QByteArray &rfc822, const QStringList &flags)
{
    const auto status =
        d->doveadm({QStringLiteral("mailbox"), QStringLiteral("status"), QStringLiteral("-u"),
                    user.userName, QStringLiteral("uidnext"), folder});
    static const QRegularExpression uidNextPattern(QStringLiteral("uidnext=(\\d+)"));
    const auto match =
        status ? uidNextPattern.match(QString::fromUtf8(*status)) : QRegularExpressionMatch();
    // Covers both a failed command, such as for an unknown folder, and output without the expected
    // field.
    if (!match.hasMatch())
        return std::nullopt;
    const quint32 uidNext = match.captured(1).toUInt();
    if (!d->doveadm({QStringLiteral("save"), QStringLiteral("-u"), user.userName,
                     QStringLiteral("-m"), folder},
                    rfc822))
        return std::nullopt;
    std::optional<quint32> uid;
    // uids() returns them in ascending order, so the first match is the lowest.
    for (quint32 candidate : uids(user, folder)) {
        if (candidate >= uidNext) {
            uid = candidate;
            break;
        }
    }
    // Flags are set in a second step. If that fails the result is empty, although the message
    // stays in the folder.
    if (uid && !flags.isEmpty() && !setFlags(user, folder, *uid, flags))
        return std::nullopt;
    return uid;
}

// Stores many messages with one or two doveadm runs instead of one per message. Messages are
// grouped by folder into mbox files, absent folders are created, and the files are then imported.
// False can leave part of the work done.
bool MailServers::import(const MailUser &user, const QList<StoredMessage> &messages)
{
    // The import runs as the servers' mail user, which must own the folder it reads and
    // writes its index into.
    const QString root = QDir(d->dir).filePath(
        QStringLiteral("import-%1").arg(QRandomGenerator::global()->generate()));
    // Lies beside the `root` folder, not in it, so that it can't clash with the folder files
    // there.
    const QString inboxFile = QStringLiteral("%1.inbox").arg(root);
    QHash<QString, QByteArray> files;
    QStringList folders;
    for (const StoredMessage &message : messages) {
        if (message.folder != QLatin1String("INBOX") && !folders.contains(message.folder))
            folders.append(message.folder);
        QByteArray text = message.rfc822;
        // The mbox files use bare LF, and the search for the end of the header below relies on it.
        text.replace("\r\n", "\n");
        static const QRegularExpression fromLine(QStringLiteral("^(>*From )"),
                                                 QRegularExpression::MultilineOption);
        // Latin-1 maps each byte to one character and back, so text in any encoding passes through
        // the pattern unchanged.
        QString escaped = QString::fromLatin1(text);
        // A line starting with "From " would begin a new message in an mbox file. One ">" is
        // added, also to lines already quoted: "From x" becomes ">From x", and ">From x" becomes
        // ">>From x".
        escaped.replace(fromLine, QStringLiteral(">\\1"));
        text = escaped.toLatin1();
        const qsizetype headerEnd = text.indexOf("\n\n");
        // The header must go before the blank line that ends the others. In "A: 1\n\nhi" the pair
        // is found at 4, so the insertion at 5 gives "A: 1\nStatus: RO\n\nhi". The R in it marks
        // the message as read.
        if (message.seen)
            text.insert(headerEnd < 0 ? text.size() : headerEnd + 1, "Status: RO\n");
        QByteArray &file = files[message.folder];
        file += "From importer@example.test Thu Jan  1 00:00:00 2026\n" + text;
        // Each message must end with a line break and then a blank line, so that the next "From "
        // line is recognised as a separator.
        if (!file.endsWith('\n'))
            file += '\n';
        file += '\n';
    }
    // `this->` is needed because the local list hides the method of the same name.
    const QStringList existing = this->folders(user);
    for (const QString &folder : std::as_const(folders)) {
        if (!existing.contains(folder) && !createFolder(user, folder))
            return false;
    }
    const passwd *mail = ::getpwnam("mail");
    if (!mail)
        return false;
    // Handing a file to another user normally needs root. The runs below check the result for
    // `root` and for the mbox files, so without that right the import returns false.
    const auto own = [mail](const QString &path) {
        return ::chown(QFile::encodeName(path).constData(), mail->pw_uid, mail->pw_gid) == 0;
    };
    // Under a namespace prefix ("INBOX.") the folders below it go in a run of their own, into
    // the prefix as parent: the mbox tree can't hold both an INBOX file and folders below it.
    const QString parent = prefix().isEmpty() ? QString() : prefix().chopped(1);
    // Writes and imports one group of files. Without a prefix a single run takes everything; with
    // one, the first run takes only INBOX and the second only the other folders.
    const auto importRun = [&](bool inboxRun) {
        bool written = QDir().mkpath(root) && own(root);
        bool any = false;
        for (auto it = files.cbegin(); written && it != files.cend(); ++it) {
            const bool inbox = it.key() == QLatin1String("INBOX");
            if (!parent.isEmpty() && inbox != inboxRun)
                continue;
            QString name = it.key();
            // The prefix comes back through the parent folder of the import, so it is cut here:
            // "INBOX.Work.Old" becomes "Work.Old" and then the path "Work/Old". The names must
            // therefore carry the prefix, as those from folderName() do.
            if (!parent.isEmpty() && !inbox)
                name = name.mid(prefix().size());
            // The mbox tree's own separator is "/", which the import turns into the server's.
            const QString path =
                inbox ? inboxFile
                      : QDir(root).filePath(name.replace(separator(), QLatin1Char('/')));
            const QString folder = QFileInfo(path).path();
            QDir().mkpath(folder);
            // mkpath() may have made several levels, so ownership is set on each from the
            // innermost up to `root`. For the inbox file the loop does nothing, since its folder
            // is the one above `root`.
            for (QString dir = folder; dir.startsWith(root); dir = QFileInfo(dir).path())
                own(dir);
            QFile out(path);
            // Comparing the sizes catches a short write.
            written = out.open(QIODevice::WriteOnly) && out.write(it.value()) == it.value().size();
            out.close();
            written = written && own(path);
            any = true;
        }
        const bool imported =
            written &&
            (!any || d->doveadm({QStringLiteral("import"), QStringLiteral("-u"), user.userName,
                                 QStringLiteral("mbox:%1:INBOX=%2").arg(root, inboxFile),
                                 inboxRun ? QString() : parent, QStringLiteral("all")})
                         .has_value());
        // Removed after success and failure alike, which also lets the second run start with an
        // empty tree.
        QDir(root).removeRecursively();
        QFile::remove(inboxFile);
        return imported;
    };
    return importRun(true) && (parent.isEmpty() || importRun(false));
}

bool MailServers::createFolder(const MailUser &user, const QString &folder)
{
    // "-s" also subscribes the user to the folder, so it shows for clients that list only
    // subscribed ones.
    return d
        ->doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-s"),
                   QStringLiteral("-u"), user.userName, folder})
        .has_value();
}

bool MailServers::deleteFolder(const MailUser &user, const QString &folder)
{
    return d
        ->doveadm({QStringLiteral("mailbox"), QStringLiteral("delete"), QStringLiteral("-s"),
                   QStringLiteral("-u"), user.userName, folder})
        .has_value();
}

// Replaces the whole set, so a flag that is not listed is lost. The flags go as one argument,
// separated by spaces.
bool MailServers::setFlags(const MailUser &user, const QString &folder, quint32 uid,
                           const QStringList &flags)
{
    return d
        ->doveadm({QStringLiteral("flags"), QStringLiteral("replace"), QStringLiteral("-u"),
                   user.userName, flags.join(QLatin1Char(' ')), QStringLiteral("mailbox"), folder,
                   QStringLiteral("uid"), QString::number(uid)})
        .has_value();
}

QStringList MailServers::folders(const MailUser &user) const
{
    const auto out = d->doveadm(
        {QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"), user.userName});
    // A failed command and a user without folders both give an empty list.
    return out ? QString::fromUtf8(*out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
               : QStringList();
}

QList<quint32> MailServers::uids(const MailUser &user, const QString &folder) const
{
    // Each line is "<mailbox GUID> <UID>".
    const auto out = d->doveadm({QStringLiteral("search"), QStringLiteral("-u"), user.userName,
                                 QStringLiteral("mailbox"), folder, QStringLiteral("all")});
    QList<quint32> result;
    if (!out)
        return result;
    for (const QByteArray &line : out->split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Skips the empty piece after the last line break. A failed search, like an empty folder,
        // gives an empty list.
        if (fields.size() == 2)
            result << fields.at(1).toUInt();
    }
    std::sort(result.begin(), result.end());
    return result;
}

QStringList MailServers::flags(const MailUser &user, const QString &folder, quint32 uid) const
{
    const auto out = d->doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user.userName,
                                 QStringLiteral("flags"), QStringLiteral("mailbox"), folder,
                                 QStringLiteral("uid"), QString::number(uid)});
    if (!out || !out->startsWith("flags:"))
        return {};
    QStringList result = QString::fromUtf8(out->mid(6)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The last flag still carries the line break. Without flags only that break is left, which
    // trims to an empty string, so the trimming has to come before the removals.
    for (QString &flag : result)
        flag = flag.trimmed();
    // The server sets this flag by itself, so it would disturb comparisons with the flags a test
    // has set.
    result.removeAll(QStringLiteral("\\Recent"));
    result.removeAll(QString());
    return result;
}

// Gives the message with CRLF line ends whatever way it is stored: a bare LF gains a CR, an
// existing CRLF is kept. The result is empty if the command fails or finds no message.
QByteArray MailServers::message(const MailUser &user, const QString &folder, quint32 uid) const
{
    // The pager format prints "text:\n" and then the message as stored.
    const auto out = d->doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user.userName,
                                 QStringLiteral("text"), QStringLiteral("mailbox"), folder,
                                 QStringLiteral("uid"), QString::number(uid)});
    if (!out || !out->startsWith("text:\n"))
        return {};
    const QByteArray stored = out->mid(6);
    QByteArray result;
    result.reserve(stored.size() + stored.size() / 40);
    for (int i = 0; i < stored.size(); ++i) {
        if (stored.at(i) == '\n' && (i == 0 || stored.at(i - 1) != '\r'))
            result += '\r';
        result += stored.at(i);
    }
    return result;
}

int MailServers::connectionCount(const MailUser &user) const
{
    // "-1" prints one line per connection: user, protocol, pid, address.
    const auto out = d->doveadm({QStringLiteral("who"), QStringLiteral("-1"), user.userName});
    // -1 keeps a failed command apart from a user with no connections, which gives 0.
    if (!out)
        return -1;
    int count = 0;
    for (const QByteArray &line : out->split('\n')) {
        // Columns may be padded, so runs of spaces are collapsed first. Comparing the whole first
        // field leaves out other lines, such as a heading or an empty one.
        if (line.simplified().split(' ').value(0) == user.userName.toUtf8())
            ++count;
    }
    return count;
}

bool MailServers::endConnections(const MailUser &user)
{
    return d->doveadm({QStringLiteral("kick"), user.userName}).has_value();
}

// Joins the logs under a heading each, passing over a file that can't be opened. It must be called
// before stop(), which deletes the folder they are in.
QString MailServers::serverLog() const
{
    QString log;
    for (const auto *file : {"/dovecot/dovecot.log", "/postfix/postfix.log"}) {
        QFile f(d->dir + QLatin1String(file));
        if (f.open(QIODevice::ReadOnly))
            log +=
                QStringLiteral("==> %1 <==\n").arg(f.fileName()) + QString::fromUtf8(f.readAll());
    }
    return log;
}

QList<qint64> MailServers::masterPids() const
{
    return d->pids;
}

QString MailServers::directory() const
{
    return d->dir;
}

} // namespace tarnwick::test
