/*
 * Checks a key-value store that shares dictionaries between machines through a file in a common
 * folder. Two store objects on one folder stand for two machines, and a helper that replaces the
 * file plays the sync service. A recorder collects the keys announced as changed from outside,
 * which lets the tests tell such changes from the store's own writes. The last test covers a file
 * that cannot be parsed, where values wait in memory until the file is readable again.
 */
#include "platform/CloudKeyValueStore.h"

#include "platform/FileCloudKeyValueStore.h"
#include "platform/NotificationCenter.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <mutex>

namespace tarnwick::platform {
namespace {

// Collects the change notices of one store.
class ChangeRecorder {
public:
    explicit ChangeRecorder(const CloudKeyValueStore &store)
    {
        // Passing the store as the sender limits the recorder to that store's notices, so other
        // stores on the same folder do not mix in.
        m_token = NotificationCenter::defaultCenter().addObserver(
            QString(CloudKeyValueStore::didChangeExternallyNotification), &store, nullptr,
            [this](const Notice &notice) {
                std::lock_guard lock(m_mutex);
                // Keys are appended without removing duplicates, so a key announced twice appears
                // twice. The merge test counts on this.
                m_keys.append(notice.userInfo.value(QString(CloudKeyValueStore::changedKeysKey))
                                  .toStringList());
            });
    }
    // The observer captures this, so it must be removed before the members it writes to are
    // destroyed.
    ~ChangeRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    QStringList keys() const
    {
        // The copy is made under the lock, so a notice arriving on another thread cannot change
        // the list meanwhile.
        std::lock_guard lock(m_mutex);
        return m_keys;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_keys;
    ObserverToken m_token;
};

// Writes the file the way a sync service does: a new file renamed over the old one.
void replaceFileElsewhere(const QString &path, const QJsonObject &object)
{
    QSaveFile file(path);
    // A failed ASSERT leaves this helper but does not stop the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
    ASSERT_TRUE(file.commit());
}

TEST(CloudKeyValueStoreTest, WithoutAFolderNothingIsKept)
{
    std::unique_ptr<CloudKeyValueStore> off = CloudKeyValueStore::create(QString());
    off->setDictionary({{"a", 1}}, QStringLiteral("key"));
    // With nowhere to write, synchronizing counts as a success and the value set above is simply
    // not held.
    EXPECT_TRUE(off->synchronize());
    EXPECT_TRUE(off->dictionaryRepresentation().isEmpty());
}

TEST(CloudKeyValueStoreTest, ValuesTravelThroughTheFileWithTheirKinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The 123 milliseconds would be lost if dates were stored in whole seconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // JSON has no type of its own for dates or bytes, so these two show whether the store marks
    // kinds itself. The explicit length 3 is needed because the data starts with a zero byte.
    const QVariantMap value{{"text", QStringLiteral("Zoë")},
                            {"number", qint64(993)},
                            {"fraction", 0.5},
                            {"date", when},
                            {"data", QByteArray("\x00\x01\xff", 3)}};
    {
        // The first store is destroyed before the second is made, so what the second reads can
        // come only from the file.
        FileCloudKeyValueStore machineA(dir.filePath("shared"));
        machineA.setDictionary(value, QStringLiteral("account-A@x.test"));
    }
    FileCloudKeyValueStore machineB(dir.filePath("shared"));
    EXPECT_TRUE(machineB.synchronize());
    const QVariantMap read = machineB.dictionary(QStringLiteral("account-A@x.test"));
    EXPECT_EQ(read.value("text"), value.value("text"));
    EXPECT_EQ(read.value("number").toLongLong(), 993);
    EXPECT_EQ(read.value("fraction").toDouble(), 0.5);
    EXPECT_EQ(read.value("date").toDateTime(), when);
    EXPECT_EQ(read.value("data").toByteArray(), QByteArray("\x00\x01\xff", 3));
}

// Two machines share the folder: each keeps the other's keys, and a change made elsewhere is
// announced with the keys it touched.
TEST(CloudKeyValueStoreTest, ChangesMadeElsewhereAreMergedAndAnnounced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("shared");
    FileCloudKeyValueStore store(folder);
    ChangeRecorder recorder(store);
    store.setDictionary({{"port", 993}}, QStringLiteral("mine"));
    // The store's own write is not announced.
    EXPECT_TRUE(recorder.keys().isEmpty());

    // Starting from the file's present content keeps "mine" in it unchanged, so "theirs" is the
    // one key that differs.
    QJsonObject elsewhere = QJsonDocument::fromJson([&] {
                                QFile file(store.filePath());
                                file.open(QIODevice::ReadOnly);
                                return file.readAll();
                            }())
                                .object();
    elsewhere.insert(QStringLiteral("theirs"), QJsonObject{{"port", 143}});
    replaceFileElsewhere(store.filePath(), elsewhere);

    // The test does not call synchronize here: the store has to notice the new file by itself.
    ASSERT_TRUE(test::waitUntil([&] { return !recorder.keys().isEmpty(); }));
    EXPECT_EQ(recorder.keys(), QStringList{QStringLiteral("theirs")});
    EXPECT_EQ(store.dictionary(QStringLiteral("theirs")).value("port").toInt(), 143);

    // A later local write keeps the other machine's key.
    store.setDictionary({{"port", 465}}, QStringLiteral("mine2"));
    // A new store shows what is really in the file, not what the first one holds in memory.
    FileCloudKeyValueStore reader(folder);
    const QVariantMap all = reader.dictionaryRepresentation();
    EXPECT_EQ(all.keys(), (QStringList{"mine", "mine2", "theirs"}));

    // The watch survives the file being replaced: a second change is seen too.
    elsewhere.insert(QStringLiteral("theirs"), QJsonObject{{"port", 110}});
    // "mine" and "mine2" are given the values the store already has, so only "theirs" changes,
    // from 143 to 110.
    elsewhere.insert(QStringLiteral("mine"), QJsonObject{{"port", 993}});
    elsewhere.insert(QStringLiteral("mine2"), QJsonObject{{"port", 465}});
    replaceFileElsewhere(store.filePath(), elsewhere);
    // One key from the first round and one from this make two; a notice that also named the
    // unchanged keys would give more.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.keys().size() == 2; }));
    EXPECT_EQ(recorder.keys().last(), QStringLiteral("theirs"));
}

TEST(CloudKeyValueStoreTest, AnUnreadableFileFailsSynchronizationAndKeepsLocalValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Constructing the store creates the folder; QFile would not, and the open below would fail.
    FileCloudKeyValueStore store(dir.filePath("shared"));
    {
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }
    // The write cannot be merged into the broken file, so the value stays in memory and is still
    // readable from this store.
    store.setDictionary({{"a", 1}}, QStringLiteral("key"));
    EXPECT_FALSE(store.synchronize());
    EXPECT_EQ(store.dictionary(QStringLiteral("key")).value("a").toInt(), 1);
    // Once the file is whole again, the waiting value is written into it.
    replaceFileElsewhere(store.filePath(), QJsonObject{{"other", QJsonObject{{"b", 2}}}});
    EXPECT_TRUE(store.synchronize());
    FileCloudKeyValueStore reader(dir.filePath("shared"));
    // Both keys are there: the waiting value was added to the repaired file without replacing what
    // it held.
    EXPECT_EQ(reader.dictionaryRepresentation().keys(), (QStringList{"key", "other"}));
}

} // namespace
} // namespace tarnwick::platform
