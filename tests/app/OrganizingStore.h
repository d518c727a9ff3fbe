#pragma once

// A real store and coordinator in a throwaway data home, with builders for the accounts,
// folders, lists, messages and contacts that the organising popover and the search field read.
// Records are made in the main context and saved into it, as synced mail arrives there.

#include "platform/Calendar.h"
#include "platform/UserDefaults.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/DataStoreService.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/ReviewList.h"
#include "store/StoreStack.h"
#include "store/Thread.h"
#include "tests/app/EngineSupport.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tarnwick::test {

class OrganizingStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
        engine = makeEngine();
        engine->setManagedObjectContext(main);
        engine->dataStoreService()->setPrivateWriterContext(stack->privateWriterContext());
        engine->dataStoreService()->setUserDefaults(&defaults);
        // The launch clean-up runs on the queued context first.
        for (int i = 0; i < 3; ++i)
            engine->dataStoreService()->queuedManagedObjectContext()->performAndWait([] {});
        account = insertRecord<Account>(*main);
        account->setAddress("me@example.test");
        account->setAccountName("Work");
        account->setNamespaceDelimiter("/");
        account->setInboxFolderPath("INBOX");
        inbox = folder("INBOX", CategoryInbox);
    }

    void TearDown() override
    {
        platform::Calendar::setClock({});
        retireEngine(engine);
        main.reset();
        stack.reset();
    }

    // Saves what the case made into the main context.
    void saveMain() { ASSERT_EQ(main->save(), std::nullopt); }

    Folder *folder(const QString &path, int category = 0)
    {
        Folder *f = insertRecord<Folder>(*main);
        f->setPath(path);
        f->setCategory(category);
        f->setConfirmedExistsOnServer(true);
        f->setAccount(account);
        return f;
    }

    ReviewList *list(const QString &name)
    {
        return DataStoreService::createReviewListWithPath(
            QStringLiteral("Tarnwick/ReviewLists/%1/Incomplete").arg(name), main);
    }

    Contact *contact(const QString &email, const QString &name, int messagesFrom = 0)
    {
        Contact *c = insertRecord<Contact>(*main);
        c->setEmail(email);
        c->setName(name);
        c->setCountOfMessagesFrom(messagesFrom);
        return c;
    }

    // A message alone in its thread, `minutesAgo` before now.
    Message *message(const QString &subject, int minutesAgo, Contact *from = nullptr)
    {
        Thread *t = insertRecord<Thread>(*main);
        t->setThreadId(QStringLiteral("t%1").arg(++serial));
        Message *m = insertRecord<Message>(*main);
        m->setMessageId(QStringLiteral("m%1@example.test").arg(serial));
        m->setSubject(subject);
        m->setFolder(inbox);
        m->setThread(t);
        const QDateTime when = platform::Calendar::now().addSecs(-60 * minutesAgo);
        m->setSenderDate(Message::referenceDate().secsTo(when));
        m->setDay(platform::Calendar::startOfDay(when));
        if (from) {
            m->setFromContact(from);
            m->setFromAddress(from->email());
            m->setFromName(from->name());
        }
        t->setPrimaryMessage(m);
        return m;
    }

    ScopedDataHome home;
    platform::UserDefaults defaults{QString()};
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> engine;
    Account *account = nullptr;
    Folder *inbox = nullptr;
    int serial = 0;
};

} // namespace tarnwick::test
