/*
 * Tests how the service treats review lists and unimportant threads, with records built by hand in
 * the main context. The list tests save main first, start a change through the service and wait
 * until main shows it. The thread tests need no save: they set one preference at a time, ask about
 * prepared threads and remove the preference before the next. The helpers folderIn, contact and
 * threadFrom build the records, and threadFrom files its message in the shared inbox, which a test
 * sets beforehand.
 */
#include "ServiceFixture.h"
#include "platform/UserDefaults.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/MessageBody.h"
#include "store/ReviewList.h"
#include "store/Thread.h"

namespace tarnwick::test {
namespace {

class ServiceRecordsTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // The service gets the address of a fixture member. The base TearDown releases the service
        // before that member is destroyed.
        service->setUserDefaults(&defaults);
        service->setAccountAddressesProvider([] { return QStringList{"me@example.test"}; });
    }

    // Waits until the main context sees what a queued block saved.
    bool mainSees(const std::function<bool()> &condition) { return waitUntil(condition); }

    Folder *folderIn(Account *account, const QString &path, int category)
    {
        Folder *folder = insertRecord<Folder>(*main);
        folder->setPath(path);
        folder->setCategory(category);
        folder->setAccount(account);
        return folder;
    }

    // A thread whose one message came from `from` and went to `to` (and `cc`).
    Thread *threadFrom(Contact *from, const QList<Contact *> &to, const QList<Contact *> &cc = {})
    {
        // The message takes the value of inbox at the time of the call, so inbox has to be
        // assigned first. The sender is set both as a contact and as an address, and the HTML part
        // is left blank beside a plain text body.
        Thread *thread = insertRecord<Thread>(*main);
        Message *message = insertRecord<Message>(*main);
        message->setFolder(inbox);
        message->setThread(thread);
        message->setFromContact(from);
        message->setFromAddress(from->email());
        message->setTo(to);
        message->setCc(cc);
        MessageBody *body = insertRecord<MessageBody>(*main);
        body->setBody("Shall we meet on Tuesday?");
        body->setHtmlBody("");
        message->setMessageBody(body);
        return thread;
    }

    Contact *contact(const QString &email)
    {
        Contact *record = insertRecord<Contact>(*main);
        record->setEmail(email);
        return record;
    }

    platform::UserDefaults defaults{QString()};
    Folder *inbox = nullptr;
};

TEST_F(ServiceRecordsTest, ListsAreDeletedAndRevivedWithTheirFolders)
{
    Account *account = insertRecord<Account>(*main);
    account->setAddress("me@example.test");
    account->setNamespaceDelimiter("/");
    ReviewList *work = insertRecord<ReviewList>(*main);
    work->setListPath("Tarnwick/ReviewLists/Work/Incomplete");
    ReviewList *home = insertRecord<ReviewList>(*main);
    home->setListPath("Tarnwick/ReviewLists/Home/Incomplete");
    // Home has a folder at its list path and Work has none; that difference is what
    // detectDeletedLists has to find.
    folderIn(account, "Tarnwick/ReviewLists/Home/Incomplete", 0);
    ASSERT_FALSE(main->save().has_value());

    service->detectDeletedLists();
    ASSERT_TRUE(mainSees([&] { return work->deletedString() == "YES123"; }));
    // Checked after the wait for Work, so the pass has already run and Home's unchanged state
    // means something.
    EXPECT_EQ(home->deletedString(), "");
    const auto visible = service->allListsInMoc(nullptr);
    ASSERT_TRUE(visible);
    // Work still exists as a record but is marked deleted, so the listing leaves it out.
    EXPECT_EQ(*visible, QList<ReviewList *>{home});

    service->undeleteList(work, main);
    ASSERT_TRUE(mainSees([&] { return work->deletedString() == ""; }));
    // Work was restored with the main context and Home is deleted with the queued one; in both
    // cases the change has to reach main.
    service->deleteList(home, queued);
    ASSERT_TRUE(mainSees([&] { return home->deletedString() == "YES123"; }));

    service->deleteFolderForPath("Tarnwick/ReviewLists/Home/Incomplete", account, queued);
    // The account had this single folder, so an empty folder set shows that the deletion arrived.
    ASSERT_TRUE(mainSees([&] { return account->folders().isEmpty(); }));
}

TEST_F(ServiceRecordsTest, ListsByNameAreMadeInTheQueuedContext)
{
    ReviewList *made = nullptr;
    queued->performAndWait([&] {
        // The name is a/b.c\d once the C++ escape is read. Slash, dot and backslash each become a
        // hyphen, giving a-b-c-d, so a name can't add levels to the list path.
        made = service->createReviewListWithName("a/b.c\\d");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->context(), queued.get());
        EXPECT_EQ(made->listPath(), "Tarnwick/ReviewLists/a-b-c-d/Incomplete");
        // A second call with the same name returns the existing record, so callers need not look
        // for it first.
        EXPECT_EQ(service->createReviewListWithName("a/b.c\\d"), made);
        EXPECT_TRUE(service->allContacts().isEmpty());
    });
}

TEST_F(ServiceRecordsTest, UnimportantThreadsFollowTheSwitches)
{
    Account *account = insertRecord<Account>(*main);
    account->setAddress("me@example.test");
    inbox = folderIn(account, "INBOX", 1);
    Contact *me = contact("me@example.test");
    Contact *anna = contact("anna@example.test");
    Contact *robot = contact("no-reply@shop.test");

    // Three kinds of thread: a person writing to me, an automatic sender writing to me, and a
    // person writing to someone else with me in copy.
    Thread *personal = threadFrom(anna, {me});
    Thread *notice = threadFrom(robot, {me});
    Thread *ccOnly = threadFrom(anna, {contact("ben@example.test")}, {me});

    EXPECT_FALSE(service->threadIsUnimportant(personal));
    // With no switch set, a null thread counts as not unimportant and raises no error.
    EXPECT_FALSE(service->threadIsUnimportant(nullptr));
    EXPECT_TRUE(service->threadIsImportant(inbox));

    defaults.setValue("noPreviewsForJunk", true);
    EXPECT_TRUE(service->threadIsUnimportant(notice));
    // The verdict also leaves a mark on the thread's first message, so the question has a side
    // effect; the personal thread's message stays unmarked.
    EXPECT_EQ(notice->firstMessage()->specialHeader(), "UPDATE");
    EXPECT_FALSE(service->threadIsUnimportant(personal));
    EXPECT_EQ(personal->firstMessage()->specialHeader(), "");
    defaults.remove("noPreviewsForJunk");

    defaults.setValue("noPreviewsNotToMe", true);
    // Being in copy doesn't count as being addressed: the To field names Ben, and my address is in
    // Cc.
    EXPECT_TRUE(service->threadIsUnimportant(ccOnly));
    EXPECT_FALSE(service->threadIsUnimportant(personal));
    defaults.remove("noPreviewsNotToMe");

    defaults.setValue("noPreviewsNeverEmailed", true);
    EXPECT_TRUE(service->threadIsUnimportant(personal));
    // A message with Anna among its recipients is enough to show that she has been written to,
    // which turns the same thread's verdict around. It needs no thread or folder.
    Message *written = insertRecord<Message>(*main);
    written->addToObject(anna);
    EXPECT_FALSE(service->threadIsUnimportant(personal));
    defaults.remove("noPreviewsNeverEmailed");

    defaults.setValue("noPreviews", true);
    EXPECT_TRUE(service->threadIsUnimportant(personal));
    // The broadest switch makes even the personal thread unimportant, but a folder passed in place
    // of a thread still isn't.
    EXPECT_FALSE(service->threadIsUnimportant(inbox));
    EXPECT_TRUE(DataStoreService::getNotificationsFromThreads({personal}).isEmpty());
}

} // namespace
} // namespace tarnwick::test
