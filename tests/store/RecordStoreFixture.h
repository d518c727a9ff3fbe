/*
 * Gives each test a new store file in a temporary folder, a context to build records in, and a way
 * to pin the calendar's clock. The coordinator is opened on the file first and the context is then
 * made from it. The builders insert into that shared context and hand back plain pointers without
 * saving, so a test calls save() and then reads through a second context when it wants to see what
 * the file holds.
 */
#pragma once

#include "platform/Calendar.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/StoreModel.h"
#include "store/Thread.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace tarnwick::test {

// Makes "now" a fixed moment for the life of the object.
class FixedClock {
public:
    // The lambda keeps its own copy of the moment, so the argument may be a temporary.
    explicit FixedClock(const QDateTime &now)
    {
        platform::Calendar::setClock([now] { return now; });
    }
    // Sets an empty clock, not the one in force before. Two of these objects should not overlap,
    // since the first to go ends the fixed time for both.
    ~FixedClock() { platform::Calendar::setClock({}); }
    // A copy would clear the clock on its own destruction while the original still lives.
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
};

// A store file of the product's model with one root context on the main thread, and small
// builders for the records the tests need.
class RecordStoreTest : public ::testing::Test {
protected:
    using Context = std::shared_ptr<platform::ManagedObjectContext>;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auto opened = platform::PersistentStoreCoordinator::open(
            m_dir.filePath("records.storedata"), StoreModel::shared());
        // A fatal failure here ends SetUp and keeps the test body from running, so no test meets a
        // null context.
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
        coordinator = opened.value();
        context = freshContext();
    }

    // A root context on the main thread that reads only what was saved to the file.
    Context freshContext() const
    {
        return platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue,
                                                      coordinator);
    }

    // The status holds an error only when the save failed. The fatal check leaves this helper, not
    // the calling test, which runs on after a failure.
    void save()
    {
        const Status failed = context->save();
        ASSERT_FALSE(failed.has_value()) << failed->description.toStdString();
    }

    // An account with its category folders set as account set-up sets them.
    Account *makeAccount(const QString &address, const QString &prefix, const QString &delimiter)
    {
        Account *account = insertRecord<Account>(*context);
        account->setAddress(address);
        account->setNamespacePrefix(prefix);
        account->setNamespaceDelimiter(delimiter);
        // An empty delimiter falls back to a slash for building paths, while the account keeps the
        // empty text it was given.
        const QString d = delimiter.isEmpty() ? QStringLiteral("/") : delimiter;
        // With prefix "INBOX." and delimiter ".", "Tarnwick/SetAside" becomes
        // "INBOX.Tarnwick.SetAside". Only the delimiter's first character is used, and slashes
        // within the prefix are replaced too.
        const auto local = [&](const QString &generic) {
            QString path = prefix + generic;
            path.replace(u'/', d.at(0));
            return path;
        };
        // The inbox takes neither prefix nor delimiter.
        account->setInboxFolderPath("INBOX");
        account->setReviewFolderPath(local("Tarnwick/SetAside"));
        account->setCompleteFolderPath(local("Tarnwick/Completed"));
        account->setSentFolderPath(local("Sent"));
        account->setDeletedFolderPath(local("Tarnwick/Deleted"));
        account->setPastDueFolderPath(local("Tarnwick/ReviewOn/PastDue"));
        return account;
    }

    // The category is stored as passed and not worked out from the path, so a test that depends on
    // it must give one that fits.
    Folder *makeFolder(Account *account, const QString &path, int category = 0)
    {
        Folder *folder = insertRecord<Folder>(*context);
        folder->setPath(path);
        folder->setCategory(category);
        folder->setAccount(account);
        return folder;
    }

    Thread *makeThread(const QString &threadId)
    {
        Thread *thread = insertRecord<Thread>(*context);
        thread->setThreadId(threadId);
        return thread;
    }

    // The mark is stored as the sequence number. The uid stays unset.
    Message *makeMessage(Folder *folder, Thread *thread, const QString &messageId,
                         double senderDate = 0, int mark = 0)
    {
        Message *message = insertRecord<Message>(*context);
        message->setMessageId(messageId);
        message->setSenderDate(senderDate);
        message->setSequenceNumber(mark);
        message->setFolder(folder);
        message->setThread(thread);
        return message;
    }

    Contact *makeContact(const QString &email, const QString &name = {})
    {
        Contact *contact = insertRecord<Contact>(*context);
        contact->setEmail(email);
        contact->setName(name);
        return contact;
    }

    MessageBody *giveBody(Message *message, const QString &plain, const QString &html)
    {
        MessageBody *body = insertRecord<MessageBody>(*context);
        body->setBody(plain);
        body->setHtmlBody(html);
        message->setMessageBody(body);
        return body;
    }

    // Members go in reverse order: the context, then the coordinator, and last the folder, which
    // deletes the file once these two references to the store are gone.
    QTemporaryDir m_dir;
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator;
    Context context;
};

} // namespace tarnwick::test
