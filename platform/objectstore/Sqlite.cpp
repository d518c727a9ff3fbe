#include "platform/objectstore/Sqlite.h"

#include "platform/objectstore/TextMatching.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QStringEncoder>
#include <QThread>

#include <optional>
#include <sqlite3.h>

namespace tarnwick::platform {

namespace {

// How long a statement keeps retrying SQLITE_BUSY before it reports an error: far beyond any
// transaction this store runs, so a busy file only ever means waiting.
constexpr int kBusyDeadlineMs = 120000;

bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

// Room for `text` as UTF-8: exact unless it holds surrogates, which count three bytes each,
// at least what the encoder writes for one. Three bytes for every character would make a
// buffer of 6 MB for a body of 2 MB of mostly ASCII text: past the allocator's mapping
// threshold, so a fresh mapping for every body, whose pages fault in one by one and cost far
// more than this count.
qsizetype utf8Room(QStringView text)
{
    if (QtPrivate::isAscii(text))
        return text.size();
    qsizetype room = text.size();
    for (const QChar c : text)
        room += qsizetype(c.unicode() >= 0x80) + qsizetype(c.unicode() >= 0x800);
    return room;
}

} // namespace

Error storeError(int code, const QString &text)
{
    return Error{QStringLiteral("ObjectStore"), code == 0 ? 1 : code, text};
}

SqliteStatement::SqliteStatement(SqliteConnection &connection, sqlite3_stmt *statement, bool cached)
    : m_connection(connection)
    , m_statement(statement)
    , m_cached(cached)
{
    if (m_cached)
        m_connection.m_inUse.insert(m_statement);
}

SqliteStatement::~SqliteStatement()
{
    if (!m_cached) {
        sqlite3_finalize(m_statement);
        return;
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_connection.m_inUse.remove(m_statement);
}

void SqliteStatement::bind(int position, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(m_statement, position);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        sqlite3_bind_int64(m_statement, position, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_statement, position, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray &bytes = nextBound() = *static_cast<const QByteArray *>(value.constData());
        sqlite3_bind_blob64(m_statement, position, bytes.constData(), sqlite3_uint64(bytes.size()),
                            SQLITE_STATIC);
        return;
    }
    case QMetaType::QString:
        break;
    default: {
        const QByteArray &utf8 = nextBound() = value.toString().toUtf8();
        sqlite3_bind_text64(m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()),
                            SQLITE_STATIC, SQLITE_UTF8);
        return;
    }
    }
    QByteArray &utf8 = nextBound();
    toUtf8(*static_cast<const QString *>(value.constData()), utf8);
    sqlite3_bind_text64(m_statement, position, utf8.constData(), sqlite3_uint64(utf8.size()),
                        SQLITE_STATIC, SQLITE_UTF8);
}

void SqliteStatement::bindUtf8(int position, QByteArray utf8)
{
    QByteArray &bound = nextBound() = std::move(utf8);
    sqlite3_bind_text64(m_statement, position, bound.constData(), sqlite3_uint64(bound.size()),
                        SQLITE_STATIC, SQLITE_UTF8);
}

void SqliteStatement::toUtf8(const QString &text, QByteArray &utf8)
{
    // Converted into a buffer that a text bound earlier may have left large enough. The
    // encoder writes U+FFFD for a broken surrogate where QString::toUtf8() has always written
    // '?', so such a rare text is converted again the old way.
    const qsizetype room = utf8Room(text);
    if (utf8.isDetached() && utf8.capacity() >= room)
        utf8.resize(room);
    else
        utf8 = QByteArray(room, Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    char *const start = utf8.data();
    utf8.truncate(encoder.appendToBuffer(start, text) - start);
    if (encoder.hasError())
        utf8 = text.toUtf8();
}

QByteArray &SqliteStatement::nextBound()
{
    if (m_boundCount == m_bound.size())
        m_bound.emplace_back();
    return m_bound[m_boundCount++];
}

bool SqliteStatement::next()
{
    if (m_error)
        return false;
    // The deadline starts at the first busy answer: reading the clock on every row costs
    // more than many a step.
    std::optional<QDeadlineTimer> deadline;
    int delayMs = 1;
    for (;;) {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        if (isBusy(rc) && !deadline)
            deadline.emplace(kBusyDeadlineMs);
        if (isBusy(rc) && !deadline->hasExpired()) {
            sqlite3_reset(m_statement);
            QThread::msleep(ulong(delayMs));
            delayMs = std::min(delayMs * 2, 50);
            continue;
        }
        m_error = m_connection.error(QStringLiteral("step"));
        return false;
    }
}

Status SqliteStatement::run()
{
    while (next()) {
    }
    return m_error;
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    // Shared bytes are let go at once; a converted text's buffer is kept unless it is so large
    // that holding it until the statement goes would matter.
    constexpr qsizetype kKeptBufferBytes = 1024 * 1024;
    for (size_t i = 0; i < m_boundCount; ++i) {
        if (!m_bound[i].isDetached() || m_bound[i].capacity() > kKeptBufferBytes)
            m_bound[i] = QByteArray();
    }
    m_boundCount = 0;
    m_error.reset();
}

QVariant SqliteStatement::column(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, index));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, index)),
            sqlite3_column_bytes(m_statement, index)));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_statement, index);
        return QVariant(
            QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_statement, index)));
    }
    default:
        return QVariant();
    }
}

qint64 SqliteStatement::columnInt(int index) const
{
    return sqlite3_column_int64(m_statement, index);
}

SqliteConnection::SqliteConnection(sqlite3 *db)
    : m_db(db)
{
}

SqliteConnection::~SqliteConnection()
{
    for (sqlite3_stmt *s : std::as_const(m_cache))
        sqlite3_finalize(s);
    sqlite3_close_v2(m_db);
}

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const QString &path)
{
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error e = storeError(
            rc, QStringLiteral("cannot open %1: %2")
                    .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))));
        sqlite3_close_v2(db);
        return e;
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    if (text::registerFunctions(db) != SQLITE_OK)
        return connection->error(QStringLiteral("register functions"));
    // The page size counts only for a new file, so it comes before WAL mode writes the
    // header: message bodies run to tens of kilobytes, and every page of a value costs a
    // page-cache entry, a WAL frame of its own (two writes) and a copy at the checkpoint;
    // with 4 KB pages a first sync spent most of its file writes on those. An existing file
    // keeps its page size. WAL lets readers go on while the one writer commits; FULL makes a
    // returned commit survive a crash of the machine, not only of the process, at one sync
    // per commit, and commits are rare (the save chain writes at most every few seconds). The
    // connection that writes syncs its commits itself (deferCheckpoints()).
    for (const char *pragma :
         {"PRAGMA page_size=16384", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
          "PRAGMA foreign_keys=OFF", "PRAGMA temp_store=MEMORY"}) {
        auto st = connection->prepare(QString::fromLatin1(pragma));
        if (!st)
            return st.error();
        if (Status s = st.value()->run())
            return *s;
    }
    return connection;
}

Result<std::unique_ptr<SqliteStatement>> SqliteConnection::prepare(const QString &sql)
{
    sqlite3_stmt *statement = m_cache.value(sql);
    const bool busyElsewhere = statement && m_inUse.contains(statement);
    if (busyElsewhere)
        statement = nullptr;
    if (!statement) {
        const QByteArray utf8 = sql.toUtf8();
        QDeadlineTimer deadline(kBusyDeadlineMs);
        for (;;) {
            const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()),
                                              SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
            if (rc == SQLITE_OK)
                break;
            if (isBusy(rc) && !deadline.hasExpired()) {
                QThread::msleep(5);
                continue;
            }
            return error(QStringLiteral("prepare %1").arg(sql.left(200)));
        }
        if (busyElsewhere)
            return std::make_unique<SqliteStatement>(*this, statement, false);
        m_cache.insert(sql, statement);
    }
    return std::make_unique<SqliteStatement>(*this, statement, true);
}

Status SqliteConnection::exec(const QString &sql)
{
    auto st = prepare(sql);
    if (!st)
        return st.error();
    return st.value()->run();
}

int SqliteConnection::noteWalPages(void *connection, sqlite3 *, const char *, int pages)
{
    static_cast<SqliteConnection *>(connection)->m_walPages = pages;
    return SQLITE_OK;
}

void SqliteConnection::writeAheadOfCommit()
{
    sqlite3_db_cacheflush(m_db);
}

Status SqliteConnection::syncCommitted()
{
    sqlite3_file *journal = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK ||
        !journal || !journal->pMethods)
        return storeError(SQLITE_IOERR_FSYNC, QStringLiteral("sync: the WAL is not open"));
    const int rc = journal->pMethods->xSync(journal, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK)
        return storeError(rc, QStringLiteral("sync of the WAL failed"));
    return std::nullopt;
}

void SqliteConnection::deferCheckpoints()
{
    // Replaces the hook through which SQLite checkpoints by itself.
    sqlite3_wal_hook(m_db, &SqliteConnection::noteWalPages, this);
    // In WAL mode NORMAL leaves out only the sync of each COMMIT: its readers wait for the
    // COMMIT, and a busy disk can take seconds over a sync. The checkpoints still sync.
    if (Status failed = exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        qWarning().noquote() << "object store: synchronous:" << failed->description;
}

Error SqliteConnection::error(const QString &what) const
{
    return storeError(sqlite3_extended_errcode(m_db),
                      QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

} // namespace tarnwick::platform
