/*
 * Checks that typed records keep their values, links and delete behaviour through a save to a real
 * store file, and that the mail rules can work on them. The tests that concern the file save
 * m_context, open a second context on the same coordinator and look the records up there by object
 * ID, so they compare saved state and not the objects still in memory. The tests of links and mail
 * rules stay within one unsaved context, because what they check must already hold before a save.
 */
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Contact.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Generic.h"
#include "store/Message.h"
#include "store/MessageBody.h"
#include "store/MessagesFilter.h"
#include "store/Notification.h"
#include "store/NotifyApp.h"
#include "store/ReviewList.h"
#include "store/StoreModel.h"
#include "store/Thread.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using platform::ConcurrencyType;
using platform::ManagedObjectContext;

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        auto opened = platform::PersistentStoreCoordinator::open(
            m_dir.filePath("records.storedata"), StoreModel::shared());
        // Stops before value() is read from a failed result. A fatal failure in SetUp also skips
        // the test body.
        ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
        m_coordinator = opened.value();
        m_context = freshContext();
    }

    // A root context on the main thread, reading only what was saved to the file.
    std::shared_ptr<ManagedObjectContext> freshContext()
    {
        return ManagedObjectContext::create(ConcurrencyType::MainQueue, m_coordinator);
    }

    // The type follows from the pointer passed in, which must still be live because its ID is read
    // here. The result is null when the record is gone or has another type, and it belongs to the
    // given context, so that context must outlive its use.
    template<class T>
    T *reread(ManagedObjectContext &context, const T *record)
    {
        return dynamic_cast<T *>(context.existingObject(record->objectID()));
    }

    // Declared first so that it is destroyed last, after the context and the coordinator that use
    // the file in it.
    QTemporaryDir m_dir;
    std::shared_ptr<platform::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<ManagedObjectContext> m_context;
};

TEST_F(RecordsTest, EveryEntityMakesItsTypedRecord)
{
    auto model = StoreModel::shared();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name(), "TarnwickMac3");
    // Matches the thirteen insertions below. A new entity needs both this count raised and an
    // insertion of its own.
    EXPECT_EQ(model->entityCount(), 13);
    ManagedObjectContext &c = *m_context;
    EXPECT_TRUE(insertRecord<Account>(c));
    EXPECT_TRUE(insertRecord<Folder>(c));
    EXPECT_TRUE(insertRecord<Message>(c));
    EXPECT_TRUE(insertRecord<Thread>(c));
    EXPECT_TRUE(insertRecord<MessageBody>(c));
    EXPECT_TRUE(insertRecord<Attachment>(c));
    EXPECT_TRUE(insertRecord<Contact>(c));
    EXPECT_TRUE(insertRecord<Draft>(c));
    EXPECT_TRUE(insertRecord<ReviewList>(c));
    EXPECT_TRUE(insertRecord<Notification>(c));
    EXPECT_TRUE(insertRecord<NotifyApp>(c));
    EXPECT_TRUE(insertRecord<MessagesFilter>(c));
    EXPECT_TRUE(insertRecord<Generic>(c));
    // Records with nothing set must be accepted, so the model may not demand a value that only the
    // caller could supply.
    EXPECT_FALSE(c.save().has_value());
}

// Nothing is set on these records before the save, so each getter has to turn an absent value into
// its plain default.
TEST_F(RecordsTest, AbsentValuesReadAsZeroAndEmpty)
{
    Message *message = insertRecord<Message>(*m_context);
    ReviewList *list = insertRecord<ReviewList>(*m_context);
    Draft *draft = insertRecord<Draft>(*m_context);
    Account *account = insertRecord<Account>(*m_context);
    ASSERT_FALSE(m_context->save().has_value());

    auto other = freshContext();
    // From here the name refers to the copy in the second context, no longer to the one inserted
    // above.
    message = reread(*other, message);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->uid(), 0u);
    EXPECT_EQ(message->sequenceNumber(), 0);
    EXPECT_EQ(message->senderDate(), 0.0);
    EXPECT_FALSE(message->isUnread());
    EXPECT_TRUE(message->moved().isEmpty());
    EXPECT_FALSE(message->day().isValid());
    EXPECT_EQ(message->folder(), nullptr);
    EXPECT_TRUE(message->to().isEmpty());
    EXPECT_EQ(reread(*other, list)->hidden(), 0);
    EXPECT_EQ(reread(*other, draft)->outbox(), 0);
    // Asks for null, which is stricter than empty: a stored empty text would fail here.
    EXPECT_TRUE(reread(*other, account)->generic1().isNull());
}

// Values are picked at the edges where a wrong column type or a lossy conversion would show, then
// read back through a second context.
TEST_F(RecordsTest, TypedValuesSurviveTheFile)
{
    ManagedObjectContext &c = *m_context;
    Account *account = insertRecord<Account>(c);
    account->setAddress("Me@Example.test");
    account->setPort(993);
    account->setAuthType(256);
    account->setIgnoreCert(true);
    account->setGeneric1("[Gmail]/All Mail");
    Folder *folder = insertRecord<Folder>(c);
    folder->setPath("INBOX");
    folder->setCategory(1);
    folder->setConfirmedExistsOnServer(true);
    folder->setRemindDate(QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC));
    folder->setAccount(account);
    Contact *alice = insertRecord<Contact>(c);
    alice->setEmail("alice@example.test");
    Contact *bob = insertRecord<Contact>(c);
    bob->setEmail("bob@example.test");
    Thread *thread = insertRecord<Thread>(c);
    thread->setThreadId("root@example.test");
    thread->setPreviewString("D: 45500.250000");

    Message *message = insertRecord<Message>(c);
    // The largest unsigned 32-bit value. Passing through a signed 32-bit integer would turn it
    // into -1.
    message->setUid(4294967295u);
    message->setMessageId("root@example.test");
    // A quarter is exact in binary, so the fraction gives no rounding of its own.
    message->setSenderDate(45500.25);
    message->setSenderDateSpecial(45500.25);
    message->setDay(QDateTime(QDate(2002, 4, 7), QTime(0, 0), Qt::UTC));
    message->setIsUnread(true);
    // An empty but non-null string, which must stay distinct from a value never set.
    message->setMoved("");
    message->setSequenceNumber(2);
    message->setAllTo("Alice <alice@example.test>,bob@example.test,");
    // Too large for 32 bits: cut to that width it would read back as 705032704.
    message->setMessageSize(5'000'000'000LL);
    message->setFolder(folder);
    message->setThread(thread);
    // A link separate from the thread's list of messages. Its other side, primaryThread, is never
    // set by hand but is checked after the reread.
    thread->setPrimaryMessage(message);
    message->setFromContact(alice);
    // Alice is both sender and recipient, so the from and to links have to be kept apart on her
    // side as well.
    message->setTo({alice, bob});
    MessageBody *body = insertRecord<MessageBody>(c);
    body->setHtmlBody("<p>hi</p>");
    message->setMessageBody(body);
    Draft *draft = insertRecord<Draft>(c);
    draft->setReplyType("kReplyAll");
    draft->setTimestamp(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    ASSERT_FALSE(c.save().has_value());

    auto other = freshContext();
    Message *read = reread(*other, message);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->uid(), 4294967295u);
    EXPECT_EQ(read->messageId(), "root@example.test");
    EXPECT_DOUBLE_EQ(read->senderDate(), 45500.25);
    // Equal date-times mean the same instant, so this holds whatever time zone the value comes
    // back in.
    EXPECT_EQ(read->day(), QDateTime(QDate(2002, 4, 7), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(read->isUnread());
    EXPECT_FALSE(read->moved().isNull()) << "the empty text is stored, not an absent value";
    EXPECT_EQ(read->sequenceNumber(), 2);
    EXPECT_EQ(read->messageSize(), 5'000'000'000LL);
    EXPECT_EQ(read->allTo(), "Alice <alice@example.test>,bob@example.test,");
    ASSERT_TRUE(read->folder());
    EXPECT_EQ(read->folder()->path(), "INBOX");
    EXPECT_TRUE(read->folder()->confirmedExistsOnServer());
    // date() depends on the value's own zone: midnight UTC brought back in a zone west of it would
    // give 4 March.
    EXPECT_EQ(read->folder()->remindDate().date(), QDate(2024, 3, 5));
    ASSERT_TRUE(read->folder()->account());
    EXPECT_EQ(read->folder()->account()->port(), 993);
    EXPECT_EQ(read->folder()->account()->authType(), 256);
    EXPECT_TRUE(read->folder()->account()->ignoreCert());
    EXPECT_EQ(read->folder()->account()->generic1(), "[Gmail]/All Mail");
    ASSERT_TRUE(read->thread());
    // Comparing pointers works because a context keeps one object per record, so following the
    // links round leads back to the same message.
    EXPECT_EQ(read->thread()->primaryMessage(), read);
    EXPECT_EQ(read->primaryThread(), read->thread());
    EXPECT_EQ(read->thread()->messages(), QList<Message *>{read});
    EXPECT_EQ(read->to().size(), 2);
    Contact *readAlice = reread(*other, alice);
    EXPECT_EQ(readAlice->messagesFrom(), QList<Message *>{read});
    EXPECT_EQ(readAlice->messagesTo(), QList<Message *>{read});
    ASSERT_TRUE(read->messageBody());
    EXPECT_EQ(read->messageBody()->htmlBody(), "<p>hi</p>");
    EXPECT_EQ(read->messageBody()->message(), read);
    Draft *readDraft = reread(*other, draft);
    EXPECT_EQ(readDraft->replyType(), "kReplyAll");
    EXPECT_EQ(readDraft->timestamp(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
}

// Goes from {a, b} to {b, d}: a must lose its link, b keep it and d gain one, with the null entry
// dropped. No save is made, so the contacts' side has to follow at once.
TEST_F(RecordsTest, ReplacingAToManyKeepsBothSidesInStep)
{
    ManagedObjectContext &c = *m_context;
    Message *message = insertRecord<Message>(c);
    Contact *a = insertRecord<Contact>(c);
    Contact *b = insertRecord<Contact>(c);
    Contact *d = insertRecord<Contact>(c);
    message->setCc({a, b});
    message->setCc({b, d, nullptr});
    QList<Contact *> cc = message->cc();
    // Both lists are sorted by address, so only membership counts and not the order the relation
    // returns.
    std::sort(cc.begin(), cc.end());
    QList<Contact *> expected{b, d};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cc, expected);
    EXPECT_TRUE(a->messagesCc().isEmpty());
    EXPECT_EQ(d->messagesCc(), QList<Message *>{message});
    message->removeCcObject(b);
    EXPECT_TRUE(b->messagesCc().isEmpty());
    // Contact a was dropped from Cc above, which must not affect its Bcc link.
    message->addBccObject(a);
    EXPECT_EQ(a->messagesBcc(), QList<Message *>{message});
}

TEST_F(RecordsTest, DeletingAMessageTakesItsBodyAndAttachmentsOnly)
{
    ManagedObjectContext &c = *m_context;
    Folder *folder = insertRecord<Folder>(c);
    Thread *thread = insertRecord<Thread>(c);
    Contact *sender = insertRecord<Contact>(c);
    Message *first = insertRecord<Message>(c);
    Message *second = insertRecord<Message>(c);
    // Both messages share folder, thread and sender, so a correct delete takes each of those lists
    // from two entries to one, not to none.
    for (Message *m : {first, second}) {
        m->setFolder(folder);
        m->setThread(thread);
        m->setFromContact(sender);
    }
    thread->setPrimaryMessage(first);
    MessageBody *body = insertRecord<MessageBody>(c);
    first->setMessageBody(body);
    Attachment *attachment = insertRecord<Attachment>(c);
    first->addAttachmentsObject(attachment);
    ASSERT_FALSE(c.save().has_value());
    // IDs are taken before the delete, since the body and attachment objects should not be used
    // once they go with their message.
    const auto bodyId = body->objectID();
    const auto attachmentId = attachment->objectID();

    c.deleteObject(first);
    ASSERT_FALSE(c.save().has_value());

    auto other = freshContext();
    EXPECT_EQ(other->existingObject(bodyId), nullptr);
    EXPECT_EQ(other->existingObject(attachmentId), nullptr);
    Thread *readThread = reread(*other, thread);
    ASSERT_TRUE(readThread);
    // The link is cleared and does not move on to the message that remains.
    EXPECT_EQ(readThread->primaryMessage(), nullptr);
    EXPECT_EQ(readThread->messages().size(), 1);
    EXPECT_EQ(reread(*other, folder)->messages().size(), 1);
    EXPECT_EQ(reread(*other, sender)->messagesFrom().size(), 1);
}

// Passes records straight to the mail rules, which read the account's paths and a message's folder
// through them.
TEST_F(RecordsTest, RecordsServeTheMailRules)
{
    ManagedObjectContext &c = *m_context;
    Account *account = insertRecord<Account>(c);
    account->setAddress("me@example.test");
    account->setInboxFolderPath("INBOX");
    account->setSentFolderPath("INBOX.Sent");
    account->setNamespacePrefix("INBOX.");
    account->setNamespaceDelimiter(".");
    // "INBOX" is also the start of "INBOX.Sent", so the two paths must be told apart in full to
    // give 4 and 1.
    EXPECT_EQ(EmailUtilities::categoryForFolderPath("INBOX.Sent", *account), 4);
    EXPECT_EQ(EmailUtilities::categoryForFolderPath("INBOX", *account), 1);

    Folder *sent = insertRecord<Folder>(c);
    sent->setPath("INBOX.Sent");
    sent->setAccount(account);
    Message *filed = insertRecord<Message>(c);
    filed->setFolder(sent);
    // Has no folder, so the getters that go through the folder must return empty text and not
    // follow a null link.
    Message *loose = insertRecord<Message>(c);
    EXPECT_EQ(filed->folderPath(), "INBOX.Sent");
    EXPECT_EQ(filed->folderAccountAddress(), "me@example.test");
    EXPECT_TRUE(loose->folderPath().isEmpty());
    EXPECT_TRUE(loose->folderAccountAddress().isEmpty());

    // The message without a folder is left out: one group results, not a second one under an empty
    // path.
    const auto groups = EmailUtilities::messagesByFromFolder(std::vector<Message *>{filed, loose});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.at("INBOX.Sent"), std::vector<Message *>{filed});
}

} // namespace
} // namespace tarnwick
