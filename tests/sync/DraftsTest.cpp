// Drafts in the coordinator's main context, over a real store without a server: when a save
// writes, how drafts of a thread are found (exactly, never as a pattern) and deleted, and
// the sending service's way back to the coordinator.
#include "mail/SMTPService.h"
#include "mail/SMTPServiceCoordinator.h"
#include "platform/objectstore/ContextChanges.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "store/Draft.h"
#include "tests/support/ScopedDataHome.h"
#include "tests/sync/CoordinatorTest.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::waitUntil;

// Each test runs on a TarnwickService wired to a real StoreStack, with the keychain and user
// defaults held in memory. Tests write through save() and deleteDraft() in the main context, whose
// saves travel on to the private writer context. There draftWritesDuring() counts the ones that
// carry drafts, while gone() and draftExistsForThreadId() read the main context back. Saves arrive
// later than the call that asked for them, so settle() has to run before a test relies on what the
// writer has seen.
class DraftsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        stack = std::make_unique<StoreStack>();
        main = stack->managedObjectContext();
        ASSERT_TRUE(main);
        coordinator = std::make_unique<TarnwickService>(test::FakeReachability::make(network));
        coordinator->setAccountService(std::make_shared<AccountService>(keychain, &defaults));
        coordinator->setManagedObjectContext(main);
        store()->setPrivateWriterContext(stack->privateWriterContext());
        store()->setUserDefaults(&defaults);
    }

    // The coordinator is null when SetUp() stopped at a failed assertion or when the test
    // destroyed it itself. Otherwise pending saves are drained and written first, and the
    // coordinator goes before the contexts it works on.
    void TearDown() override
    {
        if (coordinator) {
            settle();
            EXPECT_EQ(store()->saveMainAndWait(std::chrono::seconds(20)), std::nullopt);
            coordinator.reset();
        }
        main.reset();
        stack.reset();
    }

    DataStoreService *store() const { return coordinator->dataStoreService(); }

    // Lets every save of the main context already asked for reach the writer context.
    void settle()
    {
        bool saved = false;
        // Work queued on the main context before this block runs before it, so the flag turning
        // true means the earlier saves have been handed on.
        main->perform([&] { saved = true; });
        ASSERT_TRUE(waitUntil([&] { return saved; }, std::chrono::seconds(10)));
        // An empty block that is waited for: it returns once the writer has finished what was
        // queued ahead of it.
        stack->privateWriterContext()->performAndWait([] {});
    }

    // How many saves of the main context carried draft changes on towards the store file
    // while the operation ran. Other work of the store (the launch clean-up) is not counted.
    template<class F>
    int draftWritesDuring(F &&operation)
    {
        const auto writer = stack->privateWriterContext();
        auto writes = std::make_shared<std::atomic<int>>(0);
        platform::ObservationToken token;
        // Looked up here through the main context, so the observer, which runs with the writer's
        // changes, needs only a plain number.
        const int entity = draftEntity();
        writer->performAndWait([&] {
            token = writer->addChangesObserver([writes, entity](const platform::ContextChanges &c) {
                // Only changes pushed up from a child context count; what the writer context
                // changes by itself is passed over.
                if (!c.fromChildSave)
                    return;
                QList<platform::ObjectID> ids(c.inserted.begin(), c.inserted.end());
                ids += QList<platform::ObjectID>(c.deleted.begin(), c.deleted.end());
                ids += c.updated.keys();
                for (const platform::ObjectID &id : ids) {
                    if (id.entityIndex() == entity) {
                        ++*writes;
                        // Stops at the first draft found, so a save counts once however many
                        // drafts it holds: deleting three drafts in one save gives 1.
                        return;
                    }
                }
            });
        });
        // The observer is already listening here, so a draft save still pending from before the
        // call is counted too. A test that has just saved drafts calls settle() itself first.
        settle();
        operation();
        // The operation's own saves reach the writer only after it returns; without this wait the
        // count could be read too early.
        settle();
        writer->performAndWait([&] { token.reset(); });
        return writes->load();
    }

    int draftEntity() const
    {
        return main->coordinator()->model().entityNamed(Draft::entityName())->index();
    }

    // Takes an id rather than a Draft pointer, because the pointer must not be used once the draft
    // is deleted.
    bool gone(platform::ObjectID id) const { return main->existingObject(id) == nullptr; }

    // A null draft creates a new one, and passing an existing one updates it. The fixed arguments
    // stay equal between calls, so only the parameters given here can make a difference.
    Draft *save(Draft *draft, const QString &threadId, const QString &subject = "Plans",
                const std::optional<QStringList> &attachments = std::nullopt,
                const QString &textBody = "text")
    {
        return coordinator->saveDraft(draft, "ann@example.test", "bob@example.test", "", "",
                                      subject, "<p>html</p>", textBody, attachments,
                                      "orig@example.test", threadId, "kReply", "<p>sig</p>");
    }

    Draft *draftInOutbox(const QString &threadId)
    {
        Draft *draft = save(nullptr, threadId);
        // A new draft starts with outbox 0, and the value 1 is what hides it from the thread
        // lookup and from a thread-wide delete.
        draft->setOutbox(1);
        return draft;
    }

    // Declared ahead of the coordinator, so these outlive it; its account service holds a pointer
    // to the defaults.
    test::FakeReachability::Switch network;
    test::MemoryKeychain keychain;
    platform::UserDefaults defaults{QString()};
    std::unique_ptr<StoreStack> stack;
    std::shared_ptr<platform::ManagedObjectContext> main;
    std::unique_ptr<TarnwickService> coordinator;

private:
    // Built with the fixture, hence in place before SetUp() opens the store.
    test::ScopedDataHome m_home;
};

TEST_F(DraftsTest, SavingUnchangedValuesWritesOnce)
{
    Draft *draft = nullptr;
    EXPECT_EQ(draftWritesDuring([&] { draft = save(nullptr, "t1"); }), 1);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->from(), "ann@example.test");
    EXPECT_EQ(draft->generic1(), "text");
    EXPECT_EQ(draft->replyType(), "kReply");
    EXPECT_EQ(draft->outbox(), 0);
    const QDateTime written = draft->timestamp();
    EXPECT_TRUE(written.isValid());

    // Same values, and only the text body changed: the draft comes back untouched.
    EXPECT_EQ(draftWritesDuring([&] { EXPECT_EQ(save(draft, "t1"), draft); }), 0);
    EXPECT_EQ(draftWritesDuring([&] { save(draft, "t1", "Plans", std::nullopt, "other text"); }),
              0);
    // The text body is stored in generic1 but does not count as a change by itself, so "other
    // text" is dropped and the old value stays.
    EXPECT_EQ(draft->generic1(), "text");
    EXPECT_EQ(draft->timestamp(), written);
    EXPECT_FALSE(main->hasChanges());

    // A changed value writes, and so does a first attachment; the same list again does not.
    EXPECT_EQ(draftWritesDuring([&] { save(draft, "t1", "Plans B"); }), 1);
    EXPECT_EQ(draft->subject(), "Plans B");
    // The comma and space inside the first path show that the list is kept as two entries; joining
    // and splitting at commas would give three.
    const QStringList files{"/tmp/a, b.pdf", "/tmp/c.png"};
    EXPECT_EQ(draftWritesDuring([&] { save(draft, "t1", "Plans B", files); }), 1);
    EXPECT_EQ(draft->attachments(), files);
    EXPECT_EQ(draftWritesDuring([&] { save(draft, "t1", "Plans B", files); }), 0);
    // No list leaves the stored one in place.
    save(draft, "t1", "Plans C");
    EXPECT_EQ(draft->attachments(), files);
}

TEST_F(DraftsTest, TextsAndAttachmentListsCompare)
{
    // Null and empty strings count as the same text, in either order.
    struct TextCase {
        QString a;
        QString b;
        bool different;
    };
    for (const TextCase &c : QList<TextCase>{{QString(), QString(), false},
                                             {QString(), "", false},
                                             {"", QString(), false},
                                             {"A", "A", false},
                                             {"A", "B", true},
                                             {"", "x", true},
                                             {"ab", "abc", true}})
        EXPECT_EQ(TarnwickService::stringsAreDifferent(c.a, c.b), c.different)
            << c.a.toStdString() << " / " << c.b.toStdString();

    // A missing list equals an empty one, and order matters: "/b", "/a" against "/a", "/b" holds
    // the same paths and still needs saving.
    EXPECT_FALSE(TarnwickService::attachmentsNeedSaving(std::nullopt, {}));
    EXPECT_FALSE(TarnwickService::attachmentsNeedSaving(QStringList(), {}));
    EXPECT_TRUE(TarnwickService::attachmentsNeedSaving(std::nullopt, {"/a"}));
    EXPECT_TRUE(TarnwickService::attachmentsNeedSaving(QStringList{"/a", "/b"}, {"/a"}));
    EXPECT_TRUE(TarnwickService::attachmentsNeedSaving(QStringList{"/b", "/a"}, {"/a", "/b"}));
    EXPECT_FALSE(TarnwickService::attachmentsNeedSaving(QStringList{"/a", "/b"}, {"/a", "/b"}));
}

TEST_F(DraftsTest, AThreadIdFindsOnlyItsOwnUnsentDrafts)
{
    Draft *star = save(nullptr, "*");
    Draft *plain = save(nullptr, "thread-1");
    draftInOutbox("sending-only");
    save(nullptr, "thread_2");
    save(nullptr, "");

    EXPECT_EQ(coordinator->draftExistsForThreadId("thread-1"), plain);
    EXPECT_EQ(coordinator->draftExistsForThreadId("*"), star);
    // Wildcards of any pattern syntax are plain characters here.
    for (const QString &pattern :
         QStringList{"thread*", "thread?", "thread%", "thread_1", "THREAD-1"})
        EXPECT_EQ(coordinator->draftExistsForThreadId(pattern), nullptr) << pattern.toStdString();
    EXPECT_EQ(coordinator->draftExistsForThreadId("sending-only"), nullptr);
    // A draft with an empty thread id was stored above, so null here shows that an empty id is
    // never looked up as a thread.
    EXPECT_EQ(coordinator->draftExistsForThreadId(""), nullptr);
}

TEST_F(DraftsTest, DeletingADraftDeletesEveryUnsentDraftOfItsThread)
{
    auto id = [](Draft *draft) { return draft->objectID(); };
    const platform::ObjectID first = id(save(nullptr, "thread-1"));
    Draft *second = save(nullptr, "thread-1", "second");
    const platform::ObjectID secondId = id(second);
    const platform::ObjectID third = id(save(nullptr, "thread-1", "third"));
    const platform::ObjectID sending = id(draftInOutbox("thread-1"));
    const platform::ObjectID other = id(save(nullptr, "thread-2"));
    Draft *star = save(nullptr, "*");
    const platform::ObjectID starId = id(star);
    Draft *loneA = save(nullptr, "");
    const platform::ObjectID loneAId = id(loneA);
    const platform::ObjectID loneB = id(save(nullptr, ""));
    // Brings the inserts above to the writer now, or the count below would include them.
    settle();

    EXPECT_EQ(draftWritesDuring([&] { coordinator->deleteDraft(second); }), 1);
    for (platform::ObjectID deleted : {first, secondId, third})
        EXPECT_TRUE(gone(deleted));
    // The sending draft shares "thread-1" but is in the outbox, so it stays.
    for (platform::ObjectID kept : {sending, other, starId, loneAId, loneB})
        EXPECT_FALSE(gone(kept));
    EXPECT_EQ(coordinator->draftExistsForThreadId("thread-1"), nullptr);

    // A reply to a thread whose id is "*" deletes that thread's draft alone.
    coordinator->deleteDraft(star);
    settle();
    EXPECT_TRUE(gone(starId));
    EXPECT_FALSE(gone(other));
    EXPECT_FALSE(gone(sending));

    // Without a thread id a draft goes alone.
    coordinator->deleteDraft(loneA);
    settle();
    EXPECT_TRUE(gone(loneAId));
    EXPECT_FALSE(gone(loneB));
    coordinator->deleteDraft(nullptr);
}

TEST_F(DraftsTest, TheSendingServiceIsWiredToTheCoordinator)
{
    SMTPService *smtp = coordinator->smtpService();
    ASSERT_TRUE(smtp);
    EXPECT_EQ(smtp->accountService(), coordinator->accountService());
    EXPECT_EQ(smtp->imapService(), coordinator->imapService());
    EXPECT_EQ(smtp->dataStoreService(), coordinator->dataStoreService());
    ASSERT_TRUE(smtp->emailService());

    // After a send, the service deletes the draft through the coordinator: the whole thread.
    Draft *sent = save(nullptr, "thread-1");
    const platform::ObjectID sentId = sent->objectID();
    const platform::ObjectID older = save(nullptr, "thread-1", "older")->objectID();
    // The draft handed over is deleted although its outbox is 1; that value protects only other
    // drafts of the thread, like the sending one in the test before.
    sent->setOutbox(1);
    smtp->emailService()->deleteDraft(sent);
    settle();
    EXPECT_TRUE(gone(sentId));
    EXPECT_TRUE(gone(older));

    // A replaced service is wired the same way.
    coordinator->setSmtpService(std::make_shared<SMTPService>());
    EXPECT_EQ(coordinator->smtpService()->dataStoreService(), coordinator->dataStoreService());
    EXPECT_TRUE(coordinator->smtpService()->emailService());

    // The way back holds the coordinator weakly.
    const std::shared_ptr<SMTPServiceCoordinator> back = coordinator->smtpServiceCoordinator();
    settle();
    // Saved here because TearDown() skips its own save once the coordinator is gone.
    EXPECT_EQ(store()->saveMainAndWait(std::chrono::seconds(20)), std::nullopt);
    coordinator.reset();
    // The shared pointer keeps this object alive past the coordinator, and both calls must then
    // return without reaching it.
    back->deleteDraft(nullptr);
    back->syncCategory(4, 5, false);
}

} // namespace
} // namespace tarnwick
