// The Nexil pane in the assembled application: Ctrl+0 shows the figures and the tabs, a tab
// click lists its threads, a double click opens a thread in the Inbox, complete files one, and
// the pane, made anew at each showing, opens again after the Inbox without harm.

#include "nexil/NMLCellView.h"
#include "nexil/NexilFigureLabel.h"
#include "nexil/NexilMessageList.h"
#include "nexil/NexilMessagesCountTab.h"
#include "nexil/NexilViewController.h"
#include "store/DataStoreService.h"
#include "store/Thread.h"
#include "sync/TarnwickService.h"
#include "tests/journey/JourneyFixture.h"
#include "tests/support/Wait.h"

#include <QDateTime>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QUuid>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kSubject = "Nexil journey plan";

class NexilJourneyTest : public JourneyTest {
protected:
    NexilViewController *pane() const
    {
        return dynamic_cast<NexilViewController *>(sidebar().nexilViewController());
    }
    // Shows the pane by key and waits for its first statistics pass.
    NexilViewController *openNexil()
    {
        place(0);
        NexilViewController *shown = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (shown = pane()) && shown->view()->isVisible(); }, 10s));
        if (!shown)
            return nullptr;
        bool finished = false;
        const auto connection = QObject::connect(&shown->facade(), &NexilFacade::passFinished,
                                                 [&finished] { finished = true; });
        EXPECT_TRUE(waitUntil([&] { return finished; }, 30s)) << "no statistics pass ended";
        QObject::disconnect(connection);
        return shown;
    }
    // The row of the listed thread whose text holds `text`; -1 when none.
    static int paneRow(NexilViewController *shown, const QString &text)
    {
        NexilMessageList *list = shown->messageList();
        for (int row = 0; row < list->rowCount(); ++row) {
            if (list->rowText(row).contains(text))
                return row;
        }
        return -1;
    }
    // Until the "new msgs" tab lists the thread; the pane reads the store file, which the
    // shell writes in its own time, so each try writes it first.
    int waitForPaneRow(NexilViewController *shown)
    {
        int row = -1;
        waitUntil(
            [&] {
                row = paneRow(shown, kSubject);
                if (row < 0) {
                    hub().emailHandler()->dataStoreService()->saveMainAndWait(20s);
                    shown->refreshStats();
                    QTest::qWait(300);
                }
                return row >= 0;
            },
            40s);
        return row;
    }
    // The action cell over the thread's row, scrolled into sight, as hovering the row gives it;
    // the row is found again afterwards, as a list answer arriving meanwhile replaces the rows.
    NMLCellView *visibleCell(NexilViewController *shown)
    {
        NexilMessageList *list = shown->messageList();
        if (paneRow(shown, kSubject) < 0)
            return nullptr;
        shown->scrollView()->ensureWidgetVisible(list);
        QTest::qWait(100);
        NMLCellView *cell = list->showCellAtRow(paneRow(shown, kSubject));
        if (cell)
            shown->scrollView()->ensureWidgetVisible(cell);
        return cell;
    }
};

TEST_F(NexilJourneyTest, NexilShowsFiguresOpensAndCompletesAThreadAndOpensAgain)
{
    setPhase("Nexil: new mail");
    const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    ASSERT_TRUE(servers()->deliver(
        user(), "From: Friend <" + sender().address.toUtf8() +
                    ">\r\nTo: " + user().address.toUtf8() + "\r\nSubject: " + QByteArray(kSubject) +
                    "\r\nMessage-ID: <" + id + "@example.test>\r\nDate: " +
                    QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
                    "\r\nContent-Type: text/plain\r\n\r\nShall we plan?\r\n"));
    place(1);
    ASSERT_TRUE(waitUntil([&] { return rowWithSubject(kSubject) >= 0; }, 60s))
        << "the delivered message did not reach the Inbox";

    setPhase("Nexil: figures and tabs");
    NexilViewController *shown = openNexil();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->replyTimeLabel()->unit().isEmpty());
    EXPECT_EQ(shown->messageList()->selectedIndex(), 0);
    ASSERT_GE(waitForPaneRow(shown), 0) << "the new thread is not in \"new msgs\"";
    // Another tab, then back.
    for (const int tab : {4, 0}) {
        NexilMessagesCountTab *countTab = shown->messageList()->countTab(tab);
        shown->scrollView()->ensureWidgetVisible(countTab);
        QTest::mouseClick(countTab, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_TRUE(waitUntil([&] { return shown->messageList()->selectedIndex() == tab; }, 5s));
        EXPECT_TRUE(countTab->highlightBar()->isVisible());
    }
    ASSERT_TRUE(waitUntil([&] { return paneRow(shown, kSubject) >= 0; }, 10s));

    setPhase("Nexil: open by double click");
    NMLCellView *cell = visibleCell(shown);
    ASSERT_TRUE(cell);
    QTest::mouseDClick(cell, Qt::LeftButton, {}, QPoint(20, 16));
    EXPECT_TRUE(waitUntil([&] { return sidebar().selectedCategory() == 1; }, 10s));
    EXPECT_TRUE(waitUntil(
        [&] { return selectedThread() && selectedThread()->subject().contains(kSubject); }, 20s))
        << readerState();
    expectStillUp("Nexil: open");

    setPhase("Nexil: complete");
    shown = openNexil();
    ASSERT_TRUE(shown);
    ASSERT_GE(waitForPaneRow(shown), 0);
    const int rows = shown->messageList()->rowCount();
    cell = visibleCell(shown);
    ASSERT_TRUE(cell);
    QTest::mouseClick(cell->completeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return paneRow(shown, kSubject) < 0; }, 2s));
    EXPECT_EQ(shown->messageList()->rowCount(), rows - 1);

    setPhase("Nexil: Inbox and back");
    place(1);
    EXPECT_TRUE(waitUntil([&] { return rowWithSubject(kSubject) < 0; }, 60s))
        << "the completed thread stays in the Inbox";
    shown = openNexil();
    ASSERT_TRUE(shown);
    EXPECT_LT(paneRow(shown, kSubject), 0);
    place(1);
    ASSERT_TRUE(waitForRows(1));
    expectStillUp("Nexil: Inbox and back");
}

// The fixture's tear-down ends the application as the program does: the main window goes
// first, with the pane's view inside it, then the sidebar that owns the pane.
TEST_F(NexilJourneyTest, TheApplicationEndsWithThePaneShown)
{
    setPhase("Nexil: shown at the end");
    NexilViewController *shown = openNexil();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->view()->isVisible());
    expectStillUp("Nexil: shown at the end");
}

} // namespace
} // namespace tarnwick::test
