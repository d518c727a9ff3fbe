// The IMAP service's fetching work against the private Dovecot in both namespace layouts, over
// a real store: new mail, the reconciliation pass, bodies, the folder list and server search.
#include "mail/IMAPService.h"
#include "mail/UidReconciliation.h"
#include "maillib/net/ImapSession.h"
#include "platform/Dispatch.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreStack.h"
#include "store/Thread.h"
#include "tests/mail/ServiceStoreTest.h"
#include "tests/maillib/net/NetTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

using namespace tarnwick;
using tarnwick::test::MailServers;
using tarnwick::test::MailUser;
using tarnwick::test::NamespaceLayout;
using tarnwick::test::waitUntil;

namespace {

constexpr auto kLongWait = std::chrono::seconds(120);

QByteArray message(const QString &subject, int n)
{
    return "From: Ann <ann@example.test>\r\nTo: user@example.test\r\nSubject: " + subject.toUtf8() +
           "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + QByteArray::number(n) +
           "." + subject.toUtf8().toHex() + "@example.test>\r\n\r\nBody of " + subject.toUtf8() +
           ".\r\n";
}

// The UID sets of whole-message fetches by command tag, from lines such as
// "C: 12 UID FETCH 71:120 (UID BODY.PEEK[])"; a one-connection session numbers its tags in
// the order it sends them.
void collectBodyFetchSets(const QString &log, std::map<int, QString> &sets)
{
    static const QRegularExpression line(
        QStringLiteral("^C: (\\d+) UID FETCH (\\S+) \\(?[^\\n]*BODY\\.PEEK\\[\\]"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const auto match = it.next();
        sets[match.captured(1).toInt()] = match.captured(2);
    }
}

QStringList bodyFetchSets(const QString &log)
{
    std::map<int, QString> sets;
    collectBodyFetchSets(log, sets);
    QStringList found;
    for (const auto &[tag, set] : sets)
        found.append(set);
    return found;
}

// The UIDs of a set such as "3:5,9", in the set's order.
QList<quint32> uidsOf(const QString &set)
{
    QList<quint32> uids;
    for (const QString &part : set.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char(':'));
        const quint32 first = ends[0].toUInt();
        const quint32 last = ends.size() == 2 ? ends[1].toUInt() : first;
        for (quint32 uid = first; uid <= last; ++uid)
            uids.append(uid);
    }
    return uids;
}

// The UID sets of header fetches by UID (envelope asked for), by command tag.
void collectHeaderFetchSets(const QString &log, std::map<QString, QString> &sets)
{
    static const QRegularExpression line(
        QStringLiteral("^C: (\\S+) UID FETCH (\\S+) [^\\n]*ENVELOPE"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const auto match = it.next();
        sets[match.captured(1)] = match.captured(2);
    }
}

QStringList headerFetchSets(const QString &log)
{
    std::map<QString, QString> sets;
    collectHeaderFetchSets(log, sets);
    QStringList found;
    for (const auto &[tag, set] : sets)
        found.append(set);
    return found;
}

// Header fetches by UID (envelope asked for) of every connection of a session, by connection
// number and tag; the tags of one connection count up in the order it sent the commands.
void collectHeaderFetchesByConnection(const QString &log,
                                      std::map<std::pair<int, quint32>, QString> &sets)
{
    static const QRegularExpression line(
        QStringLiteral("^(?:== connection (\\d+)|C: (\\d+) UID FETCH (\\S+) [^\\n]*ENVELOPE)"),
        QRegularExpression::MultilineOption);
    int connection = 0;
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const auto match = it.next();
        if (match.capturedLength(1) > 0)
            connection = match.captured(1).toInt();
        else
            sets[{connection, match.captured(2).toUInt()}] = match.captured(3);
    }
}

quint32 highestIn(const QString &set)
{
    quint32 highest = 0;
    for (const QString &part : set.split(QRegularExpression(QStringLiteral("[,:]"))))
        highest = std::max(highest, part.toUInt());
    return highest;
}

quint64 setSize(const QString &set)
{
    quint64 size = 0;
    for (const QString &part : set.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char(':'));
        size += ends.size() == 2 ? ends[1].toULongLong() - ends[0].toULongLong() + 1 : 1;
    }
    return size;
}

class IMAPFetchingTest : public test::ServiceStoreTest {
protected:
    void SetUp() override
    {
        startStore(QStringLiteral("fetcher"));
        if (!account)
            return;
        queued = store->queuedManagedObjectContext();
        session = newSession();
        filler = newSession();
    }

    void TearDown() override
    {
        filler.reset();
        stopStore();
    }

    QString localPath(const QString &name) const { return servers->folderName({name}); }

    // Appends through a session of its own, pipelined: thousands of messages in seconds.
    void fill(const QString &folder, int count, const QString &subject, int firstNumber = 1)
    {
        const QString wire = EmailUtilities::encodedForServerFolderPath(folder, *account);
        int done = 0;
        int failed = 0;
        for (int i = 0; i < count; ++i) {
            filler->appendMessage(wire, message(subject + QString::number(firstNumber + i), i), 0,
                                  {}, [&](Result<maillib::AppendResult> result) {
                                      ++done;
                                      failed += result.ok() ? 0 : 1;
                                  });
        }
        ASSERT_TRUE(waitUntil([&] { return done == count; }, kLongWait));
        ASSERT_EQ(failed, 0);
    }

    void expunge(const QString &folder, const maillib::IndexSet &uids)
    {
        const QString wire = EmailUtilities::encodedForServerFolderPath(folder, *account);
        test::Outcome<Status> stored;
        filler->storeFlags(wire, uids, maillib::StoreKind::Add, maillib::MessageFlagDeleted, {},
                           stored.callback());
        ASSERT_TRUE(stored.wait());
        ASSERT_EQ(*stored.value, std::nullopt);
        test::Outcome<Status> gone;
        filler->expunge(wire, {}, gone.callback());
        ASSERT_TRUE(gone.wait());
        ASSERT_EQ(*gone.value, std::nullopt);
    }

    struct Stored {
        quint32 uid;
        QString subject;
        QString preview;
        bool hasBody;
        bool hasText; // plain or HTML text stored
        bool tooLarge;
        QString text;
    };
    // The folder's messages as the queued context sees them, highest UID first.
    std::vector<Stored> stored(const QString &folderPath) const
    {
        std::vector<Stored> found;
        queued->performAndWait([&] {
            using platform::Predicate;
            const auto fetched = queued->fetch(platform::FetchRequest(
                Message::entityName(),
                Predicate::compare(QStringLiteral("folder.path"), Predicate::Op::Equal,
                                   folderPath) &&
                    Predicate::compare(QStringLiteral("folder.account.address"),
                                       Predicate::Op::Equal, user.address),
                {{QStringLiteral("uid"), false}}));
            if (!fetched)
                return;
            for (auto *record : fetched.value()) {
                const auto *m = dynamic_cast<const Message *>(record);
                const MessageBody *body = m->messageBody();
                found.push_back({m->uid(), m->subject(),
                                 m->thread() ? m->thread()->previewString() : QString(),
                                 body != nullptr, m->hasBody(), m->tooLargeToDownload(),
                                 body ? body->body() : QString()});
            }
        });
        return found;
    }

    std::map<QString, bool> folderRecords() const
    {
        std::map<QString, bool> rows;
        queued->performAndWait([&] {
            const auto fetched =
                queued->fetch(platform::FetchRequest(Folder::entityName(), {}, {}));
            if (!fetched)
                return;
            for (auto *record : fetched.value()) {
                const auto *f = dynamic_cast<const Folder *>(record);
                if (f->account() && f->account()->address() == user.address)
                    rows[f->path()] = f->confirmedExistsOnServer();
            }
        });
        return rows;
    }

    // Runs new mail to its completion; the new records' count.
    int getNew(qint64 sinceUid, const QString &folder, int batch = 0)
    {
        // The error callback also serves the body fetches started for the new messages,
        // which may answer after this returns: the state outlives the call.
        struct Outcome {
            int count = -1;
            Status failure;
            bool failed = false;
        };
        auto outcome = std::make_shared<Outcome>();
        service->getNewMessagesSinceUid(
            sinceUid, session, folder, batch, account,
            [outcome](QList<platform::ObjectID> messages) {
                outcome->count = int(messages.size());
            },
            [outcome](Status error) {
                outcome->failed = true;
                outcome->failure = error;
            });
        EXPECT_TRUE(waitUntil([&] { return outcome->count >= 0 || outcome->failed; }, kLongWait));
        EXPECT_FALSE(outcome->failed)
            << (outcome->failure ? outcome->failure->description.toStdString() : "");
        return outcome->count;
    }

    Status sync(const QString &folder, bool fetchOld, qint64 since = 1)
    {
        test::Outcome<Status> done;
        service->syncUidsSinceUid(since, session, folder, account, fetchOld, done.callback());
        EXPECT_TRUE(done.wait(kLongWait));
        return done.value.value_or(Status(Error{QStringLiteral("test"), 1, QStringLiteral("")}));
    }

    Status listFolders()
    {
        test::Outcome<Status> done;
        service->getFoldersInAccount(account, session, done.callback());
        EXPECT_TRUE(done.wait());
        queued->performAndWait([] {}); // the deletions it queued
        queued->performAndWait([] {});
        return done.value.value_or(Status());
    }

    void reconnect()
    {
        test::Outcome<Status> closed;
        session->disconnect({}, closed.callback());
        ASSERT_TRUE(closed.wait());
    }

    qint64 highest(const QString &folder) { return store->highestUidForFolder(folder, account); }

    std::shared_ptr<maillib::ImapSession> twoConnections() const
    {
        return std::make_shared<maillib::ImapSession>(session->settings(), 2);
    }

    // Fills a new folder with `total` old messages (the filler has one connection, so UID n
    // holds "Old n") and starts its old-mail pass on two connections.
    void startOldMailPass(const QString &folder, int total, test::Outcome<Status> &done)
    {
        ASSERT_TRUE(servers->createFolder(user, folder));
        fill(folder, total, QStringLiteral("Old "));
        session = twoConnections();
        service->syncUidsSinceUid(1, session, folder, account, true, done.callback());
    }

    // Each of the `total` messages startOldMailPass filled the folder with, stored once with
    // its own subject.
    void expectEveryOldMessageOnce(const QString &folder, int total)
    {
        const auto rows = stored(folder);
        ASSERT_EQ(rows.size(), std::size_t(total));
        std::set<quint32> uids;
        for (const Stored &row : rows) {
            uids.insert(row.uid);
            EXPECT_EQ(row.subject, QStringLiteral("Old %1").arg(row.uid));
        }
        EXPECT_EQ(uids.size(), std::size_t(total));
    }

    std::shared_ptr<platform::ManagedObjectContext> queued;
    std::shared_ptr<maillib::ImapSession> filler;
};

TEST_P(IMAPFetchingTest, NewMailFillsAnEmptyStoreThenFetchesAboveTheHighestUid)
{
    const QString inbox = QStringLiteral("INBOX");
    fill(inbox, 120, QStringLiteral("Hello "));

    EXPECT_EQ(getNew(-1, inbox), 50);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("FETCH 71:120 .*")), 1)
        << "one FETCH by sequence number of the newest 50";
    // Their bodies follow in one batch.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !bodyFetchSets(session->protocolLog()).isEmpty() &&
                   service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    EXPECT_EQ(bodyFetchSets(session->protocolLog()), QStringList{QStringLiteral("71:120")});
    const auto rows = stored(inbox);
    ASSERT_EQ(rows.size(), 50u);
    for (const Stored &row : rows)
        EXPECT_TRUE(row.preview.startsWith(QStringLiteral("D: "))) << row.preview.toStdString();

    fill(inbox, 3, QStringLiteral("Later "));
    // Dovecot answers a command in a folder that stays selected from its view before the
    // command, and reports the appends only after it: start from a new connection, as the
    // next poll usually does.
    reconnect();
    EXPECT_EQ(getNew(highest(inbox), inbox), 3);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("UID FETCH 121:\\* .*")), 1);
    EXPECT_EQ(stored(inbox).size(), 53u);
    EXPECT_EQ(highest(inbox), 123);

    // Nothing new: IMAP answers the last message for 124:*, which is already stored.
    EXPECT_EQ(getNew(highest(inbox), inbox), 0);
    EXPECT_EQ(stored(inbox).size(), 53u);
}

// A first sync's old-message pass lists the whole folder and may store the newest headers
// before the new-mail fetch that asked for them saves its answer; only headers come with it.
TEST_P(IMAPFetchingTest, NewMailFetchesTheBodiesOfItsMessagesAnotherPassStoredFirst)
{
    const QString inbox = QStringLiteral("INBOX");
    fill(inbox, 30, QStringLiteral("Early "));
    ASSERT_EQ(sync(inbox, true), std::nullopt);
    ASSERT_EQ(stored(inbox).size(), 30u);
    ASSERT_TRUE(bodyFetchSets(session->protocolLog()).isEmpty());

    EXPECT_EQ(getNew(-1, inbox), 0) << "no record is new";
    ASSERT_TRUE(waitUntil(
        [&] {
            return !bodyFetchSets(session->protocolLog()).isEmpty() &&
                   service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    EXPECT_EQ(bodyFetchSets(session->protocolLog()), QStringList{QStringLiteral("1:30")});
    for (const Stored &row : stored(inbox))
        EXPECT_TRUE(row.hasText) << row.uid;

    // Bodies already stored are not fetched again.
    EXPECT_EQ(getNew(-1, inbox), 0);
    EXPECT_FALSE(waitUntil([&] { return bodyFetchSets(session->protocolLog()).size() > 1; },
                           std::chrono::seconds(1)));
}

TEST_P(IMAPFetchingTest, AnEmptyOrSmallFolderWithNothingStored)
{
    const QString empty = localPath(QStringLiteral("Empty"));
    ASSERT_TRUE(servers->createFolder(user, empty));
    EXPECT_EQ(getNew(-1, empty), 0);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("STATUS .*")), 1);
    EXPECT_FALSE(session->protocolLog().contains(QStringLiteral("FETCH")));

    const QString small = localPath(QStringLiteral("Small"));
    ASSERT_TRUE(servers->createFolder(user, small));
    fill(small, 30, QStringLiteral("Small "));
    EXPECT_EQ(getNew(-1, small, 50), 30);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("FETCH 1:30 .*")), 1);
}

TEST_P(IMAPFetchingTest, ReconciliationStoresEveryHeaderAChunkAtATime)
{
    const int total = qEnvironmentVariableIntValue("TW_RECONCILE_MESSAGES") > 0
                          ? qEnvironmentVariableIntValue("TW_RECONCILE_MESSAGES")
                          : 2120;
    const QString big = localPath(QStringLiteral("Big"));
    ASSERT_TRUE(servers->createFolder(user, big));
    fill(big, total, QStringLiteral("Old "));
    ASSERT_EQ(getNew(-1, big, 50), 50);
    ASSERT_EQ(stored(big).size(), 50u);

    // Meanwhile two stored messages and one never stored go on the server.
    const quint32 t = quint32(total);
    expunge(big, maillib::IndexSet{t, t - 10, 5});
    reconnect();

    // The transcript keeps its last 64 KiB only: collect the commands while the pass runs.
    std::map<QString, QString> setsByTag;
    test::Outcome<Status> done;
    service->syncUidsSinceUid(1, session, big, account, true, done.callback());
    ASSERT_TRUE(waitUntil(
        [&] {
            collectHeaderFetchSets(session->protocolLog(), setsByTag);
            return done.calls > 0;
        },
        kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);
    const auto rows = stored(big);
    EXPECT_EQ(rows.size(), std::size_t(total - 3));
    std::set<quint32> uids;
    for (const Stored &row : rows)
        uids.insert(row.uid);
    EXPECT_EQ(uids.count(t), 0u);
    EXPECT_EQ(uids.count(t - 10), 0u);
    EXPECT_EQ(uids.count(5), 0u);
    EXPECT_EQ(uids.size(), rows.size());

    // New mail with nothing stored went by sequence number: every header fetch by UID
    // belongs to the pass.
    const int needed = total - 3 - 48;
    constexpr int chunk = UidReconciliation::kChunkSize;
    EXPECT_EQ(int(setsByTag.size()), (needed + chunk - 1) / chunk);
    quint64 fetched = 0;
    for (const auto &[tag, set] : setsByTag) {
        EXPECT_LE(setSize(set), quint64(UidReconciliation::kChunkSize)) << set.toStdString();
        fetched += setSize(set);
    }
    EXPECT_EQ(fetched, quint64(needed));
    EXPECT_EQ(service->syncingFolderForSession(session), std::nullopt);
}

TEST_P(IMAPFetchingTest, OldMailOnTwoConnectionsArrivesCompleteAndNewestFirst)
{
    constexpr int total = 420;
    const QString folder = localPath(QStringLiteral("Pipelined"));
    std::map<std::pair<int, quint32>, QString> sets;
    test::Outcome<Status> done;
    startOldMailPass(folder, total, done);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil(
        [&] {
            collectHeaderFetchesByConnection(session->protocolLog(), sets);
            return done.calls > 0;
        },
        kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(service->syncingFolderForSession(session), std::nullopt);

    expectEveryOldMessageOnce(folder, total);

    // A chunk per request at most, each UID asked for once, and each connection's requests newest
    // first.
    quint64 fetched = 0;
    std::map<int, quint32> lastHighest;
    for (const auto &[key, set] : sets) {
        EXPECT_LE(setSize(set), quint64(UidReconciliation::kChunkSize)) << set.toStdString();
        fetched += setSize(set);
        const quint32 top = highestIn(set);
        if (lastHighest.count(key.first))
            EXPECT_LT(top, lastHighest[key.first]) << set.toStdString();
        lastHighest[key.first] = top;
    }
    EXPECT_EQ(fetched, quint64(total));
}

// Chunks answered while the headers' queue is busy wait there and are saved together with the
// chunk before them: none may be lost, saved twice or saved with another's UIDs.
TEST_P(IMAPFetchingTest, ChunksAnsweredWhileTheQueueIsBusyAreSavedTogetherAndWhole)
{
    constexpr int total = 420;
    const QString folder = localPath(QStringLiteral("Held"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, total, QStringLiteral("Old "));
    session = twoConnections();
    test::Outcome<Status> done;
    service->syncUidsSinceUid(1, session, folder, account, true, done.callback());
    ASSERT_TRUE(waitUntil(
        [&] { return !headerFetchSets(session->protocolLog()).isEmpty() || done.calls > 0; },
        kLongWait));
    // The queue is held while the chunks on the wire are answered behind it.
    std::atomic<bool> held{false};
    queued->perform([&held] {
        held = true;
        QThread::msleep(400);
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }, kLongWait));
    ASSERT_TRUE(done.wait(kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);
    EXPECT_EQ(done.calls, 1);
    expectEveryOldMessageOnce(folder, total);
    EXPECT_EQ(service->syncingFolderForSession(session), std::nullopt);
}

TEST_P(IMAPFetchingTest, OldMailIsFetchedAndSavedWhileTheMainThreadIsBusy)
{
    constexpr int total = 420;
    const QString folder = localPath(QStringLiteral("Busy"));
    test::Outcome<Status> done;
    startOldMailPass(folder, total, done);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil(
        [&] { return !headerFetchSets(session->protocolLog()).isEmpty() || done.calls > 0; },
        kLongWait));
    // From the first chunk on, the main thread takes no events, as when the window is busy
    // drawing: the chunks' answers and saves must not wait for it.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    std::size_t saved = 0;
    while ((saved = stored(folder).size()) < std::size_t(total) && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_EQ(saved, std::size_t(total));
    ASSERT_TRUE(done.wait(kLongWait));
    EXPECT_EQ(*done.value, std::nullopt);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(service->syncingFolderForSession(session), std::nullopt);
}

TEST_P(IMAPFetchingTest, ConnectionsLostMidPassEndItWithOneError)
{
    constexpr int total = 600;
    const QString folder = localPath(QStringLiteral("Interrupted"));
    test::Outcome<Status> done;
    startOldMailPass(folder, total, done);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil(
        [&] {
            return session->protocolLog().contains(
                QRegularExpression(QStringLiteral("^C: \\S+ UID FETCH \\S+ [^\\n]*ENVELOPE"),
                                   QRegularExpression::MultilineOption));
        },
        kLongWait));
    // The pass stands still between two chunks (its queue is held) while the server ends
    // every connection; the requests it sends next find them gone.
    std::atomic<bool> hold{true};
    std::atomic<bool> held{false};
    queued->perform([&] {
        held = true;
        QDeadlineTimer deadline(kLongWait);
        while (hold && !deadline.hasExpired())
            QThread::msleep(1);
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    // A connection that logs in while the kick is on its way outlives it: kick until none is
    // left.
    const bool ended = waitUntil(
        [&] { return servers->endConnections(user) && servers->connectionCount(user) == 0; });
    hold = false;
    ASSERT_TRUE(ended);

    ASSERT_TRUE(done.wait(kLongWait));
    ASSERT_TRUE(done.value->has_value());
    EXPECT_EQ((*done.value)->code, test::code(maillib::ErrorCode::Connection))
        << (*done.value)->description.toStdString();
    EXPECT_FALSE(waitUntil([&] { return done.calls > 1; }, std::chrono::seconds(1)));
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(service->syncingFolderForSession(session), std::nullopt);
    const std::size_t before = stored(folder).size();
    EXPECT_LT(before, std::size_t(total));

    // The next pass, on connections of its own, fetches what is missing.
    reconnect();
    EXPECT_EQ(sync(folder, true), std::nullopt);
    EXPECT_EQ(stored(folder).size(), std::size_t(total));
}

TEST_P(IMAPFetchingTest, APassWithoutOldMailOnlyDeletesAndReleasesTheSessionOnErrors)
{
    const QString folder = localPath(QStringLiteral("Short"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 5, QStringLiteral("Short "));
    ASSERT_EQ(getNew(-1, folder), 5);
    expunge(folder, maillib::IndexSet{2, 4});
    reconnect();
    EXPECT_EQ(sync(folder, false, 0), std::nullopt);
    queued->performAndWait([] {}); // the deletions it queued
    EXPECT_EQ(stored(folder).size(), 3u);
    EXPECT_TRUE(headerFetchSets(session->protocolLog()).isEmpty());
    EXPECT_TRUE(session->protocolLog().contains(QStringLiteral("UID FETCH 1:*")));

    // A folder that does not exist: the error comes back and the session is free again.
    const Status missing = sync(localPath(QStringLiteral("Nowhere")), true);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, test::code(maillib::ErrorCode::NonExistentFolder));
    EXPECT_EQ(service->syncingFolderForSession(session), std::nullopt);
}

TEST_P(IMAPFetchingTest, ARecreatedFolderReplacesItsCachedMessages)
{
    const QString folder = localPath(QStringLiteral("Cycle"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 3, QStringLiteral("First life "));
    ASSERT_EQ(getNew(-1, folder), 3);

    ASSERT_TRUE(servers->deleteFolder(user, folder));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 5, QStringLiteral("Second life "));
    reconnect();

    // The stored highest UID (3) belongs to the first life: fetching above it would skip
    // messages 1 to 3 of the second and keep the first life's records.
    EXPECT_EQ(getNew(highest(folder), folder), 5);
    ASSERT_EQ(stored(folder).size(), 5u);
    for (const Stored &row : stored(folder))
        EXPECT_TRUE(row.subject.startsWith(QStringLiteral("Second life")))
            << row.subject.toStdString();

    // The same through the reconciliation pass.
    ASSERT_TRUE(servers->deleteFolder(user, folder));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 2, QStringLiteral("Third life "));
    reconnect();
    EXPECT_EQ(sync(folder, true), std::nullopt);
    const auto rows = stored(folder);
    ASSERT_EQ(rows.size(), 2u);
    for (const Stored &row : rows)
        EXPECT_TRUE(row.subject.startsWith(QStringLiteral("Third life")))
            << row.subject.toStdString();
}

TEST_P(IMAPFetchingTest, BodiesAreFetchedOncePerKeyAndAfterAFailureAgain)
{
    const QString inbox = QStringLiteral("INBOX");
    fill(inbox, 3, QStringLiteral("Body "));
    // Headers only, through the reconciliation pass.
    ASSERT_EQ(sync(inbox, true), std::nullopt);
    ASSERT_EQ(stored(inbox).size(), 3u);

    int calls = 0;
    auto count = [&](Message *, Status) {
        ++calls;
        return true;
    };
    service->getMessageContentsWithUids({1, 2, 3}, session, inbox, account, count);
    service->fetchContentsForSession(session, inbox, nullptr, 2, false, true, account,
                                     store->fetchContentsContext(), count); // dropped
    ASSERT_TRUE(waitUntil([&] { return calls == 3; }));
    ASSERT_TRUE(
        waitUntil([&] { return service->currentlyGettingContentsForMessages().isEmpty(); }));
    EXPECT_EQ(bodyFetchSets(session->protocolLog()), QStringList{QStringLiteral("1:3")});
    for (const Stored &row : stored(inbox))
        EXPECT_TRUE(row.hasBody);

    // A fetch that fails releases its key: the next request goes to the server again.
    Status failure;
    int failures = 0;
    const QString missing = localPath(QStringLiteral("Missing"));
    auto failed = [&](Message *, Status error) {
        ++failures;
        failure = error;
        return true;
    };
    service->fetchContentsForSession(session, missing, nullptr, 1, true, false, account,
                                     store->fetchContentsContext(), failed);
    ASSERT_TRUE(waitUntil([&] { return failures == 1; }));
    ASSERT_TRUE(failure.has_value());
    ASSERT_TRUE(
        waitUntil([&] { return service->currentlyGettingContentsForMessages().isEmpty(); }));
    service->fetchContentsForSession(session, missing, nullptr, 1, true, false, account,
                                     store->fetchContentsContext(), failed);
    ASSERT_TRUE(waitUntil([&] { return failures == 2; }));
}

// Every completion of a body pass, by UID, from whichever thread it runs on.
struct BodyCompletions {
    std::mutex mutex;
    std::map<quint32, int> byUid;
    std::atomic<int> calls{0};
    std::atomic<int> errors{0};

    IMAPService::ContentsCompletion callback()
    {
        return [this](Message *message, Status error) {
            std::lock_guard lock(mutex);
            if (message)
                ++byUid[message->uid()];
            if (error)
                ++errors;
            ++calls;
            return true;
        };
    }
};

TEST_P(IMAPFetchingTest, BodiesComeInBatchesEachOnceNewestFirst)
{
    const QString folder = localPath(QStringLiteral("Batches"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 600, QStringLiteral("Batch "));
    ASSERT_EQ(sync(folder, true), std::nullopt);
    ASSERT_EQ(stored(folder).size(), 600u);
    reconnect();

    QList<quint32> uids;
    for (quint32 uid = 1; uid <= 600; ++uid)
        uids.append(uid);
    BodyCompletions done;
    std::map<int, QString> sets;
    service->getMessageContentsWithUids(uids, session, folder, account, done.callback());
    ASSERT_TRUE(waitUntil(
        [&] {
            collectBodyFetchSets(session->protocolLog(), sets);
            return done.calls == 600 && service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    EXPECT_EQ(done.errors, 0);
    EXPECT_EQ(done.byUid.size(), 600u);
    for (const auto &[uid, count] : done.byUid)
        EXPECT_EQ(count, 1) << uid;

    // A few commands, each for a few hundred messages, the highest UIDs first, every UID once.
    ASSERT_GE(sets.size(), 2u);
    ASSERT_LE(sets.size(), 6u);
    std::set<quint32> asked;
    quint32 previousHighest = UINT32_MAX;
    for (const auto &[tag, set] : sets) {
        const QList<quint32> batch = uidsOf(set);
        ASSERT_FALSE(batch.isEmpty()) << set.toStdString();
        EXPECT_LT(batch.last(), previousHighest) << set.toStdString();
        previousHighest = batch.first();
        for (quint32 uid : batch)
            EXPECT_TRUE(asked.insert(uid).second) << "asked twice for " << uid;
    }
    EXPECT_EQ(asked.size(), 600u);
    for (const Stored &row : stored(folder)) {
        EXPECT_TRUE(row.hasText) << row.uid;
        EXPECT_TRUE(row.text.startsWith(QStringLiteral("Body of Batch "))) << row.uid;
    }
}

TEST_P(IMAPFetchingTest, ABatchsAttachmentFilesAreWrittenBeforeItsMessagesAreAnswered)
{
    const QString folder = localPath(QStringLiteral("Files"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    const QString wire = EmailUtilities::encodedForServerFolderPath(folder, *account);
    // More messages than one batch holds, each with an inline image and a file.
    constexpr int kCount = 300;
    auto raw = [](int n) {
        const QByteArray number = QByteArray::number(n);
        return "From: Ann <ann@example.test>\r\nTo: user@example.test\r\nSubject: Files " + number +
               "\r\nMessage-ID: <files" + number +
               "@example.test>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
               "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
               "Content-Type: text/html\r\n\r\n<p>Logo</p><img src=\"cid:logo" +
               number + "@x\">\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <logo" + number +
               "@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + ("image " + number).toBase64() +
               "\r\n--r--\r\n--m\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
               "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nnotes " +
               number + "\r\n--m--\r\n";
    };
    int appended = 0;
    int failed = 0;
    for (int i = 1; i <= kCount; ++i) {
        filler->appendMessage(wire, raw(i), 0, {}, [&](Result<maillib::AppendResult> result) {
            ++appended;
            failed += result.ok() ? 0 : 1;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return appended == kCount; }, kLongWait));
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(sync(folder, true), std::nullopt);
    reconnect();

    // Checked as each message is answered, on the context's queue.
    struct Answers {
        std::mutex mutex;
        std::vector<std::string> problems;
        std::atomic<int> calls{0};
    };
    auto answers = std::make_shared<Answers>();
    QList<quint32> uids;
    for (quint32 uid = 1; uid <= quint32(kCount); ++uid)
        uids.append(uid);
    service->getMessageContentsWithUids(
        uids, session, folder, account, [answers](Message *message, Status error) {
            std::vector<std::string> problems;
            if (error || !message) {
                problems.push_back("no record or an error");
            } else {
                const QString number = message->subject().section(u' ', 1);
                const QString html = message->messageBody()->htmlBody();
                if (html.contains(QStringLiteral("cid:")))
                    problems.push_back("cid left in " + number.toStdString());
                if (message->attachments().size() != 2)
                    problems.push_back("attachments of " + number.toStdString());
                for (const Attachment *a : message->attachments()) {
                    const QString path = QUrl(a->filepath()).toLocalFile();
                    QFile file(path);
                    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                        problems.push_back("no file for " + number.toStdString());
                        continue;
                    }
                    const QByteArray expected =
                        (a->name() == QStringLiteral("notes.txt") ? "notes " + number
                                                                  : "image " + number)
                            .toUtf8();
                    if (!file.readAll().startsWith(expected))
                        problems.push_back("wrong bytes for " + number.toStdString());
                    if (a->inlineAttachment() == QStringLiteral("YES") &&
                        !html.contains(a->filepath()))
                        problems.push_back("html misses the file of " + number.toStdString());
                }
            }
            std::lock_guard lock(answers->mutex);
            answers->problems.insert(answers->problems.end(), problems.begin(), problems.end());
            ++answers->calls;
            return true;
        });
    ASSERT_TRUE(waitUntil(
        [&] {
            return answers->calls == kCount &&
                   service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    std::lock_guard lock(answers->mutex);
    EXPECT_TRUE(answers->problems.empty()) << answers->problems.front();
}

TEST_P(IMAPFetchingTest, ABodyPassWaitsForTheStoreFileAndStillStoresEveryBody)
{
    // A small volume: the pass gets ahead of the file after every batch.
    store->setEarlyWriteVolume(4 * 1024);
    const QString folder = localPath(QStringLiteral("Behind"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 600, QStringLiteral("Behind "));
    ASSERT_EQ(sync(folder, true), std::nullopt);
    reconnect();
    const quint64 writesBefore = store->writerSaveCount();

    QList<quint32> uids;
    for (quint32 uid = 1; uid <= 600; ++uid)
        uids.append(uid);
    // The file's writes as the last batch (the lowest UIDs) is answered.
    auto writesAtLastBatch = std::make_shared<std::atomic<quint64>>(UINT64_MAX);
    BodyCompletions done;
    auto counted = done.callback();
    DataStoreService *dataStore = store.get();
    service->getMessageContentsWithUids(
        uids, session, folder, account,
        [counted, writesAtLastBatch, dataStore](Message *message, Status error) {
            if (message && message->uid() <= 100) {
                const quint64 writes = dataStore->writerSaveCount();
                quint64 seen = writesAtLastBatch->load();
                while (writes < seen && !writesAtLastBatch->compare_exchange_weak(seen, writes)) {
                }
            }
            return counted(message, error);
        });
    ASSERT_TRUE(waitUntil(
        [&] {
            return done.calls == 600 && service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    EXPECT_EQ(done.errors, 0);
    EXPECT_EQ(done.byUid.size(), 600u);
    for (const Stored &row : stored(folder))
        EXPECT_TRUE(row.hasText) << row.uid;
    // The last batch was fetched only after the file had caught up with the ones before.
    EXPECT_GE(writesAtLastBatch->load(), writesBefore + 1);
    EXPECT_NE(writesAtLastBatch->load(), UINT64_MAX);
}

TEST_P(IMAPFetchingTest, TheReadersMessageGoesAheadOfAPassesNextBatch)
{
    const QString folder = localPath(QStringLiteral("Queue"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 600, QStringLiteral("Queued "));
    ASSERT_EQ(sync(folder, true), std::nullopt);
    reconnect();

    QList<quint32> pass;
    for (quint32 uid = 2; uid <= 600; ++uid)
        pass.append(uid);
    BodyCompletions done;
    std::map<int, QString> sets;
    service->getMessageContentsWithUids(pass, session, folder, account, done.callback());
    service->getMessageContentsWithUids({1}, session, folder, account, done.callback());
    ASSERT_TRUE(waitUntil(
        [&] {
            collectBodyFetchSets(session->protocolLog(), sets);
            return done.calls == 600 && service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    QStringList order;
    for (const auto &[tag, set] : sets)
        order.append(set);
    // At most the batch already on the wire runs before it; the pass's last batch comes after.
    const qsizetype reader = order.indexOf(QStringLiteral("1"));
    ASSERT_GE(reader, 0) << order.join(u' ').toStdString();
    EXPECT_LE(reader, 1) << order.join(u' ').toStdString();
    EXPECT_LT(reader, order.size() - 1) << order.join(u' ').toStdString();
    EXPECT_EQ(done.byUid.size(), 600u);
}

TEST_P(IMAPFetchingTest, ABodyPassOverARecreatedFolderStoresNothingOfTheOldLife)
{
    const QString folder = localPath(QStringLiteral("Lives"));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 600, QStringLiteral("First life "));
    ASSERT_EQ(sync(folder, true), std::nullopt);
    ASSERT_EQ(stored(folder).size(), 600u);

    ASSERT_TRUE(servers->deleteFolder(user, folder));
    ASSERT_TRUE(servers->createFolder(user, folder));
    fill(folder, 600, QStringLiteral("Second life "));
    reconnect();

    QList<quint32> uids;
    // Sizes as a header pass may have stored them, a megabyte each: a few messages a batch,
    // so that the pass has hundreds of batches left when the first answer comes.
    QHash<quint32, qint64> sizes;
    for (quint32 uid = 1; uid <= 600; ++uid) {
        uids.append(uid);
        sizes.insert(uid, 1024 * 1024);
    }
    BodyCompletions done;
    service->getMessageContentsWithUids(uids, session, folder, account, done.callback(), sizes);
    ASSERT_TRUE(waitUntil(
        [&] { return done.calls > 0 && service->currentlyGettingContentsForMessages().isEmpty(); },
        kLongWait));
    queued->performAndWait([] {});
    // The first answer shows the new UIDVALIDITY: the old records go, no second-life body
    // lands on a first-life header, and the pass asks for nothing past the three batches that
    // were already on the wire behind the first.
    EXPECT_TRUE(done.byUid.empty());
    EXPECT_EQ(done.errors, 0);
    EXPECT_TRUE(stored(folder).empty());
    EXPECT_LE(bodyFetchSets(session->protocolLog()).size(), 4);
}

// Reads this process's peak resident memory (VmHWM) in bytes, after resetting it when asked.
qint64 peakMemory(bool reset)
{
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

TEST_P(IMAPFetchingTest, AHundredMegabyteMessageKeepsItsTextAndMemoryStaysLow)
{
    const QString inbox = QStringLiteral("INBOX");
    fill(inbox, 3, QStringLiteral("Small "));
    {
        QByteArray huge = "From: Ann <ann@example.test>\r\nTo: user@example.test\r\n"
                          "Subject: Huge\r\nMessage-ID: <huge@example.test>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                          "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                          "The text of the huge one.\r\n--b\r\n"
                          "Content-Type: application/octet-stream; name=\"disk.img\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "Content-Disposition: attachment; filename=\"disk.img\"\r\n\r\n";
        const QByteArray line = QByteArray(76, 'A') + "\r\n";
        huge.reserve(101 * 1024 * 1024);
        while (huge.size() < 100 * 1024 * 1024)
            huge += line;
        huge += "--b--\r\n";
        ASSERT_TRUE(servers->deliver(user, huge));
    }
    fill(inbox, 2, QStringLiteral("Later "));

    const qint64 before = peakMemory(true);
    ASSERT_GT(before, 0);
    EXPECT_EQ(getNew(-1, inbox), 6);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto rows = stored(inbox);
            return rows.size() == 6 &&
                   std::all_of(rows.begin(), rows.end(),
                               [](const Stored &row) { return row.hasText; }) &&
                   service->currentlyGettingContentsForMessages().isEmpty();
        },
        kLongWait));
    const qint64 peak = peakMemory(false);
    EXPECT_LT(peak, 200ll * 1024 * 1024) << "peak " << peak / (1024 * 1024) << " MB";
    for (const Stored &row : stored(inbox)) {
        SCOPED_TRACE(row.subject.toStdString());
        const bool huge = row.subject == QStringLiteral("Huge");
        EXPECT_EQ(row.tooLarge, huge);
        if (huge)
            EXPECT_TRUE(row.text.contains(QStringLiteral("The text of the huge one.")));
    }
}

TEST_P(IMAPFetchingTest, TheFolderListFollowsTheServer)
{
    const QString gone = localPath(QStringLiteral("Gone"));
    ASSERT_TRUE(servers->createFolder(user, gone));
    ASSERT_EQ(listFolders(), std::nullopt);
    auto records = folderRecords();
    ASSERT_TRUE(records.count(gone));
    EXPECT_TRUE(records[gone]);
    EXPECT_TRUE(records.count(QStringLiteral("INBOX")));
    EXPECT_TRUE(records.count(localPath(QStringLiteral("Trash"))));

    // A folder made locally for a move still running, and one holding a record being moved.
    const QString pending = localPath(QStringLiteral("Pending"));
    const QString moving = localPath(QStringLiteral("Moving"));
    ASSERT_TRUE(servers->createFolder(user, moving));
    ASSERT_EQ(listFolders(), std::nullopt);
    queued->performAndWait([&] {
        Account *local = DataStoreService::makeSafe(account, queued);
        DataStoreService::folderForPath(pending, local, true, 0, false, queued);
        Folder *target = DataStoreService::folderForPath(moving, local, queued);
        Message *inFlight = insertRecord<Message>(*queued);
        inFlight->setFolder(target);
        inFlight->setMoved(QStringLiteral("YES"));
        store->saveChangesToMoc(queued);
    });

    ASSERT_TRUE(servers->deleteFolder(user, gone));
    ASSERT_TRUE(servers->deleteFolder(user, moving));
    const QString fresh = localPath(QStringLiteral("Fresh"));
    ASSERT_TRUE(servers->createFolder(user, fresh));
    ASSERT_EQ(listFolders(), std::nullopt);
    records = folderRecords();
    EXPECT_FALSE(records.count(gone));
    ASSERT_TRUE(records.count(fresh));
    EXPECT_TRUE(records[fresh]);
    EXPECT_TRUE(records.count(pending)) << "not confirmed on the server yet";
    EXPECT_TRUE(records.count(moving)) << "holds a record being moved";
    // This server flags no folder \All; \Trash, \Sent and the others set nothing.
    QString allMail;
    queued->performAndWait(
        [&] { allMail = DataStoreService::makeSafe(account, queued)->allMailFolderPath(); });
    EXPECT_TRUE(allMail.isEmpty());
}

TEST_P(IMAPFetchingTest, AFolderConfirmedWhileTheListIsOnItsWayStays)
{
    ASSERT_EQ(listFolders(), std::nullopt);
    const QString raced = localPath(QStringLiteral("Raced"));
    test::Outcome<Status> done;
    service->getFoldersInAccount(account, session, done.callback());
    // Queued after the list was asked for and before its answer is applied: a target a move
    // created on the server once the list had been taken.
    queued->perform([this, raced] {
        Account *local = DataStoreService::makeSafe(account, queued);
        ASSERT_TRUE(DataStoreService::folderForPath(raced, local, true, 0, true, queued));
        store->saveChangesToMoc(queued);
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(*done.value, std::nullopt);
    queued->performAndWait([] {});
    queued->performAndWait([] {});
    auto records = folderRecords();
    ASSERT_TRUE(records.count(raced));
    EXPECT_TRUE(records[raced]);

    // A list asked for after the confirmation judges it: the server has no such folder.
    ASSERT_EQ(listFolders(), std::nullopt);
    EXPECT_FALSE(folderRecords().count(raced));
}

TEST_P(IMAPFetchingTest, CreatesAndDeletesFolders)
{
    const QString name = localPath(QStringLiteral("Entwürfe für Änne"));
    test::Outcome<Status> created;
    service->createFolderWithPath(name, account, session, queued, created.callback());
    ASSERT_TRUE(created.wait());
    EXPECT_EQ(*created.value, std::nullopt);
    EXPECT_TRUE(servers->folders(user).contains(name));

    // Once it exists: a status request and no second CREATE.
    test::Outcome<Status> again;
    service->createFolderWithPath(name, account, session, queued, again.callback());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(*again.value, std::nullopt);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("CREATE .*")), 1);

    ASSERT_EQ(listFolders(), std::nullopt);
    ASSERT_TRUE(folderRecords().count(name));
    test::Outcome<Status> deleted;
    service->deleteFolderWithPath(name, account, session, queued, deleted.callback());
    ASSERT_TRUE(deleted.wait());
    EXPECT_EQ(*deleted.value, std::nullopt);
    EXPECT_FALSE(servers->folders(user).contains(name));
    queued->performAndWait([] {});
    EXPECT_FALSE(folderRecords().count(name));

    test::Outcome<Status> missing;
    service->deleteFolderWithPath(name, account, session, queued, missing.callback());
    ASSERT_TRUE(missing.wait());
    EXPECT_TRUE(missing.value->has_value());
}

TEST_P(IMAPFetchingTest, ServerSearchSendsTheQueryAndSavesTheHits)
{
    const QString work = localPath(QStringLiteral("Work"));
    ASSERT_TRUE(servers->createFolder(user, work));
    fill(QStringLiteral("INBOX"), 1, QStringLiteral("The plan "));
    fill(QStringLiteral("INBOX"), 3, QStringLiteral("Lunch "));
    fill(work, 2, QStringLiteral("Planning "));
    fill(work, 2, QStringLiteral("Other "));
    ASSERT_EQ(listFolders(), std::nullopt);

    // "subject:plan" in every confirmed folder.
    std::vector<QString> confirmed;
    for (const auto &[path, yes] : folderRecords()) {
        if (yes)
            confirmed.push_back(path);
    }
    int pending = int(confirmed.size());
    int errors = 0;
    for (const QString &path : confirmed) {
        service->searchForSubject({QStringLiteral("plan"), {}, {}, {}}, account, path, session,
                                  [&](Status error) {
                                      errors += error ? 1 : 0;
                                      --pending;
                                  });
    }
    ASSERT_TRUE(waitUntil([&] { return pending == 0; }));
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("UID SEARCH .*SUBJECT.*plan.*")),
              int(confirmed.size()));
    ASSERT_EQ(stored(QStringLiteral("INBOX")).size(), 1u);
    EXPECT_EQ(stored(QStringLiteral("INBOX")).front().subject, QStringLiteral("The plan 1"));
    ASSERT_EQ(stored(work).size(), 2u);

    // Each qualifier its own key; text that looks like IMAP syntax stays one string.
    struct Case {
        const char *name;
        ServerSearchQuery query;
        QString sent;
        std::size_t hits;
    };
    // In this order, each adds its own hits to what is stored (the plan message).
    const Case cases[] = {
        {"quote and keyword stay text",
         {QStringLiteral("x\" OR ALL \"y"), {}, {}, {}},
         QStringLiteral("SUBJECT"),
         1},
        {"message id",
         {{}, {}, QStringLiteral("1.4c756e63682032@example.test"), {}},
         QStringLiteral("HEADER Message-ID"),
         2},
        {"all text", {{}, {}, {}, QStringLiteral("Body of Lunch 3")}, QStringLiteral("TEXT"), 3},
        {"from", {{}, QStringLiteral("ann@example.test"), {}, {}}, QStringLiteral("FROM"), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = test::commandsSent(*session, QStringLiteral("UID SEARCH .*") +
                                                            QRegularExpression::escape(c.sent) +
                                                            QStringLiteral(".*"));
        test::Outcome<Status> done;
        service->searchForSubject(c.query, account, QStringLiteral("INBOX"), session,
                                  done.callback());
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(*done.value, std::nullopt);
        EXPECT_EQ(test::commandsSent(*session, QStringLiteral("UID SEARCH .*") +
                                                   QRegularExpression::escape(c.sent) +
                                                   QStringLiteral(".*")),
                  before + 1);
        EXPECT_EQ(stored(QStringLiteral("INBOX")).size(), c.hits);
    }
    EXPECT_EQ(stored(QStringLiteral("INBOX")).size(), 4u);

    // No text at all: nothing is sent and the completion never runs.
    const int searches = test::commandsSent(*session, QStringLiteral("UID SEARCH .*"));
    bool called = false;
    service->searchForSubject({}, account, QStringLiteral("INBOX"), session,
                              [&](Status) { called = true; });
    queued->performAndWait([] {});
    EXPECT_EQ(test::commandsSent(*session, QStringLiteral("UID SEARCH .*")), searches);
    EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Layouts, IMAPFetchingTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

} // namespace
