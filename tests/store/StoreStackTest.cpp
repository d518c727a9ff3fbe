/*
 * Tests the start of the store on real files: a first start, a start blocked by a file in the
 * folder's place, and the opening of stores written with an older model. For the last,
 * previousModel derives a model with attributes missing, a short block writes a store with it, and
 * the stack then has to open that file and keep its data. A change reaches the file in two saves,
 * main into writer and writer into the file, so tests do both before counting with a separate
 * reader. The statistics context is tested for how it follows the stack it is given.
 */
#include "store/StoreStack.h"

#include "StoreTestSupport.h"
#include "store/Account.h"
#include "store/CoreDataStack.h"
#include "store/Message.h"
#include "store/StoreModel.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick {
namespace {

using platform::ManagedObjectModel;

// One call of the error presenter, recorded so that tests can check how many reports came and in
// which order.
struct Presented {
    Error error;
    QString reason;
};

class StoreStackTest : public test::DataHomeTest {
protected:
    void SetUp() override
    {
        DataHomeTest::SetUp();
        // Reports go into a list in place of being shown, so a failed start doesn't stop the test
        // run.
        stack.setErrorPresenter([this](const Error &error, const QString &reason) {
            presented.push_back({error, reason});
        });
    }

    void putFileWhereTheFolderGoes()
    {
        // Creates just the parent folder; the folder's own name has to stay free for the file. The
        // file closes at the end of the function, which also flushes its text.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(filesFolder()).path()));
        QFile file(filesFolder());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }

    StoreStack stack;
    std::vector<Presented> presented;
};

TEST_F(StoreStackTest, FirstStartCreatesTheFolderAndTheStoreFile)
{
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(filesFolder()).path()));
    // Asking for the writer doesn't start the store. It stays null until managedObjectContext has
    // succeeded.
    EXPECT_EQ(stack.privateWriterContext(), nullptr);

    auto main = stack.managedObjectContext();
    ASSERT_TRUE(main);
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(QFileInfo(filesFolder()).isDir());
    EXPECT_TRUE(QFileInfo(storePath()).isFile());
    auto writer = stack.privateWriterContext();
    ASSERT_TRUE(writer);
    // Main saves into the writer, and the writer, having no parent, saves through the coordinator.
    // The next checks hold each link of that chain in place.
    EXPECT_EQ(main->parent(), writer);
    EXPECT_EQ(writer->parent(), nullptr);
    EXPECT_EQ(writer->coordinator(), stack.persistentStoreCoordinator());
    EXPECT_TRUE(main->queue().isCurrent()) << "the main context works on the main thread";
    EXPECT_EQ(stack.managedObjectContext(), main) << "made once, then held";
}

TEST_F(StoreStackTest, AFileWhereTheFolderShouldBeStopsTheStart)
{
    putFileWhereTheFolderGoes();

    EXPECT_EQ(stack.managedObjectContext(), nullptr);
    EXPECT_EQ(stack.privateWriterContext(), nullptr);
    // One failed start gives two reports: first the cause, code 101 with the path, then the
    // general failure, code 9999. lastError keeps the later one.
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[0].error.domain, "YOUR_ERROR_DOMAIN");
    EXPECT_EQ(presented[0].error.code, 101);
    EXPECT_EQ(presented[0].error.description,
              QString("Expected a folder to store application data, found a file (%1).")
                  .arg(filesFolder()));
    EXPECT_EQ(presented[1].error.domain, "YOUR_ERROR_DOMAIN");
    EXPECT_EQ(presented[1].error.code, 9999);
    EXPECT_EQ(presented[1].error.description, "Failed to initialize the store");
    EXPECT_EQ(presented[1].reason, "There was an error building up the data file.");
    ASSERT_TRUE(stack.lastError());
    EXPECT_EQ(stack.lastError()->code, 9999);

    // Nothing failed is held: the next request repeats the start and its reports.
    EXPECT_EQ(stack.managedObjectContext(), nullptr);
    ASSERT_EQ(presented.size(), 4u);
    EXPECT_EQ(presented[2].error.code, 101);
    EXPECT_EQ(presented[3].error.code, 9999);

    // With the obstacle gone the same stack object starts normally, without a rebuild, and the
    // number of reports stays at four.
    ASSERT_TRUE(QFile::remove(filesFolder()));
    EXPECT_TRUE(stack.managedObjectContext());
    EXPECT_EQ(presented.size(), 4u);
}

// The model as the previous release described it: the current one without one attribute (or
// two).
std::shared_ptr<const ManagedObjectModel> previousModel(const QString &entityName,
                                                        const QString &droppedAttribute,
                                                        const QString &alsoDropped = {})
{
    const auto current = StoreModel::shared();
    // The version is one lower than the current one, so opening the store later counts as a step
    // up from the previous model.
    ManagedObjectModel draft(current->name(), StoreModel::kVersion - 1);
    for (int e = 0; e < current->entityCount(); ++e) {
        const platform::EntityDescription &entity = current->entity(e);
        platform::EntityDescription &copy = draft.entity(entity.name());
        for (int i = 0; i < entity.propertyCount(); ++i) {
            const platform::PropertyDescription &p = entity.property(i);
            if (p.isAttribute()) {
                // An attribute is left out only in the named entity; one of the same name
                // elsewhere is copied. With the default for the second name, just one is dropped.
                if (entity.name() != entityName ||
                    (p.name != droppedAttribute && p.name != alsoDropped))
                    copy.attribute(p.name, p.type);
            } else if (p.isToOne()) {
                // Destination and inverse are passed by name, so a relationship may point to an
                // entity that the outer loop hasn't reached yet.
                copy.toOne(p.name, p.destinationName, p.inverseName, p.deleteRule);
            } else {
                copy.toMany(p.name, p.destinationName, p.inverseName, p.deleteRule);
            }
        }
        // The older model had no index on an attribute it did not have.
        for (const QStringList &keys : entity.indexes()) {
            // An index over several keys is dropped whole when one of them is a dropped attribute.
            // The second name is tested for being empty first, so that it takes part just when it
            // was given.
            if (entity.name() != entityName ||
                (!keys.contains(droppedAttribute) &&
                 (alsoDropped.isEmpty() || !keys.contains(alsoDropped))))
                copy.index(keys);
        }
    }
    auto made = ManagedObjectModel::make(std::move(draft));
    // A model that can't be made comes back as null, and callers assert on it before writing a
    // store.
    return made ? made.value() : nullptr;
}

TEST_F(StoreStackTest, AStoreOfThePreviousModelOpensUnattendedAndKeepsItsData)
{
    auto older = previousModel("Account", "generic4");
    ASSERT_TRUE(older);
    // Proves that the draft really lacks the attribute; otherwise the rest could pass without a
    // column having been added.
    ASSERT_EQ(older->entityNamed("Account")->property("generic4"), nullptr);
    ASSERT_TRUE(QDir().mkpath(filesFolder()));
    {
        // The block drops the older coordinator and context at its end, before the stack opens the
        // same file with the current model.
        auto opened = platform::PersistentStoreCoordinator::open(storePath(), older);
        ASSERT_TRUE(opened.ok());
        // This context sits directly on the coordinator, so one save is enough to reach the file.
        auto context = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue,
                                                              opened.value());
        platform::ManagedObject *account = context->insertObject("Account");
        account->setValue("address", QString("kept@example.test"));
        account->setValue("signature", QString("Sent with Tarnwick"));
        // save returns an optional error, so having no value means success.
        ASSERT_FALSE(context->save().has_value());
    }

    auto main = stack.managedObjectContext();
    ASSERT_TRUE(main);
    EXPECT_TRUE(presented.empty());
    // The coordinator reports the version it found in the file, which shows that an older store
    // was opened and not a new one created.
    EXPECT_EQ(stack.persistentStoreCoordinator()->previousModelVersion(), StoreModel::kVersion - 1);
    auto found = main->fetch(platform::FetchRequest("Account"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1);
    auto *account = dynamic_cast<Account *>(found.value().first());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->address(), "kept@example.test");
    EXPECT_EQ(account->signature(), "Sent with Tarnwick");
    // The account predates the attribute, so it reads as empty, while the two values written
    // earlier are intact.
    EXPECT_TRUE(account->generic4().isEmpty());

    account->setGeneric4("new column");
    // Writing to the added attribute shows that it exists in the file too and not just in the
    // loaded model.
    ASSERT_FALSE(main->save().has_value());
    auto writer = stack.privateWriterContext();
    Status written;
    // The writer has its own queue, so its save runs there and this thread waits for the result.
    writer->performAndWait([&] { written = writer->save(); });
    ASSERT_FALSE(written.has_value());
    // Counting on a separate connection leaves out whatever the contexts hold in memory.
    test::FileReader reader(storePath());
    EXPECT_EQ(reader.count("Account",
                           platform::Predicate::compare("generic4", platform::Predicate::Op::Equal,
                                                        QString("new column"))),
              1);
}

TEST_F(StoreStackTest, MessagesOfAStoreWithoutTheAppendMarkOpenAsSettled)
{
    auto older = previousModel("Message", "appendPending");
    ASSERT_TRUE(older);
    ASSERT_TRUE(QDir().mkpath(filesFolder()));
    {
        auto opened = platform::PersistentStoreCoordinator::open(storePath(), older);
        ASSERT_TRUE(opened.ok());
        auto context = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue,
                                                              opened.value());
        // The message id is the one value set, enough to recognise the record after the upgrade.
        context->insertObject("Message")->setValue("messageId", QString("old@example.test"));
        ASSERT_FALSE(context->save().has_value());
    }

    auto main = stack.managedObjectContext();
    ASSERT_TRUE(main);
    EXPECT_TRUE(presented.empty());
    auto found = main->fetch(platform::FetchRequest("Message"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1);
    auto *message = dynamic_cast<Message *>(found.value().first());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->messageId(), "old@example.test");
    // A message written before the attribute existed has to read as false; read as true, old mail
    // would look as if it still waited for an append.
    EXPECT_FALSE(message->appendPending());
    message->setAppendPending(true);
    ASSERT_FALSE(main->save().has_value());
    auto writer = stack.privateWriterContext();
    Status written;
    writer->performAndWait([&] { written = writer->save(); });
    ASSERT_FALSE(written.has_value());
    test::FileReader reader(storePath());
    // The query compares by the added attribute itself, so it passes just when the true value was
    // written to the file.
    EXPECT_EQ(reader.count("Message", platform::Predicate::compare(
                                          "appendPending", platform::Predicate::Op::Equal, true)),
              1);
}

TEST_F(StoreStackTest, AccountsOfAStoreWithoutCertificatePinsOpenWithoutThem)
{
    // Both attributes are dropped at once, so a single upgrade has to add two columns to the same
    // entity.
    auto older = previousModel("Account", "imapCertificatePin", "smtpCertificatePin");
    ASSERT_TRUE(older);
    ASSERT_TRUE(QDir().mkpath(filesFolder()));
    {
        auto opened = platform::PersistentStoreCoordinator::open(storePath(), older);
        ASSERT_TRUE(opened.ok());
        auto context = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue,
                                                              opened.value());
        platform::ManagedObject *account = context->insertObject("Account");
        account->setValue("address", QString("pinned@example.test"));
        account->setValue("ignoreCert", true);
        ASSERT_FALSE(context->save().has_value());
    }

    auto main = stack.managedObjectContext();
    ASSERT_TRUE(main);
    EXPECT_TRUE(presented.empty());
    auto found = main->fetch(platform::FetchRequest("Account"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1);
    auto *account = dynamic_cast<Account *>(found.value().first());
    ASSERT_TRUE(account);
    // The older setting has to survive the upgrade unchanged, and the absent pins must read as
    // empty and not as some value to compare with.
    EXPECT_TRUE(account->ignoreCert());
    EXPECT_EQ(account->imapCertificatePin(), QString());
    EXPECT_EQ(account->smtpCertificatePin(), QString());
    const QString pin(64, u'a');
    account->setImapCertificatePin(pin);
    account->setSmtpCertificatePin(pin);
    ASSERT_FALSE(main->save().has_value());
    auto writer = stack.privateWriterContext();
    Status written;
    writer->performAndWait([&] { written = writer->save(); });
    ASSERT_FALSE(written.has_value());
    test::FileReader reader(storePath());
    for (const char *attribute : {"imapCertificatePin", "smtpCertificatePin"}) {
        // Both pins hold the same text, so each is counted under its own attribute name, and the
        // name is printed on failure to tell which one was lost.
        EXPECT_EQ(reader.count("Account",
                               platform::Predicate::compare(QString::fromLatin1(attribute),
                                                            platform::Predicate::Op::Equal, pin)),
                  1)
            << attribute;
    }
}

TEST_F(StoreStackTest, StatisticsContextAskedBeforeAStoreStaysNull)
{
    // The stack can't start while the file is there, so the first request for a statistics context
    // gets null.
    putFileWhereTheFolderGoes();
    CoreDataStack statistics;
    statistics.setStoreStack(&stack);
    EXPECT_EQ(statistics.managedObjectContext(), nullptr);

    ASSERT_TRUE(QFile::remove(filesFolder()));
    ASSERT_TRUE(stack.managedObjectContext());
    // The null from the first request is held: the store is running by now, yet the same object
    // still has no context.
    EXPECT_EQ(statistics.managedObjectContext(), nullptr);
    // Saving without a context has to pass quietly, because callers may do so after a failed
    // start.
    statistics.saveContext();
}

TEST_F(StoreStackTest, StatisticsContextSitsOnTheCoordinator)
{
    CoreDataStack statistics;
    EXPECT_EQ(statistics.storeCoordinator(), nullptr);
    statistics.setStoreStack(&stack);
    // Nothing has started the stack in this test, so this request also brings the store up.
    auto context = statistics.managedObjectContext();
    ASSERT_TRUE(context);
    // Having no parent, this context bypasses main and writer and works directly on the shared
    // coordinator.
    EXPECT_EQ(context->parent(), nullptr);
    EXPECT_EQ(context->coordinator(), stack.persistentStoreCoordinator());
    EXPECT_EQ(statistics.managedObjectContext(), context);

    // The shell clears the stack before it goes (a later shell in the same process sets its
    // own): the context lets go of the coordinator, and none is made without a stack.
    std::weak_ptr<platform::ManagedObjectContext> old = context;
    // The test gives up its own reference first; otherwise the weak pointer couldn't expire, and
    // the check would say nothing about what statistics holds.
    context.reset();
    statistics.setStoreStack(nullptr);
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(statistics.managedObjectContext(), nullptr);
    // The null given while there was no stack doesn't last: once a stack is set again, the next
    // request makes a new context on its coordinator.
    statistics.setStoreStack(&stack);
    ASSERT_TRUE(statistics.managedObjectContext());
    EXPECT_EQ(statistics.managedObjectContext()->coordinator(), stack.persistentStoreCoordinator());
}

} // namespace
} // namespace tarnwick
