#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::platform {

class SqliteConnection;

// A prepared statement owned by its connection's cache; reset on destruction of the guard.
// Values travel as storage values: qlonglong, double, QString, QByteArray or invalid (NULL).
class SqliteStatement {
public:
    SqliteStatement(SqliteConnection &connection, sqlite3_stmt *statement, bool cached);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bind(int position, const QVariant &value); // 1-based
    // Binds text converted by toUtf8() beforehand, as bind() would have bound the QString.
    void bindUtf8(int position, QByteArray utf8);
    // The UTF-8 that bind() stores for `text`, written into `utf8`, whose room is reused when
    // it has enough and nobody shares it.
    static void toUtf8(const QString &text, QByteArray &utf8);
    // True while a row is available; errors (after SQLITE_BUSY retries) end in `error`.
    bool next();
    Status run(); // steps to the end
    // Ready to be bound and run again: parameters NULL, bound texts released, no error.
    void reset();
    QVariant column(int index) const;
    qint64 columnInt(int index) const;
    const Status &error() const { return m_error; }

private:
    SqliteConnection &m_connection;
    sqlite3_stmt *m_statement;
    bool m_cached;
    Status m_error;
    // The bytes of bound text and blobs, which SQLite reads in place until the statement is
    // reset: copying a message body once more costs as much as writing it. The first
    // m_boundCount are bound now; the buffers of texts bound before are kept and converted
    // into again, since a fresh buffer per message body cost more in page faults than the
    // conversion itself.
    std::vector<QByteArray> m_bound;
    size_t m_boundCount = 0;
    QByteArray &nextBound();
};

// One SQLite connection, used by one thread at a time. Opens in WAL mode with the text
// functions that predicates use registered. SQLITE_BUSY is retried with back-off, never
// treated as fatal until a long deadline passes.
class SqliteConnection {
public:
    static Result<std::unique_ptr<SqliteConnection>> open(const QString &path);
    ~SqliteConnection();

    // Prepared once per SQL text and cached.
    Result<std::unique_ptr<SqliteStatement>> prepare(const QString &sql);
    Status exec(const QString &sql);
    Error error(const QString &what) const;
    sqlite3 *handle() const { return m_db; }
    // For the connection that writes: its COMMIT returns once the changes are in the WAL,
    // without syncing it (syncCommitted() does that), and copying the WAL into the file is
    // left to a WalCheckpointer.
    void deferCheckpoints();
    // The pages in the WAL after this connection's last commit, once checkpoints are deferred.
    int walPages() const { return m_walPages; }
    // Inside a write transaction: writes the changed pages to the WAL without committing, so
    // that the COMMIT after it has little left to write. Only speeds up the COMMIT; a failure
    // here is left for the COMMIT to meet.
    void writeAheadOfCommit();
    // After a COMMIT of a connection that defers checkpoints: syncs the WAL, from which point
    // the commit survives a crash of the machine, not only of the process.
    Status syncCommitted();

private:
    friend class SqliteStatement;
    explicit SqliteConnection(sqlite3 *db);
    static int noteWalPages(void *connection, sqlite3 *db, const char *schema, int pages);
    sqlite3 *m_db;
    int m_walPages = 0;
    QHash<QString, sqlite3_stmt *> m_cache;
    // Cached statements being stepped; a nested use of the same SQL gets a fresh one.
    QSet<sqlite3_stmt *> m_inUse;
};

Error storeError(int code, const QString &text);

} // namespace tarnwick::platform
