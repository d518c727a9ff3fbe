#pragma once

// Threads made as the store saves them, for the reader's tests: a store file of the product's
// model on the main thread, a files folder of the test's own, and recording stand-ins of the
// reader's neighbours.

#include "reader/ComposeFactory.h"
#include "reader/ReaderEngine.h"
#include "reader/ReaderExtras.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Attachment.h"
#include "store/Draft.h"
#include "tests/store/RecordStoreFixture.h"
#include "tests/widgets/StripFakes.h"

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

namespace tarnwick::test {

struct ComposeCall {
    QString to, cc, bcc, subject, body;
    QStringList attachments;
    Message *referenced = nullptr;
    int replyType = -1;
};

class RecordingCompose final : public ComposeFactory {
public:
    void openCompose(const QString &to, const QString &cc, const QString &bcc,
                     const QString &subject, const QString &body, const QStringList &attachments,
                     Message *referenced, int replyType) override
    {
        calls.append({to, cc, bcc, subject, body, attachments, referenced, replyType});
    }
    void openMailtoLink(const QString &link) override { mailtoLinks.append(link); }
    QList<ComposeCall> calls;
    QStringList mailtoLinks;
};

class RecordingEngine final : public ReaderEngine {
public:
    void markMessagesAsSeen(const QList<Message *> &messages) override
    {
        seen.append(messages.size());
    }
    // Deletes the record in its context, as the coordinator's drafts do.
    void deleteDraft(Draft *draft) override
    {
        deletedDrafts.append(draft->objectID());
        draft->context()->deleteObject(draft);
    }
    QList<qsizetype> seen;
    QList<platform::ObjectID> deletedDrafts;
};

class RecordingExtras final : public ReaderExtras {
public:
    bool openLastClickedRow() override { return reopens; }
    bool reopens = false;
};

// A store with one account (and its alias) and its Inbox and Sent folders.
class ReaderRecordsTest : public RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        ASSERT_TRUE(files.isValid());
        account = makeAccount(QStringLiteral("me@example.test"), QString(), QStringLiteral("/"));
        account->addAliasObject(makeContact(QStringLiteral("alias@example.test"), "Me Too"));
        inbox = makeFolder(account, QStringLiteral("INBOX"), CategoryInbox);
        sent = makeFolder(account, QStringLiteral("Sent"), CategorySent);
        save();
    }

    // A received message `secondsAgo` old from `from`, to the user and `others`.
    Message *receive(Thread *thread, const QString &id, qint64 secondsAgo, Contact *from,
                     const QList<Contact *> &others = {}, bool unread = false)
    {
        static quint32 nextUid = 1;
        Message *message = makeMessage(inbox, thread, id);
        message->setUid(nextUid++);
        message->setSenderDate(
            double(Message::referenceDate().secsTo(platform::Calendar::now()) - secondsAgo));
        message->setSubject(QStringLiteral("Plans"));
        message->setFromContact(from);
        message->setFromAddress(from->email());
        message->setFromName(from->name());
        message->setTo(QList<Contact *>{me()} + others);
        message->setIsUnread(unread);
        return message;
    }

    Contact *me()
    {
        if (!m_me)
            m_me = makeContact(QStringLiteral("me@example.test"), QStringLiteral("Me"));
        return m_me;
    }

    QTemporaryDir files;
    Account *account = nullptr;
    Folder *inbox = nullptr;
    Folder *sent = nullptr;

private:
    Contact *m_me = nullptr;
};

} // namespace tarnwick::test
