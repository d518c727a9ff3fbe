/*
 * Builds on the started store of the service tests by adding one saved account, and gives the save
 * tests short ways to feed headers in and find the resulting messages. Work on records goes
 * through the queue of the queued context: onQueued blocks the calling thread until its block has
 * run, so results can be handed out through captured locals. The account is saved in SetUp, before
 * a test's first call to saveHeaders. Contexts are kept past TearDown, because blocks of a save
 * may outlast the test.
 */
#pragma once

#include "ServiceFixture.h"
#include "maillib/mime/MessageHeader.h"
#include "maillib/mime/MessageParser.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageSaver.h"
#include "store/RecordLookup.h"
#include "store/Thread.h"

#include <QDateTime>
#include <QFile>

#include <vector>

namespace tarnwick::test {

inline QByteArray mimeFixture(const QString &name)
{
    // A file that can't be opened gives an empty array and not a failure, so a misspelt fixture
    // name reaches the test as an empty message.
    QFile file(QStringLiteral(TW_MIME_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Headers made without a date share the same one, 1 March 2026 at 09:00 UTC; a test that depends
// on order has to pass its own dates.
inline maillib::MessageHeader header(quint32 uid, const QString &messageId,
                                     const QDateTime &date = QDateTime(QDate(2026, 3, 1),
                                                                       QTime(9, 0), Qt::UTC))
{
    maillib::MessageHeader h;
    h.uid = uid;
    h.messageId = messageId;
    h.date = date;
    h.from = {QStringLiteral("ann@example.com"), QStringLiteral("Ann Lee")};
    h.subject = QStringLiteral("Subject of ") + messageId;
    h.to = {{QStringLiteral("me@example.com"), QString()}};
    return h;
}

// A started store with one account (Inbox "INBOX", Sent "Sent", Complete "Archive") made and
// saved in the queued context.
class SavingTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // A failed ASSERT in the base SetUp ends just that function; without this check the next
        // line could use a null queued context.
        if (HasFatalFailure())
            return;
        queued->performAndWait([&] {
            // The record belongs to the queued context, so later work on the account also goes
            // through onQueued, as saveHeaders does.
            account = insertRecord<Account>(*queued);
            account->setAddress(QStringLiteral("me@example.com"));
            account->setNamespaceDelimiter(QStringLiteral("/"));
            account->setInboxFolderPath(QStringLiteral("INBOX"));
            account->setSentFolderPath(QStringLiteral("Sent"));
            account->setCompleteFolderPath(QStringLiteral("Archive"));
        });
        ASSERT_TRUE(saveQueued());
    }

    void TearDown() override
    {
        // Blocks of the save chain still queued may hold the contexts; a context must not be
        // destroyed by its own queue's work, so the test's contexts stay to the end of the run.
        static std::vector<std::shared_ptr<platform::ManagedObjectContext>> kept;
        // The copies are taken before the base TearDown, and the static list grows by three
        // pointers for each test.
        kept.insert(kept.end(), {main, queued, writer});
        ServiceTest::TearDown();
    }

    void onQueued(const std::function<void()> &work) { queued->performAndWait(work); }

    SavedMessages saveHeaders(const QList<maillib::MessageHeader> &headers,
                              const QString &folder = QStringLiteral("INBOX"))
    {
        SavedMessages saved;
        onQueued([&] { saved = service->saveMessages(headers, folder, account, queued); });
        return saved;
    }

    Message *messageWithId(const QString &messageId,
                           const QString &folder = QStringLiteral("INBOX"))
    {
        Message *found = nullptr;
        onQueued([&] {
            // The same message id can occur in several folders, so the path is part of the match.
            // A failed fetch, no match or a record that isn't a Message gives null; with several
            // matches the first fetched is taken, and the request sets no order.
            auto fetched = queued->fetch(platform::FetchRequest(
                Message::entityName(),
                platform::Predicate::compare(QStringLiteral("messageId"),
                                             platform::Predicate::Op::Equal, messageId) &&
                    platform::Predicate::compare(QStringLiteral("folder.path"),
                                                 platform::Predicate::Op::Equal, folder)));
            if (fetched && !fetched.value().isEmpty())
                found = dynamic_cast<Message *>(fetched.value().first());
        });
        return found;
    }

    Account *account = nullptr;
};

} // namespace tarnwick::test
