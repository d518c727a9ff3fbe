#pragma once

#include "platform/Error.h"

#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick::platform {

class CoordinatorPrivate;
class SqliteConnection;
class SqliteStatement;
class TextLookahead;
struct Layer;
struct LinkKey;
struct RowChange;

// Writes the changes a root save set aside into the file, inside a transaction the caller
// has begun and then commits or rolls back: every row, every link, the text index entries of
// the rows written and the highest id handed out. One writer per save, on the saving
// context's queue; the layer must stay unchanged until write() returns. An error leaves the
// transaction for the caller to roll back.
//
// A writer for a bulk load writes no text index entries: it lists the rows in tw_unindexed
// instead. indexListed() puts listed rows into their indexes a part at a time, each part in a
// transaction of its own, so that no write waits long behind it.
class SnapshotWriter {
public:
    SnapshotWriter(SqliteConnection &db, const CoordinatorPrivate &coordinator,
                   bool bulkLoad = false);
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter &) = delete;
    SnapshotWriter &operator=(const SnapshotWriter &) = delete;

    Status write(const Layer &changes);
    // Up to `limit` listed rows of one index: their entries made again from the rows as
    // stored, and the rows taken off the list. Answers whether rows remain listed.
    Result<bool> indexListed(int limit);

private:
    struct TextIndex;
    struct EntityStatements;

    // `index` is the row's place in the write, for `lookahead` (when there is one).
    Status writeRow(qint64 id, const RowChange &row, TextLookahead *lookahead, size_t index);
    Status writeLink(const LinkKey &key, bool added);
    Status writeTextIndexes();
    Status listUnindexed();
    // The statement in `slot`, prepared from makeSql() on first use.
    template<class MakeSql>
    Result<SqliteStatement *> statement(std::unique_ptr<SqliteStatement> &slot, MakeSql &&makeSql);
    void noteTextChange(qint64 id, const RowChange &row);

    SqliteConnection &m_db;
    const CoordinatorPrivate &m_coordinator;
    std::vector<EntityStatements> m_entities;
    std::vector<TextIndex> m_textIndexes;
    std::map<std::pair<QString, bool>, std::unique_ptr<SqliteStatement>> m_links; // (table, added)
    const bool m_bulkLoad;
};

} // namespace tarnwick::platform
