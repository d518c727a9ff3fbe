// The alerts line: stepping through the alerts with the left strip, hiding on an empty list,
// and a click on the text opening the message in the real thread list, or searching for it
// by message-id when the Inbox does not list it.
#include "app/SidebarPane.h"
#include "nexil/AlertsViewController.h"
#include "tests/threadlist/ThreadListFixture.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

QList<NexilFacade::Alert> alertsOf(const QStringList &texts)
{
    QList<NexilFacade::Alert> alerts;
    for (const QString &text : texts)
        alerts.append({text, {}, text + "@example.test"});
    return alerts;
}

class AlertsStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        line.resize(400, 30);
        line.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
    }
    void click(int x, int y) { QTest::mouseClick(&line, Qt::LeftButton, {}, QPoint(x, y)); }
    QString shown() const { return line.label()->isVisible() ? line.label()->text() : "hidden"; }

    AlertsViewController line{nullptr, nullptr, nullptr};
};

TEST_F(AlertsStripTest, TheStripStepsThroughTheAlerts)
{
    line.setAlerts(alertsOf({"one", "two <b>three</b>", "three"}));
    EXPECT_EQ(shown(), "one");
    EXPECT_EQ(line.label()->textFormat(), Qt::PlainText);
    // Lower half and middle go forward, wrapping; the upper half goes back, wrapping.
    const struct {
        int x, y;
        const char *expected;
    } clicks[] = {
        {5, 25, "two <b>three</b>"},  {24, 15, "three"},           {0, 29, "one"}, {10, 3, "three"},
        {10, 14, "two <b>three</b>"}, {30, 25, "two <b>three</b>"}};
    for (const auto &c : clicks) {
        click(c.x, c.y);
        EXPECT_EQ(shown(), c.expected) << c.x << "," << c.y;
    }
    EXPECT_TRUE(line.rotateButtonLabel()->isVisible());
    EXPECT_TRUE(line.alertIconLabel()->isVisible());

    // A new list starts at its first alert, even the same list again.
    click(5, 25);
    ASSERT_EQ(shown(), "three");
    line.setAlerts(alertsOf({"four", "five"}));
    EXPECT_EQ(shown(), "four");
    click(5, 25);
    line.setAlerts(alertsOf({"four", "five"}));
    EXPECT_EQ(shown(), "four");
}

TEST_F(AlertsStripTest, AnEmptyListHidesTheLineAndIgnoresClicks)
{
    line.setAlerts(alertsOf({"one"}));
    line.setAlerts({});
    EXPECT_FALSE(line.currentIndex());
    EXPECT_TRUE(line.label()->text().isEmpty());
    EXPECT_FALSE(line.label()->isVisible());
    EXPECT_FALSE(line.alertIconLabel()->isVisible());
    EXPECT_FALSE(line.rotateButtonLabel()->isVisible());
    for (const QPoint at : {QPoint(5, 5), QPoint(5, 25), QPoint(200, 15)}) {
        QTest::mouseClick(&line, Qt::LeftButton, {}, at);
        EXPECT_FALSE(line.currentIndex());
        EXPECT_FALSE(line.label()->isVisible());
    }
}

// A sidebar that opens a category in the list, as the real one does.
class ListSidebar final : public SidebarPane {
public:
    explicit ListSidebar(ThreadTableViewController *&list)
        : m_list(list)
    {
    }
    void openCategory(int category) override
    {
        SidebarPane::openCategory(category);
        m_list->setNewFilterCategory(category);
    }

private:
    ThreadTableViewController *&m_list;
};

class AlertsOpenTest : public ThreadListTest {
protected:
    void openLine()
    {
        openList();
        listPointer = list.get();
        line = std::make_unique<AlertsViewController>(
            std::shared_ptr<ThreadListPane>(std::shared_ptr<void>(), list.get()), sidebar, search);
        line->resize(400, 30);
        line->show();
    }
    void TearDown() override
    {
        line.reset();
        ThreadListTest::TearDown();
    }
    QString selectedThread() const
    {
        Thread *thread = list->threadAtRow(list->selectedRow());
        return thread ? thread->threadId() : QString();
    }
    void clickText() { QTest::mouseClick(line.get(), Qt::LeftButton, {}, QPoint(200, 15)); }

    ThreadTableViewController *listPointer = nullptr;
    std::shared_ptr<ListSidebar> sidebar = std::make_shared<ListSidebar>(listPointer);
    std::unique_ptr<AlertsViewController> line;
};

TEST_F(AlertsOpenTest, TextClickSelectsTheInboxThreadOrSearchesForIt)
{
    Thread *waiting = thread("Waiting", inbox, at(4));
    thread("Newer", inbox, at(0));
    Thread *filed = thread("Filed", archive, at(5));
    thread("Aside", setAside, at(1));
    openLine();
    const QString waitingId = waiting->primaryMessage()->messageId();
    const QString filedId = filed->primaryMessage()->messageId();

    // From another place: the Inbox opens with the thread selected, and nothing is searched.
    show(CategorySetAside);
    list->selectRow(rowOf("Aside"));
    line->setAlerts({{"waiting", {}, waitingId}});
    clickText();
    settle();
    EXPECT_EQ(sidebar->selectedCategory(), CategoryInbox);
    EXPECT_TRUE(waitUntil([&] { return selectedThread() == "Waiting"; }));
    EXPECT_TRUE(search->unchanged.isEmpty());

    // A message the Inbox does not list: the selection is cleared and one search runs.
    line->setAlerts({{"filed", {}, filedId}});
    clickText();
    settle();
    EXPECT_FALSE(list->hasSelectedRow());
    EXPECT_EQ(search->unchanged, QStringList{"mid:" + filedId});
}

// The id asked for just before a filter change made in the same turn survives it; the next
// change, in a later turn, drops it.
TEST_F(AlertsOpenTest, APendingIdSurvivesOnlyTheChangeRightAfterIt)
{
    Thread *waiting = thread("Waiting", inbox, at(4));
    thread("Aside", setAside, at(1));
    openLine();
    const QString id = waiting->primaryMessage()->messageId();

    show(CategorySetAside);
    list->selectThreadRowWithMessageIdAcrossFilterChange(id);
    show(CategoryInbox);
    EXPECT_TRUE(waitUntil([&] { return selectedThread() == "Waiting"; }));

    show(CategorySetAside);
    list->selectThreadRowWithMessageIdAcrossFilterChange(id);
    QCoreApplication::processEvents();
    show(CategoryInbox);
    EXPECT_TRUE(list->pendingMessageId().isEmpty());
    EXPECT_NE(selectedThread(), "Waiting");
}

} // namespace
