#include "store/AttachmentWrites.h"

#include "platform/Dispatch.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tarnwick {

namespace {

struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = 0;

    void finishOne()
    {
        std::lock_guard lock(mutex);
        if (--left == 0)
            done.notify_all();
    }
    void waitForAll()
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return left == 0; });
    }
};

// The workers of the high queue: parse work of the next batch waits on the default one.
platform::DispatchQueue &writers()
{
    return platform::DispatchQueue::global(platform::QueuePriority::High);
}

} // namespace

struct AttachmentWrites::Ahead {
    struct File {
        QString path;
        bool taken = false;
        // Set by the worker before it finishes.
        char written = 0;
        char occupied = 0; // a file was at the path: nothing was written
    };
    Waiter waiter;
    // Grows only on the context's queue; a deque keeps the entries of running workers in
    // place. A worker sets only its own entry's `written`, read after the waiter.
    std::deque<File> files;

    // The sync asked for by syncAhead, under the waiter's mutex. It covers the first
    // `syncCovers` files, which were all written before it started.
    enum class Sync { None, Wanted, Running, Done };
    Sync sync = Sync::None;
    bool synced = false;
    std::size_t syncCovers = 0;
    QString syncPath; // a file of the batch, naming the file system to sync

    // A write's end; the last one starts a sync that was asked for.
    void finishOne();
    void runSync();
    // Until every write started and any sync asked for have ended.
    void waitForAll();
};

void AttachmentWrites::Ahead::finishOne()
{
    bool syncNow = false;
    {
        std::lock_guard lock(waiter.mutex);
        if (--waiter.left == 0) {
            syncNow = sync == Sync::Wanted;
            if (syncNow)
                sync = Sync::Running;
            else
                waiter.done.notify_all();
        }
    }
    if (syncNow)
        runSync();
}

void AttachmentWrites::Ahead::runSync()
{
    const bool ok = AttachmentWrites::sync({syncPath});
    std::lock_guard lock(waiter.mutex);
    synced = ok;
    sync = Sync::Done;
    waiter.done.notify_all();
}

void AttachmentWrites::Ahead::waitForAll()
{
    std::unique_lock lock(waiter.mutex);
    waiter.done.wait(
        lock, [this] { return waiter.left == 0 && sync != Sync::Wanted && sync != Sync::Running; });
}

AttachmentWrites::~AttachmentWrites()
{
    run();
    if (!m_ahead)
        return;
    m_ahead->waitForAll();
    for (const Ahead::File &file : m_ahead->files) {
        if (!file.taken && file.written)
            QFile::remove(file.path);
    }
}

void AttachmentWrites::add(const QString &path, std::function<bool()> write,
                           std::function<void(bool written)> written)
{
    m_claimed.insert(path);
    m_pending.push_back({path, std::move(write), std::move(written), -1, {}});
}

void AttachmentWrites::writeAhead(const void *part, const QString &path,
                                  std::function<bool()> write)
{
    if (!m_ahead)
        m_ahead = std::make_shared<Ahead>();
    m_claimed.insert(path);
    const int index = int(m_ahead->files.size());
    m_ahead->files.push_back({path});
    m_aheadParts.insert(part, index);
    m_aheadPaths.insert(path, index);
    {
        std::lock_guard lock(m_ahead->waiter.mutex);
        ++m_ahead->waiter.left;
    }
    // The entry, not its index: the deque may grow while the worker runs.
    writers().async([ahead = m_ahead, file = &m_ahead->files.back(), write = std::move(write)] {
        if (QFileInfo::exists(file->path))
            file->occupied = 1;
        else
            file->written = write() ? 1 : 0;
        ahead->finishOne();
    });
}

void AttachmentWrites::syncAhead()
{
    if (!m_ahead || m_ahead->files.empty())
        return;
    bool syncNow = false;
    {
        std::lock_guard lock(m_ahead->waiter.mutex);
        // One sync per batch: a later one would wait for this one anyway.
        if (m_ahead->sync != Ahead::Sync::None)
            return;
        m_ahead->syncCovers = m_ahead->files.size();
        m_ahead->syncPath = m_ahead->files.front().path;
        syncNow = m_ahead->waiter.left == 0;
        m_ahead->sync = syncNow ? Ahead::Sync::Running : Ahead::Sync::Wanted;
    }
    if (syncNow)
        writers().async([ahead = m_ahead] { ahead->runSync(); });
}

bool AttachmentWrites::claims(const QString &path) const
{
    if (m_claimed.contains(path))
        return true;
    // Every path written ahead is claimed until `run`, which reads the workers' answers only
    // after waiting for them.
    const int index = m_aheadPaths.value(path, -1);
    return index >= 0 && m_ahead->files[size_t(index)].written;
}

QString AttachmentWrites::aheadPath(const void *part) const
{
    const int index = m_aheadParts.value(part, -1);
    if (index < 0 || m_ahead->files[size_t(index)].taken)
        return {};
    return m_ahead->files[size_t(index)].path;
}

void AttachmentWrites::addWrittenAhead(const void *part, std::function<void(bool written)> written,
                                       std::function<void()> instead)
{
    const int index = m_aheadParts.value(part, -1);
    if (index < 0 || m_ahead->files[size_t(index)].taken)
        return;
    m_ahead->files[size_t(index)].taken = true;
    m_pending.push_back({{}, {}, std::move(written), index, std::move(instead)});
}

void AttachmentWrites::run()
{
    std::vector<Pending> pending;
    pending.swap(m_pending);
    m_claimed.clear();
    if (pending.empty())
        return;
    std::vector<char> results(pending.size(), 0);
    std::vector<std::size_t> toWrite;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].ahead < 0)
            toWrite.push_back(i);
    }
    if (toWrite.size() == 1) {
        results[toWrite[0]] = pending[toWrite[0]].write();
    } else if (!toWrite.empty()) {
        auto waiter = std::make_shared<Waiter>();
        waiter->left = toWrite.size();
        for (std::size_t i : toWrite) {
            writers().async([waiter, write = &pending[i].write, result = &results[i]] {
                *result = (*write)();
                waiter->finishOne();
            });
        }
        waiter->waitForAll();
    }
    // The files written ahead and synced already need no sync of their own here.
    std::size_t syncedAhead = 0;
    if (m_ahead && toWrite.size() < pending.size()) {
        m_ahead->waitForAll();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].ahead >= 0)
                results[i] = m_ahead->files[size_t(pending[i].ahead)].written;
        }
        if (m_ahead->synced)
            syncedAhead = m_ahead->syncCovers;
    }
    QStringList written;
    QStringList unsynced;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!results[i])
            continue;
        const int ahead = pending[i].ahead;
        const QString &path = ahead >= 0 ? m_ahead->files[size_t(ahead)].path : pending[i].path;
        written.append(path);
        if (ahead < 0 || std::size_t(ahead) >= syncedAhead)
            unsynced.append(path);
    }
    if (!unsynced.isEmpty() && !sync(unsynced)) {
        qWarning().noquote() << "store: the attachment files could not be synced to disk";
        for (std::size_t i = 0; i < pending.size(); ++i)
            results[i] = 0;
        for (const QString &path : std::as_const(written))
            QFile::remove(path);
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].ahead >= 0 && m_ahead->files[size_t(pending[i].ahead)].occupied) {
            if (pending[i].instead)
                pending[i].instead();
        } else if (pending[i].written) {
            pending[i].written(results[i] != 0);
        }
    }
}

bool AttachmentWrites::sync(const QStringList &paths)
{
    // One file system call for the batch: a sync per file waits for the disk once per file.
    // The folders live under one root, on one file system.
    const QByteArray folder = QFile::encodeName(QFileInfo(paths.first()).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace tarnwick
