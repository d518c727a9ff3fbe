/*
 * Checks the answers that mail records work out from their fields and relations: who sent a
 * message, which attachments count, how a thread orders and merges its messages, and how contacts
 * are counted. Tests build small graphs of accounts, folders, threads, messages and contacts in
 * one context, then compare the derived values. The folder a message lies in matters as much as
 * its own fields, because the sent folder marks mail as the user's own. Several answers are packed
 * into general fields such as the preview string, the sequence number or generic1 and generic2, so
 * those tests also pin the stored format.
 */
#include "RecordStoreFixture.h"
#include "rules/CategoryType.h"
#include "store/Attachment.h"
#include "store/Draft.h"
#include "store/ReviewList.h"

#include <QSet>

namespace tarnwick::test {
namespace {

class RecordBehaviourTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, as the records made below go into the context it
        // provides.
        RecordStoreTest::SetUp();
        account = makeAccount("me@example.test", "", "/");
        inbox = makeFolder(account, "INBOX", CategoryInbox);
        sent = makeFolder(account, "Sent", CategorySent);
    }

    // Adds an attachment to the message without saving. The inline flag is stored as text, "YES"
    // or empty, and an empty path stands for a part whose file was never stored.
    Attachment *attach(Message *message, const QString &name, const QString &path, bool isInline)
    {
        Attachment *attachment = insertRecord<Attachment>(*context);
        attachment->setName(name);
        attachment->setFilepath(path);
        attachment->setInlineAttachment(isInline ? "YES" : "");
        message->addAttachmentsObject(attachment);
        return attachment;
    }

    Account *account = nullptr;
    Folder *inbox = nullptr;
    Folder *sent = nullptr;
};

TEST_F(RecordBehaviourTest, MessageNamesItsSenderAndKnowsWhoSentIt)
{
    Message *received = makeMessage(inbox, nullptr, "a@x");
    received->setFromName("Smith, Anna");
    received->setFromAddress("anna@example.test");
    EXPECT_FALSE(received->wasSentByMe());
    EXPECT_EQ(received->fromPersonalizedAndFlipped(), "Smith, Anna");
    received->setFromName("");
    EXPECT_EQ(received->fromPersonalizedAndFlipped(), "anna@example.test");

    // No sender address is set and the name is a stranger's, so only the sent folder can make this
    // message the user's own.
    Message *mine = makeMessage(sent, nullptr, "b@x");
    mine->setFromName("Someone Else");
    EXPECT_TRUE(mine->wasSentByMe());
    EXPECT_EQ(mine->fromPersonalizedAndFlipped(), "Me");

    // Sender dates are seconds since the start of 2001 in UTC, with fractions kept: 45500.5 is
    // 12:38:20.5 on the first of January.
    received->setSenderDate(45500.5);
    EXPECT_EQ(received->senderDateAsDate(),
              QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(45500500));
}

TEST_F(RecordBehaviourTest, RecipientsListKeepsDuplicatesExceptForReplyTo)
{
    Contact *anna = makeContact("anna@example.test");
    Contact *ben = makeContact("ben@example.test");
    Contact *carl = makeContact("carl@example.test");
    Message *message = makeMessage(inbox, nullptr, "m@x");
    message->addToObject(anna);
    message->addToObject(ben);
    message->addCcObject(carl);
    message->setFromContact(anna);
    message->addReplyToObject(ben);
    message->addReplyToObject(carl);
    message->addReplyToObject(makeContact("dora@example.test"));

    // The order is To, Cc, From, Reply-To. Anna counts twice, as To and as sender, while Ben and
    // Carl are dropped from Reply-To because they are already listed and Dora is kept: 2 + 1 + 1 +
    // 1 = 5.
    const QList<Contact *> list = message->recipientsList();
    ASSERT_EQ(list.size(), 5);
    // The two To contacts are compared as a set, so their order between themselves is left open.
    EXPECT_EQ(QSet<Contact *>(list.begin(), list.begin() + 2), (QSet<Contact *>{anna, ben}));
    EXPECT_EQ(list.at(2), carl);
    EXPECT_EQ(list.at(3), anna);
    EXPECT_EQ(list.at(4)->email(), "dora@example.test");
    EXPECT_EQ(message->recipientsListWithoutSender().size(), 3);
    EXPECT_TRUE(message->hasRecipients());
    EXPECT_FALSE(makeMessage(inbox, nullptr, "lonely@x")->hasRecipients());
}

TEST_F(RecordBehaviourTest, BodyAndHtmlQuestions)
{
    Message *none = makeMessage(inbox, nullptr, "1@x");
    EXPECT_FALSE(none->hasBody());
    EXPECT_FALSE(none->primarilyHtml());

    Message *plain = makeMessage(inbox, nullptr, "2@x");
    giveBody(plain, "text", "");
    EXPECT_TRUE(plain->hasBody());
    EXPECT_FALSE(plain->primarilyHtml());

    Message *inlineImage = makeMessage(inbox, nullptr, "3@x");
    giveBody(inlineImage, "text", "");
    // The HTML part is still empty; the inline picture alone makes the message count as primarily
    // HTML.
    attach(inlineImage, "logo.png", "file:///a/logo.png", true);
    EXPECT_TRUE(inlineImage->primarilyHtml());
}

TEST_F(RecordBehaviourTest, WinmailFilesAreLeftOutUnlessShown)
{
    Message *message = makeMessage(inbox, nullptr, "w@x");
    // The path decides, not the name: "inline.dat" is hidden because its file ends in winmail.dat.
    // That leaves report.pdf and the pathless part, so a missing path does not hide an attachment
    // at this level.
    attach(message, "winmail.dat", "file:///a/x-winmail.dat", false);
    attach(message, "inline.dat", "file:///a/i-winmail.dat", true);
    attach(message, "report.pdf", "file:///a/report.pdf", false);
    attach(message, "pathless", "", false);

    EXPECT_EQ(message->allAttachments(false).size(), 2);
    EXPECT_EQ(message->attachmentsInlineOnly(false).size(), 0);
    EXPECT_EQ(message->attachmentsNoInline(false).size(), 2);
    EXPECT_EQ(message->allAttachments(true).size(), 4);
    EXPECT_EQ(message->attachmentsInlineOnly(true).size(), 1);
    EXPECT_EQ(message->attachmentsNoInline(true).size(), 3);
}

TEST_F(RecordBehaviourTest, MoveMarks)
{
    // The move marks share the sequence number. A message made with 2 is to be completed on
    // launch; clearing the hide mark writes 0 and ends that, and setting it writes 1.
    Message *message = makeMessage(inbox, nullptr, "m@x", 0, 2);
    EXPECT_TRUE(message->completeOnLaunch());
    message->setHideWhileMoving(false);
    EXPECT_EQ(message->sequenceNumber(), 0);
    EXPECT_FALSE(message->completeOnLaunch());
    message->setHideWhileMoving(true);
    EXPECT_EQ(message->sequenceNumber(), 1);
    EXPECT_TRUE(message->hideWhileMoving());
}

TEST_F(RecordBehaviourTest, EmptyThreadAnswers)
{
    Thread *thread = makeThread("empty@x");
    // With no messages, lastUpdated falls back to the current time. Stepping back one second
    // leaves room for a coarser clock reading.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_EQ(thread->subject(), "No messages");
    EXPECT_GE(thread->lastUpdated(), before);
    EXPECT_EQ(thread->lastMessage(), nullptr);
    EXPECT_EQ(thread->firstMessage(), nullptr);
    EXPECT_TRUE(thread->messagesSortedAscending(true).isEmpty());
    EXPECT_TRUE(thread->recipientsList().isEmpty());
    EXPECT_TRUE(thread->allSenders().isEmpty());
    // Unlike lastUpdated, this date has no fallback and stays invalid.
    EXPECT_FALSE(thread->lastDateReceivedLocally().isValid());
}

TEST_F(RecordBehaviourTest, CopiesOfOneMessageShowOnceFromTheFolderSortingFirst)
{
    // "All Mail" sorts before "INBOX", so the copy made second is the one shown, which rules out
    // creation order as the reason.
    Folder *allMail = makeFolder(account, "All Mail");
    Thread *thread = makeThread("t@x");
    makeMessage(inbox, thread, "one@x", 100);
    Message *copy = makeMessage(allMail, thread, "one@x", 100);
    Message *later = makeMessage(inbox, thread, "two@x", 200);
    Message *own = makeMessage(sent, thread, "three@x", 50);

    EXPECT_EQ(thread->messagesSortedAscending(true), (QList<Message *>{own, copy, later}));
    EXPECT_EQ(thread->messagesSortedAscending(false), (QList<Message *>{later, copy, own}));
    // Own mail is left out here, so the message in the sent folder disappears although it opens
    // the thread.
    EXPECT_EQ(thread->messagesReceived(), (QList<Message *>{copy, later}));
    EXPECT_EQ(thread->lastMessage(), later);
    EXPECT_EQ(thread->firstMessage(), own);
    EXPECT_EQ(thread->lastUpdated(), later->senderDateAsDate());
}

TEST_F(RecordBehaviourTest, SubjectDropsOneReplyThenOneForwardPrefix)
{
    // The reply prefix is tried once, then the forward prefix once, in any letter case. "Re: Fwd:
    // Budget" therefore loses both, but "Fwd: Re: Budget" keeps its "Re:" because the reply step
    // has already passed. A prefix with nothing after it stays whole.
    const std::pair<QString, QString> cases[] = {
        {"RE: Budget", "Budget"},
        {"Re: ", "Re: "},
        {"Re: Re: Budget", "Re: Budget"},
        {"Fwd: Re: Budget", "Re: Budget"},
        {"Re: Fwd: Budget", "Budget"},
        {"fwd: Budget", "Budget"},
        {"Budget", "Budget"},
    };
    for (const auto &[subject, expected] : cases) {
        Thread *thread = makeThread(subject);
        makeMessage(inbox, thread, subject + "@x")->setSubject(subject);
        EXPECT_EQ(thread->subject(), expected) << subject.toStdString();
    }
}

TEST_F(RecordBehaviourTest, ThreadAttachmentsOnePerPathSortedByName)
{
    Thread *thread = makeThread("t@x");
    Message *first = makeMessage(inbox, thread, "m@x", 1);
    Message *copy = makeMessage(sent, thread, "m@x", 1);
    // Both copies name the same path, so b.pdf is listed once.
    attach(first, "b.pdf", "file:///m/b.pdf", false);
    attach(copy, "b.pdf", "file:///m/b.pdf", false);
    attach(first, "A.pdf", "file:///m/A.pdf", false);
    attach(first, "logo.png", "file:///m/logo.png", true);
    attach(first, "none", "", false);
    // Copies keep their files in folders of their own: one part, two paths.
    attach(first, "c.pdf", "file:///m-1/c.pdf", false)->setAttachmentId("2-m@x-c.pdf");
    attach(copy, "c.pdf", "file:///m-2/c.pdf", false)->setAttachmentId("2-m@x-c.pdf");
    // Another message's part of the same id is its own.
    Message *other = makeMessage(inbox, thread, "other@x", 2);
    // Merging by attachment id holds only among copies of one message; this part has the same id
    // under another message id and must stay.
    attach(other, "d.pdf", "file:///o/c.pdf", false)->setAttachmentId("2-m@x-c.pdf");

    // The five are A.pdf, b.pdf, c.pdf, d.pdf and the inline logo.png. The part without a path is
    // dropped, unlike in a message's own list.
    EXPECT_EQ(thread->attachments().size(), 5);
    const QList<Attachment *> noInline = thread->attachmentsNoInline();
    ASSERT_EQ(noInline.size(), 4);
    EXPECT_EQ(noInline.at(0)->name(), "A.pdf");
    EXPECT_EQ(noInline.at(1)->name(), "b.pdf");
    EXPECT_EQ(noInline.at(2)->name(), "c.pdf");
    // Of the two paths for c.pdf, the one from the copy in the sent folder is kept.
    EXPECT_EQ(noInline.at(2)->filepath(), "file:///m-2/c.pdf");
    EXPECT_EQ(noInline.at(3)->name(), "d.pdf");
}

TEST_F(RecordBehaviourTest, ThreadKnowsWhetherItListsNonInlineAttachments)
{
    struct File {
        const char *name;
        const char *path;
        bool isInline;
        // Chooses which of the thread's two messages gets the file, so that a case can place its
        // only document on the later one.
        bool onSecondMessage;
    };
    struct Case {
        const char *what;
        QList<File> files;
        bool expected;
    };
    // Only a file that is stored, not inline and not a winmail.dat makes the answer true, and one
    // such file on either message is enough.
    const QList<Case> cases = {
        {"no files", {}, false},
        {"an inline picture only", {{"logo.png", "file:///a/logo.png", true, false}}, false},
        {"a part never stored", {{"report.pdf", "", false, false}}, false},
        {"a hidden winmail.dat", {{"winmail.dat", "file:///a/winmail.dat", false, false}}, false},
        {"a stored document", {{"report.pdf", "file:///a/report.pdf", false, false}}, true},
        {"a document on the second message",
         {{"logo.png", "file:///a/logo.png", true, false},
          {"notes.txt", "file:///b/notes.txt", false, true}},
         true},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Numbered ids keep the cases apart; with shared ones, files from an earlier row could
        // count in a later one.
        Thread *thread = makeThread(QStringLiteral("t%1@x").arg(++n));
        Message *first = makeMessage(inbox, thread, QStringLiteral("a%1@x").arg(n), 1);
        Message *second = makeMessage(inbox, thread, QStringLiteral("b%1@x").arg(n), 2);
        for (const File &file : c.files)
            attach(file.onSecondMessage ? second : first, file.name, file.path, file.isInline);
        EXPECT_EQ(thread->hasAttachmentsNoInline(), c.expected) << c.what;
        // The yes-or-no answer must agree with the full list, so a change to the filter of one has
        // to be made in the other.
        EXPECT_EQ(thread->hasAttachmentsNoInline(), !thread->attachmentsNoInline().isEmpty())
            << c.what;
    }
    EXPECT_FALSE(makeThread("empty@x")->hasAttachmentsNoInline());
}

TEST_F(RecordBehaviourTest, ThreadReadsItsChangeMarker)
{
    Thread *thread = makeThread("t@x");
    // The preview string doubles as a marker: "D: " followed by seconds since the start of 2001 in
    // UTC. The fraction is dropped, so 45500.25 reads as 12:38:20, and a marker without a number
    // gives an invalid date.
    thread->setPreviewString("D: 45500.250000");
    EXPECT_EQ(thread->lastDateReceivedLocally(),
              QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(45500));
    thread->setPreviewString("D: ");
    EXPECT_FALSE(thread->lastDateReceivedLocally().isValid());
}

TEST_F(RecordBehaviourTest, SendersAndRecipientsOfAThread)
{
    Thread *thread = makeThread("t@x");
    Contact *anna = makeContact("anna@example.test", "Anna");
    Message *first = makeMessage(inbox, thread, "1@x", 10);
    first->setFromAddress("anna@example.test");
    first->setFromName("Anna");
    first->setFromContact(anna);
    first->addToObject(makeContact("me@example.test"));
    Message *second = makeMessage(inbox, thread, "2@x", 20);
    second->setFromAddress("anna@example.test");
    second->setFromContact(anna);
    Message *third = makeMessage(inbox, thread, "3@x", 30);
    third->setFromAddress("Anna@Example.test");
    Message *mine = makeMessage(sent, thread, "4@x", 40);
    mine->setFromAddress("me@example.test");
    mine->addToObject(anna);
    thread->messages().first()->setIsUnread(false);
    EXPECT_FALSE(thread->hasUnreadMessages());
    // One unread message among the four is enough to mark the thread.
    third->setIsUnread(true);
    EXPECT_TRUE(thread->hasUnreadMessages());

    // Senders are told apart by exact address, so the capitalised form is a second entry, while
    // the nameless second message joins the first and the name "Anna" is kept. The user's own
    // address is not listed.
    const ContactText::Senders senders = thread->allSenders();
    ASSERT_EQ(senders.size(), 2);
    EXPECT_EQ(senders.at(0), std::make_pair(QString("anna@example.test"), QString("Anna")));
    EXPECT_EQ(senders.at(1), std::make_pair(QString("Anna@Example.test"), QString("")));
    // Anna and the user are the two: across a thread each contact counts once, although a single
    // message may list someone twice.
    EXPECT_EQ(thread->recipientsList().size(), 2);
}

TEST_F(RecordBehaviourTest, ContactTextsAndStatistics)
{
    Contact *contact = makeContact("anna@example.test", "Smith, Anna");
    // A "Last, First" name is turned round for display, and the first name is taken from the
    // turned form.
    EXPECT_EQ(contact->nameOrEmail(), "Anna Smith");
    EXPECT_EQ(contact->nameFlippedCorrectly(), "Anna Smith");
    EXPECT_EQ(contact->firstNameOrEmailHandle(), "Anna");
    // A one-letter name is passed over in favour of the address, and the combined form below keeps
    // the name as stored, without turning it round.
    EXPECT_EQ(Contact::nameOrEmail("A", "a@x.test"), "a@x.test");
    EXPECT_EQ(Contact::nameAndEmail("Smith, Anna", "a@x.test"), "Smith, Anna (a@x.test)");

    // Only mail in the sent folder counts as written to a contact, so this inbox message adds
    // nothing and the total is 2.
    makeMessage(inbox, nullptr, "in@x")->addToObject(contact);
    makeMessage(sent, nullptr, "s1@x")->addToObject(contact);
    makeMessage(sent, nullptr, "s2@x")->addToObject(contact);
    makeMessage(inbox, nullptr, "from@x")->setFromContact(contact);
    contact->runStats();
    EXPECT_EQ(contact->countOfMessagesTo(), 2);
    EXPECT_EQ(contact->countOfMessagesFrom(), 1);

    // Saving lets a second context load the same contact by its object ID. Its count is set to 0
    // first, so a 2 afterwards must come from a fresh count over stored records.
    save();
    auto other = freshContext();
    auto *again = dynamic_cast<Contact *>(other->existingObject(contact->objectID()));
    ASSERT_TRUE(again);
    again->setCountOfMessagesTo(0);
    again->runStats();
    EXPECT_EQ(again->countOfMessagesTo(), 2);

    // The batch form counts the same, unsaved changes included, for every contact at once.
    Contact *bert = makeContact("bert@example.test", "Bert");
    Contact *idle = makeContact("idle@example.test", "Idle");
    makeMessage(sent, nullptr, "s3@x")->addToObject(bert);
    Message *both = makeMessage(sent, nullptr, "s4@x");
    both->addToObject(bert);
    both->addToObject(contact);
    makeMessage(inbox, nullptr, "from2@x")->setFromContact(bert);
    // Wrong values are planted so that the batch has to overwrite them: 0 becomes 3 from s1, s2
    // and s4, 7 becomes 1, and the idle contact's 5 must fall to 0 though no message mentions it.
    contact->setCountOfMessagesTo(0);
    contact->setCountOfMessagesFrom(7);
    idle->setCountOfMessagesTo(5);
    Contact::runStats({contact, bert, idle}, *context);
    EXPECT_EQ(contact->countOfMessagesTo(), 3);
    EXPECT_EQ(contact->countOfMessagesFrom(), 1);
    EXPECT_EQ(bert->countOfMessagesTo(), 2);
    EXPECT_EQ(bert->countOfMessagesFrom(), 1);
    EXPECT_EQ(idle->countOfMessagesTo(), 0);
    EXPECT_EQ(idle->countOfMessagesFrom(), 0);
}

TEST_F(RecordBehaviourTest, AccountFolderListAndDraftAnswers)
{
    EXPECT_TRUE(account->aliasContactObjects().isEmpty());
    EXPECT_TRUE(account->allMailFolderPath().isNull());
    account->setAllMailFolderPath("[Gmail]/All Mail");
    // The all-mail path has no field of its own; it lives in generic1 and reads as null until set.
    EXPECT_EQ(account->generic1(), "[Gmail]/All Mail");
    account->addAliasObject(makeContact("alias@example.test"));
    EXPECT_EQ(account->aliasContactObjects().size(), 1);

    // The account's prefix is cut off and its separator becomes a slash: "INBOX.Lists.Work" gives
    // "Lists.Work", then "Lists/Work".
    Account *dotted = makeAccount("d@example.test", "INBOX.", ".");
    EXPECT_EQ(makeFolder(dotted, "INBOX.Lists.Work")->genericFolderPath(), "Lists/Work");

    Thread *thread = makeThread("t@x");
    makeMessage(inbox, thread, "m@x");
    makeMessage(inbox, thread, "m2@x");
    // Two messages of one thread lie in the folder, yet the thread is listed once.
    EXPECT_EQ(inbox->threads(), QList<Thread *>{thread});

    ReviewList *list = insertRecord<ReviewList>(*context);
    // The last path component is the list's state and the one before it the name, so the root is
    // the path without its end and the completed folder is its sibling. A path without a slash has
    // no such parts and all three answers are empty.
    list->setListPath("Tarnwick/ReviewLists/Home/Incomplete");
    EXPECT_EQ(list->name(), "Home");
    EXPECT_EQ(list->rootFolderPath(), "Tarnwick/ReviewLists/Home");
    EXPECT_EQ(list->completedFolderPath(), "Tarnwick/ReviewLists/Home/Completed");
    list->setListPath("NoSlash");
    EXPECT_TRUE(list->name().isEmpty());
    EXPECT_TRUE(list->rootFolderPath().isEmpty());
    EXPECT_TRUE(list->completedFolderPath().isEmpty());

    Draft *draft = insertRecord<Draft>(*context);
    // An empty list is stored as an empty string and must read back as no attachments, not as one
    // blank path.
    draft->setAttachments({});
    EXPECT_EQ(draft->generic2(), "");
    EXPECT_TRUE(draft->attachments().isEmpty());
    draft->setAttachments({"/tmp/a.pdf", "/tmp/b.png"});
    EXPECT_EQ(draft->attachments(), (QStringList{"/tmp/a.pdf", "/tmp/b.png"}));
    // Paths are joined by commas in generic2, so commas and percent signs inside a path must be
    // encoded and restored exactly, even where a name already looks encoded. Three paths leave
    // just two bare commas.
    const QStringList awkward{"/tmp/a,b.pdf", "/tmp/100%25,%2C.png", "/tmp/c.txt"};
    draft->setAttachments(awkward);
    EXPECT_EQ(draft->attachments(), awkward);
    EXPECT_EQ(draft->generic2().count(u','), 2);
}

} // namespace
} // namespace tarnwick::test
