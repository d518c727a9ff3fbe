// The Nexil message tabs over mail synced from the private Dovecot (both namespace layouts):
// the first refresh selects "new msgs" and later ones keep the chosen tab, a thread counts
// once, "past due" stops at 198, rows read as the Parts say and a double click opens; complete
// takes the row and the figure away at once, files the thread in Complete on the server, and a
// move the server refuses brings the row back.
#include "app/SidebarPane.h"
#include "app/ThreadListPane.h"
#include "nexil/NMLCellView.h"
#include "nexil/NexilMessageList.h"
#include "nexil/NexilMessagesCountTab.h"
#include "store/CoreDataStack.h"
#include "store/TarnwickExtensionService.h"
#include "store/Thread.h"
#include "sync/ExtStatsService.h"
#include "tests/sync/CoordinatorTest.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdlib>

namespace tarnwick {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

class RecordingThreadList final : public ThreadListPane {
public:
    void selectThreadRowWithMessageIdAcrossFilterChange(const QString &messageId) override
    {
        selected.append(messageId);
    }
    QStringList selected;
};

class RecordingSidebar final : public SidebarPane {
public:
    void openCategory(int category) override { opened.append(category); }
    QList<int> opened;
};

QByteArray mail(const QByteArray &from, const QByteArray &subject, const QByteArray &id,
                const QByteArray &inReplyTo = {})
{
    QByteArray text = "From: " + from + "\r\nTo: someone@example.test\r\n";
    if (!subject.isNull())
        text += "Subject: " + subject + "\r\n";
    text += "Message-ID: <" + id + ">\r\n";
    if (!inReplyTo.isEmpty())
        text += "In-Reply-To: <" + inReplyTo + ">\r\nReferences: <" + inReplyTo + ">\r\n";
    text += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() +
            "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nWords\r\n";
    return text;
}

class MessageTabsServerTest : public test::CoordinatorTest {
protected:
    // `before` runs on the server before the first folder listing.
    void start(const std::function<void()> &before = {})
    {
        startCoordinator(1);
        if (!coordinator)
            return;
        user = accounts[0].user;
        if (before)
            before();
        statistics.setStoreStack(stack.get());
        bool listed = false;
        coordinator->getFolders([&](Status) { listed = true; });
        ASSERT_TRUE(waitUntil([&] { return listed; }, 30s));
        ASSERT_TRUE(waitForQuiet());
        facade = std::make_unique<NexilFacade>(queries, stats, store());
        NexilNeighbours neighbours;
        neighbours.threadList = threadList;
        neighbours.sidebar = sidebar;
        neighbours.mainContext = main;
        neighbours.engine = coordinator.get();
        list = std::make_unique<NexilMessageList>(*facade, neighbours);
        list->resize(700, 500);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }

    void TearDown() override
    {
        list.reset();
        facade.reset();
        if (auto context = statistics.managedObjectContext())
            context->performAndWait([] {});
        CoordinatorTest::TearDown();
    }

    // Puts the messages in the server folder, syncs it and writes the store file.
    void seed(const QString &generic, const QList<QByteArray> &messages)
    {
        QList<test::MailServers::StoredMessage> stored;
        for (const QByteArray &m : messages)
            stored.append({serverFolder(generic.split(u'/')), m});
        ASSERT_TRUE(servers->import(user, stored));
        const QString local = localPath(generic);
        const int expected = storedCount(0, local) + int(messages.size());
        coordinator->syncFolderAtPath(local, accounts[0].record, false);
        ASSERT_TRUE(waitUntil([&] { return storedCount(0, local) == expected; }, 60s));
        ASSERT_TRUE(waitForQuiet());
        ASSERT_EQ(store()->saveMainAndWait(20s), std::nullopt);
    }

    // Refreshes and waits until the rows and figures of that refresh are shown.
    void refresh()
    {
        bool rows = false;
        bool counts = false;
        const auto a =
            QObject::connect(list.get(), &NexilMessageList::rowsShown, [&] { rows = true; });
        const auto b =
            QObject::connect(facade.get(), &NexilFacade::tabCounts, [&] { counts = true; });
        list->refresh();
        EXPECT_TRUE(waitUntil([&] { return rows && counts; }, 20s));
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
    void clickTab(int index)
    {
        bool rows = false;
        const auto a =
            QObject::connect(list.get(), &NexilMessageList::rowsShown, [&] { rows = true; });
        QTest::mouseClick(list->countTab(index), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return rows; }, 20s));
        QObject::disconnect(a);
    }
    QString figure(int index) const { return list->countTab(index)->numberLabel()->text(); }
    QList<int> highlighted() const
    {
        QList<int> shown;
        for (int i = 0; i < 5; ++i) {
            if (list->countTab(i)->highlightBar()->isVisible())
                shown.append(i);
        }
        return shown;
    }
    QStringList rowTexts() const
    {
        QStringList texts;
        for (int r = 0; r < list->rowCount(); ++r)
            texts.append(list->rowText(r));
        return texts;
    }
    int rowOf(const QString &text) const { return int(rowTexts().indexOf(text)); }

    test::MailUser user;
    CoreDataStack statistics;
    TarnwickExtensionService queries{[this] { return statistics.managedObjectContext(); }};
    ExtStatsService stats{[this] { return statistics.managedObjectContext(); },
                          [](const QString &) { return false; }};
    std::unique_ptr<NexilFacade> facade;
    std::shared_ptr<RecordingThreadList> threadList = std::make_shared<RecordingThreadList>();
    std::shared_ptr<RecordingSidebar> sidebar = std::make_shared<RecordingSidebar>();
    std::unique_ptr<NexilMessageList> list;
};

TEST_P(MessageTabsServerTest, TabsListCountAndOpenSyncedThreads)
{
    // One import fills a new folder that the account then takes as its Past Due folder. The
    // import helper cannot make a folder below a namespace prefix, so that layout lists none.
    bool late = false;
    start([&] {
        if (!servers->prefix().isEmpty())
            return;
        QList<test::MailServers::StoredMessage> stored;
        for (int i = 0; i < 250; ++i)
            stored.append({serverFolder({"Late"}),
                           mail("Due <due@example.test>", "Late " + QByteArray::number(i),
                                "late" + QByteArray::number(i) + "@example.test")});
        ASSERT_TRUE(servers->import(user, stored));
        queued()->performAndWait(
            [&] { accounts[0].record->setPastDueFolderPath(localPath("Late")); });
        store()->saveChangesToMoc(queued());
        late = true;
    });
    if (!coordinator)
        return;
    // Until the first refresh no tab is selected and the table is empty.
    EXPECT_EQ(list->selectedIndex(), NexilMessageList::kNoTab);
    EXPECT_EQ(list->rowCount(), 0);
    const QStringList captions{"new msgs", "completed", "set aside", "due", "past due"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list->countTab(i)->descriptionLabel()->text(), captions[i]);

    seed("INBOX",
         {mail("Sender <s@example.test>", "Plan", "root@example.test"),
          mail("Sender <s@example.test>", "Re: Plan", "r1@example.test", "root@example.test"),
          mail("Sender <s@example.test>", "Re: Plan", "r2@example.test", "r1@example.test"),
          mail("<nameless@example.test>", "Hi", "hi@example.test"),
          mail("Ann <ann@example.test>", QByteArray(), "ann@example.test")});
    if (late) {
        // Messages stored before the first listing are old ones to the coordinator.
        const QString pastDue = localPath("Late");
        coordinator->syncFolderAtPath(pastDue, accounts[0].record, true);
        ASSERT_TRUE(waitUntil([&] { return storedCount(0, pastDue) == 250; }, 60s));
        ASSERT_TRUE(waitForQuiet());
        ASSERT_EQ(store()->saveMainAndWait(20s), std::nullopt);
    }

    refresh();
    EXPECT_EQ(list->selectedIndex(), 0);
    EXPECT_EQ(highlighted(), QList<int>{0});
    // Three Inbox messages of one thread count once.
    EXPECT_EQ(figure(0), "3");
    EXPECT_EQ(list->rowCount(), 3);
    EXPECT_EQ(figure(4), late ? "198" : "0");
    EXPECT_EQ(figure(1), "0");

    const int hi = rowOf("(No sender) - Hi");
    const int ann = rowOf("Ann - (No subject)");
    ASSERT_GE(hi, 0) << rowTexts().join(" | ").toStdString();
    ASSERT_GE(ann, 0) << rowTexts().join(" | ").toStdString();
    EXPECT_EQ(list->tableView()->rowHeight(hi), 32);
    // Rows are painted; only the row under the mouse gets a widget of its own.
    EXPECT_LE(list->tableView()->findChildren<NMLCellView *>().size(), 1);
    // The painted row carries the sender's and the subject's colours.
    {
        const QImage painted =
            list->tableView()
                ->viewport()
                ->grab(list->tableView()->visualRect(list->tableView()->model()->index(ann, 0)))
                .toImage();
        const auto shows = [&painted](const QColor &colour) {
            for (int y = 0; y < painted.height(); ++y) {
                for (int x = 0; x < painted.width(); ++x) {
                    const QColor pixel = painted.pixelColor(x, y);
                    if (std::abs(pixel.red() - colour.red()) <= 6 &&
                        std::abs(pixel.green() - colour.green()) <= 6 &&
                        std::abs(pixel.blue() - colour.blue()) <= 6)
                        return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(shows(QColor("#252525")));
        EXPECT_TRUE(shows(QColor("#828282")));
    }
    NMLCellView *cell = list->showCellAtRow(ann);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text(), "Ann - (No subject)");
    cell->ensurePolished();
    EXPECT_EQ(cell->senderLabel()->font().pointSize(), 16);
    EXPECT_EQ(cell->subjectLabel()->font().pointSize(), 14);
    EXPECT_EQ(cell->senderLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(cell->subjectLabel()->textFormat(), Qt::PlainText);
    cell->senderLabel()->ensurePolished();
    cell->subjectLabel()->ensurePolished();
    EXPECT_EQ(cell->senderLabel()->palette().color(QPalette::WindowText), QColor("#252525"));
    EXPECT_EQ(cell->subjectLabel()->palette().color(QPalette::WindowText), QColor("#828282"));

    // A double click opens the row's thread in the Inbox, on the action cell and on a painted
    // row alike; the third click adds nothing.
    cell = list->showCellAtRow(hi);
    QTest::mouseDClick(cell, Qt::LeftButton, {}, QPoint(20, 16));
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(20, 16));
    EXPECT_TRUE(waitUntil([&] { return !sidebar->opened.isEmpty(); }, 5s));
    QTest::qWait(50);
    EXPECT_EQ(threadList->selected, QStringList{"hi@example.test"});
    EXPECT_EQ(sidebar->opened, QList<int>{1});
    ASSERT_FALSE(cell->geometry().contains(
        list->tableView()->visualRect(list->tableView()->model()->index(ann, 0)).center()));
    const QPoint annRow =
        list->tableView()->visualRect(list->tableView()->model()->index(ann, 0)).topLeft() +
        QPoint(20, 16);
    QTest::mouseDClick(list->tableView()->viewport(), Qt::LeftButton, {}, annRow);
    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {}, annRow);
    EXPECT_TRUE(waitUntil([&] { return sidebar->opened.size() == 2; }, 5s));
    QTest::qWait(50);
    EXPECT_EQ(threadList->selected, (QStringList{"hi@example.test", "ann@example.test"}));
    EXPECT_EQ(sidebar->opened, (QList<int>{1, 1}));

    // "past due" lists up to 198, and a later refresh keeps it selected and highlighted.
    clickTab(4);
    EXPECT_EQ(list->selectedIndex(), 4);
    EXPECT_EQ(highlighted(), QList<int>{4});
    EXPECT_EQ(list->rowCount(), late ? 198 : 0);
    refresh();
    EXPECT_EQ(list->selectedIndex(), 4);
    EXPECT_EQ(highlighted(), QList<int>{4});
    EXPECT_EQ(list->rowCount(), late ? 198 : 0);
}

TEST_P(MessageTabsServerTest, CompleteDropsTheRowAtOnceAndARefusedMoveBringsItBack)
{
    start();
    if (!coordinator)
        return;
    seed("INBOX",
         {mail("Sender <s@example.test>", "Plan", "root@example.test"),
          mail("Sender <s@example.test>", "Re: Plan", "r1@example.test", "root@example.test"),
          mail("Bob <bob@example.test>", "Lunch", "lunch@example.test"),
          mail("Cy <cy@example.test>", "Trip", "trip@example.test")});
    refresh();
    ASSERT_EQ(list->rowCount(), 3);
    ASSERT_EQ(figure(0), "3");

    // Filed in Complete: gone from the table and the figure before the server has it.
    const QString archive = serverFolder({"Archive"});
    const int archived = int(servers->uids(user, archive).size());
    list->showCellAtRow(rowOf("Sender - Plan"))->completeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowOf("Sender - Plan"), -1);
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_EQ(figure(0), "2");
    EXPECT_TRUE(
        waitUntil([&] { return servers->uids(user, archive).size() == archived + 2; }, 60s));
    ASSERT_TRUE(waitForQuiet());
    EXPECT_TRUE(waitUntil([&] { return list->rowCount() == 2 && figure(1) == "1"; }, 20s));
    EXPECT_EQ(rowOf("Sender - Plan"), -1);

    // A Complete folder the server cannot make: the move is refused and the row returns.
    queued()->performAndWait([&] {
        accounts[0].record->setCompleteFolderPath(QStringLiteral("Tarnwick/") +
                                                  QString(300, QLatin1Char('x')));
    });
    store()->saveChangesToMoc(queued());
    ASSERT_TRUE(waitForQuiet());
    const int errors = delegate->count(test::RecordingDelegate::Kind::Error);
    list->showCellAtRow(rowOf("Bob - Lunch"))->completeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowOf("Bob - Lunch"), -1);
    EXPECT_EQ(figure(0), "1");
    EXPECT_TRUE(waitUntil(
        [&] { return delegate->count(test::RecordingDelegate::Kind::Error) > errors; }, 60s));
    EXPECT_TRUE(waitUntil([&] { return rowOf("Bob - Lunch") >= 0 && figure(0) == "2"; }, 30s))
        << rowTexts().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, MessageTabsServerTest, test::allLayouts(), test::layoutName);

} // namespace
} // namespace tarnwick
