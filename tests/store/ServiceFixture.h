/*
 * Starts a real store in a test folder and connects the data service to it, so that tests can
 * follow a record from the queued context to the main context and on to the file. The main context
 * is requested first, because the stack has no writer until the store has started. Saves run in
 * the background, so tests wait for a mark or a condition and don't check straight after a call.
 * TearDown drains the queues around the release of the service.
 */
#pragma once

#include "StoreTestSupport.h"
#include "store/DataStoreService.h"
#include "store/Message.h"
#include "store/StoreStack.h"
#include "tests/support/Wait.h"

#include <atomic>

namespace tarnwick::test {

// Answers the service's question whether to save now with a flag the test sets, no by default, and
// counts the questions. Both fields are atomic, so they can be read and set from different
// threads.
class CountingDelegate final : public DataStoreServiceDelegate {
public:
    bool isGoodTimeToSave() override
    {
        ++asked;
        return good;
    }

    std::atomic<bool> good{false};
    std::atomic<int> asked{0};
};

// A started store: stack, service wired as start-up wires it, a short write interval, and a
// second connection on the file.
class ServiceTest : public DataHomeTest {
protected:
    void SetUp() override
    {
        DataHomeTest::SetUp();
        main = stack.managedObjectContext();
        ASSERT_TRUE(main);
        writer = stack.privateWriterContext();
        service = std::make_unique<DataStoreService>();
        service->setSaveInterval(std::chrono::milliseconds(25));
        service->setContactStatisticsDelay(std::chrono::milliseconds(10));
        service->setManagedObjectContext(main);
        service->setPrivateWriterContext(writer);
        service->setDelegate(&delegate);
        queued = service->queuedManagedObjectContext();
        ASSERT_TRUE(queued);
        reader = std::make_unique<FileReader>(storePath());
        ASSERT_TRUE(reader->isOpen());
    }

    void TearDown() override
    {
        // Let queued saves end before the folder goes.
        queued->performAndWait([] {});
        // The queued context is drained before the writer, since its saves pass work on to the
        // writer. Both are drained again after the reset for blocks posted in between.
        writer->performAndWait([] {});
        service.reset();
        queued->performAndWait([] {});
        writer->performAndWait([] {});
        DataHomeTest::TearDown();
    }

    void insertQueuedMessage(quint32 uid, const QString &subject = {})
    {
        queued->performAndWait([&] {
            Message *message = insertRecord<Message>(*queued);
            message->setUid(uid);
            message->setSubject(subject);
        });
    }

    // A queued save, carried until its pending-write mark is made.
    bool saveQueued()
    {
        // The count is read before the save starts; read afterwards, it could already include the
        // new mark, and the wait would run until it gave up.
        const quint64 marks = service->writeMarkCount();
        service->saveChanges();
        return waitUntil([&] { return service->writeMarkCount() > marks; });
    }

    qint64 messagesInMain() const
    {
        auto counted = main->count(platform::FetchRequest("Message"));
        // A failed count gives -1, which can't be mistaken for an empty store.
        return counted ? counted.value() : -1;
    }
    qint64 messagesInFile() const { return reader->count("Message"); }

    // Members are destroyed in reverse order, so the stack and the delegate, whose addresses
    // others hold, outlive the service.
    StoreStack stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::shared_ptr<platform::ManagedObjectContext> writer;
    std::shared_ptr<platform::ManagedObjectContext> queued;
    CountingDelegate delegate;
    std::unique_ptr<DataStoreService> service;
    std::unique_ptr<FileReader> reader;
};

} // namespace tarnwick::test
