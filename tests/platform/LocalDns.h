#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::test {

// Restarts the test program with resolv_wrapper preloaded, so that the system resolver asks
// the name server named in RESOLV_WRAPPER_CONF instead of the machine's own. Runs before
// main(); the discovery run of the test list goes through it as well.
inline bool reexecUnderResolvWrapper()
{
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libresolv_wrapper.so"))
        return true;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)),
                          std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        words.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    setenv("LD_PRELOAD", "libresolv_wrapper.so", 1);
    execv("/proc/self/exe", argv.data());
    return false;
}

// A loopback address of this process's own, so that test programs running in parallel never
// share a name server (the resolver always uses port 53).
inline QString privateLoopbackAddress(int index)
{
    // Distinct for every pid below 2^20 and index 1 to 7.
    const unsigned pid = unsigned(getpid());
    return QStringLiteral("127.%1.%2.%3")
        .arg(128 + ((pid >> 13) & 0x7f))
        .arg((pid >> 5) & 0xff)
        .arg(((pid & 0x1f) << 3) | unsigned(index & 7));
}

// Points the wrapped resolver at one name server.
inline bool useNameServer(const QTemporaryDir &dir, const QString &address)
{
    const QString path = QDir(dir.path()).filePath(QStringLiteral("resolv-%1.conf").arg(address));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QStringLiteral("nameserver %1\n").arg(address).toUtf8());
    file.close();
    return setenv("RESOLV_WRAPPER_CONF", QFile::encodeName(path).constData(), 1) == 0;
}

// dnsmasq answering fixed MX records (in the reverse of the order given) on a private
// loopback address; port 53, so the tests need root.
class LocalDns {
public:
    // `mxHosts`: "domain,host,preference" entries.
    bool start(const QStringList &mxHosts, const QString &address)
    {
        QStringList arguments{QStringLiteral("--conf-file=/dev/null"),
                              QStringLiteral("--no-resolv"),
                              QStringLiteral("--no-hosts"),
                              QStringLiteral("--keep-in-foreground"),
                              QStringLiteral("--bind-interfaces"),
                              QStringLiteral("--pid-file="),
                              QStringLiteral("--listen-address=") + address,
                              QStringLiteral("--port=53")};
        for (const QString &mx : mxHosts)
            arguments.append(QStringLiteral("--mx-host=") + mx);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("dnsmasq"), arguments);
        return m_process.waitForStarted(5000);
    }
    ~LocalDns()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// A name server that receives questions and never answers.
class SilentDns {
public:
    explicit SilentDns(const QString &address)
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr);
        m_bound = m_socket >= 0 &&
                  bind(m_socket, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
    }
    ~SilentDns()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    bool isBound() const { return m_bound; }

private:
    int m_socket = -1;
    bool m_bound = false;
};

} // namespace tarnwick::test
