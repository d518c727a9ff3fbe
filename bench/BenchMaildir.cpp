#include "BenchMaildir.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::bench {

namespace {

// What IMAP counts: every line end a CRLF.
qsizetype sizeWithCrlf(const QByteArray &text)
{
    qsizetype size = text.size();
    for (qsizetype at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
        if (at == 0 || text.at(at - 1) != '\r')
            ++size;
    }
    return size;
}

} // namespace

bool fillInbox(test::MailServers &servers, const test::MailUser &user, int count,
               const std::function<QByteArray(int)> &message, qint64 *bytes, bool bareNames)
{
    if (count < 1)
        return true;
    const QByteArray first = message(0);
    if (bytes)
        *bytes += first.size();
    if (!servers.deliver(user, first)) {
        std::fprintf(stderr, "delivery 0 failed\n");
        return false;
    }
    const QString localPart = user.address.section(QLatin1Char('@'), 0, 0);
    const QString domain = user.address.section(QLatin1Char('@'), 1);
    const QString maildir =
        QDir(servers.directory())
            .filePath(QStringLiteral("mail/%1/%2/Maildir").arg(domain, localPart));
    struct stat owner {};
    if (::stat(QFile::encodeName(maildir).constData(), &owner) != 0) {
        std::fprintf(stderr, "no Maildir at %s\n", qPrintable(maildir));
        return false;
    }
    for (int i = 1; i < count; ++i) {
        const QByteArray text = message(i);
        if (bytes)
            *bytes += text.size();
        // The server numbers new files in the order of the time at the start of their names.
        // The size and the size with CRLF line ends go into the name, as the server's own
        // delivery writes them: without them the server reads every whole message to answer
        // RFC822.SIZE, which no server that delivered its mail does (0.4 s of the header pass
        // for 6,000 here).
        QString name =
            QStringLiteral("%1/new/%2.M%3P1.bench").arg(maildir).arg(1700000000 + i).arg(i);
        if (!bareNames)
            name += QStringLiteral(",S=%1,W=%2").arg(text.size()).arg(sizeWithCrlf(text));
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::fprintf(stderr, "writing message %d failed\n", i);
            return false;
        }
        file.close();
        if (::chown(QFile::encodeName(name).constData(), owner.st_uid, owner.st_gid) != 0) {
            std::fprintf(stderr, "chown of message %d failed\n", i);
            return false;
        }
    }
    const qsizetype indexed = servers.uids(user, QStringLiteral("INBOX")).size();
    if (indexed != count) {
        std::fprintf(stderr, "the server lists %lld of %d messages\n", qlonglong(indexed), count);
        return false;
    }
    return true;
}

} // namespace tarnwick::bench
