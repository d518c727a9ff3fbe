/*
 * Stores messages with chosen UIDs, then checks how the service looks them up, reconciles them
 * with a server's list and deletes them. Reconciliation works on a window that starts at the
 * lowest UID listed and ends at the highest UID stored before the list was taken; stored messages
 * inside it that the list lacks are deleted, and listed UIDs that are not stored come back as
 * needed. Messages marked as moving are left out of lookups and spared by reconciliation.
 * Deletions run on the queued context, so the tests poll the stored UIDs until they match.
 */
#include "SavingFixture.h"

#include <optional>

namespace tarnwick {
namespace {

class UidQueriesTest : public test::SavingTest {
protected:
    // Each message gets the id "uid" and its number, by which markMoving and the tests find it
    // again.
    void store(const QList<quint32> &uids, const QString &folder = QStringLiteral("INBOX"))
    {
        QList<maillib::MessageHeader> headers;
        for (quint32 uid : uids)
            headers.append(test::header(uid, QStringLiteral("uid%1").arg(uid)));
        saveHeaders(headers, folder);
    }

    // Covers all folders, in ascending UID order, so expected lists must be ascending and include
    // what lies in Sent.
    QList<quint32> storedUids()
    {
        QList<quint32> uids;
        onQueued([&] {
            auto fetched = queued->fetch(
                platform::FetchRequest(Message::entityName(), {}, {{QStringLiteral("uid"), true}}));
            for (platform::ManagedObject *record : fetched.value())
                uids.append(static_cast<Message *>(record)->uid());
        });
        return uids;
    }

    // Runs the reconciliation and waits for its answer; by default the list counts as taken
    // now, after everything stored so far.
    QList<quint32> reconcile(const QList<quint32> &server,
                             std::optional<qint64> storedBeforeListing = std::nullopt)
    {
        // Messages above this UID count as stored after the listing and are spared. For an empty
        // folder the default is -1.
        const qint64 storedBefore = storedBeforeListing.value_or(
            service->highestUidForFolder(QStringLiteral("INBOX"), account));
        QList<maillib::MessageHeader> listed;
        for (quint32 uid : server) {
            maillib::MessageHeader h;
            h.uid = uid;
            listed.append(h);
        }
        // Set on the context's queue and read by the waiting test. It is stored last in the
        // callback, so `needed` is complete once it reads true.
        std::atomic<bool> answered{false};
        QList<quint32> needed;
        bool onHeadersQueue = false;
        onQueued([&] {
            service->neededMessagesAfterSyncingStoreWithServersUIDOnlyMessages(
                listed, QStringLiteral("INBOX"), account, storedBefore,
                [&](QList<quint32> uids, Status error) {
                    EXPECT_FALSE(error);
                    // The answer has to arrive on the queue of the headers context; this is noted
                    // here and checked after the wait.
                    onHeadersQueue = queued->queue().isCurrent();
                    needed = uids;
                    answered = true;
                });
        });
        EXPECT_TRUE(test::waitUntil([&] { return answered.load(); }));
        EXPECT_TRUE(onHeadersQueue);
        // The deletion is queued on the same context before the answer.
        onQueued([] {});
        return needed;
    }

    // Changes the record in the queued context and asks for no save; the tests expect the service
    // to leave the message out right away.
    void markMoving(quint32 uid)
    {
        onQueued([&] {
            Message *m = messageWithId(QStringLiteral("uid%1").arg(uid));
            ASSERT_TRUE(m);
            m->setMoved(QStringLiteral("YES"));
        });
    }
};

TEST_F(UidQueriesTest, HighestUidLeavesOutMessagesBeingMoved)
{
    EXPECT_EQ(service->highestUidForFolder(QStringLiteral("INBOX"), account), -1);
    // 4000000000 does not fit a signed 32-bit integer, so a UID narrowed on the way would turn
    // negative and lose to 12.
    store({7, 4000000000u, 12});
    store({9000}, QStringLiteral("Sent"));
    EXPECT_EQ(service->highestUidForFolder(QStringLiteral("INBOX"), account), 4000000000LL);
    markMoving(4000000000u);
    // 12 and not 9000: the higher UID in Sent belongs to another folder.
    EXPECT_EQ(service->highestUidForFolder(QStringLiteral("INBOX"), account), 12);
    markMoving(12);
    markMoving(7);
    // A folder in which everything is moving answers -1, just like an empty one.
    EXPECT_EQ(service->highestUidForFolder(QStringLiteral("INBOX"), account), -1);
}

TEST_F(UidQueriesTest, MessagesWithAUidSkipThoseBeingMoved)
{
    store({3, 4});
    onQueued([&] {
        Folder *inbox = messageWithId("uid3")->folder();
        EXPECT_EQ(service->messageUID(3, inbox, queued).size(), 1);
        EXPECT_TRUE(service->messageUID(5, inbox, queued).isEmpty());
        messageWithId("uid3")->setMoved(QStringLiteral("YES"));
        EXPECT_TRUE(service->messageUID(3, inbox, queued).isEmpty());
    });
}

TEST_F(UidQueriesTest, ReconciliationDeletesWhatTheServerDroppedInsideItsWindow)
{
    // The window runs from 50 to 60. 55 lies in it and is not listed, so it goes; 60 is on both
    // sides and stays.
    store({55, 60});
    // 50 is on the server and not stored: it is fetched like any other missing message.
    EXPECT_EQ(reconcile({50, 60}), QList<quint32>{50});
    ASSERT_TRUE(test::waitUntil([&] { return storedUids() == QList<quint32>{60}; }));
}

TEST_F(UidQueriesTest, ReconciliationKeepsMessagesBelowTheWindowAndListsWhatIsMissing)
{
    store({40});
    // 40 is below the lowest listed UID, so its absence from the list proves nothing. The needed
    // UIDs come back highest first.
    EXPECT_EQ(reconcile({50, 60}), (QList<quint32>{60, 50}));
    EXPECT_EQ(storedUids(), QList<quint32>{40});
}

TEST_F(UidQueriesTest, ReconciliationSparesMessagesBeingMovedAndCountsThemAsStored)
{
    store({70, 80, 3000000001u});
    markMoving(70);
    // 70 is inside the window and not listed, yet it stays because it is moving. 3000000002 sorts
    // ahead of 60 only while UIDs are compared as unsigned or wider values.
    EXPECT_EQ(reconcile({60, 80, 3000000001u, 3000000002u}), (QList<quint32>{3000000002u, 60}));
    EXPECT_EQ(storedUids(), (QList<quint32>{70, 80, 3000000001u}));

    // An empty list from the server empties the folder, except what is being moved.
    EXPECT_TRUE(reconcile({}).isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return storedUids() == QList<quint32>{70}; }));
}

TEST_F(UidQueriesTest, ReconciliationSparesMailStoredAfterTheListWasTaken)
{
    QList<quint32> tenFirst;
    for (quint32 uid = 1; uid <= 10; ++uid)
        tenFirst.append(uid);
    store(tenFirst);
    // Must be read before 11 is stored, otherwise 11 would fall inside the window and be deleted.
    const qint64 beforeListing = service->highestUidForFolder(QStringLiteral("INBOX"), account);
    ASSERT_EQ(beforeListing, 10);
    // The list 1-10 is on its way while new mail (UID 11) is stored.
    store({11});
    QList<quint32> listed = tenFirst;
    // Dropping 4 gives the reconciliation something to delete, so the final check shows that it
    // ran and still spared 11.
    listed.removeAll(4u);
    EXPECT_TRUE(reconcile(listed, beforeListing).isEmpty());
    QList<quint32> kept = tenFirst;
    kept.removeAll(4u);
    kept.append(11);
    ASSERT_TRUE(test::waitUntil([&] { return storedUids() == kept; }));

    // Stored before the list was asked for and missing from it: gone from the server, the
    // newest ones included. An empty list says the folder is empty.
    store({12, 13});
    listed.append(11);
    // Here the bound is 13, the highest UID stored. 12 and 13 are above the last listed UID, 11,
    // but within the bound, so they are deleted.
    EXPECT_TRUE(reconcile(listed).isEmpty());
    kept.removeAll(12u);
    kept.removeAll(13u);
    ASSERT_TRUE(test::waitUntil([&] { return storedUids() == kept; }));
    store({14});
    // With the bound at 13, the empty list removes everything up to 13 and leaves 14.
    EXPECT_TRUE(reconcile({}, 13).isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return storedUids() == QList<quint32>{14}; }));
}

TEST_F(UidQueriesTest, EmptyingAFolderDeletesItsMessagesAndSaves)
{
    store({1, 2});
    store({3}, QStringLiteral("Sent"));
    // Taken before the deletion, so that a higher count afterwards shows that a write followed.
    const quint64 marks = service->writeMarkCount();
    service->permanentlyDeleteAllMessagesInFolderPath(QStringLiteral("INBOX"), account, queued);
    ASSERT_TRUE(test::waitUntil([&] { return storedUids() == QList<quint32>{3}; }));
    EXPECT_TRUE(test::waitUntil([&] { return service->writeMarkCount() > marks; }));
    EXPECT_EQ(messagesInMain(), 1);
}

} // namespace
} // namespace tarnwick
