/*
 * Checks that the controller shows the records of a fetch request as model rows and keeps those
 * rows in step with the context. Each test creates records through the fixture, saves them,
 * fetches through the controller and compares its rows. For later changes the context's own fetch
 * serves as the reference, while signal spies tell row updates from a reset.
 */
#include "tests/store/RecordStoreFixture.h"
#include "widgets/TWArrayController.h"

#include <QSignalSpy>
#include <QTest>

namespace tarnwick {
namespace {

class ArrayControllerTest : public test::RecordStoreTest {
protected:
    QStringList shownThreadIds(const TWArrayController &controller)
    {
        QStringList ids;
        for (int row = 0; row < controller.rowCount(); ++row) {
            auto *thread = dynamic_cast<Thread *>(controller.recordAt(row));
            // A record that is not a Thread becomes "?", so it still counts as a row and spoils
            // the comparison visibly.
            ids.append(thread ? thread->threadId() : QStringLiteral("?"));
        }
        return ids;
    }
    QStringList fetchedThreadIds(const platform::FetchRequest &request)
    {
        QStringList ids;
        auto fetched = context->fetch(request);
        // A failed fetch leaves the list empty.
        if (fetched)
            for (auto *record : fetched.value())
                ids.append(dynamic_cast<Thread *>(record)->threadId());
        return ids;
    }
};

TEST_F(ArrayControllerTest, WithoutARequestItListsEveryThread)
{
    makeThread(QStringLiteral("<a@x>"));
    makeThread(QStringLiteral("<b@x>"));
    makeThread(QStringLiteral("<c@x>"));
    // Without the thread restriction this contact would make a fourth row.
    makeContact(QStringLiteral("someone@example.test"));
    save();

    TWArrayController controller(context);
    // A Status is true when it carries a failure, so success reads as false.
    ASSERT_FALSE(controller.fetchWithRequest(std::nullopt));
    ASSERT_EQ(controller.rowCount(), 3);
    QStringList ids = shownThreadIds(controller);
    // No order was asked for, so the ids are sorted before comparing.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"<a@x>", "<b@x>", "<c@x>"}));
    const QVariant record = controller.data(controller.index(1), TWArrayController::RecordRole);
    EXPECT_NE(dynamic_cast<Thread *>(record.value<platform::ManagedObject *>()), nullptr);
}

TEST_F(ArrayControllerTest, AGivenRequestIsUsedUnchanged)
{
    makeThread(QStringLiteral("<a@x>"));
    makeContact(QStringLiteral("one@example.test"));
    makeContact(QStringLiteral("two@example.test"));
    save();

    TWArrayController controller(context);
    ASSERT_FALSE(controller.fetchWithRequest(platform::FetchRequest(QStringLiteral("Contact"))));
    EXPECT_EQ(controller.rowCount(), 2);

    // A failed fetch must also clear the two contact rows left by the previous one.
    const Status failed =
        controller.fetchWithRequest(platform::FetchRequest(QStringLiteral("NoSuchEntity")));
    EXPECT_TRUE(failed);
    EXPECT_EQ(controller.rowCount(), 0);
}

TEST_F(ArrayControllerTest, ChangesArriveAsRowsNeverAsAReset)
{
    const platform::FetchRequest byId(QStringLiteral("Thread"), {},
                                      {{QStringLiteral("threadId"), true}});
    Thread *b = makeThread(QStringLiteral("<b@x>"));
    Thread *d = makeThread(QStringLiteral("<d@x>"));
    makeThread(QStringLiteral("<f@x>"));
    save();

    TWArrayController controller(context);
    ASSERT_FALSE(controller.fetchWithRequest(byId));
    // The spies are attached after the first fetch, so its initial filling is not counted.
    QSignalSpy resets(&controller, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&controller, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&controller, &QAbstractItemModel::rowsRemoved);

    struct Step {
        const char *name;
        std::function<void()> change;
    };
    // The steps build on each other. From b d f the sorted ids become a b d f, then a b f, then a
    // f z once b is renamed, and finally 0 a c f y.
    const Step steps[] = {
        {"insert", [&] { makeThread(QStringLiteral("<a@x>")); }},
        {"delete", [&] { context->deleteObject(d); }},
        {"move to the end", [&] { b->setThreadId(QStringLiteral("<z@x>")); }},
        {"several at once",
         [&] {
             makeThread(QStringLiteral("<c@x>"));
             b->setThreadId(QStringLiteral("<0@x>"));
             makeThread(QStringLiteral("<y@x>"));
         }},
    };
    for (const auto &step : steps) {
        step.change();
        // Nothing is saved in this loop: the rows must follow pending changes. They may arrive
        // later, hence the wait below.
        context->processPendingChanges();
        const QStringList expected = fetchedThreadIds(byId);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownThreadIds(controller) == expected; }, 5000))
            << step.name << ": " << shownThreadIds(controller).join(u' ').toStdString()
            << " instead of " << expected.join(u' ').toStdString();
    }
    // Counted over all the steps together. A reset would give the right rows too, but would cost a
    // view its selection and scroll position.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(inserted.count(), 0);
    EXPECT_GT(removed.count(), 0);
}

} // namespace
} // namespace tarnwick
