// Syncs one IMAP folder into an empty store the way the coordinator does: the folder list, new
// mail (the newest 50 with their bodies), the reconciliation pass until every header is
// stored, every missing body, then the store file. Prints a phase table and one summary line:
// whole-sync and header rates, bodies/s, total time, peak memory, the longest idle gap (the
// longest time in which no step of the sync ended, with the steps that ran through it), and
// the processor time and page faults of the sync, then the goals beside their figures. With
// --rounds R the sync runs R times, each into an empty store, and the goals take the rounds'
// medians. The store goes into a temporary folder, or with --keep DIR into DIR (the last
// round's), where it stays for its texts to be checked. With --stacks FILE, the stacks of every
// thread go to FILE whenever the sync stands idle for more than a second (see IdleGapWatch);
// the time the dumps hold the process still is left out of the gaps.
// Usage: imap_sync_bench [--keep DIR] [--stacks FILE] [--load N] [--rounds R] host port user
//                        password ca-file folder
//        imap_sync_bench [--keep DIR] [--stacks FILE] [--load N] [--rounds R] --private
//                        [message-count] [--bare-names] [--old-mix] [--large]
// The second form starts the private test Dovecot, stores message-count (default 6046)
// messages in a new user's Inbox, lets the server file them (its first open of the folder,
// printed apart from the table) and syncs that Inbox, in R rounds (default 3). Before each of
// our syncs, mbsync (Debian package isync) pulls the same Inbox into an empty Maildir with
// FSync off, timed from its start to its exit: the printout gives both times and their ratio
// per round, and the median ratio beside its goal. Without mbsync it says the ratio was not
// measured. The messages are shaped like a real folder's (RealMailCorpus.h); --old-mix stores
// the earlier generated corpus instead (threads of five, pathological mail mixed in at 1 %).
// The message files are named with their sizes as the server's delivery names them;
// --bare-names leaves the sizes out, so that the server reads every message to answer for its
// size, the old way of this bench. --large makes every 500th message one with an attachment of
// 12 to 20 MB. --load N runs every round beside another process that keeps N cores busy and
// writes to the store's file system.
#include "BenchCorpus.h"
#include "BenchMaildir.h"
#include "LoadProcess.h"
#include "MirrorClient.h"
#include "RealMailCorpus.h"
#include "mail/IMAPService.h"
#include "maillib/net/ImapSession.h"
#include "platform/Allocator.h"
#include "platform/PhaseClock.h"
#include "platform/objectstore/Predicate.h"
#include "store/Account.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreStack.h"
#include "tests/support/MailServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using platform::PhaseClock;

namespace {

constexpr int kDefaultPrivateMessages = 6046;
constexpr int kDefaultPrivateRounds = 3;

void waitFor(const std::function<bool()> &done)
{
    // Some conditions change on other queues, without an event for this thread.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

QByteArray phaseNames(unsigned mask)
{
    static const char *const names[PhaseClock::kPhaseCount] = {
        "header fetch", "body fetch", "parse", "save", "file write", "file copy"};
    QByteArray out;
    for (int phase = 0; phase < PhaseClock::kPhaseCount; ++phase) {
        if (mask & (1u << phase))
            out += (out.isEmpty() ? "" : ", ") + QByteArray(names[phase]);
    }
    return out.isEmpty() ? QByteArray("none") : out;
}

// Watches the phase clock's count of ended steps from a thread of its own: the longest time
// in which it stood still, when that began, and the phases that had a step running at every
// look meanwhile (what the sync waited in: a fetch the server did not answer, a write of the
// file) or at none (a timer, a lock, a queue).
//
// With a file for stacks, every thread's stack is written there (by gdb attached to this
// process) when a gap passes a second, and every two seconds while it lasts: what the
// sync waited for, as it waited.
class IdleGapWatch {
public:
    explicit IdleGapWatch(QString stacksFile = {})
        : m_start(Clock::now())
        , m_stacksFile(std::move(stacksFile))
        , m_thread([this] { run(); })
    {
    }
    ~IdleGapWatch() { stop(); }

    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    struct Gap {
        double seconds = 0;
        double at = 0;           // since the watch began
        unsigned throughout = 0; // bit per phase
    };
    // Wall time in which the stack dumps held the process still; after stop().
    double dumpsStopped() const { return seconds(m_dumpsStopped); }
    Gap longest() const
    {
        std::lock_guard lock(m_mutex);
        return m_longest;
    }

private:
    static unsigned runningNow()
    {
        unsigned mask = 0;
        for (int phase = 0; phase < PhaseClock::kPhaseCount; ++phase) {
            if (PhaseClock::running(PhaseClock::Phase(phase)) > 0)
                mask |= 1u << phase;
        }
        return mask;
    }

    void run()
    {
        std::uint64_t steps = PhaseClock::stepsEnded();
        auto began = Clock::now();
        // Where the gap's idle time is counted from: its beginning, moved on by each stack dump.
        auto since = began;
        unsigned throughout = runningNow();
        while (!m_stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = Clock::now();
            const std::uint64_t seen = PhaseClock::stepsEnded();
            if (seen != steps) {
                steps = seen;
                began = since = now;
                throughout = runningNow();
                continue;
            }
            throughout &= runningNow();
            const double idle = seconds(now - since);
            {
                std::lock_guard lock(m_mutex);
                if (idle > m_longest.seconds)
                    m_longest = {idle, seconds(began - m_start), throughout};
            }
            if (!m_stacksFile.isEmpty() && idle >= kFirstStacks &&
                (m_sampledGap != began || seconds(now - m_sampledAt) >= kStacksEvery)) {
                // gdb holds every thread of the process still while it reads their stacks:
                // that time is the dump's, not the sync's, and leaves the gap.
                since += writeStacks(seconds(began - m_start), idle);
                m_sampledGap = began;
                m_sampledAt = Clock::now();
            }
        }
    }

    // Returns how long the process stood stopped for it: the time in which a thread of its own,
    // waking every millisecond, found itself woken late by more than kStoppedLate.
    Clock::duration writeStacks(double gapAt, double idle)
    {
        std::atomic<bool> dumped{false};
        Clock::duration stopped{};
        std::thread stopWatch([&] {
            auto last = Clock::now();
            while (!dumped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto now = Clock::now();
                if (now - last > kStoppedLate)
                    stopped += now - last;
                last = now;
            }
        });
        writeStacksNow(gapAt, idle);
        dumped = true;
        stopWatch.join();
        m_dumpsStopped += stopped;
        return stopped;
    }

    void writeStacksNow(double gapAt, double idle) const
    {
        QFile out(m_stacksFile);
        if (out.open(QIODevice::Append)) {
            out.write(QStringLiteral("=== gap from %1 s into the sync, %2 s idle; running: %3\n")
                          .arg(gapAt, 0, 'f', 3)
                          .arg(idle, 0, 'f', 3)
                          .arg(QString::fromLatin1(phaseNames(runningNow())))
                          .toUtf8());
        }
        out.close();
        const QByteArray command = "gdb -q -batch -p " + QByteArray::number(::getpid()) +
                                   " -ex 'thread apply all bt' >> '" +
                                   QFile::encodeName(m_stacksFile) + "' 2>&1";
        [[maybe_unused]] const int status = std::system(command.constData());
    }

    static constexpr std::chrono::milliseconds kStoppedLate{50};
    static constexpr double kFirstStacks = 1.0;
    static constexpr double kStacksEvery = 2.0;

    const Clock::time_point m_start;
    const QString m_stacksFile;
    Clock::time_point m_sampledGap;
    Clock::time_point m_sampledAt;
    Clock::duration m_dumpsStopped{}; // on the watch's thread until stop()
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    Gap m_longest;
    std::thread m_thread;
};

double cpuSeconds(const rusage &usage)
{
    const auto of = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

struct Target {
    maillib::ServerSettings settings;
    QString folder;
    QString keep;   // where the last round's store is left; empty for a temporary folder
    int load = 0;   // cores another process keeps busy through every round
    QString stacks; // where the stacks of long idle gaps go; empty for none
    int rounds = 1;
};

// One round's figures for the goals and the side-by-side table.
struct SyncFigures {
    double total = 0;   // the whole sync, wall
    double connect = 0; // connecting, logging in and the namespace question, before the sync
    int headers = 0;
    double passPerMessage = 0; // header pass, microseconds per message
    int errors = 0;
};

// One sync into an empty store in dataHome, with its phase table and summary line printed;
// nothing when it could not begin.
std::optional<SyncFigures> syncOnce(const Target &target, const QString &dataHome)
{
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString &folder = target.folder;
    auto session = std::make_shared<maillib::ImapSession>(target.settings, 2);

    const auto connectStart = Clock::now();
    std::optional<Result<maillib::Namespace>> ns;
    session->personalNamespace({}, [&](Result<maillib::Namespace> answer) { ns = answer; });
    waitFor([&] { return ns.has_value(); });
    SyncFigures figures;
    figures.connect = seconds(Clock::now() - connectStart);
    if (!ns->ok()) {
        std::fprintf(stderr, "namespace: %s\n", qPrintable(ns->error().description));
        return std::nullopt;
    }

    StoreStack stack;
    auto main = stack.managedObjectContext();
    DataStoreService store;
    store.setManagedObjectContext(main);
    store.setPrivateWriterContext(stack.privateWriterContext());
    IMAPService service;
    service.setDataStoreService(&store);
    Account *account = insertRecord<Account>(*main);
    account->setAddress(target.settings.userName);
    account->setNamespacePrefix(ns->value().prefix);
    account->setNamespaceDelimiter(ns->value().delimiter.isNull() ? QString()
                                                                  : QString(ns->value().delimiter));
    if (main->save()) {
        std::fprintf(stderr, "the store could not be saved\n");
        return std::nullopt;
    }
    const auto queued = store.queuedManagedObjectContext();
    // The folder's stored messages in UID order, with the sizes the header pass stored (which
    // the sync's body requests carry too); with `withoutBodyOnly` those without a body only,
    // which reads every message's body.
    struct Stored {
        QList<quint32> uids;
        QHash<quint32, qint64> sizes;
    };
    auto stored = [&](bool withoutBodyOnly) {
        Stored out;
        queued->performAndWait([&] {
            using platform::Predicate;
            const auto found = queued->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal, folder),
                {{QStringLiteral("uid"), false}}));
            if (!found)
                return;
            for (auto *record : found.value()) {
                const auto *message = dynamic_cast<const Message *>(record);
                if (withoutBodyOnly && message->messageBody() &&
                    !message->messageBody()->body().isEmpty())
                    continue;
                out.uids.append(message->uid());
                if (message->messageSize() > 0)
                    out.sizes.insert(message->uid(), message->messageSize());
            }
        });
        return out;
    };

    using Phase = PhaseClock::Phase;
    // The clock's totals run on from round to round.
    std::chrono::nanoseconds busyBefore[PhaseClock::kPhaseCount];
    for (int phase = 0; phase < PhaseClock::kPhaseCount; ++phase)
        busyBefore[phase] = PhaseClock::total(Phase(phase));
    const auto busy = [&](Phase phase) {
        return seconds(PhaseClock::total(phase) - busyBefore[int(phase)]);
    };
    PhaseClock::setEnabled(true);
    std::atomic<int> errors{0};
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    IdleGapWatch idle(target.stacks);
    bool listed = false;
    service.getFoldersInAccount(account, session, [&](Status error) {
        if (error) {
            ++errors;
            std::fprintf(stderr, "folder list: %s\n", qPrintable(error->description));
        }
        listed = true;
    });
    waitFor([&] { return listed; });
    const auto listDone = Clock::now();

    bool newDone = false;
    service.getNewMessagesSinceUid(
        -1, session, folder, 50, account, [&](QList<platform::ObjectID>) { newDone = true; },
        [&](Status error) {
            ++errors;
            if (error)
                std::fprintf(stderr, "new mail: %s\n", qPrintable(error->description));
            newDone = true;
        });
    waitFor([&] { return newDone; });
    // The new messages' bodies belong to new mail.
    waitFor([&] { return service.currentlyGettingContentsForMessages().isEmpty(); });
    const auto newMailDone = Clock::now();
    const QList<quint32> newMailUids = stored(false).uids;
    const int newMail = int(newMailUids.size());

    bool passDone = false;
    service.syncUidsSinceUid(1, session, folder, account, true, [&](Status error) {
        if (error) {
            ++errors;
            std::fprintf(stderr, "reconciliation: %s\n", qPrintable(error->description));
        }
        passDone = true;
    });
    waitFor([&] { return passDone; });
    const auto headersDone = Clock::now();
    // Every message the header pass stored lacks its body but the new mail's. Asking the store
    // which ones have none looks for every message's body in the file, beside the sync's
    // writes of it: seconds on a loaded machine, in which no step of the sync runs, and no
    // sync asks it.
    const auto askStart = Clock::now();
    const Stored headerPass = stored(false);
    const double askTime = seconds(Clock::now() - askStart);
    QList<quint32> missing;
    for (quint32 uid : headerPass.uids) {
        if (!newMailUids.contains(uid))
            missing.append(uid);
    }
    const QHash<quint32, qint64> &sizes = headerPass.sizes;
    std::atomic<int> answered{0};
    service.getMessageContentsWithUids(
        missing, session, folder, account,
        [&](Message *, Status error) {
            if (error)
                ++errors;
            ++answered;
            return true;
        },
        sizes);
    // A pass that fails ends with one error and leaves the rest for a later pass.
    waitFor([&] {
        return answered.load() >= int(missing.size()) ||
               (errors > 0 && service.currentlyGettingContentsForMessages().isEmpty());
    });
    waitFor([&] { return service.currentlyGettingContentsForMessages().isEmpty(); });
    const auto bodiesDone = Clock::now();

    // Until every record is in the file.
    queued->performAndWait([] {});
    if (Status failed = store.saveMainAndWait(std::chrono::minutes(5))) {
        ++errors;
        std::fprintf(stderr, "store file: %s\n", qPrintable(failed->description));
    }
    const auto end = Clock::now();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    idle.stop();
    PhaseClock::setEnabled(false);
    // Counted after the sync: no real sync asks the store which records lack a body once the
    // pass is over, and the question, which loads every record's body, takes about as long
    // as the store file's last write. This bench used to ask it before that write, inside
    // the timed sync; the summary prints the whole sync that way too. Nor does a sync count
    // the headers it stored: that question, which this bench asked between the header pass
    // and the bodies, is here too. The bodies are asked for as a sync finds them missing.
    const auto countStart = Clock::now();
    const int headers = int(stored(false).uids.size());
    const int bodies = headers - int(stored(true).uids.size());
    const double countTime = seconds(Clock::now() - countStart);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double total = seconds(end - start);
    auto row = [&](const char *name, double s, const char *note) {
        std::printf("  %-12s %9.3f %7.1f%%  %s\n", name, s, total > 0 ? 100.0 * s / total : 0.0,
                    note);
    };
    std::printf("  %-12s %9s %8s\n", "phase", "seconds", "share");
    row("folder list", seconds(listDone - start), "");
    row("new mail", seconds(newMailDone - listDone), "newest 50 with their bodies");
    row("header pass", seconds(headersDone - newMailDone), "");
    row("bodies", seconds(bodiesDone - headersDone), "every missing body stored");
    row("last write", seconds(end - bodiesDone), "the store file after the last body");
    row("body fetch", busy(Phase::BodyFetch), "busy, all connections");
    row("parse", busy(Phase::Parse), "busy");
    row("save", busy(Phase::Save), "busy, headers and bodies");
    const QByteArray writes =
        QByteArray::number(store.writerSaveCount()) + " writes of the file, busy";
    row("file write", busy(Phase::FileWrite), writes.constData());
    row("file copy", busy(Phase::FileCopy), "busy, the WAL copied into the file beside the writes");
    row("whole sync", total, "wall");
    std::printf("  (the first five rows are wall time one after the other; the busy rows add up "
                "time on every thread over the whole sync and overlap)\n");
    const IdleGapWatch::Gap gap = idle.longest();
    std::printf("  longest idle gap: %.3f s from %.3f s into the sync, no step of any phase "
                "ended; running throughout: %s\n",
                gap.seconds, gap.at, phaseNames(gap.throughout).constData());
    std::printf("  the bench's own look at the stored messages before the bodies: %.3f s, in the "
                "bodies row\n",
                askTime);
    if (!target.stacks.isEmpty())
        std::printf("  the stack dumps held the process still for %.3f s, in the wall times but "
                    "not in the idle gaps\n",
                    idle.dumpsStopped());
    std::printf("  whole sync with the bench's own count of stored bodies in it, as this bench "
                "used to time it: %.3f s (the count took %.3f s)\n",
                total + countTime, countTime);

    const double headerTime = seconds(headersDone - listDone);
    const double passTime = seconds(headersDone - newMailDone);
    const double bodyTime = seconds(bodiesDone - headersDone);
    std::printf("imap_sync_bench folder=%s messages/s=%.0f headers=%d headers/s=%.0f "
                "header_pass/s=%.0f bodies=%d bodies/s=%.0f total=%.2fs peak_rss=%.1fMiB "
                "idle_gap=%.2fs cpu=%.2fs faults=%ld errors=%d\n",
                qPrintable(folder), total > 0 ? headers / total : 0.0, headers,
                headerTime > 0 ? headers / headerTime : 0.0,
                passTime > 0 ? (headers - newMail) / passTime : 0.0, bodies,
                bodyTime > 0 ? missing.size() / bodyTime : 0.0, total, usage.ru_maxrss / 1024.0,
                gap.seconds, cpuSeconds(after) - cpuSeconds(before),
                after.ru_minflt - before.ru_minflt, errors.load());
    queued->performAndWait([] {});
    figures.total = total;
    figures.headers = headers;
    figures.passPerMessage = headers - newMail > 0 ? passTime * 1e6 / (headers - newMail) : 0.0;
    figures.errors = errors;
    return figures;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// target.rounds syncs, each into an empty store and, with `mirror`, each after the mirroring
// client's pull of the folder's `messages` into an empty Maildir: one after the other in one
// run, so that both meet the same machine, load and server state, which separate runs on a
// busy machine do not. Then the goals, with the rounds' medians; `notCompared` says why there
// is no ratio.
int syncRounds(const Target &target, bench::MirrorClient *mirror, int messages,
               const QString &notCompared)
{
    const QString keep = target.keep.isEmpty() ? QString() : QDir(target.keep).absolutePath();
    if (!keep.isEmpty() && !QDir().mkpath(keep)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(keep));
        return 1;
    }
    // On the stores' file system, as the stores' own temporary folders are.
    QTemporaryDir loadFolder;
    bench::LoadProcess load;
    if (!load.start(target.load, keep.isEmpty() ? loadFolder.path() : keep))
        return 1;
    const QString loadText = load.describe();
    std::printf("load beside the sync%s, through every round: %s\n",
                mirror ? " and the mirroring client" : "", qPrintable(loadText));

    struct Round {
        double pull = 0; // the mirroring client's, seconds
        SyncFigures ours;
    };
    QList<Round> rounds;
    int errors = 0;
    for (int r = 1; r <= target.rounds; ++r) {
        std::printf("round %d of %d\n", r, target.rounds);
        Round round;
        if (mirror) {
            QString error;
            round.pull = mirror->timePull(messages, &error);
            if (round.pull < 0) {
                std::fprintf(stderr, "mirroring client: %s\n", qPrintable(error));
                return 1;
            }
            std::printf("  %s pull of %d messages, FSync no: %.3f s\n",
                        qPrintable(bench::MirrorClient::programName()), messages, round.pull);
        }
        QTemporaryDir home;
        // Every round's sync begins with an empty store, so only the last can go where it stays.
        const bool keepThis = !keep.isEmpty() && r == target.rounds;
        const QString dataHome =
            keepThis ? keep : QDir(home.path()).filePath(QStringLiteral("share"));
        const std::optional<SyncFigures> figures = syncOnce(target, dataHome);
        if (!figures)
            return 1;
        errors += figures->errors;
        round.ours = *figures;
        rounds.append(round);
    }
    load.stop();
    if (target.rounds > 1)
        std::printf("(peak_rss is the process's peak over the rounds so far)\n");

    QList<double> rates;
    QList<double> passes;
    QList<double> ratios;
    for (const Round &round : rounds) {
        rates.append(round.ours.total > 0 ? round.ours.headers / round.ours.total : 0.0);
        passes.append(round.ours.passPerMessage);
        if (mirror)
            ratios.append(round.ours.total / round.pull);
    }
    if (mirror) {
        std::printf("side by side, %s then this sync in each round:\n",
                    qPrintable(bench::MirrorClient::programName()));
        std::printf("  %5s %10s %10s %7s %10s\n", "round", "mbsync s", "sync s", "ratio",
                    "connect s");
        for (qsizetype i = 0; i < rounds.size(); ++i) {
            std::printf("  %5lld %10.3f %10.3f %6.2fx %10.3f\n", static_cast<long long>(i + 1),
                        rounds[i].pull, rounds[i].ours.total, ratios[i], rounds[i].ours.connect);
        }
        std::printf("  median ratio %.2fx (mbsync from its start to its exit, connecting and "
                    "logging in included; this sync on a logged-in connection, its connecting "
                    "in the last column)\n",
                    median(ratios));
    } else {
        std::printf("side-by-side ratio with a mirroring client not measured: %s\n",
                    qPrintable(notCompared));
    }

    const QString over =
        rounds.size() > 1
            ? QStringLiteral("medians of %1 rounds, the longest write of all").arg(rounds.size())
            : QStringLiteral("one round");
    std::printf("goals (load beside the sync: %s; %s):\n", qPrintable(loadText), qPrintable(over));
    std::printf("  %-44s %9.0f  [>= 4000 on the private folder of 6,046: the stand-in for the "
                "ratio below]\n",
                "whole sync, messages/s", median(rates));
    const char *ratioGoal =
        "[<= 2.0x a mirroring client without fsync (mbsync, FSync no), side by side]";
    if (mirror)
        std::printf("  %-44s %8.2fx  %s\n", "whole sync / mbsync's pull, ratio", median(ratios),
                    ratioGoal);
    else
        std::printf("  %-44s %9s  %s\n", "whole sync / mbsync's pull, ratio", "not measured",
                    ratioGoal);
    std::printf("  %-44s %9.3f  [<= 1 s, with another process writing to the disk]\n",
                "longest single write of the file, s",
                seconds(PhaseClock::longest(PhaseClock::Phase::FileWrite)));
    std::printf("  %-44s %9.1f  [at 30,000 messages <= 1.2x the figure at 6,000]\n",
                "header pass per message, us", median(passes));
    if (!keep.isEmpty())
        std::printf("the last round's synced store is kept in %s\n", qPrintable(keep));
    return errors == 0 ? 0 : 1;
}

// One bare connection's open of the folder (a SELECT and a UID question that answers one UID
// at most), in seconds; negative when it failed.
double timedOpen(const Target &target)
{
    maillib::ImapSession session(target.settings, 1);
    std::optional<Status> answer;
    const auto start = Clock::now();
    session.fetchMessagesByUid(target.folder, maillib::FetchUid,
                               maillib::IndexSet::fromRangeToEnd(UINT32_MAX), {},
                               [&](const Result<maillib::FetchResult> &result) {
                                   answer = result.ok() ? Status() : Status(result.error());
                               });
    waitFor([&] { return answer.has_value(); });
    const double took = seconds(Clock::now() - start);
    if (*answer) {
        std::fprintf(stderr, "opening the folder: %s\n", qPrintable((*answer)->description));
        return -1;
    }
    return took;
}

// The messages went into the Maildir behind the server's back, so the server's first open of
// the folder files every one of them (moves them out of new/ and indexes them: 0.3-0.9 s for
// 6,000 here), and opens in the next second or two scan the folder again because it changed
// so recently. A real server did that work when it delivered the mail, long before anyone's
// first sync, and no client can avoid it, so it stays out of the table: the folder is opened
// here once, and again once the server counts it as settled (which rescans it once more).
// The server's files then go to the disk, as a real server's mail went long before: the
// first sync of the store on the same file system must not wait to write them out. All three
// figures are printed.
bool letTheServerFileTheFolder(const Target &target, const QString &serverDirectory)
{
    const double cold = timedOpen(target);
    if (cold < 0)
        return false;
    // Dovecot treats a Maildir whose directories changed within the last second as unsettled.
    QThread::msleep(2500);
    const double settled = timedOpen(target);
    if (settled < 0)
        return false;
    const auto start = Clock::now();
    const int fd =
        ::open(QFile::encodeName(serverDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        std::fprintf(stderr, "could not sync the server's files to disk\n");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    std::printf("server filing the folder before timing (not in the table): first open "
                "%.3fs, rescan once settled %.3fs, its files to disk %.3fs\n",
                cold, settled, seconds(Clock::now() - start));
    return true;
}

int syncPrivateFolder(int count, bool bareNames, bool oldMix, bool large, const QString &keep,
                      int load, const QString &stacks, int rounds)
{
    QString why;
    if (!test::MailServers::available(&why)) {
        std::fprintf(stderr, "servers not available: %s\n", qPrintable(why));
        return 1;
    }
    test::MailServerOptions options;
    options.withPostfix = false;
    QString error;
    auto servers = test::MailServers::start(options, &error);
    if (!servers) {
        std::fprintf(stderr, "servers: %s\n", qPrintable(error));
        return 1;
    }
    const test::MailUser user = servers->addUser(QStringLiteral("bench"));
    QElapsedTimer fill;
    fill.start();
    QRandomGenerator random(20240604);
    qint64 bytes = 0;
    // In order: the generator's state runs from one message to the next.
    const auto message = [&](int i) {
        if (large && i % 500 == 250)
            return bench::largeAttachmentMessage(i, random);
        return oldMix ? bench::privateFolderMessage(i, random) : bench::realMailMessage(i);
    };
    if (!bench::fillInbox(*servers, user, count, message, &bytes, bareNames))
        return 1;
    std::fprintf(stderr, "stored %d messages (%.1f MB) in %.1fs\n", count, bytes / 1e6,
                 fill.elapsed() / 1000.0);
    std::printf("mail: %s\n",
                oldMix ? "the old generated corpus" : "shaped like a real folder's mix");
    std::printf("message files named %s\n",
                bareNames ? "bare (the server reads every message for its size)"
                          : "with their sizes, as the server's delivery names them");
    Target target;
    target.settings.host = servers->host();
    target.settings.port = servers->imapsPort();
    target.settings.userName = user.userName;
    target.settings.password = user.password;
    target.settings.extraCaFile = servers->caFile();
    target.settings.timeout = std::chrono::seconds(60);
    target.folder = QStringLiteral("INBOX");
    target.keep = keep;
    target.load = load;
    target.stacks = stacks;
    target.rounds = rounds;
    if (!letTheServerFileTheFolder(target, servers->directory()))
        return 1;
    QString notFound;
    const QString program = bench::MirrorClient::findProgram(&notFound);
    std::optional<bench::MirrorClient> mirror;
    if (!program.isEmpty()) {
        mirror.emplace(program,
                       bench::MirrorServer{target.settings.host, target.settings.port,
                                           user.userName, user.password, servers->caFile()});
        if (!mirror->prepare(&error)) {
            std::fprintf(stderr, "mirroring client: %s\n", qPrintable(error));
            return 1;
        }
    }
    return syncRounds(target, mirror ? &*mirror : nullptr, count, notFound);
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does: the peak memory figure depends on it.
    platform::configureAllocator();
    QCoreApplication app(argc, argv);
    const int load = bench::takeLoadArgument(argc, argv);
    if (load < 0)
        return 2;
    QString keep;
    QString stacks;
    int rounds = 0;
    bool bareNames = false;
    bool oldMix = false;
    bool large = false;
    QList<QByteArray> rest;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if ((argument == "--keep" || argument == "--stacks") && i + 1 < argc)
            (argument == "--keep" ? keep : stacks) = QString::fromLocal8Bit(argv[++i]);
        else if (argument == "--rounds" && i + 1 < argc) {
            rounds = QByteArray(argv[++i]).toInt();
            if (rounds < 1) {
                std::fprintf(stderr, "--rounds wants a count of at least 1\n");
                return 2;
            }
        } else if (argument == "--bare-names")
            bareNames = true;
        else if (argument == "--old-mix")
            oldMix = true;
        else if (argument == "--large")
            large = true;
        else
            rest.append(argument);
    }
    const auto usage = [&] {
        std::fprintf(stderr,
                     "usage: %s [--keep DIR] [--stacks FILE] [--load N] [--rounds R] host port "
                     "user password ca-file folder\n"
                     "       %s [--keep DIR] [--stacks FILE] [--load N] [--rounds R] --private "
                     "[message-count] [--bare-names] [--old-mix] [--large]\n",
                     argv[0], argv[0]);
        return 2;
    };
    if (!rest.isEmpty() && rest.first() == "--private") {
        const int count = rest.size() == 2 ? rest[1].toInt() : kDefaultPrivateMessages;
        if (count < 1 || rest.size() > 2)
            return usage();
        return syncPrivateFolder(count, bareNames, oldMix, large, keep, load, stacks,
                                 rounds > 0 ? rounds : kDefaultPrivateRounds);
    }
    if (rest.size() != 6 || bareNames || oldMix || large)
        return usage();
    Target target;
    target.settings.host = QString::fromUtf8(rest[0]);
    target.settings.port = quint16(rest[1].toUInt());
    target.settings.userName = QString::fromUtf8(rest[2]);
    target.settings.password = QString::fromUtf8(rest[3]);
    target.settings.extraCaFile = QString::fromUtf8(rest[4]);
    target.settings.timeout = std::chrono::seconds(60);
    target.folder = QString::fromUtf8(rest[5]);
    target.keep = keep;
    target.load = load;
    target.stacks = stacks;
    target.rounds = rounds > 0 ? rounds : 1;
    return syncRounds(target, nullptr, 0,
                      QStringLiteral("it is measured on the private server only (--private)"));
}
