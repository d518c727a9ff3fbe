// Header and whole-message fetch of a 5,000-message folder on the private test Dovecot:
// ImapSession against one bare libetpan connection sending the same commands, with the same
// fetch items, on a folder whose envelopes Dovecot has already cached.
// Usage: imap_fetch_bench [message count]
#include "maillib/net/ImapSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <libetpan/libetpan.h>
#include <map>

using namespace tarnwick;
using namespace tarnwick::maillib;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 9;
constexpr int kPauseMs = 300;

// What the server script printed as KEY=VALUE, filled by startServers() and read by main() for the
// host, port, CA file and folder prefix.
std::map<QString, QString> g_values;
QString g_password;

// Runs the script to its end, with a minute's limit, and takes the connection data from its
// output. The servers go on running after the script exits, so each way out of main() after a
// successful start has to run its stop command.
bool startServers(const QString &dir)
{
    QDir().mkpath(dir);
    QProcess p;
    p.start(QStringLiteral(TW_SOURCE_DIR "/tests/support/mailservers"),
            {QStringLiteral("start"), QStringLiteral("--dir"), dir, QStringLiteral("--no-postfix"),
             QStringLiteral("--no-default-users"), QStringLiteral("--user"),
             QStringLiteral("bench")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without a key. For "HOST=localhost" eq is 4, so the key is the 4 characters
        // before it and the value starts at 5.
        if (eq <= 0)
            continue;
        if (line.startsWith(QLatin1String("USER=")))
            g_password = line.section(u' ', 1);
        else
            g_values[line.left(eq)] = line.mid(eq + 1);
    }
    return true;
}

// Runs the event loop until a callback fills the slot. The slot is a plain optional without a
// lock, so the callback has to run on this thread, from these events. The value is moved out, so
// wait once per slot.
template<class T>
T wait(std::optional<T> &slot)
{
    while (!slot)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*slot);
}

// Message 7 has the ID b7 and refers to root and b6, which gives the References part of the header
// fetch something to return. The 40 body lines come to about 2.6 KB.
QByteArray sample(int i)
{
    QByteArray body;
    for (int line = 0; line < 40; ++line)
        body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, line " +
                QByteArray::number(line) + "\r\n";
    return "From: Sender " + QByteArray::number(i) + " <s" + QByteArray::number(i) +
           "@example.test>\r\n"
           "To: bench@example.test\r\nSubject: Message number " +
           QByteArray::number(i) + "\r\nDate: Tue, 01 Jul 2003 10:52:37 +0200\r\nMessage-ID: <b" +
           QByteArray::number(i) + "@example.test>\r\nReferences: <root@example.test> <b" +
           QByteArray::number(i - 1) + "@example.test>\r\n\r\n" + body;
}

// Extra time in percent of the bare time: 1.2 s against 1.0 s gives 20, and a measured side that
// is faster gives a negative figure.
double overhead(Clock::duration measured, Clock::duration bare)
{
    return 100.0 * (std::chrono::duration<double>(measured).count() /
                        std::chrono::duration<double>(bare).count() -
                    1.0);
}

double rate(int count, Clock::duration elapsed)
{
    return count / std::chrono::duration<double>(elapsed).count();
}

// Connects, logs in and selects the folder, stopping at the first step that fails. The caller owns
// the handle returned and must free it; on failure it is freed here and the result is null.
mailimap *rawConnect(const ServerSettings &s)
{
    mailimap *imap = mailimap_new(0, nullptr);
    mailimap_set_timeout(imap, 30);
    // A fresh connection's success code is the "not authenticated" one, since the login comes
    // next; plain MAILIMAP_NO_ERROR is what the later steps return.
    if (mailimap_ssl_connect(imap, s.host.toUtf8().constData(), s.port) !=
            MAILIMAP_NO_ERROR_NON_AUTHENTICATED ||
        mailimap_login(imap, s.userName.toUtf8().constData(), s.password.toUtf8().constData()) !=
            MAILIMAP_NO_ERROR ||
        mailimap_select(imap, "Bench") != MAILIMAP_NO_ERROR) {
        mailimap_free(imap);
        return nullptr;
    }
    return imap;
}

// One UID FETCH 1:* of the items ImapSession asks for with FetchFlags | FetchHeaders.
int rawHeaderFetch(mailimap *imap)
{
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
    clist *fields = clist_new();
    // Copied to the heap because the header list takes ownership and frees its strings together
    // with the fetch type.
    clist_append(fields, strdup("References"));
    mailimap_fetch_type_new_fetch_att_list_add(
        type, mailimap_fetch_att_new_body_peek_section(
                  mailimap_section_new_header_fields(mailimap_header_list_new(fields))));
    // libetpan writes 0 as "*", so this is 1:*.
    mailimap_set *all = mailimap_set_new_interval(1, 0);
    clist *result = nullptr;
    mailimap_uid_fetch(imap, all, type, &result);
    // The result starts as null, so a fetch that hands back no list counts as 0 messages.
    const int fetched = result ? clist_count(result) : 0;
    if (result)
        mailimap_fetch_list_free(result);
    mailimap_set_free(all);
    mailimap_fetch_type_free(type);
    return fetched;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    // The process id keeps two runs at the same time out of each other's server folder.
    const QString dir =
        QDir::temp().filePath(QStringLiteral("tarnwick-bench-%1").arg(app.applicationPid()));
    if (!startServers(dir)) {
        std::fprintf(stderr, "could not start the test servers\n");
        return 1;
    }
    ServerSettings s;
    s.host = g_values[QStringLiteral("HOST")];
    s.port = std::uint16_t(g_values[QStringLiteral("IMAPS_PORT")].toUInt());
    s.userName = QStringLiteral("bench@example.test");
    s.password = g_password;
    s.connectionType = ConnectionType::Tls;
    s.extraCaFile = g_values[QStringLiteral("CA_FILE")];
    const QString box = g_values[QStringLiteral("PREFIX")] + QStringLiteral("Bench");
    int status = 0;
    {
        // This block ends the sessions before the servers are stopped below it.
        ImapSession session(s, 2);
        std::optional<Status> created;
        session.createFolder(box, {}, [&](Status r) { created = r; });
        // The folder must exist before the appends are queued.
        wait(created);
        int appended = 0;
        // Callbacks are counted whether or not the append succeeded; a folder that came out short
        // is caught by the size check in the header rounds.
        for (int i = 0; i < count; ++i)
            session.appendMessage(box, sample(i), 0, {}, [&](Result<AppendResult>) { ++appended; });
        while (appended < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        // The bare connection is opened first and fetches the headers once untimed, so that
        // Dovecot's cache holds the envelopes before either side is measured: otherwise
        // whichever side runs first pays for building it.
        mailimap *imap = rawConnect(s);
        if (!imap) {
            std::fprintf(stderr, "raw connection failed\n");
            // This return skips the stop command at the end of main(), so it runs its own.
            QProcess::execute(QStringLiteral(TW_SOURCE_DIR "/tests/support/mailservers"),
                              {QStringLiteral("stop"), dir});
            return 1;
        }
        int rawHeaders = rawHeaderFetch(imap);

        // Best of several rounds on each side, alternating, both with the folder already
        // selected after the first round. Both ask for the same items: UID, FLAGS, ENVELOPE
        // and BODY.PEEK[HEADER.FIELDS (References)].
        // One connection, so that the operation queued behind the fetch shows when the
        // connection is free for the next command (the response freed as well).
        ImapSession headerSession(s, 1);
        Clock::duration headerTime = Clock::duration::max();
        Clock::duration headerBusyTime = Clock::duration::max();
        Clock::duration rawHeaderTime = Clock::duration::max();
        for (int round = 0; round < kRounds; ++round) {
            // Each side starts on a quiet machine: the session's worker frees the previous
            // response after posting the result, and libetpan's string registry is one
            // process-wide lock.
            QThread::msleep(kPauseMs);
            auto start = Clock::now();
            std::optional<Result<FetchResult>> headers;
            std::optional<Status> free;
            headerSession.fetchMessagesByUid(
                box, FetchFlags | FetchHeaders, IndexSet::fromRangeToEnd(1), {},
                [&](Result<FetchResult> r) { headers = std::move(r); });
            // Queued right behind the fetch on the only connection. If the headers arrive after
            // 100 ms and this answer after 130 ms, headerTime takes 100 and headerBusyTime 130.
            // Each keeps its own minimum, so the two may come from different rounds.
            headerSession.checkAccount({}, [&](Status r) { free = r; });
            const Result<FetchResult> h = wait(headers);
            headerTime = std::min(headerTime, Clock::now() - start);
            wait(free);
            headerBusyTime = std::min(headerBusyTime, Clock::now() - start);
            // A failed or short fetch makes the exit code 1, but the rounds go on and its time
            // still counts.
            if (!h.ok() || int(h.value().messages.size()) != count) {
                std::fprintf(stderr, "header fetch failed\n");
                status = 1;
            }

            QThread::msleep(kPauseMs);
            start = Clock::now();
            // This time includes freeing the response, which rawHeaderFetch() does before it
            // returns, so the overhead is printed against both of the session's times.
            rawHeaders = rawHeaderFetch(imap);
            rawHeaderTime = std::min(rawHeaderTime, Clock::now() - start);
        }

        auto start = Clock::now();
        int bodies = 0;
        // Asks for UIDs 1 to count, which a new folder filled only by the appends above is
        // expected to have. All requests are queued at once for the session's two connections, and
        // timed in a single pass.
        for (int uid = 1; uid <= count; ++uid)
            session.fetchMessage(box, std::uint32_t(uid), {},
                                 [&](Result<MessageContent>) { ++bodies; });
        while (bodies < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto bodyTime = Clock::now() - start;

        start = Clock::now();
        for (int uid = 1; uid <= count; ++uid) {
            mailimap_fetch_type *whole = mailimap_fetch_type_new_fetch_att_list_empty();
            mailimap_fetch_type_new_fetch_att_list_add(whole, mailimap_fetch_att_new_uid());
            // A section of null asks for BODY.PEEK[], the whole message, without setting its \Seen
            // flag.
            mailimap_fetch_type_new_fetch_att_list_add(
                whole, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
            mailimap_set *one = mailimap_set_new_single(std::uint32_t(uid));
            clist *r = nullptr;
            // Each request waits for its answer before the next is sent, on one connection, so
            // this rate and the session's also differ in how much runs side by side.
            mailimap_uid_fetch(imap, one, whole, &r);
            if (r)
                mailimap_fetch_list_free(r);
            mailimap_set_free(one);
            mailimap_fetch_type_free(whole);
        }
        const auto rawBodyTime = Clock::now() - start;
        mailimap_logout(imap);
        mailimap_free(imap);

        std::printf("messages: %d (best of %d rounds)\n", count, kRounds);
        std::printf("header fetch (flags+envelope+References), ImapSession: %8.0f msg/s\n",
                    rate(count, headerTime));
        std::printf("header fetch, bare libetpan (%d msgs):              %8.0f msg/s\n", rawHeaders,
                    rate(count, rawHeaderTime));
        std::printf("  ... until its connection is free again:           %8.0f msg/s\n",
                    rate(count, headerBusyTime));
        std::printf("header fetch overhead of ImapSession (result / connection free): %.0f %% / "
                    "%.0f %%\n",
                    overhead(headerTime, rawHeaderTime), overhead(headerBusyTime, rawHeaderTime));
        std::printf("whole-message fetch, ImapSession (2 connections): %8.0f msg/s\n",
                    rate(count, bodyTime));
        std::printf("whole-message fetch, bare libetpan (1 connection): %8.0f msg/s\n",
                    rate(count, rawBodyTime));
    }
    QProcess::execute(QStringLiteral(TW_SOURCE_DIR "/tests/support/mailservers"),
                      {QStringLiteral("stop"), dir});
    return status;
}
