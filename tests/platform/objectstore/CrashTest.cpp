#include "TestModel.h"
#include "platform/objectstore/Predicate.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::platform;

namespace {

// After every kill the file holds exactly the state of one committed save, at least the
// last one the helper reported: a counter of N, 20 messages for each save 1..N, all in
// their thread, and nothing of save N + 1.
void checkStore(const QString &path, qint64 reported, qint64 *committed)
{
    test::Stack s = test::Stack::open(path, 2, ConcurrencyType::PrivateQueue);
    s.writer->performAndWait([&] {
        auto counters = s.writer->fetch(FetchRequest(QStringLiteral("Counter"))).value();
        ASSERT_LE(counters.size(), 1);
        const qint64 n =
            counters.isEmpty() ? 0 : counters.first()->value(QStringLiteral("value")).toLongLong();
        EXPECT_GE(n, reported);
        EXPECT_EQ(s.writer->count(FetchRequest(QStringLiteral("Message"))).value(), n * 20);
        EXPECT_EQ(s.writer->count(FetchRequest(QStringLiteral("Thread"))).value(), n);
        EXPECT_EQ(s.writer
                      ->count(FetchRequest(
                          QStringLiteral("Message"),
                          Predicate::compare(QStringLiteral("uid"), Predicate::Op::Greater, n)))
                      .value(),
                  0);
        EXPECT_EQ(s.writer
                      ->count(FetchRequest(QStringLiteral("Thread"),
                                           Predicate::count(QStringLiteral("messages"), Predicate(),
                                                            Predicate::Op::NotEqual, 20)))
                      .value(),
                  0);
        *committed = n;
    });
}

} // namespace

TEST(ObjectStoreCrash, KilledAtRandomPointsAlwaysReopensWithTheLastCommittedState)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crash.sqlite"));
    qint64 committed = 0;
    int killsAfterProgress = 0;
    for (int round = 0; round < 24; ++round) {
        QProcess helper;
        helper.start(QStringLiteral(TW_CRASH_HELPER), {path});
        ASSERT_TRUE(helper.waitForStarted(10000));
        // Random points: right away, mid-open, or after a few saves. Every other round first
        // waits for the helper's first save, so that a slow start on a busy machine still
        // leaves rounds that are killed while saving.
        if (round % 2 == 1)
            helper.waitForReadyRead(5000);
        const int waitMs = int(QRandomGenerator::global()->bounded(5, 120));
        QThread::msleep(ulong(waitMs));
        ::kill(pid_t(helper.processId()), SIGKILL);
        ASSERT_TRUE(helper.waitForFinished(10000));
        qint64 reported = 0;
        for (const QByteArray &line : helper.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                reported = line.toLongLong();
        }
        if (reported > committed)
            ++killsAfterProgress;
        qint64 now = 0;
        checkStore(path, std::max(reported, committed), &now);
        if (HasFailure())
            return;
        committed = now;
    }
    // Most rounds must have been killed while saving, not before the first save.
    EXPECT_GE(killsAfterProgress, 5);
}
