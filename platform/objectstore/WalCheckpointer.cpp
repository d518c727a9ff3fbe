#include "platform/objectstore/WalCheckpointer.h"

#include "platform/Dispatch.h"
#include "platform/PhaseClock.h"
#include "platform/objectstore/Sqlite.h"

#include <QDebug>

#include <sqlite3.h>

namespace tarnwick::platform {

namespace {

// SQLite's own threshold for its automatic checkpoint.
constexpr int kCheckpointPages = 1000;
// The WAL past which a write waits for the copy under way (64 MB with the store's 16 KB
// pages): a first sync's writes come one after another, and a copy overlapped by every write
// would leave the WAL growing with the whole sync.
constexpr int kMostWalPagesBeside = 4 * kCheckpointPages;

} // namespace

WalCheckpointer::WalCheckpointer(QString path)
    : m_path(std::move(path))
{
}

WalCheckpointer::~WalCheckpointer()
{
    m_queue.reset();
}

void WalCheckpointer::committed(int walPages)
{
    if (walPages < kCheckpointPages)
        return;
    std::lock_guard lock(m_mutex);
    if (m_running)
        return;
    m_running = true;
    if (!m_queue)
        m_queue = std::make_unique<SerialQueue>(QStringLiteral("store file copy"),
                                                QueuePriority::Background);
    m_queue->async([this] { copy(); });
}

void WalCheckpointer::beforeWrite(int walPages)
{
    if (walPages >= kMostWalPagesBeside)
        waitUntilIdle();
}

void WalCheckpointer::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_running; });
}

void WalCheckpointer::copy()
{
    {
        const PhaseClock::Scope timed(PhaseClock::Phase::FileCopy);
        if (!m_db) {
            auto opened = SqliteConnection::open(m_path);
            if (opened)
                m_db = std::move(opened).value();
            else
                qWarning().noquote()
                    << "object store: checkpoint connection:" << opened.error().description;
        }
        // A busy answer means another copy or a reader still using the pages: the next
        // commit tries again. With synchronous=FULL the copy syncs the WAL before and the
        // file after, so a crash in between leaves the WAL to be copied again.
        if (m_db) {
            const int rc = sqlite3_wal_checkpoint_v2(m_db->handle(), nullptr,
                                                     SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
                qWarning().noquote()
                    << "object store: checkpoint of" << m_path
                    << "failed:" << m_db->error(QStringLiteral("checkpoint")).description;
        }
    }
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_idle.notify_all();
}

} // namespace tarnwick::platform
