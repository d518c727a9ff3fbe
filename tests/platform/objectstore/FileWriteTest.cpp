// What a root save writes reads back from the file as it was saved: every attribute type with
// edge values, to-one and to-many relationships, updates of varied shapes, deletes with
// their rules, records created and deleted within one save, and the text index entries of
// every row written.
#include "TestModel.h"
#include "platform/objectstore/CoordinatorPrivate.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/Sqlite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <sqlite3.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

// Long values are compared by digest, so that a failure prints something readable.
QString shown(const QByteArray &bytes)
{
    // Up to 80 bytes are spelled out as hex, at most 160 digits, so a short mismatch can be read
    // byte by byte. Null and empty arrays both give an empty string.
    if (bytes.size() <= 80)
        return QString::fromLatin1(bytes.toHex());
    return QStringLiteral("%1 bytes, sha1 %2")
        .arg(bytes.size())
        .arg(
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
}

// The leading type word keeps values of different types apart even when their bytes agree: the
// text "ab" gives "text 6162", the same two bytes as binary "binary 6162".
QString shown(const QVariant &value)
{
    // Only an invalid variant counts as absent. A variant holding a null QString is valid and
    // prints as "text " with nothing after it, just like an empty string, so null and empty text
    // compare equal here but a cleared attribute differs from both.
    if (!value.isValid())
        return QStringLiteral("absent");
    switch (value.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("text ") + shown(value.toString().toUtf8());
    case QMetaType::QByteArray:
        return QStringLiteral("binary ") + shown(value.toByteArray());
    case QMetaType::QDateTime:
        // Milliseconds are part of the comparison, since the dates the editor makes have them; a
        // date cut to whole seconds on its way through the file would show.
        return QStringLiteral("date ") + value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::Double:
        // Seventeen significant digits tell any two different doubles apart, so a value that lost
        // its last bit in the file does not pass as equal.
        return QStringLiteral("double ") + QString::number(value.toDouble(), 'g', 17);
    default:
        // Integers and booleans end up here. The type name is part of the result, so a boolean
        // that reads back as the number 1 does not match one saved as true.
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(value.typeName()), value.toString());
    }
}

QString shown(const QSet<ObjectID> &ids)
{
    QList<qint64> rows;
    for (ObjectID id : ids)
        rows << id.rowID();
    // A QSet has no fixed order, and two equal sets may list their ids differently. Sorting makes
    // equal sets give the same string.
    std::sort(rows.begin(), rows.end());
    QStringList parts;
    for (qint64 row : rows)
        parts << QString::number(row);
    return parts.join(QLatin1Char(','));
}

// Every record of every entity as the context sees it, one line per property.
QMap<QString, QString> viewOf(const std::shared_ptr<ManagedObjectContext> &context)
{
    // Keys look like "Message 12.subject": entity, row id and property. Two views can thus be
    // compared line by line, and a mismatch names the record and property it belongs to.
    QMap<QString, QString> lines;
    // The records belong to the context, so they are read on its queue. A failed ASSERT inside
    // leaves only this lambda: the failure is recorded, and the caller gets the lines gathered so
    // far.
    context->performAndWait([&] {
        const ManagedObjectModel &model = context->coordinator()->model();
        for (int e = 0; e < model.entityCount(); ++e) {
            const EntityDescription &entity = model.entity(e);
            auto records = context->fetch(FetchRequest(entity.name()));
            ASSERT_TRUE(records.ok()) << records.error().description.toStdString();
            for (ManagedObject *record : records.value()) {
                const QString row =
                    QStringLiteral("%1 %2.").arg(entity.name()).arg(record->objectID().rowID());
                // One line for the record itself, whatever its properties hold, so that a record
                // lost or left over shows up as such.
                lines.insert(row + QStringLiteral("exists"), QString());
                for (int i = 0; i < entity.propertyCount(); ++i) {
                    const PropertyDescription &p = entity.property(i);
                    QString value;
                    if (p.isAttribute())
                        value = shown(record->value(p.name));
                    else if (p.isToOne())
                        value = QString::number(record->toOneID(p.name).rowID());
                    else
                        value = shown(record->toManyIDs(p.name));
                    lines.insert(row + p.name, value);
                }
            }
        }
    });
    return lines;
}

// Edits the main context at random, every kind of value and change a save can carry.
class Editor {
public:
    // The seed fixes the sequence of random numbers, so a failing run can be repeated. The methods
    // work on the context directly and must be called within its performAndWait.
    Editor(std::shared_ptr<ManagedObjectContext> context, quint32 seed)
        : m_context(std::move(context))
        , m_random(seed)
    {
    }

    void insertRecords(int count)
    {
        const ManagedObjectModel &model = m_context->coordinator()->model();
        for (int n = 0; n < count; ++n) {
            const EntityDescription &entity = model.entity(pick(model.entityCount()));
            ManagedObject *record = m_context->insertObject(entity.name());
            // Ids are kept rather than pointers, as the records may be deleted later. The id goes
            // in before the edit, so a new record can be picked as the target of its own
            // relationships.
            m_records.append(record->objectID());
            // A share of 1.0 reaches every property: generateDouble stays below 1, so chance(1.0)
            // is true each time.
            edit(record, 1.0);
        }
    }

    void editRecords(int count, double share)
    {
        // The picks are independent: one record may be edited several times in a round, and a pick
        // that finds no living record is skipped. The count is therefore an upper limit on the
        // records changed.
        for (int n = 0; n < count; ++n) {
            if (ManagedObject *record = existing())
                edit(record, share);
        }
    }

    void deleteRecords(int count)
    {
        // Ids of deleted records stay in m_records; existing() passes over them in later picks.
        for (int n = 0; n < count; ++n) {
            if (ManagedObject *record = existing())
                m_context->deleteObject(record);
        }
    }

    // New records linked into others, then deleted before the save.
    void insertAndDeleteWithinTheSave(int count)
    {
        // insertRecords appends to m_records, so the ids from this position on are those made by
        // this call, and only they are deleted again.
        const qsizetype before = m_records.size();
        insertRecords(count);
        for (qsizetype i = before; i < m_records.size(); ++i) {
            // Looked up anew for each id, because deleting one record can take others with it
            // through a delete rule.
            if (ManagedObject *record = m_context->existingObject(m_records[i]))
                m_context->deleteObject(record);
        }
    }

private:
    // Gives 0 to bound - 1, so the bound must be at least 1; callers check that a list is not
    // empty before they pick from it.
    int pick(int bound) { return int(m_random.bounded(bound)); }
    bool chance(double p) { return m_random.generateDouble() < p; }

    ManagedObject *existing()
    {
        // Bounded, so that the search ends even when every record is gone. With half of the ids
        // deleted, twenty misses in a row come about once in a million picks; the caller then gets
        // null and skips the step.
        for (int tries = 0; tries < 20 && !m_records.isEmpty(); ++tries) {
            if (ManagedObject *record =
                    m_context->existingObject(m_records[pick(int(m_records.size()))]))
                return record;
        }
        return nullptr;
    }

    ManagedObject *existingOf(int entity)
    {
        // An id of another entity uses up a try as well, hence more tries than in existing(). If
        // one id in five is of the wanted entity, all thirty miss about once in 800 calls. Null is
        // then a normal answer: edit() clears the to-one or adds no member.
        for (int tries = 0; tries < 30 && !m_records.isEmpty(); ++tries) {
            const ObjectID id = m_records[pick(int(m_records.size()))];
            if (id.entityIndex() != entity)
                continue;
            if (ManagedObject *record = m_context->existingObject(id))
                return record;
        }
        return nullptr;
    }

    QVariant valueOf(AttributeType type)
    {
        // The texts cover null and empty strings, characters of one to four UTF-8 bytes, quotes
        // and placeholder signs that would break a statement if the text were pasted into its SQL,
        // and one too long for a single database page.
        static const QStringList texts = {
            QString(),
            QStringLiteral(""),
            QStringLiteral("plain words"),
            QStringLiteral("Résumé ÉTÉ Straße"),
            QStringLiteral("emoji 😀 and 中文"),
            QStringLiteral("quote ' and \" and ?1 and %"),
            QString(70000, QLatin1Char('w')) + QStringLiteral(" end"),
        };
        switch (type) {
        case AttributeType::Text:
            return texts[pick(int(texts.size()))];
        case AttributeType::Integer: {
            // 2^53 + 1 is the first whole number a double cannot hold: passed through one,
            // 9007199254740993 would come back as 9007199254740992. The two limits catch any
            // narrowing below 64 bits.
            const qint64 values[] = {0,
                                     -1,
                                     42,
                                     (qint64(1) << 53) + 1,
                                     std::numeric_limits<qint64>::max(),
                                     std::numeric_limits<qint64>::min()};
            return values[pick(6)];
        }
        case AttributeType::Double: {
            const double values[] = {0.0, -0.5, 1e-300, 123456789.125, -7e200};
            return values[pick(5)];
        }
        case AttributeType::Date:
            // Whole seconds from 1970 into 2033, plus 0 to 999 ms. The cast comes before the
            // multiplication, which would overflow an int.
            return QDateTime::fromMSecsSinceEpoch(
                qint64(m_random.bounded(2000000000)) * 1000 + pick(1000), Qt::UTC);
        case AttributeType::Boolean:
            return chance(0.5);
        case AttributeType::Binary: {
            // One value in five is 300,000 bytes long, the others 17. Only every seventh byte is
            // random, in the short ones those at 0, 7 and 14; the rest stay zero, so a value cut
            // at its first zero byte would be noticed.
            QByteArray bytes(chance(0.2) ? 300000 : 17, '\0');
            for (qsizetype i = 0; i < bytes.size(); i += 7)
                bytes[i] = char(pick(256));
            return bytes;
        }
        }
        return {};
    }

    // Each property changed with probability `share`: attributes set or cleared, to-ones
    // pointed elsewhere or cleared, to-many members added and removed.
    void edit(ManagedObject *record, double share)
    {
        const EntityDescription &entity = record->entity();
        for (int i = 0; i < entity.propertyCount(); ++i) {
            if (!chance(share))
                continue;
            const PropertyDescription &p = entity.property(i);
            if (p.isAttribute()) {
                // The draw for clearing comes first: about 15 of 100 attribute edits store an
                // invalid variant, which reads back as absent, and the others a value of the
                // attribute's own type.
                record->setValue(p.name, chance(0.15) ? QVariant() : valueOf(p.type));
            } else if (p.isToOne()) {
                // A null target clears the relationship, so it is cleared in one draw out of five
                // and also when existingOf finds no record of the destination entity.
                record->setToOne(p.name, chance(0.2) ? nullptr : existingOf(p.destination));
            } else {
                // pick(3) runs once, before the first pass, so zero, one or two members are added.
                // The same member may come up twice.
                for (int n = pick(3); n > 0; --n) {
                    if (ManagedObject *member = existingOf(p.destination))
                        record->addToMany(p.name, member);
                }
                // Read after the additions, so the member removed may be one added just above; the
                // save then has to carry an add and a remove that cancel out.
                const QList<ManagedObject *> members = record->toMany(p.name);
                if (!members.isEmpty() && chance(0.3))
                    record->removeFromMany(p.name, members[pick(int(members.size()))]);
            }
        }
    }

    std::shared_ptr<ManagedObjectContext> m_context;
    QRandomGenerator m_random;
    QList<ObjectID> m_records;
};

// (row, indexed text) pairs: the index's own against the rows' folded attribute.
struct IndexRows {
    // Both lists are in order of row id, so they can be compared as they are: a missing, extra or
    // outdated index entry makes them differ.
    QList<QPair<qint64, QString>> inIndex;
    QList<QPair<qint64, QString>> expected;
};

IndexRows textIndexRows(Stack &s, const QString &entityName, const QString &attribute)
{
    CoordinatorPrivate &d = s.coordinator->d();
    const EntityDescription &entity = *d.model->entityNamed(entityName);
    // The column's name comes from the coordinator's own mapping of entity and property, so the
    // query follows the schema in use instead of repeating a name here. Both names passed in must
    // exist in the model, as the lookups are dereferenced unchecked.
    const QString column = d.store(entity.index(), entity.property(attribute)->index).column;
    auto db = d.connect().value();
    auto read = [&](const QString &sql) {
        QList<QPair<qint64, QString>> rows;
        auto st = db->prepare(sql).value();
        while (st->next())
            rows.append({st->columnInt(0), st->column(1).toString()});
        // The loop ends on an error just as it does after the last row. Without this check, a
        // query that broke off halfway would pass for a short result.
        EXPECT_EQ(st->error(), std::nullopt);
        return rows;
    };
    IndexRows rows;
    // The index keeps a row's text under the rowid that equals the row's id, which is what lets
    // the two queries be matched pair by pair.
    rows.inIndex = read(QStringLiteral("SELECT rowid, t FROM %1 ORDER BY rowid")
                            .arg(CoordinatorPrivate::textIndexTable(entity, attribute)));
    // The expected side folds the stored column with the same function and with case and
    // diacritics both ignored. Rows whose attribute is NULL must have no entry, while an empty
    // text is not NULL and must have one.
    rows.expected = read(QStringLiteral("SELECT id, tw_fold(%1, %2) FROM %3 WHERE %1 IS NOT "
                                        "NULL ORDER BY id")
                             .arg(column)
                             .arg(Predicate::CaseInsensitive | Predicate::DiacriticInsensitive)
                             .arg(CoordinatorPrivate::table(entity)));
    return rows;
}

// The counts for one round, applied in the order insert, edit, phantoms, delete. Phantoms are
// records both created and deleted before the save.
struct Round {
    const char *name;
    int inserts;
    int edits;
    double editShare;
    int deletes;
    int phantoms;
};

} // namespace

// Each round edits the main context, takes a view of it, writes it to the file and compares that
// view with one from a fresh context on the coordinator. The rounds share one store and one
// editor, so their order matters: the updates and deletes work on records which earlier rounds
// stored.
TEST(ObjectStoreFileWrite, EveryRoundReadsBackFromTheFileAsItWasSaved)
{
    const Round rounds[] = {
        {"first records", 400, 0, 0.0, 0, 0},
        {"updates of every shape", 0, 300, 0.3, 0, 0},
        {"single-value updates", 0, 200, 0.05, 0, 0},
        {"deletes and records gone before the save", 60, 100, 0.2, 40, 15},
        {"a second mix", 150, 200, 0.5, 60, 10},
    };
    QTemporaryDir dir;
    Stack s = Stack::open(dir.filePath(QStringLiteral("write.sqlite")));
    Editor editor(s.main, 20261215);
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.name);
        s.main->performAndWait([&] {
            editor.insertRecords(round.inserts);
            editor.editRecords(round.edits, round.editShare);
            editor.insertAndDeleteWithinTheSave(round.phantoms);
            // Comes last, so that it can also hit records inserted or edited in this round: the
            // save must then leave out work already noted for them.
            editor.deleteRecords(round.deletes);
        });
        // Taken before the write, so it shows what the save was given and not what the write may
        // have made of it.
        const QMap<QString, QString> saved = viewOf(s.main);
        ASSERT_EQ(s.writeMainToFile(), std::nullopt);
        // A new context made directly on the coordinator has no pending changes and no objects of
        // the main context, so its view cannot simply repeat the edits.
        const QMap<QString, QString> read = viewOf(ManagedObjectContext::create(
            ConcurrencyType::PrivateQueue, s.coordinator, QStringLiteral("reader")));
        EXPECT_EQ(read.size(), saved.size());
        // This direction finds lost and changed values, the loop after it what should not be
        // there, such as a record that was deleted but kept its row. Both print the key, which the
        // comparison of sizes cannot do.
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            EXPECT_EQ(read.value(it.key(), QStringLiteral("missing")).toStdString(),
                      it.value().toStdString())
                << it.key().toStdString();
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            EXPECT_TRUE(saved.contains(it.key())) << "not saved: " << it.key().toStdString();

        const IndexRows index =
            textIndexRows(s, QStringLiteral("Message"), QStringLiteral("subject"));
        // Two empty lists would be equal and prove nothing about the index.
        EXPECT_FALSE(index.expected.isEmpty());
        EXPECT_EQ(index.inIndex, index.expected);
    }
}

// The page size is set when a file is created and stays with it. The test opens a new file and one
// made beforehand with 4096-byte pages, writes a long value to each, then opens both again to see
// that neither size has changed and the value is whole.
TEST(ObjectStoreFileWrite, ANewFileGetsLargePagesAndAnOlderFileKeepsItsOwn)
{
    QTemporaryDir dir;
    const QString older = dir.filePath(QStringLiteral("older.sqlite"));
    {
        // As earlier builds made it: SQLite's default pages, then WAL.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(older.toUtf8().constData(), &db), SQLITE_OK);
        // The order counts: SQLite takes a new page size only while the file is still empty, and
        // no longer once it is in WAL mode.
        EXPECT_EQ(sqlite3_exec(db,
                               "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; "
                               "CREATE TABLE kept(x)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto pageSize = [](const Stack &s) {
        auto db = s.coordinator->d().connect().value();
        auto st = db->prepare(QStringLiteral("PRAGMA page_size")).value();
        return st->next() ? st->columnInt(0) : 0;
    };
    for (const QString &path : {dir.filePath(QStringLiteral("new.sqlite")), older}) {
        SCOPED_TRACE(path.toStdString());
        ObjectID id;
        {
            Stack s = Stack::open(path);
            EXPECT_EQ(pageSize(s), path == older ? 4096 : 16384);
            s.main->performAndWait([&] {
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                // At 50,000 characters the text is longer than one page of either size.
                m->setValue(QStringLiteral("subject"), QString(50000, QLatin1Char('s')));
                id = m->objectID();
            });
            ASSERT_EQ(s.writeMainToFile(), std::nullopt);
        }
        Stack s = Stack::open(path);
        // Checked again on the second opening, when the new file is no longer new: an existing
        // file must keep its size whether it has small pages or large ones.
        EXPECT_EQ(pageSize(s), path == older ? 4096 : 16384);
        ManagedObject *m = s.main->existingObject(id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->value(QStringLiteral("subject")).toString().size(), 50000);
    }
}

// Six saves of 24 MiB each put 144 MiB through the WAL. A WAL that was never copied and started
// again would grow to that size; the test looks at the sizes of both files and then counts the
// records.
TEST(ObjectStoreFileWrite, TheWalIsCopiedIntoTheFileAsSavesGoOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wal.sqlite"));
    Stack s = Stack::open(path);
    constexpr int kSaves = 6;
    constexpr qint64 kBytesPerSave = 24 * 1024 * 1024;
    for (int save = 0; save < kSaves; ++save) {
        s.main->performAndWait([&] {
            for (int n = 0; n < 48; ++n) {
                ManagedObject *body = s.main->insertObject(QStringLiteral("Body"));
                // 24 MiB over 48 bodies makes 524,288 ASCII characters each, one byte apiece in
                // UTF-8. The letter changes with each save, from a to f.
                body->setValue(QStringLiteral("text"),
                               QString(int(kBytesPerSave / 48), QChar(u'a' + save)));
            }
        });
        ASSERT_EQ(s.writeMainToFile(), std::nullopt);
    }
    // Each save's pages go into the file after it: the WAL is reused from its start and
    // stays near the size of one save, and the file holds every save.
    EXPECT_LT(QFileInfo(path + QStringLiteral("-wal")).size(), 2 * kBytesPerSave);
    // The limit is five saves of the six, 120 MiB, since the pages of the last one may still be in
    // the WAL alone.
    EXPECT_GT(QFileInfo(path).size(), (kSaves - 1) * kBytesPerSave);
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    reader->performAndWait([&] {
        EXPECT_EQ(reader->count(FetchRequest(QStringLiteral("Body"))).value(), 48 * kSaves);
    });
}

// The inner scope ends right after the last save and closes the store with it. Opening the file
// again must bring back all 120 bodies, each complete, whether their pages had reached the file or
// were still in the WAL.
TEST(ObjectStoreFileWrite, AStoreClosedWhileItsWalIsCopiedReopensWithEverySave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("closed.sqlite"));
    constexpr int kSaves = 3;
    constexpr int kBodies = 40;
    constexpr int kChars = 512 * 1024;
    {
        Stack s = Stack::open(path);
        // Each save is large enough for the WAL to be copied after it; the store closes
        // right after the last, with that copy maybe still under way.
        for (int save = 0; save < kSaves; ++save) {
            s.main->performAndWait([&] {
                for (int n = 0; n < kBodies; ++n) {
                    ManagedObject *body = s.main->insertObject(QStringLiteral("Body"));
                    // The number after the letters tells the bodies of one save apart: body 7 of
                    // the second save is 524,288 times b, then "7".
                    body->setValue(QStringLiteral("text"),
                                   QString(kChars, QChar(u'a' + save)) + QString::number(n));
                }
            });
            ASSERT_EQ(s.writeMainToFile(), std::nullopt);
        }
    }
    Stack s = Stack::open(path);
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    reader->performAndWait([&] {
        auto bodies = reader->fetch(FetchRequest(QStringLiteral("Body")));
        ASSERT_TRUE(bodies.ok());
        ASSERT_EQ(bodies.value().size(), kSaves * kBodies);
        QMap<QString, int> seen;
        for (ManagedObject *body : bodies.value()) {
            const QString text = body->value(QStringLiteral("text")).toString();
            // Makes sure there is something after the run of letters, and that front() has a
            // character to return.
            ASSERT_GT(text.size(), kChars);
            // The number's digits never match the letter, so the count is exact: a body with pages
            // lost or mixed up with another save's would have fewer of its first letter.
            EXPECT_EQ(text.count(text.front()), kChars);
            ++seen[text.mid(kChars)];
        }
        // Each number was used once in every save, so it must turn up three times; fewer means
        // that a save is incomplete.
        for (int n = 0; n < kBodies; ++n)
            EXPECT_EQ(seen.value(QString::number(n)), kSaves) << n;
    });
}

TEST(ObjectStoreFileWrite, LongTextsOfALargeSaveAreStoredAsTheirUtf8)
{
    // Long texts of a large save are converted ahead of the rows being written: each must
    // still land in its own row and column, as the conversion in place stores it, whether
    // inserted or updated, beside short texts, in rows deleted in the same save, and beyond
    // what is converted ahead at once.
    const QString loneHigh = QString(3000, QLatin1Char('h')) + QChar(0xd83d);
    // Half a surrogate pair has no UTF-8 form. One such text has it at the very end and the other
    // near the start, so the conversion meets it in both places.
    const QString loneLow = QStringLiteral("a") + QChar(0xde00) + QString(4000, QLatin1Char('b'));
    const QString texts[] = {
        QString(),
        QStringLiteral("short"),
        QString(2047, QLatin1Char('u')),
        QString(2048, QLatin1Char('x')),
        QStringLiteral("Résumé ÉTÉ Straße ").repeated(300),
        QStringLiteral("emoji 😀 and 中文 ").repeated(400),
        QString(100000, QChar(0x4e2d)),
        loneHigh,
        loneLow,
        QString(5 * 1024 * 1024, QLatin1Char('w')),
    };
    const int kinds = int(std::size(texts));
    // There are ten texts and 7 shares no factor with 10, so ten neighbouring rows get ten
    // different ones: 0, 7, 4, 1, 8, 5, 2, 9, 6, 3. The second round shifts this by 3, so an
    // updated row always gets another text than before. Changing the number of texts can undo
    // this.
    const auto textFor = [&](int n, int round) { return texts[(n * 7 + round * 3) % kinds]; };

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.sqlite"));
    QMap<ObjectID, std::pair<QString, QString>> expected; // message: (preview, body text)
    // Messages in the order they were made, including those deleted later. In the first round it
    // is empty, so nothing is updated; in the second it holds thirty ids when the update loop
    // starts, before new ones are appended.
    QList<ObjectID> order;
    QMap<ObjectID, QString> subjects;
    {
        Stack s = Stack::open(path);
        for (int round = 0; round < 2; ++round) {
            s.main->performAndWait([&] {
                // The second round updates the texts of the first, deletes some of its rows
                // and inserts more.
                for (int n = 0; n < order.size(); ++n) {
                    ManagedObject *m = s.main->existingObject(order[n]);
                    ASSERT_NE(m, nullptr);
                    // Of the thirty rows of the first round, six are deleted (0, 5, 10 and so on
                    // up to 25). With the thirty new ones of the second round, 54 messages are
                    // left to check.
                    if (n % 5 == 0) {
                        s.main->deleteObject(m);
                        expected.remove(order[n]);
                        continue;
                    }
                    const QString preview = textFor(n, round);
                    m->setValue(QStringLiteral("preview"), preview);
                    expected[order[n]].first = preview;
                    // Odd rows get a new preview only, so their body must keep the text of the
                    // first round beside the changed message.
                    if (n % 2 == 0) {
                        const QString text = textFor(n + 1, round);
                        m->toOne(QStringLiteral("body"))->setValue(QStringLiteral("text"), text);
                        expected[order[n]].second = text;
                    }
                }
                // Rows of one entity one after the other, as a sync makes them: neighbours
                // have texts under the same properties.
                QList<ManagedObject *> messages;
                for (int n = 0; n < 3 * kinds; ++n)
                    messages.append(s.main->insertObject(QStringLiteral("Message")));
                for (int n = 0; n < 3 * kinds; ++n) {
                    ManagedObject *m = messages[n];
                    ManagedObject *body = s.main->insertObject(QStringLiteral("Body"));
                    m->setToOne(QStringLiteral("body"), body);
                    // Two long texts in one row, in some.
                    const QString subject = QStringLiteral("s%1 ").arg(n) +
                                            (n % 3 == 0 ? textFor(n + 5, round) : QString());
                    m->setValue(QStringLiteral("subject"), subject);
                    subjects[m->objectID()] = subject;
                    // Preview and body always differ, being two steps apart in the cycle. Row 1 of
                    // the first round has text 7, the one ending in half a pair, as its preview
                    // and text 1, "short", as its body, so texts that land in each other's place
                    // are noticed.
                    const QString preview = textFor(n, round);
                    const QString text = textFor(n + 2, round);
                    m->setValue(QStringLiteral("preview"), preview);
                    body->setValue(QStringLiteral("text"), text);
                    expected[m->objectID()] = {preview, text};
                    order.append(m->objectID());
                }
            });
            ASSERT_EQ(s.writeMainToFile(), std::nullopt);
        }
    }
    // What the file can hold is the text after a trip through UTF-8. For half a surrogate pair
    // that is not the original character but what Qt puts in its place, so the expected value
    // takes the same trip.
    const auto stored = [](const QString &text) { return QString::fromUtf8(text.toUtf8()); };
    Stack s = Stack::open(path);
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    reader->performAndWait([&] {
        EXPECT_EQ(reader->count(FetchRequest(QStringLiteral("Message"))).value(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            ManagedObject *m = reader->existingObject(it.key());
            ASSERT_NE(m, nullptr);
            // A null QString has to come back as empty text: shown() gives "text " for the
            // expected side, but "absent" for a value stored as nothing.
            EXPECT_EQ(shown(m->value(QStringLiteral("subject"))),
                      shown(QVariant(stored(subjects.value(it.key())))));
            EXPECT_EQ(shown(m->value(QStringLiteral("preview"))),
                      shown(QVariant(stored(it->first))));
            ManagedObject *body = m->toOne(QStringLiteral("body"));
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(shown(body->value(QStringLiteral("text"))),
                      shown(QVariant(stored(it->second))));
        }
    });
}

// The store is opened three times: to write the texts, to look at their stored form with plain SQL
// and damage one of them, and to read them back through a context. The damaged case must stay the
// last, as ids.last() and the check of the final index both rely on it.
TEST(ObjectStoreFileWrite, LongTextsOfACompressedAttributeAreStoredSmallAndReadBackWhole)
{
    // Stored as their own UTF-8 below the size that pays, as a frame from it on; a text that
    // starts like zstd's skippable frames stays text. A frame damaged in the file reads as
    // empty text, never as garbage or a crash.
    struct Case {
        // The name goes into failure messages; storedAs is the type that SQLite's typeof is to
        // report for the column.
        const char *name;
        QString preview;
        const char *storedAs;
    };
    // 4095 bytes still stay text, while the long case comes to 1,000,000. P*M and 0x18 are the
    // bytes 50 2A 4D 18, with which a zstd skippable frame begins; stored as plain text, they
    // could be taken for a frame on reading.
    const Case cases[] = {
        {"short", QStringLiteral("one line of preview"), "text"},
        {"just below", QString(4095, QLatin1Char('a')), "text"},
        {"long", QStringLiteral("the same paragraph again ").repeated(40000), "blob"},
        {"skippable-frame start",
         QStringLiteral("P*M") + QChar(0x18) + QString(9000, QLatin1Char('z')), "blob"},
        {"damaged", QString(20000, QLatin1Char('d')), "blob"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("compressed.sqlite"));
    QList<ObjectID> ids;
    {
        Stack s = Stack::open(path);
        s.main->performAndWait([&] {
            for (const Case &c : cases) {
                ManagedObject *m = s.main->insertObject(QStringLiteral("Message"));
                m->setValue(QStringLiteral("preview"), c.preview);
                ids.append(m->objectID());
            }
        });
        ASSERT_EQ(s.writeMainToFile(), std::nullopt);
    }
    {
        Stack s = Stack::open(path);
        CoordinatorPrivate &d = s.coordinator->d();
        const EntityDescription &entity = *d.model->entityNamed(QStringLiteral("Message"));
        const QString column =
            d.store(entity.index(), entity.property(QStringLiteral("preview"))->index).column;
        const QString table = CoordinatorPrivate::table(entity);
        auto db = d.connect().value();
        for (int i = 0; i < int(std::size(cases)); ++i) {
            SCOPED_TRACE(cases[i].name);
            auto st = db->prepare(QStringLiteral("SELECT typeof(%1), length(CAST(%1 AS BLOB)) "
                                                 "FROM %2 WHERE id = ?1")
                                      .arg(column, table))
                          .value();
            // The cast in the query makes length() count bytes; for a text it would count
            // characters.
            st->bind(1, ids[i].rowID());
            ASSERT_TRUE(st->next());
            EXPECT_EQ(st->column(0).toString().toStdString(), cases[i].storedAs);
            // Compressed, these repetitive texts must take less than a quarter of their UTF-8:
            // under 250,000 bytes for the long one, under 5,000 for the one damaged later.
            if (QLatin1String(cases[i].storedAs) == QLatin1String("blob"))
                EXPECT_LT(st->columnInt(1), cases[i].preview.toUtf8().size() / 4);
        }
        // The frame's last bytes overwritten: its checksum-less content no longer decodes to
        // the size the frame announces.
        auto damage = db->prepare(QStringLiteral("UPDATE %1 SET %2 = substr(%2, 1, 12) WHERE "
                                                 "id = ?1")
                                      .arg(table, column))
                          .value();
        // For a blob substr counts bytes, so the value keeps its first twelve and loses all that
        // follow. Only the last case's row is changed.
        damage->bind(1, ids.last().rowID());
        ASSERT_EQ(damage->run(), std::nullopt);
    }
    Stack s = Stack::open(path);
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator);
    reader->performAndWait([&] {
        for (int i = 0; i < int(std::size(cases)); ++i) {
            SCOPED_TRACE(cases[i].name);
            ManagedObject *m = reader->existingObject(ids[i]);
            ASSERT_NE(m, nullptr);
            // Only the last case, damaged above, is expected to read as empty; the others must
            // match to the last character.
            const QString expected = i + 1 == int(std::size(cases)) ? QString() : cases[i].preview;
            EXPECT_EQ(shown(m->value(QStringLiteral("preview"))), shown(QVariant(expected)));
        }
        // Nil tests and text comparisons reach such an attribute, the comparisons through the
        // frames in the file; a damaged frame compares as the empty text it reads as. Sorts and
        // IN lists, which would meet the frames in plain SQL, are refused.
        EXPECT_EQ(reader
                      ->count(FetchRequest(QStringLiteral("Message"),
                                           Predicate::isNotNil(QStringLiteral("preview"))))
                      .value(),
                  qint64(std::size(cases)));
        using Op = Predicate::Op;
        // The numbers in found are positions in cases, which ids shares, as one message was made
        // for each case in order.
        struct Search {
            Op op;
            Predicate::Options options;
            QString text;
            QList<int> found;
        };
        // The "ddd" search finds nothing, because the only text with that run is the damaged one,
        // now empty; for the same reason the search for an empty text finds case 4 alone. Case 0
        // is plain text and 2 and 3 are frames, so both forms are searched.
        const Search searches[] = {
            {Op::Contains, Predicate::NoOptions, QStringLiteral("paragraph"), {2}},
            {Op::Contains, Predicate::CaseInsensitive, QStringLiteral("PARAGRAPH AGAIN"), {2}},
            {Op::Equal, Predicate::NoOptions, QStringLiteral("one line of preview"), {0}},
            {Op::BeginsWith, Predicate::NoOptions, QStringLiteral("P*M"), {3}},
            {Op::EndsWith, Predicate::CaseInsensitive, QStringLiteral("ZZZ"), {3}},
            {Op::Contains, Predicate::NoOptions, QStringLiteral("ddd"), {}},
            {Op::Equal, Predicate::NoOptions, QStringLiteral(""), {4}},
        };
        for (const Search &search : searches) {
            SCOPED_TRACE(search.text.toStdString());
            const auto found = reader->fetchIDs(FetchRequest(
                QStringLiteral("Message"), Predicate::compare(QStringLiteral("preview"), search.op,
                                                              search.text, search.options)));
            ASSERT_TRUE(found.ok());
            QList<int> indexes;
            // An id that belongs to none of the cases gives -1 and makes the lists differ.
            for (ObjectID id : found.value())
                indexes.append(int(ids.indexOf(id)));
            // The request asks for no order, so the rows may come in any.
            std::sort(indexes.begin(), indexes.end());
            EXPECT_EQ(indexes, search.found);
        }
        // The value asked for is that of case 0, stored as plain text, and still the request must
        // fail: an answer that is right for short texts would silently miss the same text in a
        // frame.
        EXPECT_FALSE(
            reader
                ->fetch(FetchRequest(QStringLiteral("Message"),
                                     Predicate::in(QStringLiteral("preview"),
                                                   {QStringLiteral("one line of preview")})))
                .ok());
        // SQLite sorts every blob after every text, so a plain sort would put the frames last
        // whatever they say. The request must fail instead of returning that order.
        FetchRequest sorted(QStringLiteral("Message"));
        sorted.sortDescriptors = {SortDescriptor{QStringLiteral("preview"), true}};
        EXPECT_FALSE(reader->fetch(sorted).ok());
    });
}

// Works on a connection alone, without contexts: one statement stores all rows, and each value is
// read back as type and raw bytes and compared with Qt's own conversion. The order of the rows is
// part of the test, since each meets the buffers left by the one before.
TEST(ObjectStoreFileWrite, BoundTextIsStoredAsItsUtf8AcrossReusedStatements)
{
    QTemporaryDir dir;
    auto db = SqliteConnection::open(dir.filePath(QStringLiteral("bind.sqlite"))).value();
    // The value columns have no declared type, so SQLite stores what is bound without converting
    // it, and typeof shows how it was bound.
    ASSERT_EQ(db->exec(QStringLiteral("CREATE TABLE t(n INTEGER, a, b)")), std::nullopt);
    const QString loneHigh = QStringLiteral("end ") + QChar(0xd83d);
    const QString loneLow = QStringLiteral("a") + QChar(0xde00) + QStringLiteral("b");
    // Low half before high half: both are present but form no pair, so each has to be handled as a
    // broken character.
    const QString swapped = QString(QChar(0xde00)) + QChar(0xd83d) + QStringLiteral("x");
    // Long then short then long again in the same places, beyond the size kept between rows
    // too, and text where bytes were bound before: what a buffer kept from an earlier row
    // must not leak into a later one.
    const QVariant values[][2] = {
        {QString(70000, QLatin1Char('w')), QStringLiteral("Résumé ÉTÉ Straße")},
        {QStringLiteral("ab"), QString()},
        {QStringLiteral(""), QStringLiteral("emoji 😀 and 中文")},
        {QByteArray("\0raw\xff", 5), loneHigh},
        {loneLow, QByteArray(300000, 'b')},
        {QString(2 * 1024 * 1024, QChar(0x4e2d)), swapped},
        {QStringLiteral("x"), QString(100, QChar(0xe9))},
        {QStringLiteral("😀").repeated(20000), QStringLiteral("ß")},
        // Buffers sized to the text's own UTF-8: one character of two, three or four bytes
        // after a long ASCII run, all of them mixed, a broken surrogate at the very end, and
        // texts just as long as a buffer kept from the row before.
        {QString(300000, QLatin1Char('a')) + QChar(0xe9),
         QString(4000, QLatin1Char('c')) + QChar(0x20ac)},
        {QStringLiteral("aé€😀").repeated(50000), QString(200000, QLatin1Char('x')) + QChar(0xd800)},
        {QString(300001, QLatin1Char('b')), QString(4001, QLatin1Char('d'))},
        {QStringLiteral("😀x").repeated(3), QString(1000, QChar(0x7ff)) + QChar(0x800)},
    };
    {
        auto insert = db->prepare(QStringLiteral("INSERT INTO t VALUES (?1, ?2, ?3)")).value();
        for (int n = 0; n < int(std::size(values)); ++n) {
            insert->bind(1, qlonglong(n));
            // The length in UTF-16 units says little about the bytes needed: "aé€😀" is five units
            // but 1 + 2 + 3 + 4 = 10 bytes, so its 50,000 repeats take 500,000 bytes.
            insert->bind(2, values[n][0]);
            insert->bind(3, values[n][1]);
            ASSERT_EQ(insert->run(), std::nullopt);
            // A statement that has run must be reset before SQLite accepts new bindings for it.
            insert->reset();
        }
    }
    // Read as blobs, the values arrive as the bytes in the file, with no decoding that could hide
    // a wrong length or a stray zero byte.
    auto read = db->prepare(QStringLiteral("SELECT n, typeof(a), CAST(a AS BLOB), typeof(b), "
                                           "CAST(b AS BLOB) FROM t ORDER BY n"))
                    .value();
    int rows = 0;
    while (read->next()) {
        const int n = int(read->columnInt(0));
        // The rows must be numbered 0, 1, 2 without a gap, as n is used as the index into values.
        ASSERT_EQ(n, rows++);
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(testing::Message() << "row " << n << " value " << side);
            const QVariant &given = values[n][side];
            const bool bytes = given.typeId() == QMetaType::QByteArray;
            // Side 0 uses columns 1 and 2, side 1 columns 3 and 4. A null QString is expected as
            // "text" too: it must be stored as an empty text and not as NULL.
            EXPECT_EQ(read->column(1 + 2 * side).toString().toStdString(), bytes ? "blob" : "text");
            const QByteArray expected = bytes ? given.toByteArray() : given.toString().toUtf8();
            EXPECT_EQ(shown(read->column(2 + 2 * side).toByteArray()).toStdString(),
                      shown(expected).toStdString());
        }
    }
    EXPECT_EQ(read->error(), std::nullopt);
    // A loop that ended early would have compared too little, so the number of rows is checked as
    // well.
    EXPECT_EQ(rows, int(std::size(values)));
}

// Pages written and synced ahead of the COMMIT stay the transaction's own: no other connection
// sees them before it, and a rollback leaves neither them nor a trace of them in the file.
TEST(ObjectStoreFileWrite, PagesWrittenAheadOfTheCommitShowOnlyOnceItIsMade)
{
    // Both endings run the same steps on a file of their own: fill a transaction, push its pages
    // to the WAL, look from a second connection, end it and look again, then once more after
    // reopening.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ahead.sqlite"));
        auto writer = SqliteConnection::open(path).value();
        ASSERT_EQ(writer->exec(QStringLiteral("CREATE TABLE t(n INTEGER, body)")), std::nullopt);
        auto reader = SqliteConnection::open(path).value();
        const auto rowsSeen = [](SqliteConnection &db) {
            // With no rows total() gives 0 where sum() would give NULL, so an empty table reads as
            // the pair (0, 0).
            auto count =
                db.prepare(QStringLiteral("SELECT count(*), total(length(body)) FROM t")).value();
            EXPECT_TRUE(count->next());
            const auto rows = std::make_pair(count->columnInt(0), count->column(1).toLongLong());
            // Ends the read this statement had open; while it lasted, the connection would go on
            // seeing the table as it was then.
            count->reset();
            return rows;
        };

        ASSERT_EQ(writer->exec(QStringLiteral("BEGIN IMMEDIATE")), std::nullopt);
        // Far more than the page cache holds, so that some pages went out before too.
        constexpr int kRows = 200;
        const QString body(40000, QLatin1Char('m'));
        {
            // The scope drops the insert statement before the transaction is ended below.
            auto insert = writer->prepare(QStringLiteral("INSERT INTO t VALUES (?1, ?2)")).value();
            for (int n = 0; n < kRows; ++n) {
                insert->bind(1, qlonglong(n));
                insert->bind(2, body);
                ASSERT_EQ(insert->run(), std::nullopt);
                insert->reset();
            }
        }
        writer->writeAheadOfCommit();
        // Shows that the pages really are in the WAL before the COMMIT: 200 bodies of 40,000 bytes
        // are 8,000,000 bytes. Without this, the reader's empty view below would prove nothing.
        EXPECT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), qint64(kRows) * body.size());
        // In WAL mode a reader goes only as far as the last commit, so it neither waits for the
        // open transaction nor sees its pages.
        EXPECT_EQ(rowsSeen(*reader), std::make_pair(qint64(0), qint64(0)));

        ASSERT_EQ(writer->exec(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")),
                  std::nullopt);
        const auto expected = commit ? std::make_pair(qint64(kRows), qint64(kRows) * body.size())
                                     : std::make_pair(qint64(0), qint64(0));
        EXPECT_EQ(rowsSeen(*reader), expected);
        // Both connections are closed before the file is opened again, so the last look depends on
        // what is on disk and on nothing a connection still held in memory.
        reader.reset();
        writer.reset();
        auto reopened = SqliteConnection::open(path).value();
        EXPECT_EQ(rowsSeen(*reopened), expected);
    }
}
