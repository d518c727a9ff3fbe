// Parses a folder of .eml files (or a generated corpus of mixed structure and charsets) and
// reports messages/s and MB/s for the whole parse: header, HTML and plain renderings, parts.
// Usage: mime_parse_bench [folder-of-eml-files]
//        mime_parse_bench --private [message-count] [--store] [--old-mix]
//        mime_parse_bench --headers
// The third form parses messages whose Subject is one line of 1 to 50 MB and prints the
// parse time per 10 MB of header beside its goal: linear, and under a second per 10 MB.
// The second form parses the messages imap_sync_bench --private stores (shaped like a real
// folder's mix; with --old-mix the earlier generated corpus, with pathological mail mixed in
// at 1 %, and the time spent on the pathological ones). With --store each message is parsed
// as a sync's body workers do: for storing, with the texts derived from it.

#include "BenchCorpus.h"
#include "RealMailCorpus.h"
#include "maillib/mime/MessageParser.h"
#include "platform/PhaseClock.h"
#include "store/PreparedContents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>
#include <vector>

using tarnwick::maillib::MessageParser;

namespace {

constexpr int kGeneratedMessages = 6000;
constexpr int kPrivateMessages = 6046;

int privateFolder(int count, bool forStore, bool oldMix)
{
    QRandomGenerator random(20240604);
    std::vector<QByteArray> messages;
    qint64 bytes = 0;
    for (int n = 0; n < count; ++n) {
        messages.push_back(oldMix ? tarnwick::bench::privateFolderMessage(n, random)
                                  : tarnwick::bench::realMailMessage(n));
        bytes += messages.back().size();
    }
    qint64 checksum = 0;
    qint64 pathologicalNsecs = 0;
    tarnwick::platform::PhaseClock::setEnabled(true);
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < count; ++n) {
        const qint64 before = timer.nsecsElapsed();
        const MessageParser parser(messages[n], forStore ? MessageParser::Use::StoreBody
                                                         : MessageParser::Use::Display);
        checksum += parser.plainTextBodyRendering().size() + parser.htmlBodyRendering().size() +
                    parser.attachments().size() + parser.header().to.size();
        if (forStore) {
            const tarnwick::PreparedContents prepared = tarnwick::PreparedContents::of(parser);
            checksum += prepared.original.size() + prepared.preview.size();
        }
        if (oldMix && n % 100 == 50)
            pathologicalNsecs += timer.nsecsElapsed() - before;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double parseSeconds =
        std::chrono::duration<double>(
            tarnwick::platform::PhaseClock::total(tarnwick::platform::PhaseClock::Phase::Parse))
            .count();
    std::printf("%d messages%s, %.1f MB in %.3f s (pathological %.3f s; the parse row of a "
                "sync's phase table %.3f s): %.0f messages/s, %.1f MB/s (checksum %lld)\n",
                count, forStore ? " parsed for storing" : "", bytes / 1e6, seconds,
                pathologicalNsecs / 1e9, parseSeconds, count / seconds, bytes / 1e6 / seconds,
                static_cast<long long>(checksum));
    return 0;
}

// A message whose Subject is `size` bytes of words, some of them 8-bit and some encoded.
QByteArray longHeaderMessage(qsizetype size)
{
    QByteArray subject;
    subject.reserve(size + 64);
    static const QByteArray words = "plain words caf\xc3\xa9 =?utf-8?q?caf=C3=A9?= ";
    while (subject.size() < size)
        subject += words;
    return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <long@example.test>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nA short body.\r\n";
}

int longHeaders()
{
    constexpr double kGoalPer10MB = 1.0;
    // GMime's set-up and the charset modules' loading stay out of the first row.
    [[maybe_unused]] const MessageParser warmUp(longHeaderMessage(1024 * 1024));
    std::printf("%-10s %-12s %10s %14s  %s\n", "header", "parsed for", "seconds", "s per 10 MB",
                "goal");
    for (const int megabytes : {1, 2, 5, 10, 20, 50}) {
        const QByteArray message = longHeaderMessage(qsizetype(megabytes) * 1024 * 1024);
        for (const auto &[use, name] : {std::pair{MessageParser::Use::Display, "display"},
                                        std::pair{MessageParser::Use::StoreBody, "storing"}}) {
            QElapsedTimer timer;
            timer.start();
            const MessageParser parser(message, use);
            const double seconds = timer.nsecsElapsed() / 1e9;
            const double per10 = seconds * 10.0 / megabytes;
            std::printf("%4d MB    %-12s %10.3f %14.3f  under %.1f s per 10 MB: %s (subject "
                        "kept %lld characters)\n",
                        megabytes, name, seconds, per10, kGoalPer10MB,
                        per10 < kGoalPer10MB ? "met" : "MISSED",
                        static_cast<long long>(parser.header().subject.size()));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--headers")
        return longHeaders();
    if (argc > 1 && QByteArray(argv[1]) == "--private") {
        bool forStore = false;
        bool oldMix = false;
        int count = kPrivateMessages;
        for (int i = 2; i < argc; ++i) {
            if (QByteArray(argv[i]) == "--store")
                forStore = true;
            else if (QByteArray(argv[i]) == "--old-mix")
                oldMix = true;
            else
                count = QByteArray(argv[i]).toInt();
        }
        return privateFolder(count, forStore, oldMix);
    }
    QTemporaryDir generated;
    QString folder;
    if (argc > 1) {
        folder = QString::fromLocal8Bit(argv[1]);
    } else {
        if (!generated.isValid()) {
            std::fprintf(stderr, "cannot create a temporary folder\n");
            return 1;
        }
        folder = generated.path();
        QRandomGenerator random(20240604);
        for (int n = 0; n < kGeneratedMessages; ++n) {
            QFile file(QDir(folder).filePath(QString::number(n) + QLatin1String(".eml")));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(tarnwick::bench::corpusMessage(n, random, "<a@x> <b@x> <c@x>")) < 0) {
                std::fprintf(stderr, "cannot write the corpus\n");
                return 1;
            }
        }
    }

    std::vector<QByteArray> messages;
    qint64 bytes = 0;
    for (const QFileInfo &info :
         QDir(folder).entryInfoList({QStringLiteral("*.eml")}, QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            messages.push_back(file.readAll());
            bytes += messages.back().size();
        }
    }
    if (messages.empty()) {
        std::fprintf(stderr, "no .eml files in %s\n", qPrintable(folder));
        return 1;
    }

    qint64 checksum = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &data : messages) {
        const MessageParser parser(data);
        checksum += parser.plainTextRendering().size() + parser.htmlBodyRendering().size() +
                    parser.attachments().size() + parser.header().to.size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%zu messages, %.1f MB in %.3f s: %.0f messages/s, %.1f MB/s (checksum %lld)\n",
                messages.size(), bytes / 1e6, seconds, messages.size() / seconds,
                bytes / 1e6 / seconds, static_cast<long long>(checksum));
    return 0;
}
