#pragma once

#include "platform/Error.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick::platform {

class SerialQueue;
class SqliteConnection;

// Copies the WAL of one store file into the file, on a connection and a queue of its own, so
// that the writer's next changes are gathered and written while the copy and its sync run.
// Only a WAL copied whole is reused from its start: a write that overlaps a copy makes it
// grow. So a write waits for a copy under way once the WAL has grown to a few copies' worth,
// which keeps it near that size; before that it goes on beside the copy, whose reads and
// sync of the file a busy disk can draw out for seconds. Any thread.
class WalCheckpointer {
public:
    explicit WalCheckpointer(QString path);
    // Waits for the copy under way.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // After a commit that left `walPages` pages in the WAL: once they are as many as SQLite's
    // automatic checkpoint waits for, starts a passive copy, unless one runs already.
    void committed(int walPages);
    // Before a write by the connection whose last commit left `walPages` pages in the WAL:
    // returns at once while the WAL is short, else once no copy runs.
    void beforeWrite(int walPages);
    // Returns once no copy runs.
    void waitUntilIdle();

private:
    void copy();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_running = false;
    std::unique_ptr<SqliteConnection> m_db; // used on m_queue only
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace tarnwick::platform
