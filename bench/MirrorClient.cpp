/*
 * Times how long mbsync takes to pull an IMAP inbox into an empty Maildir. prepare() has to
 * succeed first: it has openssl fetch and check the server's certificate, and writes it beside the
 * CA into the one file that timePull() names in its configuration. Each pull works in a temporary
 * folder of its own inside the object's, with its mail, configuration and sync state, so pulls
 * share nothing but that certificate file. A time is returned only when the program exits with
 * zero and the number of messages is the expected one.
 */
#include "bench/MirrorClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace tarnwick::bench {

namespace {

// mbsync's configuration: arguments in double quotes, with `"` and `\` escaped by a backslash.
QByteArray quoted(const QString &value)
{
    QByteArray out = value.toUtf8();
    // Backslashes go first: in the other order, the backslash put before a quote would be doubled
    // in its turn. The value a"b\c becomes "a\"b\\c".
    out.replace('\\', "\\\\");
    out.replace('"', "\\\"");
    return '"' + out + '"';
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A Maildir message is one file in cur or new; tmp holds unfinished deliveries and is not counted.
// A folder that does not exist lists nothing and adds zero.
int messagesIn(const QString &maildir)
{
    int count = 0;
    for (const char *sub : {"cur", "new"}) {
        count += int(QDir(QDir(maildir).filePath(QLatin1String(sub)))
                         .entryList(QDir::Files | QDir::NoDotAndDotDot)
                         .size());
    }
    return count;
}

} // namespace

QString MirrorClient::programName()
{
    return QStringLiteral("mbsync");
}

QString MirrorClient::findProgram(QString *why)
{
    const QString path = QStandardPaths::findExecutable(programName());
    if (path.isEmpty() && why) {
        *why = QStringLiteral("%1 is not on PATH (Debian package isync, which "
                              "scripts/install-deps installs)")
                   .arg(programName());
    }
    return path;
}

MirrorClient::MirrorClient(QString program, MirrorServer server)
    : m_program(std::move(program))
    , m_server(std::move(server))
{
}

bool MirrorClient::prepare(QString *error)
{
    if (!m_files.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(m_files.errorString());
        return false;
    }
    // mbsync 1.4 matches the host only against the certificate's DNS names, and the test
    // servers are reached at an address. The certificate they serve is checked here against
    // their CA and that address instead, then given to mbsync as one to trust as it is.
    QProcess client;
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-connect"),
                  QStringLiteral("%1:%2").arg(m_server.host).arg(m_server.port),
                  QStringLiteral("-CAfile"), m_server.caFile, QStringLiteral("-verify_ip"),
                  m_server.host, QStringLiteral("-verify_return_error")});
    // s_client would hold the connection open for input to send; the end of its input lets it quit
    // after the handshake.
    client.closeWriteChannel();
    const bool finished = client.waitForFinished(30000);
    const QByteArray served = client.readAllStandardOutput();
    const qsizetype begin = served.indexOf("-----BEGIN CERTIFICATE-----");
    const QByteArray end = "-----END CERTIFICATE-----";
    // The search for the closing marker begins at the opening one, because s_client prints other
    // text around the certificate.
    const qsizetype endAt = begin < 0 ? -1 : served.indexOf(end, begin);
    if (!finished || client.exitCode() != 0 || endAt < 0) {
        *error = QStringLiteral("the server's certificate could not be read and checked: %1")
                     .arg(QString::fromLocal8Bit(client.readAllStandardError()).trimmed());
        return false;
    }
    QFile ca(m_server.caFile);
    if (!ca.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(m_server.caFile);
        return false;
    }
    m_certificates = m_files.filePath(QStringLiteral("certificates.pem"));
    // endAt is where the 25 characters of the closing marker begin, so they are added: from 100
    // with endAt 1500, the slice is 1425 bytes long.
    if (!writeFile(m_certificates,
                   ca.readAll() + '\n' + served.mid(begin, endAt + end.size() - begin) + '\n')) {
        *error = QStringLiteral("cannot write %1").arg(m_certificates);
        return false;
    }
    return true;
}

double MirrorClient::timePull(int expected, QString *error)
{
    // Deleted with its content on every return, so that the mail of one pull does not fill the
    // disk for the next.
    QTemporaryDir home(m_files.filePath(QStringLiteral("pull-XXXXXX")));
    if (!home.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(home.errorString());
        return -1;
    }
    const QString mail = home.filePath(QStringLiteral("mail"));
    const QString inbox = QDir(mail).filePath(QStringLiteral("Inbox"));
    const QString configPath = home.filePath(QStringLiteral("mbsyncrc"));
    // The state goes into the Maildir (SyncState *), so that no pull finds another's in the
    // user's home.
    const QByteArray config =
        QByteArrayList{
            "FSync no",
            "",
            "IMAPAccount far",
            "Host " + quoted(m_server.host),
            "Port " + QByteArray::number(m_server.port),
            "User " + quoted(m_server.userName),
            "Pass " + quoted(m_server.password),
            "SSLType IMAPS",
            "CertificateFile " + quoted(m_certificates),
            "",
            "IMAPStore far",
            "Account far",
            "",
            "MaildirStore near",
            "Path " + quoted(mail + QLatin1Char('/')),
            "Inbox " + quoted(inbox),
            "",
            "Channel inbox",
            "Far :far:",
            "Near :near:",
            "Sync Pull",
            "Create Near",
            "SyncState *",
            "",
        }
            .join('\n');
    // Only the parent folder is made here; the Inbox itself is left to the program, which starts
    // from nothing.
    if (!QDir().mkpath(mail) || !writeFile(configPath, config)) {
        *error = QStringLiteral("cannot write %1").arg(configPath);
        return -1;
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    // Started before the process, so that launching it counts, and read before the output and the
    // messages are looked at.
    timer.start();
    process.start(m_program, {QStringLiteral("-q"), QStringLiteral("-c"), configPath,
                              QStringLiteral("inbox")});
    // No time limit, as a large pull may outlast the default of 30 seconds. The result is also
    // false when the program did not start, and errorString() then tells why.
    const bool finished = process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed (%2): %3")
                     .arg(m_program,
                          finished ? QStringLiteral("exit code %1").arg(process.exitCode())
                                   : process.errorString(),
                          output);
        return -1;
    }
    const int fetched = messagesIn(inbox);
    // An exit code of zero is not enough: a pull that left messages out would pass for a fast one.
    if (fetched != expected) {
        *error = QStringLiteral("%1 left %2 messages in its Maildir, not %3%4")
                     .arg(m_program)
                     .arg(fetched)
                     .arg(expected)
                     .arg(output.isEmpty() ? QString() : QStringLiteral(": ") + output);
        return -1;
    }
    return seconds;
}

} // namespace tarnwick::bench
