/*
 * Runs bench_load, taken from the running program's own folder, as a child process that is known
 * by its pid alone. start() ends an earlier child before it launches another, and stop() signals
 * the child and reaps it. The pid returns to -1 wherever the child has been reaped, so that no
 * later signal goes to a number the system may have given away again. takeLoadArgument() takes the
 * core count for start() from the command line.
 */
#include "bench/LoadProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tarnwick::bench {

LoadProcess::~LoadProcess()
{
    stop();
}

bool LoadProcess::start(int cores, const QString &directory)
{
    stop();
    if (cores <= 0)
        return true;
    const QByteArray program =
        QFile::encodeName(QDir(QCoreApplication::applicationDirPath()).filePath("bench_load"));
    const QByteArray coreCount = QByteArray::number(cores);
    const QByteArray parent = QByteArray::number(qint64(getpid()));
    const QByteArray folder = QFile::encodeName(directory);
    char *arguments[] = {
        const_cast<char *>(program.constData()), const_cast<char *>(coreCount.constData()),
        const_cast<char *>(folder.constData()), const_cast<char *>(parent.constData()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.constData(), nullptr, nullptr, arguments, environ);
    // posix_spawn returns the error number instead of setting errno.
    if (failed != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.constData(), std::strerror(failed));
        return false;
    }
    m_pid = pid;
    m_cores = cores;
    // Until its threads run: a measure must not begin on a machine that is not loaded yet.
    usleep(200000);
    int status = 0;
    // With WNOHANG the call gives 0 while the child runs; its pid means that it has ended and is
    // reaped already.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        std::fprintf(stderr, "%s ended at once\n", program.constData());
        m_pid = -1;
        return false;
    }
    return true;
}

void LoadProcess::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // A signal to this process can interrupt the wait, which must then go on until the child is
    // reaped.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

QString LoadProcess::describe() const
{
    if (m_pid <= 0)
        return QStringLiteral("none");
    return QStringLiteral("%1 busy cores and a writer, in another process").arg(m_cores);
}

int takeLoadArgument(int &argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--load") != 0)
            continue;
        bool number = false;
        const int cores = i + 1 < argc ? QByteArray(argv[i + 1]).toInt(&number) : 0;
        if (!number || cores < 0) {
            std::fprintf(stderr, "--load wants a number of cores\n");
            return -1;
        }
        // The null after the last argument moves too: with argc 4 and i 1, argv[3] and argv[4] go
        // to places 1 and 2.
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        return cores;
    }
    return 0;
}

} // namespace tarnwick::bench
