/*
 * Sets up the schema and the chain of contexts that the object store tests run on. Opening a stack
 * builds the model for the wanted version, opens a coordinator on the file and puts three contexts
 * over it, each created on the one before. A save moves changes one level down, so a change made
 * in queued needs its own save into main before the push from main to the file can take it along.
 * Filling the text indexes can go on in the writer after that, and a test that depends on its end
 * waits for it separately.
 */
#pragma once

#include "platform/objectstore/ContextPrivate.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tarnwick::platform::test {

// A generic schema shaped like a mail cache; long previews are stored compressed. Version 1
// lacks Message.preview, the Note
// entity and the indexes on Message.subject, so that a version-1 file exercises migration.
inline std::shared_ptr<const ManagedObjectModel> testModel(int version = 2)
{
    using T = AttributeType;
    // The last name in a relationship is its inverse on the other entity: Account.folders names
    // `account`, and Folder.account names `folders`. Rename or remove both ends together.
    ManagedObjectModel m(QStringLiteral("TestModel"), version);
    m.entity("Account")
        .attribute("address", T::Text)
        .attribute("name", T::Text)
        .toMany("folders", "Folder", "account", DeleteRule::Cascade)
        .index({"address"});
    m.entity("Folder")
        .attribute("path", T::Text)
        .attribute("category", T::Integer)
        .attribute("remindDate", T::Date)
        .toOne("account", "Account", "folders")
        .toMany("messages", "Message", "folder")
        .index({"path"});
    // The reference is last used before the next entity is added, so it need not outlast a change
    // to the model's list of entities.
    auto &message = m.entity("Message");
    message.attribute("uid", T::Integer)
        .attribute("subject", T::Text)
        .attribute("senderDate", T::Double)
        .attribute("sequenceNumber", T::Integer)
        .attribute("moved", T::Text)
        .attribute("isUnread", T::Boolean)
        .attribute("received", T::Date)
        .attribute("raw", T::Binary)
        .toOne("folder", "Folder", "messages")
        .toOne("thread", "Thread", "messages")
        .toOne("primaryThread", "Thread", "primaryMessage")
        .toOne("body", "Body", "message", DeleteRule::Cascade)
        .toMany("attachments", "Attachment", "message", DeleteRule::Cascade)
        .toOne("fromContact", "Contact", "messagesFrom")
        .toMany("to", "Contact", "messagesTo")
        .toMany("cc", "Contact", "messagesCc")
        .index({"uid"});
    if (version >= 2)
        message.attribute("preview", T::Text)
            .compressedText("preview")
            .index({"subject"})
            .textIndex("subject");
    m.entity("Thread")
        .attribute("threadId", T::Text)
        .attribute("previewString", T::Text)
        .toMany("messages", "Message", "thread")
        .toOne("primaryMessage", "Message", "primaryThread")
        .index({"threadId"});
    m.entity("Contact")
        .attribute("email", T::Text)
        .attribute("name", T::Text)
        .toMany("messagesFrom", "Message", "fromContact")
        .toMany("messagesTo", "Message", "to")
        .toMany("messagesCc", "Message", "cc")
        .index({"email"});
    m.entity("Body").attribute("text", T::Text).toOne("message", "Message", "body");
    m.entity("Attachment").attribute("name", T::Text).toOne("message", "Message", "attachments");
    m.entity("Counter").attribute("value", T::Integer);
    if (version >= 2)
        m.entity("Note").attribute("text", T::Text);
    // The model is moved from here, so all declarations have to come before this line.
    auto made = ManagedObjectModel::make(std::move(m));
    return made.value();
}

// writer (private, on the file) <- main (main queue) <- queued (private).
struct Stack {
    // Members are destroyed in reverse order, so the stack lets go of queued, main and writer
    // before the coordinator they rest on.
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::shared_ptr<ManagedObjectContext> writer;
    std::shared_ptr<ManagedObjectContext> main;
    std::shared_ptr<ManagedObjectContext> queued;

    // SharedReadTest passes PrivateQueue for main, as other threads there run blocks on it while
    // the test's own thread waits.
    static Stack open(const QString &path, int version = 2,
                      ConcurrencyType mainType = ConcurrencyType::MainQueue)
    {
        Stack s;
        s.coordinator = PersistentStoreCoordinator::open(path, testModel(version)).value();
        s.writer = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, s.coordinator,
                                                QStringLiteral("writer"));
        s.main = ManagedObjectContext::createChild(mainType, s.writer, QStringLiteral("main"));
        s.queued = ManagedObjectContext::createChild(ConcurrencyType::PrivateQueue, s.main,
                                                     QStringLiteral("queued"));
        return s;
    }

    // Pushes main into the writer and writes the file; call on the main thread.
    Status writeMainToFile()
    {
        Status status;
        // If this save fails, the writer is not saved and the caller gets the error. Changes still
        // unsaved in queued are not included.
        main->performAndWait([&] { status = main->save(); });
        if (status)
            return status;
        writer->performAndWait([&] { status = writer->save(); });
        return status;
    }

    // Until the writer has no part of filling the text indexes left to run, nor one waiting
    // for the end of a bulk load to settle.
    void settleWriter()
    {
        // Starts true so that the writer is asked at least once.
        bool filling = true;
        // The cap bounds the wait: when every turn sleeps, 100000 turns of 5 ms come to at least
        // 500 seconds.
        for (int turn = 0; filling && turn < 100000; ++turn) {
            if (coordinator->d().catchUpDue.load() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The queued flag belongs to the writer's context and is therefore read in a block of
            // that context, while the due count is atomic and can also be read outside it.
            writer->performAndWait([&] {
                filling = writer->d().catchUpQueued || coordinator->d().catchUpDue.load() > 0;
            });
        }
    }
};

} // namespace tarnwick::platform::test
