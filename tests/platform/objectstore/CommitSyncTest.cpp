// Readers of the store and the disk: a root save's sync of the WAL, which a busy disk can
// draw out for seconds, never keeps a reader waiting; the save itself returns only after it.
// Nor does a write wait for the copy of the WAL into the file while the WAL is short. A file
// system stand-in (a VFS over SQLite's own) makes syncs slow.
#include "TestModel.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

// The default VFS while it lives: SQLite's own, except that every sync of a WAL takes as long
// as a busy disk's, and that it knows whether all that was written to a WAL has been synced.
// One at a time.
class SlowWalSyncs {
public:
    SlowWalSyncs()
    {
        s_self = this;
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = "tw-slow-wal-syncs";
        m_vfs.szOsFile = int(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &open;
        m_vfs.pNext = nullptr;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SlowWalSyncs()
    {
        sqlite3_vfs_register(m_real, 1);
        sqlite3_vfs_unregister(&m_vfs);
        s_self = nullptr;
    }

    void setSync(std::chrono::milliseconds sync) { m_sync = sync; }
    // For the store file's own syncs, which the copies of the WAL into it make.
    void setFileSync(std::chrono::milliseconds sync) { m_fileSync = sync; }
    bool walWrittenSinceSync() const { return m_unsynced.load(); }
    int walSyncs() const { return m_walSyncs.load(); }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        bool wal;
        sqlite3_io_methods methods;
    };

    static sqlite3_file *real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }
    static bool isWal(sqlite3_file *file) { return reinterpret_cast<File *>(file)->wal; }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out)
    {
        auto *held = reinterpret_cast<File *>(file);
        held->real = reinterpret_cast<sqlite3_file *>(held + 1);
        held->wal = (flags & SQLITE_OPEN_WAL) != 0;
        const int rc = s_self->m_real->xOpen(s_self->m_real, name, held->real, flags, out);
        if (rc != SQLITE_OK || !held->real->pMethods) {
            held->base.pMethods = nullptr;
            return rc;
        }
        held->methods = *held->real->pMethods;
        held->methods.xClose = [](sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); };
        held->methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 at) {
            return real(f)->pMethods->xRead(real(f), b, n, at);
        };
        held->methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 at) {
            if (isWal(f))
                s_self->m_unsynced = true;
            return real(f)->pMethods->xWrite(real(f), b, n, at);
        };
        held->methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        };
        held->methods.xSync = [](sqlite3_file *f, int flags) {
            if (isWal(f)) {
                s_self->m_unsynced = false;
                ++s_self->m_walSyncs;
                std::this_thread::sleep_for(s_self->m_sync.load());
            } else {
                std::this_thread::sleep_for(s_self->m_fileSync.load());
            }
            return real(f)->pMethods->xSync(real(f), flags);
        };
        held->methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        held->methods.xLock = [](sqlite3_file *f, int level) {
            return real(f)->pMethods->xLock(real(f), level);
        };
        held->methods.xUnlock = [](sqlite3_file *f, int level) {
            return real(f)->pMethods->xUnlock(real(f), level);
        };
        held->methods.xCheckReservedLock = [](sqlite3_file *f, int *out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        held->methods.xFileControl = [](sqlite3_file *f, int op, void *arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        held->methods.xSectorSize = [](sqlite3_file *f) {
            return real(f)->pMethods->xSectorSize(real(f));
        };
        held->methods.xDeviceCharacteristics = [](sqlite3_file *f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        held->methods.xShmMap = [](sqlite3_file *f, int region, int size, int extend,
                                   void volatile **out) {
            return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
        };
        held->methods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
        };
        held->methods.xShmBarrier = [](sqlite3_file *f) {
            real(f)->pMethods->xShmBarrier(real(f));
        };
        held->methods.xShmUnmap = [](sqlite3_file *f, int deleteFlag) {
            return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
        };
        held->methods.xFetch = [](sqlite3_file *f, sqlite3_int64 at, int n, void **out) {
            return real(f)->pMethods->xFetch(real(f), at, n, out);
        };
        held->methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 at, void *p) {
            return real(f)->pMethods->xUnfetch(real(f), at, p);
        };
        held->base.pMethods = &held->methods;
        return rc;
    }

    static inline SlowWalSyncs *s_self = nullptr;
    std::atomic<std::chrono::milliseconds> m_sync{};
    std::atomic<std::chrono::milliseconds> m_fileSync{};
    sqlite3_vfs *m_real = nullptr;
    sqlite3_vfs m_vfs{};
    std::atomic<bool> m_unsynced{false};
    std::atomic<int> m_walSyncs{0};
};

// Text that does not shrink when compressed, so that its pages fill the WAL.
QString noise(int length, QRandomGenerator &random)
{
    QString text(length, Qt::Uninitialized);
    for (QChar &c : text)
        c = QLatin1Char(char('a' + random.bounded(26)));
    return text;
}

// A write while the WAL is copied into the file, whose sync a busy disk draws out: the write
// goes on beside the copy. It used to wait for the copy whatever the WAL held, and with it a
// first sync's bodies, which wait for the file's writes, stood still for as long as the disk
// took over the copy.
TEST(ObjectStoreCommitSync, AWriteGoesOnBesideTheCopyOfTheWal)
{
    const auto sync = std::chrono::milliseconds(1500);
    SlowWalSyncs disk;
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("copied.sqlite")));
    QRandomGenerator random(49);
    const auto storeBodies = [&](int count, int length) {
        s.main->performAndWait([&] {
            for (int i = 0; i < count; ++i) {
                ManagedObject *body = s.main->insertObject(QStringLiteral("Body"));
                body->setValue(QStringLiteral("text"), noise(length, random));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.writeMainToFile());
        return std::chrono::steady_clock::now() - start;
    };
    disk.setFileSync(sync);
    // More than the WAL pages that start a copy (about 22 MB); the copy ends with a sync of
    // the file.
    storeBodies(700, 32 * 1024);
    const auto write = storeBodies(1, 1000);
    EXPECT_LT(write, sync / 2)
        << "a write waited " << std::chrono::duration_cast<std::chrono::milliseconds>(write).count()
        << " ms for the copy of the WAL";
    s.main->performAndWait([&] {
        auto count = s.main->count(FetchRequest(QStringLiteral("Body")));
        EXPECT_EQ(count ? count.value() : -1, 701);
    });
}

// Root saves while a disk takes a second for every sync of the WAL: a reader that reads
// through the root's pending changes, as every context of a sync does, goes on meanwhile, and
// a save returns only once all it wrote is synced. The COMMIT that readers wait for used to
// sync the WAL itself, so that a busy disk stopped every read of the store (a first sync with
// them: fetches, parses and saves all wait for reads) for as long as its sync took.
TEST(ObjectStoreCommitSync, ReadersNeverWaitForTheSyncOfAWrite)
{
    const auto sync = std::chrono::milliseconds(1000);
    // A small write, and a large one, whose pages go to the WAL ahead of its COMMIT.
    for (const int messages : {5, 4000}) {
        SCOPED_TRACE(messages);
        SlowWalSyncs disk;
        QTemporaryDir dir;
        Stack s = Stack::open(dir.filePath(QStringLiteral("synced.sqlite")));
        ObjectID folder;
        s.main->performAndWait([&] {
            ManagedObject *f = s.main->insertObject(QStringLiteral("Folder"));
            f->setValue(QStringLiteral("path"), QStringLiteral("INBOX"));
            folder = f->objectID();
        });
        ASSERT_FALSE(s.writeMainToFile());
        s.main->performAndWait([&] {
            for (int i = 0; i < messages; ++i) {
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("uid"), i + 1);
                m->setValue(QStringLiteral("subject"), QString(400, QLatin1Char('s')));
                m->setToOne(QStringLiteral("folder"), s.main->objectWithID(folder));
            }
            ASSERT_FALSE(s.main->save());
        });
        auto side = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.writer,
                                                      QStringLiteral("side"));

        disk.setSync(sync);
        std::atomic<bool> written{false};
        Status write;
        s.writer->perform([&] {
            write = s.writer->save();
            written = true;
        });
        std::chrono::steady_clock::duration longestRead{};
        qint64 lastCount = -1;
        while (!written) {
            const auto start = std::chrono::steady_clock::now();
            side->performAndWait([&] {
                auto c = side->count(FetchRequest(QStringLiteral("Message")));
                lastCount = c ? c.value() : -1;
            });
            longestRead = std::max(longestRead, std::chrono::steady_clock::now() - start);
            EXPECT_EQ(lastCount, messages);
        }
        EXPECT_FALSE(write);
        EXPECT_FALSE(disk.walWrittenSinceSync()) << "the save returned before its WAL was synced";
        EXPECT_LT(longestRead, sync / 2)
            << "a read waited "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longestRead).count()
            << " ms for the write";
    }
}

// A bulk load's saves return without waiting for the disk: what they store can be had again,
// and on a busy disk every sync drew out a first sync's writes. The load's end syncs all it
// wrote, before the text indexes are filled.
TEST(ObjectStoreCommitSync, ABulkLoadsSavesLeaveTheSyncToTheWriteAfterIt)
{
    const auto sync = std::chrono::milliseconds(1000);
    SlowWalSyncs disk;
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("bulk.sqlite")));
    const auto store = [&](int first) {
        s.main->performAndWait([&] {
            for (int i = first; i < first + 50; ++i) {
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("uid"), i);
                m->setValue(QStringLiteral("subject"), QStringLiteral("Subject %1").arg(i));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.writeMainToFile());
        return std::chrono::steady_clock::now() - start;
    };
    // SQLite syncs the WAL's header when it starts the WAL anew, whatever the writes: here
    // before the disk turns slow.
    store(1);
    disk.setSync(sync);
    int syncsBefore = 0;
    {
        PersistentStoreCoordinator::BulkLoad load(s.coordinator);
        for (const int first : {51, 101}) {
            SCOPED_TRACE(first);
            EXPECT_LT(store(first), sync / 2) << "a bulk write waited for the disk";
            EXPECT_TRUE(disk.walWrittenSinceSync());
        }
        syncsBefore = disk.walSyncs();
    }
    // Once the load is over; the text index entries written after that sync need none.
    s.settleWriter();
    EXPECT_GT(disk.walSyncs(), syncsBefore) << "the load's writes were left unsynced";
    EXPECT_GE(store(151), sync) << "a save after the load returned before its sync";
    EXPECT_FALSE(disk.walWrittenSinceSync());
}

} // namespace
