// The read-only aggregate path: statements in the model's names reach the right tables and
// columns (link tables included), values are bound, the connection cannot write, only
// committed rows are seen, and names the path cannot serve are refused.
#include "platform/objectstore/AggregateReader.h"

#include "TestModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick::platform;
using tarnwick::platform::test::Stack;

namespace {

// Opens a store in a temporary file, fills it through the main context, and puts a reader on the
// same coordinator. The members are destroyed in reverse order, so the reader goes first, then the
// stack, then the folder with the file.
class AggregateReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = Stack::open(dir.filePath(QStringLiteral("a.sqlite")));
        ManagedObjectContext &c = *s.main;
        QList<ManagedObject *> contacts;
        for (const char *email : {"ann@example.test", "bob@example.test", "cy@example.test"}) {
            contacts << c.insertObject(QStringLiteral("Contact"));
            contacts.last()->setValue(QStringLiteral("email"), QString::fromLatin1(email));
        }
        // Ann gets messages 0..5, Bob the even ones, Cy none; dates 10, 20, ... 60.
        for (int i = 0; i < 6; ++i) {
            ManagedObject *m = c.insertObject(QStringLiteral("Message"));
            m->setValue(QStringLiteral("senderDate"), 10.0 * (i + 1));
            m->setValue(QStringLiteral("subject"), QStringLiteral("s%1").arg(i));
            m->addToMany(QStringLiteral("to"), contacts[0]);
            if (i % 2 == 0)
                m->addToMany(QStringLiteral("to"), contacts[1]);
        }
        // A true result stands for an error, hence ASSERT_FALSE. The rows must be in the file
        // before the tests query, because the reader does not see unsaved objects.
        ASSERT_FALSE(s.writeMainToFile());
        reader = AggregateReader::open(s.coordinator).value();
    }

    QTemporaryDir dir;
    Stack s;
    std::unique_ptr<AggregateReader> reader;
};

TEST_F(AggregateReaderTest, GroupsThroughALinkTableWithBoundValues)
{
    // Names in braces stand for tables and columns: an entity, a property of it, or a to-many
    // relation whose link table has the columns self and other. Dates above 25 leave the messages
    // dated 30, 40, 50 and 60. Ann has all four, Bob the two at 30 and 50, and Cy drops out
    // because the join finds no link row for him.
    auto rows = reader->rows("SELECT c.{Contact.email}, COUNT(*) FROM {Contact} c "
                             "JOIN {Contact.messagesTo} l ON l.{Contact.messagesTo.self} = c.id "
                             "JOIN {Message} m ON m.id = l.{Contact.messagesTo.other} "
                             "WHERE m.{Message.senderDate} > ? "
                             "GROUP BY c.id ORDER BY COUNT(*) DESC",
                             {25.0});
    ASSERT_TRUE(rows) << rows.error().description.toStdString();
    ASSERT_EQ(rows.value().size(), 2);
    EXPECT_EQ(rows.value()[0], (QVariantList{QStringLiteral("ann@example.test"), qlonglong(4)}));
    EXPECT_EQ(rows.value()[1], (QVariantList{QStringLiteral("bob@example.test"), qlonglong(2)}));

    // The other side of the same link, read from the message's end.
    auto fromMessage = reader->rows("SELECT COUNT(*) FROM {Message.to} WHERE "
                                    "{Message.to.self} IN (SELECT id FROM {Message} WHERE "
                                    "{Message.subject} = ?)",
                                    {QStringLiteral("s2")});
    ASSERT_TRUE(fromMessage);
    EXPECT_EQ(fromMessage.value(), (QList<QVariantList>{{qlonglong(2)}}));
}

// A value that looks like SQL stays a value.
TEST_F(AggregateReaderTest, ValuesNeverBecomeStatementText)
{
    // Pasted into the statement, this text would make the condition true for all six messages. As
    // a bound value it is compared as a whole and matches no subject.
    auto rows = reader->rows("SELECT COUNT(*) FROM {Message} WHERE {Message.subject} = ?",
                             {QStringLiteral("s1' OR '1'='1")});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows.value(), (QList<QVariantList>{{qlonglong(0)}}));
}

TEST_F(AggregateReaderTest, CannotWriteAndSeesOnlyCommittedRows)
{
    EXPECT_FALSE(reader->rows("DELETE FROM {Message}"));
    // Lives only in the main context for now, so the count stays at 6 and the latest date at 60.
    // The 6 also shows that the refused DELETE removed nothing.
    ManagedObject *unsaved = s.main->insertObject(QStringLiteral("Message"));
    unsaved->setValue(QStringLiteral("senderDate"), 99.0);
    auto rows = reader->rows("SELECT COUNT(*), MAX({Message.senderDate}) FROM {Message}");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows.value(), (QList<QVariantList>{{qlonglong(6), 60.0}}));

    ASSERT_FALSE(s.writeMainToFile());
    // The same reader, not reopened, now sees the new row: it does not hold on to an old view of
    // the file between statements.
    rows = reader->rows("SELECT COUNT(*), MAX({Message.senderDate}) FROM {Message}");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows.value(), (QList<QVariantList>{{qlonglong(7), 99.0}}));
}

// A name must have something in the file to stand for. A to-many that is read through its inverse
// has no link table, and a to-one has no self or other column. Statements that SQLite itself
// rejects come back through the same error domain, so callers handle one kind of failure.
TEST_F(AggregateReaderTest, RefusesNamesItCannotServe)
{
    // Each statement is a literal, so the table is spelled out case by case.
    const std::pair<const char *, tarnwick::Result<QList<AggregateReader::Row>>> cases[] = {
        {"unknown entity", reader->rows("SELECT COUNT(*) FROM {Letter}")},
        {"unknown property", reader->rows("SELECT {Message.sender} FROM {Message}")},
        {"compressed text", reader->rows("SELECT {Message.preview} FROM {Message}")},
        {"to-many read through its inverse", reader->rows("SELECT * FROM {Thread.messages}")},
        {"link column of a to-one", reader->rows("SELECT {Message.folder.self} FROM {Message}")},
        {"bad SQL", reader->rows("SELEC 1")},
    };
    for (const auto &[name, result] : cases) {
        // Adds the case's label to a failure message, since the checks below are the same for all
        // six.
        SCOPED_TRACE(name);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().domain, QStringLiteral("ObjectStore"));
    }
}

TEST_F(AggregateReaderTest, TranslatesToTheFilesNames)
{
    // Entities get the prefix e_, attributes a_ and to-one relations r_, each name in double
    // quotes. The placeholder stays as it is, for binding later.
    auto sql = reader->translate("SELECT {Message.thread} FROM {Message} "
                                 "WHERE {Message.senderDate} > ?");
    ASSERT_TRUE(sql);
    EXPECT_EQ(sql.value(),
              QStringLiteral("SELECT \"r_thread\" FROM \"e_Message\" WHERE \"a_senderDate\" > ?"));
}

} // namespace
