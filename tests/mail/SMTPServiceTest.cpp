// Sending against the private Postfix and Dovecot in both namespace layouts: what arrives
// (structure, reply headers, Bcc, no injected headers), the Sent copy on both sides, and what
// happens when sending, reading an attachment or appending to Sent fails.
#include "mail/SMTPService.h"

#include "mail/ErrorSheetPresenter.h"
#include "mail/IMAPService.h"
#include "mail/SMTPServiceCoordinator.h"
#include "mail/SMTPServiceDelegate.h"
#include "mail/SentFolderAppender.h"
#include "maillib/mime/MessageParser.h"
#include "maillib/net/ImapSession.h"
#include "store/Attachment.h"
#include "store/AttachmentFiles.h"
#include "store/Draft.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "tests/mail/AccountTestSupport.h"
#include "tests/support/LayoutServerTest.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tarnwick {
namespace {

using maillib::AuthType;
using maillib::ConnectionType;
using test::AccountStore;
using test::MailUser;
using test::MemoryKeychain;
using test::NamespaceLayout;
using test::waitUntil;

// Longest wait for a delivery, an append or a change in the store. It is longer than the 10-second
// session timeout set in SetUp, which leaves a session time to report its own timeout before the
// test gives up.
constexpr auto kWait = std::chrono::seconds(30);

// Takes the coordinator's place behind the service. Drafts are really deleted from the main
// context, the one makeDraft inserts them into, while syncs are noted and not run.
class RecordingCoordinator final : public SMTPServiceCoordinator {
public:
    explicit RecordingCoordinator(std::shared_ptr<platform::ManagedObjectContext> main)
        : m_main(std::move(main))
    {
    }
    void deleteDraft(Draft *draft) override
    {
        ++deletedDrafts;
        m_main->deleteObject(draft);
    }
    void syncCategory(int category, int batchSize, bool syncOldMessages) override
    {
        // The flag is stored as 1 or 0, so a whole call compares as one list: category 4, batch
        // size 5 and no old messages become {4, 5, 0}.
        syncs.append({category, batchSize, syncOldMessages ? 1 : 0});
    }

    int deletedDrafts = 0;
    QList<QList<int>> syncs;

private:
    std::shared_ptr<platform::ManagedObjectContext> m_main;
};

// Keeps the texts and the alwaysShow flag of each error sheet and shows nothing. The Status that
// comes with them is dropped, as the tests compare the wording.
class RecordingPresenter final : public ErrorSheetPresenter {
public:
    struct Report {
        QString title;
        QString description;
        bool alwaysShow = false;
    };
    void presentErrorSendingSheet(const QString &title, const QString &description, const Status &,
                                  bool alwaysShow) override
    {
        reports.append({title, description, alwaysShow});
    }
    QList<Report> reports;
};

// Counts the starts and keeps the result of each end, so a test can tell a send that never began
// from one that began and failed. An empty Status in the list is a success.
class RecordingDelegate final : public SMTPServiceDelegate {
public:
    void sendOperationBegan() override { ++began; }
    void sendOperationEnded(const Status &error) override { ended.append(error); }
    int began = 0;
    QList<Status> ended;
};

// The header block of raw message bytes, one unfolded line per field.
QStringList headerLines(const QByteArray &raw)
{
    // The first empty line ends the headers. If there is none, the whole input is taken as
    // headers.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    QString block = QString::fromUtf8(raw.left(end < 0 ? raw.size() : end));
    // A line that starts with a space or a tab continues the field before it, so "Subject: a", a
    // line break and " b" become "Subject: a b". This has to come before the split, which would
    // otherwise make the continuation a line of its own.
    block.replace(QStringLiteral("\r\n "), QStringLiteral(" "));
    block.replace(QStringLiteral("\r\n\t"), QStringLiteral(" "));
    return block.split(QStringLiteral("\r\n"));
}

// Looks for the name and its colon at the start of an unfolded line, in any letter case. The same
// text inside the value of another field does not count, which the tests on line breaks and Bcc
// build on.
bool hasHeader(const QByteArray &raw, const QString &name)
{
    for (const QString &line : headerLines(raw)) {
        if (line.startsWith(name + u':', Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Runs the real sending, IMAP and account services against the private servers, with recorders
// where the application has its coordinator, error sheet and delegate. Each TEST_P runs once for
// each namespace layout.
class SMTPServiceTest : public test::LayoutServerTest {
protected:
    void SetUp() override
    {
        startServers(true);
        // startServers can leave servers null. Nothing after this line is set up then, so the test
        // bodies make the same check and TearDown tests its pointers.
        if (!servers)
            return;
        user = servers->addUser(QStringLiteral("sender"));
        bob = servers->addUser(QStringLiteral("bob"));
        carol = servers->addUser(QStringLiteral("carol"));
        ASSERT_FALSE(user.address.isEmpty() || bob.address.isEmpty() || carol.address.isEmpty());

        accounts = std::make_unique<AccountStore>(keychain);
        accounts->service->setSessionExtraCaFile(servers->caFile());
        accounts->service->setSessionTimeout(std::chrono::seconds(10));
        imap = std::make_unique<IMAPService>();
        imap->setDataStoreService(accounts->store.get());
        imap->setAccountService(accounts->service.get());
        coordinator = std::make_shared<RecordingCoordinator>(accounts->main);
        presenter = std::make_shared<RecordingPresenter>();
        delegate = std::make_shared<RecordingDelegate>();
        smtp = makeSmtp();
        // The server's name for the Sent folder depends on the layout, so it is asked for and not
        // written out.
        sentPath = servers->folderName({QStringLiteral("Sent")});
    }

    // A service as a run of the application wires it.
    std::unique_ptr<SMTPService> makeSmtp()
    {
        // The recorders are shared with every service made here. When a test replaces smtp, the
        // reports and counts of the earlier service stay and the new one adds to them.
        auto made = std::make_unique<SMTPService>();
        made->setAccountService(accounts->service.get());
        made->setImapService(imap.get());
        made->setDataStoreService(accounts->store.get());
        made->setEmailService(coordinator);
        made->setErrorPresenter(presenter);
        made->setDelegate(delegate);
        return made;
    }

    // Takes things down in the reverse order of their use: the log is read while the servers still
    // run, and the services go before the account store whose pointers they were given.
    void TearDown() override
    {
        if (HasFailure() && servers)
            ADD_FAILURE() << "server log (tail):\n"
                          << servers->serverLog().right(4000).toStdString();
        smtp.reset();
        imap.reset();
        if (accounts) {
            // An empty block, waited for on the queued context, lets work queued earlier finish
            // while the store and the sessions still exist.
            accounts->store->queuedManagedObjectContext()->performAndWait([] {});
            accounts->service->clearSessions();
        }
        accounts.reset();
    }

    // Creates the account of the sending user. A negative port stands for the server's submission
    // port; a test that wants sending to fail passes a closed port and keeps a working IMAP side.
    Account *createAccount(int smtpPort = -1)
    {
        AccountSettings s;
        s.address = user.address;
        s.name = QStringLiteral("Sam Sender");
        s.accountName = QStringLiteral("Test");
        s.imapHost = servers->host();
        s.imapPort = servers->imapsPort();
        s.imapUsername = user.userName;
        s.imapPassword = user.password;
        s.imapConnectionType = int(ConnectionType::Tls);
        s.imapAuthType = int(AuthType::Plain);
        s.namespacePrefix = servers->prefix();
        s.namespaceDelimiter = QString(servers->separator());
        s.smtpHost = servers->host();
        s.smtpPort = smtpPort < 0 ? servers->submissionPort() : smtpPort;
        s.smtpUsername = user.userName;
        s.smtpPassword = user.password;
        s.smtpConnectionType = int(ConnectionType::StartTls);
        s.smtpAuthType = int(AuthType::Plain);
        Account *account = accounts->service->createAccount(s, nullptr);
        EXPECT_TRUE(account);
        if (account) {
            // The settings above name no Sent folder, so its path is set on the finished account,
            // on the queued context's queue, and then saved.
            accounts->onQueued([&] { account->setSentFolderPath(sentPath); });
            accounts->service->saveQueuedContext();
        }
        return account;
    }

    // Gives the account a Sent folder the store believes the server has, though it does not:
    // no CREATE comes before the APPEND, which fails until the folder exists.
    QString believeInMissingSentFolder(Account *account)
    {
        const QString outgoing = servers->folderName({QStringLiteral("Outgoing")});
        accounts->onQueued([&] {
            account->setSentFolderPath(outgoing);
            EXPECT_TRUE(DataStoreService::folderForPath(outgoing, account, true, 4, true,
                                                        accounts->queued()));
        });
        accounts->service->saveQueuedContext();
        // Callers pass this path to createFolder when the append is to succeed at last.
        return outgoing;
    }

    // The draft goes into the main context, where RecordingCoordinator deletes it after a
    // successful send. The tests read its outbox value directly.
    Draft *makeDraft(const QString &threadId = QStringLiteral("thread-1"))
    {
        Draft *draft = insertRecord<Draft>(*accounts->main);
        draft->setThreadId(threadId);
        draft->setSubject(QStringLiteral("draft"));
        return draft;
    }

    // What one send gave back. built is the immediate return value and stays empty when the
    // message was refused. status has two levels: the outer optional says whether the completion
    // has run, the inner one holds the error, if any. calls shows whether the completion ran more
    // than once.
    struct Outcome {
        std::optional<maillib::MessageBuilder> built;
        std::optional<Status> status;
        int calls = 0;
    };

    // Sends and waits for the completion.
    std::shared_ptr<Outcome> send(const QString &subject, const QString &to, const QString &cc,
                                  const QString &bcc, const QString &html, const QString &text,
                                  const QStringList &files = {},
                                  const QList<maillib::Attachment> &inlineParts = {},
                                  int replyType = 0, const QString &answered = {},
                                  Draft *draft = nullptr, const QString &from = {})
    {
        // Shared with the completion, so a call that comes after the wait has ended still finds a
        // living object and is still counted.
        auto outcome = std::make_shared<Outcome>();
        // An empty from means the user's own address; the alias and unknown-sender tests pass
        // their own.
        outcome->built = smtp->sendMessage(subject, from.isEmpty() ? user.address : from, to, cc,
                                           bcc, html, text, files, inlineParts, replyType, answered,
                                           draft, [outcome](Status error) {
                                               ++outcome->calls;
                                               outcome->status = error;
                                           });
        EXPECT_TRUE(waitUntil([&] { return outcome->status.has_value(); }, kWait));
        return outcome;
    }

    // The messages of the user's mailbox, waiting until `count` are there.
    QList<QByteArray> waitForMessages(const MailUser &who, const QString &folder, int count)
    {
        // The wait ends at count messages or more, and the mailbox is listed again afterwards. The
        // result can therefore hold more than count, so callers check the exact size to catch a
        // message too many.
        EXPECT_TRUE(waitUntil([&] { return servers->uids(who, folder).size() >= count; }, kWait))
            << folder.toStdString();
        QList<QByteArray> messages;
        for (quint32 uid : servers->uids(who, folder))
            messages << servers->message(who, folder, uid);
        return messages;
    }

    // The local records of the message id in the queued context: (folder path, uid) each.
    QList<std::pair<QString, quint32>> localCopies(const QString &messageId)
    {
        // Reads the records on the queued context's queue and returns plain values, so no managed
        // object leaves that queue.
        return accounts->onQueued([&] {
            QList<std::pair<QString, quint32>> copies;
            const auto found = DataStoreService::resultsForRequestOfEntity(
                QStringLiteral("Message"), QStringLiteral("messageId"), messageId,
                QStringLiteral("="), accounts->queued());
            // A failed lookup is treated like an empty one, so it shows up as no copies.
            for (platform::ManagedObject *record :
                 found.value_or(QList<platform::ManagedObject *>{})) {
                auto *message = dynamic_cast<Message *>(record);
                // A record already marked as deleted is left out, so a removed copy counts as
                // gone. A record without a folder gets an empty path.
                if (message && !message->isDeleted())
                    copies.append({message->folder() ? message->folder()->path() : QString(),
                                   message->uid()});
            }
            return copies;
        });
    }

    // Whether each local record of the message id waits for its append, in the queued context.
    QList<bool> appendMarks(const QString &messageId)
    {
        // Gives one mark for each record, so a comparison with {true} or {false} checks that there
        // is exactly one copy as well as its state.
        return accounts->onQueued([&] {
            QList<bool> marks;
            const auto found = DataStoreService::resultsForRequestOfEntity(
                QStringLiteral("Message"), QStringLiteral("messageId"), messageId,
                QStringLiteral("="), accounts->queued());
            for (platform::ManagedObject *record :
                 found.value_or(QList<platform::ManagedObject *>{})) {
                auto *message = dynamic_cast<Message *>(record);
                if (message && !message->isDeleted())
                    marks.append(message->appendPending());
            }
            return marks;
        });
    }

    // Whether any local record of the message id is unread.
    bool anyCopyUnread(const QString &messageId)
    {
        // Also false when there is no record at all, so a caller should check the number of copies
        // first.
        return accounts->onQueued([&] {
            const auto found = DataStoreService::resultsForRequestOfEntity(
                QStringLiteral("Message"), QStringLiteral("messageId"), messageId,
                QStringLiteral("="), accounts->queued());
            for (platform::ManagedObject *record :
                 found.value_or(QList<platform::ManagedObject *>{})) {
                auto *message = dynamic_cast<Message *>(record);
                if (message && message->isUnread())
                    return true;
            }
            return false;
        });
    }

    // Declared before accounts, which is built on it, so that it is made earlier and destroyed
    // later.
    MemoryKeychain keychain;
    MailUser user;
    MailUser bob;
    MailUser carol;
    QString sentPath;
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<IMAPService> imap;
    std::shared_ptr<RecordingCoordinator> coordinator;
    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<SMTPService> smtp;
};

TEST_P(SMTPServiceTest, AFullMessageArrivesAndItsSentCopyTakesTheServersUid)
{
    if (!servers)
        return;
    ASSERT_TRUE(createAccount());
    QTemporaryDir files;
    // The comma and the space are there on purpose: such a name has to be quoted or encoded in a
    // MIME header, and the name that arrives is compared as a whole below.
    const QString pdfPath = files.filePath(QStringLiteral("report, final.pdf"));
    // The run of 3000 bytes is longer than the 998 characters a mail line may have, so the file
    // arrives unchanged only if it is encoded for the transfer.
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(3000, 'p') + "\n%%EOF\n";
    QFile pdfFile(pdfPath);
    ASSERT_TRUE(pdfFile.open(QIODevice::WriteOnly));
    pdfFile.write(pdf);
    // Closed before the send, so that all bytes are on disk when the service reads the path.
    pdfFile.close();
    maillib::Attachment image;
    image.fileName = QStringLiteral("dot.png");
    image.mimeType = QStringLiteral("image/png");
    // The img tag in the HTML body names the same id after "cid:", which ties the picture to its
    // place in the text.
    image.contentId = QStringLiteral("dot@tarnwick");
    image.data = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42m"
                                        "Nk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    image.isInline = true;
    Draft *draft = makeDraft();

    // Both an HTML and a text body are passed. The plain rendering of what arrives must carry the
    // words of the HTML and not those of the text argument, which two checks below make sure of.
    const auto outcome =
        send(QStringLiteral("Quarterly report"), bob.address, QString(), carol.address,
             QStringLiteral("<p>See <b>attached</b> <img src=\"cid:dot@tarnwick\"></p>"),
             QStringLiteral("ignored text body"), {pdfPath}, {image}, 0, QString(), draft);
    ASSERT_EQ(*outcome->status, std::nullopt) << outcome->status->value().description.toStdString();
    ASSERT_TRUE(outcome->built);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(coordinator->deletedDrafts, 1);
    EXPECT_EQ(delegate->began, 1);
    ASSERT_EQ(delegate->ended.size(), 1);
    EXPECT_EQ(delegate->ended.first(), std::nullopt);

    const QList<QByteArray> atBob = waitForMessages(bob, QStringLiteral("INBOX"), 1);
    ASSERT_EQ(atBob.size(), 1);
    const maillib::MessageParser received(atBob.first());
    EXPECT_EQ(received.mainPartMimeType(), QStringLiteral("multipart/mixed"));
    EXPECT_EQ(received.header().subject, QStringLiteral("Quarterly report"));
    EXPECT_EQ(received.header().from.displayName, QStringLiteral("Sam Sender"));
    EXPECT_TRUE(received.htmlBodyRendering().contains(QStringLiteral("<b>attached</b>")));
    EXPECT_TRUE(received.plainTextBodyRendering().contains(QStringLiteral("attached")));
    EXPECT_FALSE(received.plainTextBodyRendering().contains(QStringLiteral("ignored")));
    ASSERT_EQ(received.attachments().size(), 1);
    EXPECT_EQ(received.attachments().first().fileName, QStringLiteral("report, final.pdf"));
    EXPECT_EQ(received.attachments().first().data, pdf);
    ASSERT_EQ(received.htmlInlineAttachments().size(), 1);
    EXPECT_EQ(received.htmlInlineAttachments().first().data, image.data);
    // mixed { alternative { plain, related { html, png } }, pdf }, in that order.
    qsizetype at = 0;
    // Each type is searched from the place where the one before it was found. A type that is
    // missing or comes too early gives -1, which is less than at, and the check fails. Taking the
    // larger value keeps the last good place for the types that follow.
    for (const char *type : {"multipart/mixed", "multipart/alternative", "text/plain",
                             "multipart/related", "text/html", "image/png", "application/pdf"}) {
        const qsizetype found = atBob.first().indexOf(QByteArray("Content-Type: ") + type, at);
        EXPECT_GE(found, at) << type;
        at = std::max(found, at);
    }
    EXPECT_FALSE(hasHeader(atBob.first(), QStringLiteral("In-Reply-To")));

    // The Bcc recipient is reached through the envelope; no delivered copy names them.
    const QList<QByteArray> atCarol = waitForMessages(carol, QStringLiteral("INBOX"), 1);
    ASSERT_EQ(atCarol.size(), 1);
    EXPECT_FALSE(hasHeader(atBob.first(), QStringLiteral("Bcc")));
    EXPECT_FALSE(hasHeader(atCarol.first(), QStringLiteral("Bcc")));
    // Searches the whole raw message, so the address would also be found in a trace line a server
    // added or in the body.
    EXPECT_FALSE(atBob.first().contains(carol.address.toUtf8()));

    // The server's Sent folder holds the message read, with its Bcc; the local copy takes
    // the UID of the APPEND, and with nothing new found the Sent category is synced.
    const QString sentFolder = servers->folderName({QStringLiteral("Sent")});
    const QList<QByteArray> sent = waitForMessages(user, sentFolder, 1);
    ASSERT_EQ(sent.size(), 1);
    // The mailbox holds a single message, as just checked, so the first UID is that of the copy.
    const quint32 sentUid = servers->uids(user, sentFolder).first();
    EXPECT_TRUE(servers->flags(user, sentFolder, sentUid).contains(QStringLiteral("\\Seen")));
    EXPECT_TRUE(hasHeader(sent.first(), QStringLiteral("Bcc")));
    const QString messageId = outcome->built->messageId();
    // The server has the copy before the local record learns its UID, hence a second wait. Asking
    // for exactly one record also rules out that a fetch of the Sent folder has added the message
    // a second time.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto copies = localCopies(messageId);
            return copies.size() == 1 && copies.first().second == sentUid;
        },
        kWait));
    const auto copies = localCopies(messageId);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.first().first, sentPath);
    EXPECT_TRUE(waitUntil([&] { return !coordinator->syncs.isEmpty(); }, kWait));
    // Comparing the whole list also shows that one sync was asked for and no more.
    EXPECT_EQ(coordinator->syncs, (QList<QList<int>>{{4, 5, 0}}));
    EXPECT_EQ(smtp->pendingAppendCount(), 0);
    EXPECT_TRUE(presenter->reports.isEmpty());
}

TEST_P(SMTPServiceTest, OnlyRepliesCarryTheAnsweredMessageId)
{
    if (!servers)
        return;
    ASSERT_TRUE(createAccount());
    struct Case {
        int replyType;
        QString answered;
        bool expectHeaders;
    };
    // Reply types 1, 2 and 3 write the headers when there is an id, whether or not it comes in
    // angle brackets. Types 4 and 0 leave them out even with an id, and type 1 without an id has
    // nothing to write.
    const QList<Case> cases{
        {1, QStringLiteral("orig-1@example.test"), true},
        {2, QStringLiteral("<orig-2@example.test>"), true},
        {3, QStringLiteral("orig-3@example.test"), true},
        {4, QStringLiteral("orig-4@example.test"), false},
        {0, QStringLiteral("orig-0@example.test"), false},
        {1, QString(), false},
    };
    // Bob's mailbox fills up over the loop, so round n waits for n messages and takes the last one
    // as its own.
    int delivered = 0;
    for (const Case &c : cases) {
        const auto outcome =
            send(QStringLiteral("kind %1").arg(c.replyType), bob.address, QString(), QString(),
                 QString(), QStringLiteral("body"), {}, {}, c.replyType, c.answered);
        ASSERT_EQ(*outcome->status, std::nullopt);
        const QList<QByteArray> atBob = waitForMessages(bob, QStringLiteral("INBOX"), ++delivered);
        ASSERT_EQ(atBob.size(), delivered);
        const maillib::MessageParser received(atBob.last());
        const QString bare = c.answered.mid(c.answered.startsWith(u'<') ? 1 : 0).remove(u'>');
        const QStringList expected = c.expectHeaders ? QStringList{bare} : QStringList();
        EXPECT_EQ(received.header().inReplyTo, expected) << c.replyType;
        EXPECT_EQ(received.header().references, expected) << c.replyType;
        // Looks at the raw headers too, since a References field without a value would parse to
        // the same empty list as no field at all.
        EXPECT_EQ(hasHeader(atBob.last(), QStringLiteral("References")), c.expectHeaders);
    }
}

TEST_P(SMTPServiceTest, LineBreaksInSubjectAndAddressesAddNoHeader)
{
    if (!servers)
        return;
    ASSERT_TRUE(createAccount());
    // The subject, the To list and the display name in Cc each carry a line break followed by
    // something that reads like a header. The Bcc argument is empty, so a Bcc field could come
    // from the subject alone.
    const auto outcome =
        send(QStringLiteral("Hello\r\nX-Injected: subject\r\nBcc: %1").arg(carol.address),
             QStringLiteral("%1,\r\nX-Injected: <%1>;").arg(bob.address),
             QStringLiteral("\"Cc\r\nX-Injected: name\" <%1>").arg(bob.address), QString(),
             QString(), QStringLiteral("body\r\n.\r\nMAIL FROM:<x@example.test>"));
    ASSERT_EQ(*outcome->status, std::nullopt);
    const QList<QByteArray> atBob = waitForMessages(bob, QStringLiteral("INBOX"), 1);
    ASSERT_EQ(atBob.size(), 1);
    // The text itself may survive inside the value of a field. What counts is that no line of the
    // header block begins with it.
    EXPECT_FALSE(hasHeader(atBob.first(), QStringLiteral("X-Injected")));
    EXPECT_FALSE(hasHeader(atBob.first(), QStringLiteral("Bcc")));
    const maillib::MessageParser received(atBob.first());
    EXPECT_TRUE(received.header().subject.startsWith(QStringLiteral("Hello")));
    // In SMTP a line with a single dot ends the message unless the sender doubles the dot. Finding
    // the text that follows it in the body shows that the dot was passed on as content and the
    // rest was not read as a command.
    EXPECT_TRUE(received.plainTextBodyRendering().contains(QStringLiteral("MAIL FROM")));
    // Carol was only named inside the subject: nothing reaches her.
    EXPECT_TRUE(servers->uids(carol, QStringLiteral("INBOX")).isEmpty());
}

TEST_P(SMTPServiceTest, AnAliasEntrySendsFromTheAlias)
{
    if (!servers)
        return;
    Account *account = createAccount();
    ASSERT_TRUE(account);
    const QString alias = QStringLiteral("sam.alias@example.test");
    // With the alias in the directory, the sender address leads to this account although the
    // account's own address is another.
    accounts->service->directory().addAlias(alias, account);
    const auto outcome =
        send(QStringLiteral("from the alias"), bob.address, QString(), QString(), QString(),
             QStringLiteral("body"), {}, {}, 0, QString(), nullptr, QStringLiteral("- ") + alias);
    ASSERT_EQ(*outcome->status, std::nullopt);
    const QList<QByteArray> atBob = waitForMessages(bob, QStringLiteral("INBOX"), 1);
    ASSERT_EQ(atBob.size(), 1);
    EXPECT_EQ(maillib::MessageParser(atBob.first()).header().from.mailbox, alias);
}

TEST_P(SMTPServiceTest, AFailedSendPutsTheDraftBackRemovesTheCopyAndTellsTheUser)
{
    if (!servers)
        return;
    quint16 closedPort = 0;
    {
        // The system picks a free port for the probe, which closes at the end of the block.
        // Nothing listens on that port afterwards, so the connection fails quickly and needs no
        // timeout.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(servers->host())));
        closedPort = probe.serverPort();
    }
    ASSERT_TRUE(createAccount(closedPort));
    Draft *draft = makeDraft();

    // Calls the service directly, because send() returns after the completion and the checks on
    // the outbox and the local copy need the state before it.
    auto outcome = std::make_shared<Outcome>();
    outcome->built = smtp->sendMessage(QStringLiteral("never sent"), user.address, bob.address,
                                       QString(), QString(), QString(), QStringLiteral("body"), {},
                                       {}, 0, QString(), draft, [outcome](Status error) {
                                           ++outcome->calls;
                                           outcome->status = error;
                                       });
    ASSERT_TRUE(outcome->built);
    // In the outbox while the send runs, and the read copy is already in the local Sent folder.
    EXPECT_EQ(draft->outbox(), 1);
    const QString messageId = outcome->built->messageId();
    EXPECT_EQ(localCopies(messageId).size(), 1);
    EXPECT_FALSE(anyCopyUnread(messageId));

    ASSERT_TRUE(waitUntil([&] { return outcome->status.has_value(); }, kWait));
    ASSERT_TRUE(outcome->status->has_value());
    EXPECT_NE(outcome->status->value().code, 0);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(draft->outbox(), 0);
    EXPECT_FALSE(draft->isDeleted());
    EXPECT_EQ(coordinator->deletedDrafts, 0);
    // Polled, because the record is removed in the queued context and may outlast the completion.
    EXPECT_TRUE(waitUntil([&] { return localCopies(messageId).isEmpty(); }, kWait));
    ASSERT_EQ(presenter->reports.size(), 1);
    EXPECT_EQ(presenter->reports.first().title, QStringLiteral("Could not send message"));
    // Just the fixed beginning is compared; the rest is the text of the connection error, which
    // can differ between systems.
    EXPECT_TRUE(presenter->reports.first().description.startsWith(QStringLiteral(
        "The message has been placed in drafts. The error given by the server was: ")));
    EXPECT_TRUE(presenter->reports.first().alwaysShow);
    ASSERT_EQ(delegate->ended.size(), 1);
    EXPECT_TRUE(delegate->ended.first().has_value());
    // The account's IMAP side works in this test, so the empty folder shows that the failed
    // message was not copied to the server either.
    EXPECT_TRUE(servers->uids(user, servers->folderName({QStringLiteral("Sent")})).isEmpty());
}

TEST_P(SMTPServiceTest, AnUnreadableAttachmentStopsTheSend)
{
    if (!servers)
        return;
    ASSERT_TRUE(createAccount());
    Draft *draft = makeDraft();
    // The file is read while the message is being built, so the send stops there: no message is
    // returned and the delegate hears nothing. The completion still runs once, and the error sheet
    // names the file.
    const auto outcome = send(QStringLiteral("with a lost file"), bob.address, QString(), QString(),
                              QString(), QStringLiteral("body"),
                              {QStringLiteral("/nonexistent/gone.pdf")}, {}, 0, QString(), draft);
    EXPECT_FALSE(outcome->built);
    ASSERT_TRUE(outcome->status->has_value());
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(draft->outbox(), 0);
    EXPECT_EQ(delegate->began, 0);
    ASSERT_EQ(presenter->reports.size(), 1);
    EXPECT_EQ(presenter->reports.first().title, QStringLiteral("Could not send message"));
    EXPECT_TRUE(presenter->reports.first().description.contains(QStringLiteral("gone.pdf")));

    // A message sent afterwards is the first and only one Bob gets.
    ASSERT_EQ(*send(QStringLiteral("after"), bob.address, QString(), QString(), QString(),
                    QStringLiteral("body"))
                   ->status,
              std::nullopt);
    const QList<QByteArray> atBob = waitForMessages(bob, QStringLiteral("INBOX"), 1);
    ASSERT_EQ(atBob.size(), 1);
    EXPECT_EQ(maillib::MessageParser(atBob.first()).header().subject, QStringLiteral("after"));
}

TEST_P(SMTPServiceTest, AForwardedStoredFileGoesOutUnderItsOwnName)
{
    if (!servers)
        return;
    ASSERT_TRUE(createAccount());
    // The store keeps a part's file under the part's id and its name; the user's own file
    // goes by its name, however it reads.
    QTemporaryDir files;
    const QString stored = files.filePath(QStringLiteral("3-notes.txt"));
    const QString own = files.filePath(QStringLiteral("7-own.txt"));
    // Both names begin with a number and a dash, so the name alone cannot tell a stored part from
    // the user's own file.
    for (const QString &path : {stored, own}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    // Only the first path gets an Attachment record. The service finds the record by its file URL
    // and takes the name from it, so "3-notes.txt" goes out as "notes.txt", while "7-own.txt" has
    // no record and keeps its name.
    accounts->onQueued([&] {
        Attachment *record = insertRecord<Attachment>(*accounts->queued());
        record->setName(QStringLiteral("notes.txt"));
        record->setFilepath(AttachmentFiles::fileUrl(stored));
    });

    const auto outcome = send(QStringLiteral("Fwd: notes"), bob.address, QString(), QString(),
                              QString(), QStringLiteral("body"), {stored, own});
    ASSERT_EQ(*outcome->status, std::nullopt);
    const QList<QByteArray> atBob = waitForMessages(bob, QStringLiteral("INBOX"), 1);
    ASSERT_EQ(atBob.size(), 1);
    const maillib::MessageParser received(atBob.first());
    QStringList names;
    for (const maillib::Attachment &attachment : received.attachments())
        names.append(attachment.fileName);
    // Joined into one string, so a single comparison covers the names, their number and their
    // order.
    EXPECT_EQ(names.join(u'|').toStdString(), "notes.txt|7-own.txt");
}

TEST_P(SMTPServiceTest, ASenderWithoutAccountIsRefusedWithoutTraffic)
{
    if (!servers)
        return;
    ASSERT_TRUE(createAccount());
    Draft *draft = makeDraft();
    // This address belongs to neither an account nor an alias, so the service has no server to
    // send through and returns no message.
    const auto outcome = send(QStringLiteral("nobody"), bob.address, QString(), QString(),
                              QString(), QStringLiteral("body"), {}, {}, 0, QString(), draft,
                              QStringLiteral("stranger@example.test"));
    EXPECT_FALSE(outcome->built);
    ASSERT_TRUE(outcome->status->has_value());
    EXPECT_EQ(outcome->status->value().domain, QStringLiteral("No account matches that address"));
    EXPECT_EQ(outcome->status->value().code, 12);
    EXPECT_EQ(draft->outbox(), 0);
    // Unlike an unreadable attachment, this refusal raises no error sheet; the caller learns of it
    // through the completion.
    EXPECT_TRUE(presenter->reports.isEmpty());
    EXPECT_EQ(delegate->began, 0);
}

TEST_P(SMTPServiceTest, AFailedAppendIsReportedAndRetried)
{
    if (!servers)
        return;
    Account *account = createAccount();
    ASSERT_TRUE(account);
    const QString outgoing = believeInMissingSentFolder(account);

    const auto outcome = send(QStringLiteral("kept for later"), bob.address, QString(), QString(),
                              QString(), QStringLiteral("body"));
    // The message itself was delivered, so the completion reports success. The failed copy to Sent
    // is told separately, through the presenter, and may come later.
    ASSERT_EQ(*outcome->status, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !presenter->reports.isEmpty(); }, kWait));
    EXPECT_EQ(presenter->reports.first().title, QStringLiteral("Could not copy message to Sent"));
    EXPECT_FALSE(presenter->reports.first().alwaysShow);
    EXPECT_EQ(smtp->pendingAppendCount(), 1);
    const QString messageId = outcome->built->messageId();
    ASSERT_EQ(localCopies(messageId).size(), 1);
    // UID 0 marks a local copy that the server has not given a number yet.
    EXPECT_EQ(localCopies(messageId).first().second, 0u);

    // Still missing at the next try: kept, not reported again.
    smtp->retryPendingAppends();
    // A retry takes the message off the pending list at once, and another failure puts it back.
    // The count therefore goes from 1 to 0 and to 1 again, and the next wait could not notice the
    // second failure without this check for 0.
    EXPECT_EQ(smtp->pendingAppendCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return smtp->pendingAppendCount() == 1; }, kWait));
    EXPECT_EQ(presenter->reports.size(), 1);

    ASSERT_TRUE(servers->createFolder(user, outgoing));
    smtp->retryPendingAppends();
    const QList<QByteArray> appended = waitForMessages(user, outgoing, 1);
    ASSERT_EQ(appended.size(), 1);
    const quint32 uid = servers->uids(user, outgoing).first();
    EXPECT_TRUE(servers->flags(user, outgoing, uid).contains(QStringLiteral("\\Seen")));
    // The same local record must take the UID; a second record for the message would fail the size
    // check.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto copies = localCopies(messageId);
            return copies.size() == 1 && copies.first().second == uid;
        },
        kWait));
    EXPECT_EQ(smtp->pendingAppendCount(), 0);
    EXPECT_EQ(presenter->reports.size(), 1);
}

TEST_P(SMTPServiceTest, AFailedAppendWaitsInTheStoreForTheNextRun)
{
    if (!servers)
        return;
    Account *account = createAccount();
    ASSERT_TRUE(account);
    const QString outgoing = believeInMissingSentFolder(account);

    const auto outcome = send(QStringLiteral("outlives the run"), bob.address, QString(), QString(),
                              QString(), QStringLiteral("body"));
    ASSERT_EQ(*outcome->status, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return smtp->pendingAppendCount() == 1; }, kWait));
    const QString messageId = outcome->built->messageId();
    // The mark is kept with the record in the store and not just in the service, which is what
    // lets a later service find the message.
    EXPECT_EQ(appendMarks(messageId), QList<bool>{true});

    // The application quits; the next run knows only what the store says.
    smtp = makeSmtp();
    // The count covers what this service object has taken up itself. The marked record in the
    // store is not part of it until a retry reads the store.
    EXPECT_EQ(smtp->pendingAppendCount(), 0);
    ASSERT_TRUE(servers->createFolder(user, outgoing));
    smtp->retryPendingAppends();
    // Asked again while that append runs: no second copy.
    smtp->retryPendingAppends();
    ASSERT_EQ(waitForMessages(user, outgoing, 1).size(), 1);
    const quint32 uid = servers->uids(user, outgoing).first();
    // Waits for the UID and the cleared mark together. A mark left behind would make a later retry
    // append the message again.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto copies = localCopies(messageId);
            return copies.size() == 1 && copies.first().second == uid &&
                   appendMarks(messageId) == QList<bool>{false};
        },
        kWait));
    // Commands on the account's session run in order: once this answers, a second APPEND
    // would have been answered too.
    std::shared_ptr<maillib::ImapSession> session;
    accounts->onQueued([&] { session = accounts->service->sessionForAccount(*account); });
    ASSERT_TRUE(session);
    // Atomic, because the answer may arrive on another thread than the one that waits here.
    std::atomic<bool> answered{false};
    maillib::OperationOptions options;
    session->capability(options, [&](Result<maillib::Capabilities>) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }, kWait));
    EXPECT_EQ(servers->uids(user, outgoing).size(), 1);
    // No record is marked any more, so this retry finds nothing to do. The one report below is the
    // first service's; the presenter is shared by both.
    smtp->retryPendingAppends();
    EXPECT_EQ(smtp->pendingAppendCount(), 0);
    EXPECT_EQ(presenter->reports.size(), 1);
}

// A retry reads the store without waiting for it: with the queued context's queue held by
// other work (a sync's save), the call returns at once, and the copy the store marks goes to
// the server once the queue is free.
TEST_P(SMTPServiceTest, ARetryWaitsForNoBusyQueue)
{
    if (!servers)
        return;
    Account *account = createAccount();
    ASSERT_TRUE(account);
    const QString outgoing = believeInMissingSentFolder(account);
    const auto outcome = send(QStringLiteral("retried beside a busy queue"), bob.address, QString(),
                              QString(), QString(), QStringLiteral("body"));
    ASSERT_EQ(*outcome->status, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return smtp->pendingAppendCount() == 1; }, kWait));
    // A new service has nothing in memory, so the retry has to get the message from the store,
    // whose queue is about to be held.
    smtp = makeSmtp();
    ASSERT_TRUE(servers->createFolder(user, outgoing));

    // busy says that the block holds the queue, release is set once the retry has returned, and
    // releasedInTime keeps which came first, the release or the deadline.
    std::atomic<bool> busy{false}, release{false}, releasedInTime{false};
    accounts->queued()->perform([&] {
        busy = true;
        // If the retry waited for the queue, release could never be set while this block runs. The
        // deadline ends that standstill after 10 seconds with releasedInTime false, so the test
        // fails and does not hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        releasedInTime = release.load();
    });
    // The retry must not start before the queue is really held, or it would find it free and prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }, kWait));
    smtp->retryPendingAppends();
    release = true;
    // The append needs the queue, so its arrival also shows that the block has ended and
    // releasedInTime has its final value.
    ASSERT_EQ(waitForMessages(user, outgoing, 1).size(), 1);
    EXPECT_TRUE(releasedInTime.load()) << "the retry waited for the busy queue";
}

// Makes one run of each TEST_P for every layout, with the layout's name in the test name. The test
// below is a plain TEST and needs no server.
INSTANTIATE_TEST_SUITE_P(Layouts, SMTPServiceTest, tarnwick::test::allLayouts(),
                         tarnwick::test::layoutName);

TEST(SentFolderAppenderTest, TheFollowUpFetchStartsTwoBelowTheAppendedUidButNeverBelowOne)
{
    // The start is the UID less two, but at least 1: 1000 gives 998, 4 gives 2, and 3 or less
    // gives 1. For 0 and 1 the subtraction would wrap round in unsigned 32-bit arithmetic, and the
    // last case is too large for a signed 32-bit number, so the result is 64 bits wide.
    const QList<std::pair<quint32, qint64>> cases{
        {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {1000, 998}, {4294967295u, 4294967293}};
    for (const auto &[appended, start] : cases)
        EXPECT_EQ(SentFolderAppender::followUpStartUid(appended), start) << appended;
}

} // namespace
} // namespace tarnwick
