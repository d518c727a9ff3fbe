/*
 * Tests a settings store that keeps typed values in a JSON file, with registered defaults that
 * live in memory beneath the stored ones. Most tests follow one path: open a store on a temporary
 * file, set values, read them back, then save and open a second store on the same path to see what
 * a restart would see. Others start from damaged files, or follow a change to its observers, the
 * Qt signal and the notification centre. Saving happens in the background, on synchronize or on
 * destruction, so a test that reads through a second store must first synchronize, destroy the
 * first one or wait.
 */
#include "platform/UserDefaults.h"

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using tarnwick::platform::DispatchQueue;
using tarnwick::platform::Notice;
using tarnwick::platform::NotificationCenter;
using tarnwick::platform::ObserverToken;
using tarnwick::platform::SerialQueue;
using tarnwick::platform::UserDefaults;
using tarnwick::test::waitUntil;

namespace {

// Gives each test its own temporary folder. The folders config/app do not exist at first, so a
// successful save also shows that the store creates them.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("config/app/defaults.json"));
    }

    // Builds a new store on the same path with each call, so a second call stands for a restart of
    // the application.
    std::unique_ptr<UserDefaults> open() const { return std::make_unique<UserDefaults>(m_path); }

    // Deletes the folder when the fixture is destroyed. Stores held in a test body go before that,
    // so their last save still finds the folder.
    QTemporaryDir m_dir;
    QString m_path;
};

// Same value and same type: QVariant alone calls true equal to 1.
void expectIdentical(const QVariant &actual, const QVariant &expected, const char *what)
{
    // Without the type check, a bool that came back as the integer 1 would pass.
    EXPECT_EQ(actual.typeId(), expected.typeId()) << what;
    if (expected.typeId() == QMetaType::Double) {
        const double a = actual.toDouble(), e = expected.toDouble();
        // NaN is not equal to itself, so EXPECT_EQ would fail even for a correct result.
        if (std::isnan(e)) {
            EXPECT_TRUE(std::isnan(a)) << what;
        } else {
            EXPECT_EQ(a, e) << what;
            // -0.0 == 0.0 holds, so only the sign bit shows whether a negative zero survived.
            EXPECT_EQ(std::signbit(a), std::signbit(e)) << what;
        }
        return;
    }
    EXPECT_EQ(actual, expected) << what;
}

} // namespace

TEST_F(UserDefaultsTest, MissingKeysReadAsNothingAndRegisteredDefaultsFillIn)
{
    auto defaults = open();
    // The untyped read tells a missing key apart by an invalid QVariant. The typed reads below
    // give false, zero or an empty value, which a stored value could give as well.
    EXPECT_FALSE(defaults->value(QStringLiteral("fullScreen")).isValid());
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("fullScreen")));
    EXPECT_EQ(defaults->integerValue(QStringLiteral("defaultFontSize")), 0);
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("zoomFactor")), 0.0);
    EXPECT_TRUE(defaults->stringValue(QStringLiteral("defaultSendFrom")).isEmpty());
    EXPECT_FALSE(defaults->dateValue(QStringLiteral("when")).isValid());
    EXPECT_TRUE(defaults->dataValue(QStringLiteral("blob")).isEmpty());
    EXPECT_TRUE(defaults->stringListValue(QStringLiteral("names")).isEmpty());
    EXPECT_TRUE(defaults->mapValue(QStringLiteral("TOTAL_COMPL_COUNT_DICT")).isEmpty());

    defaults->registerDefaults(
        {{QStringLiteral("zoomFactor"), 1.25}, {QStringLiteral("showUnreadIndicator"), true}});
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("zoomFactor")), 1.25);
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("showUnreadIndicator")));

    defaults->setValue(QStringLiteral("zoomFactor"), 2.0);
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("zoomFactor")), 2.0);
    // Removing takes away just the stored 2.0, so the registered 1.25 shows through again.
    defaults->remove(QStringLiteral("zoomFactor"));
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("zoomFactor")), 1.25);
    defaults->setValue(QStringLiteral("showUnreadIndicator"), false);
    // Setting an invalid QVariant acts like remove: the stored false goes, and the registered true
    // is read again.
    defaults->setValue(QStringLiteral("showUnreadIndicator"), QVariant());
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("showUnreadIndicator")));

    // Registered values stay in memory: a restart sees only what was stored.
    defaults->setValue(QStringLiteral("stored"), 1);
    ASSERT_TRUE(defaults->synchronize());
    defaults.reset();
    auto reopened = open();
    EXPECT_FALSE(reopened->value(QStringLiteral("zoomFactor")).isValid());
    EXPECT_EQ(reopened->integerValue(QStringLiteral("stored")), 1);
}

TEST_F(UserDefaultsTest, EveryKindOfValueSurvivesARestartExactly)
{
    // 23:59:58.987 at five hours east of UTC is 18:59:58.987 UTC on the same leap day. The offset
    // itself is not kept, so the case expects the UTC form.
    const QDateTime date =
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 987), Qt::OffsetFromUTC, 5 * 3600);
    QVariantMap counts{{QStringLiteral("730857600.000000"), qint64(3)},
                       {QStringLiteral("730944000.000000"), qint64(12)}};
    // The byte array needs its explicit length, since its first byte is zero and would otherwise
    // end the literal.
    QVariantMap nested{
        {QStringLiteral("list"), QVariantList{true, qint64(-1), QStringLiteral("x")}},
        {QStringLiteral("inner"), QVariantMap{{QStringLiteral("b"), QByteArray("\0\1", 2)}}}};
    // The two values differ where the store settles on one type: int and unsigned int become
    // qint64, float becomes double, and dates become UTC.
    struct Case {
        const char *key;
        QVariant stored;   // what the caller sets
        QVariant expected; // what reads back, before and after the restart
    };
    // The values sit where a text format easily loses something. The qint64 limits lie beyond the
    // whole numbers a double holds exactly, 0.1 + 0.2 needs 17 digits to come back the same, and
    // JSON has no number for infinity or NaN. The odd key shows that slashes, equals signs and
    // brackets in a key mean nothing special.
    const std::vector<Case> cases = {
        {"yes", true, true},
        {"no", false, false},
        {"int", 42, qint64(42)},
        {"int64.max", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
        {"int64.min", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
        {"uint", 4000000000u, qint64(4000000000)},
        {"double", 0.1 + 0.2, 0.1 + 0.2},
        {"double.tiny", 5e-324, 5e-324},
        {"double.max", std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
        {"double.negzero", -0.0, -0.0},
        {"double.inf", -std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity()},
        {"double.nan", std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::quiet_NaN()},
        {"float", 1.5f, 1.5},
        {"text", QStringLiteral("Grüße \"quoted\"\nline 2 \\ 日本"),
         QStringLiteral("Grüße \"quoted\"\nline 2 \\ 日本")},
        {"text.empty", QString(""), QString("")},
        {"date", date, date.toUTC()},
        {"data", QByteArray("\0\xff\x80 binary", 10), QByteArray("\0\xff\x80 binary", 10)},
        {"texts", QStringList{QStringLiteral("a"), QString(), QStringLiteral("ç")},
         QStringList{QStringLiteral("a"), QString(), QStringLiteral("ç")}},
        {"TOTAL_COMPL_COUNT_DICT", counts, counts},
        {"nested", nested, nested},
        {"key/with=odd [chars]", QStringLiteral("v"), QStringLiteral("v")},
    };

    auto defaults = open();
    for (const Case &c : cases) {
        ASSERT_TRUE(defaults->setValue(QString::fromUtf8(c.key), c.stored)) << c.key;
        // Read before any save, so a value must take its final type when it is set. Otherwise
        // callers would see another type after a restart.
        expectIdentical(defaults->value(QString::fromUtf8(c.key)), c.expected, c.key);
    }
    ASSERT_TRUE(defaults->synchronize());
    ASSERT_TRUE(QFileInfo::exists(m_path));

    auto reopened = open();
    for (const Case &c : cases)
        expectIdentical(reopened->value(QString::fromUtf8(c.key)), c.expected, c.key);
    // QDateTime compares moments, so the UTC value read back equals the original with its offset.
    // The next check makes sure the milliseconds are there too.
    EXPECT_EQ(reopened->dateValue(QStringLiteral("date")), date);
    EXPECT_EQ(reopened->dateValue(QStringLiteral("date")).toMSecsSinceEpoch(),
              date.toMSecsSinceEpoch());
    EXPECT_EQ(reopened->mapValue(QStringLiteral("TOTAL_COMPL_COUNT_DICT")), counts);
}

TEST_F(UserDefaultsTest, ChangesReachTheFileWithoutSynchronizeAndOnDestruction)
{
    auto defaults = open();
    defaults->setValue(QStringLiteral("soon"), QStringLiteral("written"));
    // Each try opens a fresh store, because one that is already open would not show that the file
    // itself changed. With no call to synchronize, the value can only come from the store's own
    // delayed save.
    ASSERT_TRUE(waitUntil([&] {
        UserDefaults reader(m_path);
        return reader.stringValue(QStringLiteral("soon")) == QStringLiteral("written");
    }));

    defaults->setValue(QStringLiteral("last"), 7);
    // Destroying the store must finish the pending save before it returns, since the next line
    // reads the file at once.
    defaults.reset();
    EXPECT_EQ(open()->integerValue(QStringLiteral("last")), 7);
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeThePlatform)
{
    auto defaults = open();
    struct Case {
        const char *key;
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    };
    // Text is read as a number from its start up to the first character that does not fit: "14 px"
    // gives 14, and "  -3.5e2x" gives -350 as a double but -3 as an integer, which stops at the
    // point. Twenty nines exceed qint64 and are held at its maximum. The double -2.75 is cut
    // towards zero to -2. NaN counts as true yet reads as integer 0, and dates and lists give
    // false, zero and an empty string.
    const std::vector<Case> cases = {
        {"yes", QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {"no", QStringLiteral("NO"), false, 0, 0.0, QStringLiteral("NO")},
        {"true", QStringLiteral("true"), true, 0, 0.0, QStringLiteral("true")},
        {"zero-text", QStringLiteral("000"), false, 0, 0.0, QStringLiteral("000")},
        {"font-size", QStringLiteral("14 px"), true, 14, 14.0, QStringLiteral("14 px")},
        {"signed-text", QStringLiteral("  -3.5e2x"), true, -3, -350.0, QStringLiteral("  -3.5e2x")},
        {"huge-text", QStringLiteral("99999999999999999999"), true,
         std::numeric_limits<qint64>::max(), 1e20, QStringLiteral("99999999999999999999")},
        {"bool", true, true, 1, 1.0, QStringLiteral("1")},
        {"int", 7, true, 7, 7.0, QStringLiteral("7")},
        {"negative-double", -2.75, true, -2, -2.75, QStringLiteral("-2.75")},
        {"nan", std::numeric_limits<double>::quiet_NaN(), true, 0, std::nan(""),
         QStringLiteral("nan")},
        {"date", QDateTime::currentDateTimeUtc(), false, 0, 0.0, QString()},
        {"list", QStringList{QStringLiteral("1")}, false, 0, 0.0, QString()},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromUtf8(c.key);
        ASSERT_TRUE(defaults->setValue(key, c.stored)) << c.key;
        EXPECT_EQ(defaults->boolValue(key), c.asBool) << c.key;
        EXPECT_EQ(defaults->integerValue(key), c.asInteger) << c.key;
        // EXPECT_DOUBLE_EQ fails when both sides are NaN, so that case needs a check of its own.
        if (std::isnan(c.asDouble))
            EXPECT_TRUE(std::isnan(defaults->doubleValue(key))) << c.key;
        else
            EXPECT_DOUBLE_EQ(defaults->doubleValue(key), c.asDouble) << c.key;
        EXPECT_EQ(defaults->stringValue(key), c.asString) << c.key;
    }

    // One entry that is not a string empties the whole result; the "a" is not returned alone. A
    // QVariantList made up of strings, as in the next case, reads like a QStringList.
    defaults->setValue(QStringLiteral("mixed"), QVariantList{QStringLiteral("a"), 1});
    EXPECT_TRUE(defaults->stringListValue(QStringLiteral("mixed")).isEmpty());
    defaults->setValue(QStringLiteral("texts"), QVariantList{QStringLiteral("a")});
    EXPECT_EQ(defaults->stringListValue(QStringLiteral("texts")), QStringList{QStringLiteral("a")});
    EXPECT_TRUE(defaults->mapValue(QStringLiteral("texts")).isEmpty());
    EXPECT_FALSE(defaults->dateValue(QStringLiteral("texts")).isValid());
}

TEST_F(UserDefaultsTest, RefusesValuesThatCannotBeStored)
{
    auto defaults = open();
    defaults->setValue(QStringLiteral("k"), QStringLiteral("kept"));
    // Covers types with no stored form, a date that is not valid, and a number above the qint64
    // maximum. The last two show that a map or list is refused as a whole when something inside it
    // cannot be stored.
    const std::vector<QVariant> refused = {
        QVariant(QUrl(QStringLiteral("https://example.test"))),
        QVariant(QPoint(1, 2)),
        QVariant(QDateTime()),
        QVariant(std::numeric_limits<quint64>::max()),
        QVariant(QVariantMap{{QStringLiteral("inner"), QVariant(QPoint(1, 2))}}),
        QVariant(QVariantList{1, QVariant(QUrl())}),
    };
    for (const QVariant &value : refused) {
        EXPECT_FALSE(defaults->setValue(QStringLiteral("k"), value)) << value.typeName();
        // A refused call must leave the earlier value in place, neither cleared nor partly
        // replaced.
        EXPECT_EQ(defaults->stringValue(QStringLiteral("k")), QStringLiteral("kept"));
    }
    // Registration is judged entry by entry: the unusable one is left out and the other still
    // takes effect.
    defaults->registerDefaults(
        {{QStringLiteral("bad"), QVariant(QPoint())}, {QStringLiteral("good"), 3}});
    EXPECT_FALSE(defaults->value(QStringLiteral("bad")).isValid());
    EXPECT_EQ(defaults->integerValue(QStringLiteral("good")), 3);
}

TEST_F(UserDefaultsTest, ObserversHearOnlyRealChangesOfTheirKey)
{
    auto defaults = open();
    // With false registered, an observer's "change" means a change of the value a reader would
    // get, not of what is stored.
    defaults->registerDefaults({{QStringLiteral("noPreviews"), false}});
    SerialQueue queue(QStringLiteral("test.defaults.observer"));
    std::mutex mutex;
    std::vector<QVariant> onQueue;
    std::vector<QVariant> onMain;
    std::vector<QVariant> direct;
    bool wrongQueue = false;
    const QString key = QStringLiteral("noPreviews");
    defaults->observe(key, &queue, [&](const QString &changed, const QVariant &value) {
        std::lock_guard lock(mutex);
        wrongQueue |= !queue.isCurrent() || changed != key;
        onQueue.push_back(value);
    });
    defaults->observe(key, &DispatchQueue::main(), [&](const QString &, const QVariant &value) {
        wrongQueue |= !DispatchQueue::main().isCurrent();
        onMain.push_back(value);
    });
    // A null queue means the observer runs inside the call that makes the change, so direct needs
    // no lock and no waiting here.
    defaults->observe(key, nullptr,
                      [&](const QString &, const QVariant &value) { direct.push_back(value); });
    QStringList signalled;
    QObject::connect(defaults.get(), &UserDefaults::valueChanged,
                     [&](const QString &changed) { signalled.append(changed); });
    std::vector<QVariant> global;
    // Passing the store as the sender limits the notices to this store. Like the signal, they
    // carry the changed key, not the value.
    ObserverToken globalToken = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, defaults.get(), nullptr,
        [&](const Notice &n) { global.push_back(n.userInfo.value(QStringLiteral("key"))); });

    // The serial queue waits until every change below is made, as the main queue does.
    std::promise<void> release;
    queue.async([held = release.get_future().share()] { held.wait(); });

    defaults->setValue(key, false);                             // equals the default: no change
    defaults->setValue(key, true);                              // change
    defaults->setValue(key, true);                              // same again
    defaults->setValue(QStringLiteral("other"), 1);             // another key
    defaults->remove(key);                                      // back to the default: change
    defaults->remove(key);                                      // nothing stored any more
    defaults->registerDefaults({{key, QStringLiteral("YES")}}); // the default itself changes
    defaults->setValue(key, QStringLiteral("YES"));             // stored, same value

    // A direct observer sees each change as it happens; queued ones read the value when they
    // run, so they all end on the latest.
    const std::vector<QVariant> expected = {true, false, QStringLiteral("YES")};
    EXPECT_EQ(direct, expected);
    release.set_value();
    // The queue runs its work in order, so this empty call returns after the observers queued
    // before it have run.
    queue.sync([] {});
    ASSERT_TRUE(waitUntil([&] { return onMain.size() >= expected.size(); }));
    // There is still one call per change, three in all, but each reads "YES" because the value is
    // fetched when the observer runs, not when the change is made.
    const std::vector<QVariant> latest(expected.size(), QStringLiteral("YES"));
    EXPECT_EQ(onMain, latest);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(onQueue, latest);
    }
    EXPECT_FALSE(wrongQueue);
    // Signal and notice are not tied to one key, so "other" appears here as well. The remaining
    // three are the set to true, the removal and the new default.
    EXPECT_EQ(signalled, (QStringList{key, QStringLiteral("other"), key, key}));
    EXPECT_EQ(global, (std::vector<QVariant>{key, QStringLiteral("other"), key, key}));
    // The default centre outlives this test, and the closure refers to the local vector global, so
    // the observer must go before the test ends.
    NotificationCenter::defaultCenter().removeObserver(globalToken);
}

TEST_F(UserDefaultsTest, RemovedObserversAreNotCalledAgain)
{
    auto defaults = open();
    SerialQueue queue(QStringLiteral("test.defaults.removed"));
    std::atomic<int> calls{0};
    ObserverToken token = defaults->observe(QStringLiteral("k"), &queue,
                                            [&](const QString &, const QVariant &) { ++calls; });
    defaults->setValue(QStringLiteral("k"), 1);
    // Waits for the observer call queued by the line above. Without it the count could still be 0.
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 1);
    defaults->removeObserver(token);
    defaults->setValue(QStringLiteral("k"), 2);
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothingAndObserversEndOnTheLatestValue)
{
    auto defaults = open();
    SerialQueue queue(QStringLiteral("test.defaults.concurrent"));
    std::mutex mutex;
    QVariant lastSeen;
    defaults->observe(QStringLiteral("shared"), &queue, [&](const QString &, const QVariant &v) {
        std::lock_guard lock(mutex);
        lastSeen = v;
    });

    constexpr int kThreads = 8;
    constexpr int kWrites = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                // No two threads share one of these keys, so each of the 1600 must hold its own i
                // at the end. A missing one means that a write was lost.
                defaults->setValue(QStringLiteral("thread.%1.%2").arg(t).arg(i), i);
                // The numbers do not repeat between threads: thread 3 at i = 5 writes 605. The
                // final value therefore belongs to exactly one write.
                defaults->setValue(QStringLiteral("shared"), t * kWrites + i);
                defaults->integerValue(QStringLiteral("shared"));
                // Holds for i = 0, 50, 100 and 150, so each thread saves four times while the
                // others go on writing.
                if (i % 50 == 0)
                    defaults->synchronize();
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Read after the joins, when no writer is left. The observer must have ended on this same
    // value, whichever thread wrote last.
    const qint64 final = defaults->integerValue(QStringLiteral("shared"));
    queue.sync([] {});
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lastSeen.toLongLong(), final);
    }

    ASSERT_TRUE(defaults->synchronize());
    auto reopened = open();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i)
            ASSERT_EQ(reopened->integerValue(QStringLiteral("thread.%1.%2").arg(t).arg(i)), i);
    }
    EXPECT_EQ(reopened->integerValue(QStringLiteral("shared")), final);
}

TEST_F(UserDefaultsTest, UnreadableFileIsSetAsideAndSettingsStartEmpty)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    // The first content is not JSON at all; the second is valid JSON but has an array at the top,
    // where an object is needed. Both are treated alike.
    for (const QByteArray &content : {QByteArray("{not json"), QByteArray("[1, 2]")}) {
        // Clears the copy from the round before, so the one found below was made in this round.
        QFile::remove(m_path + QStringLiteral(".bad"));
        {
            QFile file(m_path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        auto defaults = open();
        EXPECT_FALSE(defaults->value(QStringLiteral("anything")).isValid());
        QFile aside(m_path + QStringLiteral(".bad"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // The content must be kept byte for byte, so that settings could still be recovered by
        // hand.
        EXPECT_EQ(aside.readAll(), content);
        // Moving the old file away must leave the path usable, so new settings are saved and read
        // back there.
        defaults->setValue(QStringLiteral("fresh"), true);
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_TRUE(open()->boolValue(QStringLiteral("fresh")));
    }
}

TEST_F(UserDefaultsTest, MalformedEntriesAreDroppedAndTheRestKept)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An entry is an object with exactly one type name, and integers are written as text.
        // Loading is strict where typed reads are lenient: "5x" is dropped here, although a stored
        // string "5x" would read as 5. A list with one wrong item, two types in one entry, or a
        // bare number costs that entry alone.
        file.write(R"({"version": 1, "values": {
            "good": {"int": "5"},
            "badInt": {"int": "5x"},
            "badData": {"data": "***"},
            "badList": {"texts": ["a", 1]},
            "twoTypes": {"int": "1", "text": "a"},
            "plain": 3
        }})");
    }
    auto defaults = open();
    EXPECT_EQ(defaults->integerValue(QStringLiteral("good")), 5);
    for (const char *key : {"badInt", "badData", "badList", "twoTypes", "plain"})
        EXPECT_FALSE(defaults->value(QString::fromUtf8(key)).isValid()) << key;
}

TEST_F(UserDefaultsTest, AFailedWriteIsReportedAndTheValuesStay)
{
    // A plain file stands where the folder of the settings file must go.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The parent of this path is a plain file, so the folder cannot be created and saving has to
    // fail. The constructor still gives a usable store.
    UserDefaults defaults(blocker + QStringLiteral("/defaults.json"));
    defaults.setValue(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.stringValue(QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(UserDefaultsTest, SharedInstanceLivesInTheConfigFolderNamedAfterTheApplication)
{
    const QString config = m_dir.filePath(QStringLiteral("xdg-config"));
    // Kept to put the variable back. qgetenv gives a null array for an unset variable and an empty
    // one for a variable set to nothing, so isNull below picks between unsetting and restoring.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString expected = config + QStringLiteral("/org.tarnwick.Tarnwick/defaults.json");
    EXPECT_EQ(UserDefaults::standardFilePath(), expected);
    // Must be reached while the variable still points into the temporary folder. The check of
    // filePath after the variable is restored shows that the instance keeps the path it was made
    // with.
    UserDefaults &shared = UserDefaults::shared();
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(&shared, &UserDefaults::shared());
    EXPECT_EQ(shared.filePath(), expected);
    // The instance must belong to the application's thread whichever thread asks for it first, as
    // Qt delivers queued signals in the thread an object lives in.
    EXPECT_EQ(shared.thread(), qApp->thread());
}

TEST(UserDefaultsMemory, WithoutAFileNothingIsWritten)
{
    // The braces matter: with round brackets this line would declare a function. With no path to
    // save to, synchronize still reports success and the value is read from memory.
    UserDefaults defaults{QString()};
    defaults.setValue(QStringLiteral("k"), 1);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integerValue(QStringLiteral("k")), 1);
}
