// Parses a folder of .eml files (or a generated corpus of mixed structure and charsets) and
// reports messages/s and MB/s for the whole parse: header, HTML and plain renderings, parts.
// Usage: mime_parse_bench [folder-of-eml-files]
//        mime_parse_bench --private [message-count] [--store]
// The second form parses the messages imap_sync_bench --private stores (pathological mail
// mixed in at 1 %) and also reports the time spent on the pathological ones. With --store each
// message is parsed as a sync's body workers do: for storing, with the texts derived from it.

#include "BenchCorpus.h"
#include "maillib/mime/MessageParser.h"
#include "platform/PhaseClock.h"
#include "store/PreparedContents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using tarnwick::maillib::MessageParser;

namespace {

constexpr int kGeneratedMessages = 6000;

int privateFolder(int count, bool forStore)
{
    QRandomGenerator random(20240604);
    std::vector<QByteArray> messages;
    qint64 bytes = 0;
    for (int n = 0; n < count; ++n) {
        messages.push_back(tarnwick::bench::privateFolderMessage(n, random));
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
        if (n % 100 == 50)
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

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--private") {
        const bool forStore = QByteArray(argv[argc - 1]) == "--store";
        const int counted = argc - (forStore ? 1 : 0);
        return privateFolder(counted > 2 ? QByteArray(argv[2]).toInt() : kGeneratedMessages,
                             forStore);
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
