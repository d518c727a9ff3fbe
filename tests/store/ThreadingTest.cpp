#include "SavingFixture.h"
#include "store/FolderRecords.h"
#include "store/UidQueries.h"

namespace tarnwick {
namespace {

using maillib::MessageHeader;

QDateTime day(int d)
{
    return QDateTime(QDate(2026, 3, d), QTime(12, 0), Qt::UTC);
}

class ThreadingTest : public test::SavingTest {
protected:
    Thread *threadOf(const QString &messageId, const QString &folder = QStringLiteral("INBOX"))
    {
        Message *m = messageWithId(messageId, folder);
        return m ? m->thread() : nullptr;
    }
    qint64 threadCount()
    {
        auto counted = queued->count(platform::FetchRequest(Thread::entityName()));
        return counted ? counted.value() : -1;
    }
};

TEST_F(ThreadingTest, AReplyThatArrivesBeforeItsParentEndsInTheRootThread)
{
    saveHeaders({test::header(1, "A", day(1))});
    MessageHeader c = test::header(3, "C", day(3));
    c.inReplyTo = {QStringLiteral("B")};
    saveHeaders({c});
    onQueued([&] {
        ASSERT_TRUE(threadOf("C"));
        EXPECT_EQ(threadOf("C")->threadId(), QStringLiteral("B"));
    });

    MessageHeader b = test::header(2, "B", day(2));
    b.references = {QStringLiteral("A")};
    b.inReplyTo = {QStringLiteral("other")};
    saveHeaders({b});
    onQueued([&] {
        Thread *a = threadOf("A");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->threadId(), QStringLiteral("A"));
        EXPECT_EQ(threadOf("B"), a);
        EXPECT_EQ(threadOf("C"), a);
        EXPECT_EQ(a->messages().size(), 3);
        ASSERT_TRUE(a->primaryMessage());
        EXPECT_EQ(a->primaryMessage()->messageId(), QStringLiteral("C"));
        EXPECT_EQ(a->primaryMessage()->primaryThread(), a);

        // The thread named B stays, empty and without a primary message.
        Thread *empty = RecordLookup::first<Thread>("threadId", QStringLiteral("B"), queued);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->messages().isEmpty());
        EXPECT_FALSE(empty->primaryMessage());
    });
}

TEST_F(ThreadingTest, ARootArrivingAfterItsReplyJoinsTheReplysThread)
{
    MessageHeader reply = test::header(2, "reply", day(2));
    reply.references = {QStringLiteral("root"), QStringLiteral("mid")};
    saveHeaders({reply});
    saveHeaders({test::header(1, "root", day(1))});
    onQueued([&] {
        ASSERT_TRUE(threadOf("root"));
        EXPECT_EQ(threadOf("root"), threadOf("reply"));
        EXPECT_EQ(threadOf("root")->threadId(), QStringLiteral("root"));
        EXPECT_EQ(threadCount(), 1);
    });
}

TEST_F(ThreadingTest, ThePrimaryMessageIsTheNewestReceivedOne)
{
    // One batch, saved highest UID first; then an older message from the pass over old mail.
    MessageHeader newer = test::header(20, "newer", day(5));
    MessageHeader older = test::header(10, "older", day(3));
    older.references = newer.references = {QStringLiteral("root")};
    saveHeaders({older, newer});
    MessageHeader oldest = test::header(5, "oldest", day(2));
    oldest.references = {QStringLiteral("root")};
    QString markerBefore;
    onQueued([&] {
        threadOf("newer")->setPreviewString(QStringLiteral("D: 1.000000"));
        markerBefore = threadOf("newer")->previewString();
    });
    saveHeaders({oldest});
    onQueued([&] {
        Thread *thread = threadOf("newer");
        ASSERT_TRUE(thread);
        EXPECT_EQ(thread->messages().size(), 3);
        EXPECT_EQ(thread->primaryMessage()->messageId(), QStringLiteral("newer"));
        EXPECT_NE(thread->previewString(), markerBefore);
        EXPECT_TRUE(thread->previewString().startsWith(QStringLiteral("D: ")));
    });

    // The user's own reply, newer still, does not stand for the thread.
    MessageHeader mine = test::header(1, "mine", day(6));
    mine.references = {QStringLiteral("root")};
    saveHeaders({mine}, QStringLiteral("Sent"));
    onQueued([&] {
        EXPECT_EQ(threadOf("mine", QStringLiteral("Sent")), threadOf("newer"));
        EXPECT_EQ(threadOf("newer")->primaryMessage()->messageId(), QStringLiteral("newer"));
    });
}

TEST_F(ThreadingTest, AThreadOfOwnMessagesKeepsItsFirstAsPrimary)
{
    MessageHeader first = test::header(1, "own1", day(1));
    MessageHeader second = test::header(2, "own2", day(2));
    second.references = {QStringLiteral("own1")};
    saveHeaders({first}, QStringLiteral("Sent"));
    saveHeaders({second}, QStringLiteral("Sent"));
    onQueued([&] {
        Thread *thread = threadOf("own1", QStringLiteral("Sent"));
        ASSERT_TRUE(thread);
        EXPECT_EQ(threadOf("own2", QStringLiteral("Sent")), thread);
        EXPECT_EQ(thread->primaryMessage()->messageId(), QStringLiteral("own1"));
    });
}

// A mailbox's worth of conversations, newest UID first as a header pass saves them, every id
// under `prefix`: replies before their roots and one after its root, roots that never come,
// In-Reply-To alone, a root arriving after messages threaded under it, a message citing
// itself, the same messages in a second folder, messages without ids, and the user's own
// messages: a reply newer than everything else, and a conversation of their own.
QList<std::pair<QString, MessageHeader>> conversations(const QString &prefix, quint32 firstUid)
{
    struct Row {
        const char *folder;
        const char *id;
        QStringList references;
        const char *inReplyTo;
        int day;
    };
    const auto ids = [&](std::initializer_list<const char *> names) {
        QStringList out;
        for (const char *name : names)
            out.append(prefix + QLatin1String(name));
        return out;
    };
    const std::vector<Row> rows{
        {"INBOX", "a4", ids({"a0", "a3"}), nullptr, 9},
        {"INBOX", "b2", {}, "b1", 9},
        {"INBOX", "x1", ids({"gone"}), nullptr, 8},
        {"INBOX", "e0", ids({"z"}), nullptr, 8},
        {"INBOX", "self", ids({"self"}), nullptr, 7},
        {"INBOX", "a2", ids({"a0"}), nullptr, 7},
        {"INBOX", "", ids({"a0"}), nullptr, 7},
        {"INBOX", "e1", ids({"e0"}), nullptr, 7},
        {"INBOX", "x2", ids({"gone", "x1"}), nullptr, 6},
        {"INBOX", "c1", ids({"c0"}), nullptr, 6},
        {"INBOX", "b1", {}, "b0", 5},
        {"INBOX", "", {}, nullptr, 5},
        {"INBOX", "a1", ids({"a0"}), nullptr, 4},
        {"INBOX", "d1", ids({"c1", "d0"}), nullptr, 4},
        {"INBOX", "a0", {}, nullptr, 3},
        {"INBOX", "c0", ids({"d0"}), nullptr, 3},
        {"INBOX", "b0", {}, nullptr, 2},
        {"INBOX", "", {}, nullptr, 2},
        {"INBOX", "d0", {}, nullptr, 1},
        {"Lists", "a3", ids({"a0", "a2"}), nullptr, 8},
        {"Lists", "a2", ids({"a0"}), nullptr, 5},
        {"Lists", "a0", {}, nullptr, 1},
        {"Sent", "a5", ids({"a0", "a4"}), nullptr, 10},
        {"Sent", "f1", ids({"f0"}), nullptr, 6},
        {"Sent", "f0", {}, nullptr, 5},
    };
    QList<std::pair<QString, MessageHeader>> out;
    quint32 uid = firstUid + quint32(rows.size());
    for (const Row &row : rows) {
        const QString id = *row.id ? prefix + QLatin1String(row.id) : QString();
        MessageHeader h = test::header(uid--, id, day(row.day));
        h.references = row.references;
        if (row.inReplyTo)
            h.inReplyTo = {prefix + QLatin1String(row.inReplyTo)};
        out.append({QLatin1String(row.folder), h});
    }
    return out;
}

TEST_F(ThreadingTest, ABatchThreadsAsMessageByMessageAcrossItsBoundaries)
{
    // The same mail saved one header per batch, in batches whose boundaries cut through
    // conversations, and all in one batch per folder, each under ids of its own.
    QStringList described;
    const std::vector<int> batchSizes{1, 3, 7, 100};
    for (size_t run = 0; run < batchSizes.size(); ++run) {
        const QString prefix = QStringLiteral("r%1-").arg(run);
        const auto mail = conversations(prefix, quint32(run) * 1000);
        for (qsizetype from = 0; from < mail.size();) {
            // A batch holds one folder's headers, as a pass over one folder does.
            QList<MessageHeader> batch;
            const QString folder = mail[from].first;
            while (from < mail.size() && mail[from].first == folder &&
                   batch.size() < batchSizes[run])
                batch.append(mail[from++].second);
            saveHeaders(batch, folder);
        }
        QString text;
        onQueued([&] {
            // Each message by folder and place in the list: its thread's key, the first
            // message it shares that thread with, whether it stands for the thread and whether
            // it is taken for one the user sent.
            QList<Message *> messages;
            QStringList names;
            for (const auto &[folder, h] : mail) {
                Message *found = nullptr;
                for (Message *m : UidQueries::messagesWithUid(
                         h.uid,
                         FolderRecords::folderForPath(folder, account, false, 0, false, queued),
                         queued))
                    found = m;
                messages.append(found);
                names.append(QStringLiteral("%1#%2").arg(folder).arg(messages.size() - 1));
            }
            for (qsizetype i = 0; i < messages.size(); ++i) {
                Message *m = messages[i];
                ASSERT_TRUE(m && m->thread()) << names[i].toStdString();
                qsizetype first = 0;
                while (messages[first]->thread() != m->thread())
                    ++first;
                text += QStringLiteral("%1 key=%2 with=%3 primary=%4 sent=%5\n")
                            .arg(names[i], m->thread()->threadId().remove(prefix), names[first])
                            .arg(m->thread()->primaryMessage() == m)
                            .arg(m->sent());
            }
            auto keyed = queued->count(platform::FetchRequest(
                Thread::entityName(),
                platform::Predicate::compare(QStringLiteral("threadId"),
                                             platform::Predicate::Op::BeginsWith, prefix)));
            text += QStringLiteral("keyed threads: %1\n").arg(keyed ? keyed.value() : -1);
        });
        described.append(text);
    }
    for (size_t run = 1; run < batchSizes.size(); ++run)
        EXPECT_EQ(described[qsizetype(run)].toStdString(), described[0].toStdString())
            << "batches of " << batchSizes[run];
    // The fixture does thread: the replies and the late root share one conversation.
    EXPECT_TRUE(described[0].contains(QStringLiteral("INBOX#14 key=a0 with=INBOX#0")))
        << described[0].toStdString();
    EXPECT_TRUE(described[0].contains(QStringLiteral("INBOX#7 key=z with=INBOX#3")))
        << described[0].toStdString();
    // The user's own newest reply does not stand for the conversation; in one of their own,
    // the first saved does.
    EXPECT_TRUE(
        described[0].contains(QStringLiteral("Sent#22 key=a0 with=INBOX#0 primary=0 sent=1")))
        << described[0].toStdString();
    EXPECT_TRUE(
        described[0].contains(QStringLiteral("INBOX#0 key=a0 with=INBOX#0 primary=1 sent=0")))
        << described[0].toStdString();
    EXPECT_TRUE(
        described[0].contains(QStringLiteral("Sent#23 key=f0 with=Sent#23 primary=1 sent=1")))
        << described[0].toStdString();
    EXPECT_TRUE(
        described[0].contains(QStringLiteral("Sent#24 key=f0 with=Sent#23 primary=0 sent=1")))
        << described[0].toStdString();
}

} // namespace
} // namespace tarnwick
