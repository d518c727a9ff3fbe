// The full sidebar over records of the real store made by the test: what the outline holds
// and how it follows the store, what a selection asks of the thread list and the panes,
// drops, the deletion prompt and the row spinners.
#include "SidebarSupport.h"
#include "app/SegmentedControl.h"
#include "app/ThreadDragData.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "rules/EmailUtilities.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/ReviewList.h"
#include "store/Thread.h"
#include "widgets/TWProgressIndicator.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// These tests run the real sidebar against a real engine that is made anew for each test. The
// usual path is to launch the fixture, insert records into the engine's context, process the
// pending changes and wait until the outline model shows them. Clicks, drops and reports then go
// in through the outline or the sidebar, and their effects are read from the fixture's call log,
// the selection and the widgets. Outline items are raw pointers into a tree that is rebuilt after
// folder changes, so they are looked up again after a wait unless the test is about a node that
// survives.
class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = test::makeEngine();
        // The fixture gets a function instead of an engine pointer, and the function dereferences
        // the member at each call. The engine must therefore exist before the fixture first asks
        // for it and stay until the fixture is gone.
        fixture = std::make_unique<test::SidebarFixture>(
            [this]() -> TarnwickService & { return *engine; });
    }
    void TearDown() override
    {
        // The order matters: the fixture's function dereferences the engine, so the fixture has to
        // go while the engine still exists.
        fixture.reset();
        test::retireEngine(engine);
    }

    platform::ManagedObjectContext &context() const { return *engine->managedObjectContext(); }

    // Builds an account with one folder per path and processes the changes itself, so a caller can
    // go straight on to waiting for the outline. INBOX is put in front of the given paths unless
    // `withInbox` is false.
    Account *addAccount(const QString &name, const QString &address, const QStringList &paths,
                        bool withInbox = true)
    {
        auto *account = insertRecord<Account>(context());
        account->setAccountName(name);
        account->setAddress(address);
        // The inbox path is set even when `withInbox` is false. Such an account names an inbox for
        // which it has no folder, which is the case the selection test needs.
        account->setInboxFolderPath(QStringLiteral("INBOX"));
        account->setNamespaceDelimiter(QStringLiteral("/"));
        QStringList all = paths;
        if (withInbox)
            all.prepend(QStringLiteral("INBOX"));
        for (const QString &path : all)
            addFolder(account, path);
        context().processPendingChanges();
        return account;
    }
    // Leaves the change pending: the caller has to call processPendingChanges(), which lets
    // several inserts and edits go out as one change.
    Folder *addFolder(Account *account, const QString &path)
    {
        auto *folder = insertRecord<Folder>(context());
        folder->setPath(path);
        folder->setAccount(account);
        return folder;
    }
    ReviewList *addList(const QString &name)
    {
        auto *list = insertRecord<ReviewList>(context());
        // The record gets no separate name, so the title in the outline has to come out of this
        // path: "Errands" is stored as "Tarnwick/ReviewLists/Errands/Incomplete". Like
        // addFolder(), this leaves the change pending.
        list->setListPath(QStringLiteral("Tarnwick/ReviewLists/%1/Incomplete").arg(name));
        return list;
    }

    test::SidebarFixture &f() { return *fixture; }
    // A reference to the fixture's own log, so clear() empties the real one. Filter changes
    // ("category 1", "filter 0 ...") and thread drops ("send ...") land in the same list.
    QStringList &filters() { return f().filters.calls; }

    std::unique_ptr<TarnwickService> engine;
    // Declared after the engine so that, members being destroyed in reverse order, it also goes
    // first when TearDown() has not run.
    std::unique_ptr<test::SidebarFixture> fixture;
};

TEST_F(SidebarTest, StartsWithTheInboxSelectedAndEveryGroupExpandedAfterOneFilterChange)
{
    f().launch();
    auto &model = f().model();
    ASSERT_TRUE(waitUntil([&] {
        return f().isExpanded(model.group(SidebarOutlineModel::Accounts)) &&
               f().isExpanded(model.group(SidebarOutlineModel::Lists));
    }));
    EXPECT_TRUE(f().isExpanded(model.group(SidebarOutlineModel::Incomplete)));
    EXPECT_TRUE(f().isExpanded(model.group(SidebarOutlineModel::Complete)));
    EXPECT_EQ(f().selectedTitle(), "Inbox");
    EXPECT_EQ(f().sidebar->selectedCategory(), 1);
    EXPECT_EQ(f().shell.window().segmentedControl()->selectedSegment(), 0);
    // The later start-up selections find the Inbox selected already.
    EXPECT_FALSE(waitUntil([&] { return filters().size() > 1; }, 300ms));
    // The wait above would also pass if no filter had been set at all. Comparing the whole log
    // proves that there was exactly one call.
    EXPECT_EQ(filters(), QStringList{"category 1"});
}

TEST_F(SidebarTest, TheOutlineLeavesABandOnTopForTheOpenCloseButton)
{
    f().launch();
    QWidget *view = f().sidebar->view();
    ASSERT_TRUE(view);
    for (const int height : {700, 420}) {
        view->resize(view->width(), height);
        // Lets posted resize and layout events run before the geometry is read.
        QCoreApplication::processEvents();
        // The outline begins 75 pixels down and takes the rest: 625 pixels of a height of 700, 345
        // of 420.
        EXPECT_EQ(f().sidebar->outlineView()->geometry(), QRect(0, 75, view->width(), height - 75))
            << height;
        // It keeps its distance from the top edge as the sidebar grows or shrinks.
        EXPECT_EQ(f().sidebar->openCloseButton()->geometry(), QRect(10, 48, 22, 22)) << height;
    }
    EXPECT_EQ(f().sidebar->openCloseButton()->text(), QString(QChar(0xf191)));
}

TEST_F(SidebarTest, GroupsPlacesAndAccountTreesFromTheStore)
{
    f().launch();
    addAccount("Home", "home@example.test", {"Bills"});
    // Each path covers a different case: "Work/A/x" nests below real folders, "Private/B" has a
    // parent with no folder record, and the two names beginning with "Tarnwick" must stay out of
    // the tree, one as a parent folder and one as a mere prefix.
    addAccount("Work", "work@example.test",
               {"Work", "Work/A", "Work/A/x", "Tarnwick/SetAside", "TarnwickNotes", "Private/B"});
    auto &model = f().model();
    ASSERT_TRUE(
        waitUntil([&] { return f().groupTitles(SidebarOutlineModel::Accounts).size() == 2; }));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "ACCOUNTS");
    EXPECT_EQ(model.data(model.index(3, 0)).toString(), "LISTS");
    EXPECT_EQ(
        f().groupTitles(SidebarOutlineModel::Incomplete),
        (QStringList{"Nexil", "Inbox", "Today", "Set Aside", "Upcoming", "Drafts", "Vantry"}));
    EXPECT_EQ(f().groupTitles(SidebarOutlineModel::Complete),
              (QStringList{"Archive", "Sent", "Trash"}));
    // Arrival order: a later account goes below the ones already listed.
    EXPECT_EQ(f().groupTitles(SidebarOutlineModel::Accounts), (QStringList{"Home", "Work"}));

    // A zero glyph or an empty picture means that the item must have none. An empty colour means
    // that the colour is not checked.
    struct Look {
        const char *title;
        char16_t glyph;
        const char *colour;
        const char *picture;
    };
    const Look looks[] = {
        {"Nexil", 0xF0E4, "#3072b0", ""},    {"Inbox", 0xF01C, "#333333", ""},
        {"Today", 0xF0A2, "#b03430", ""},    {"Set Aside", 0xF090, "#3072b0", ""},
        {"Upcoming", 0xF133, "#1e801a", ""}, {"Vantry", 0xF1EA, "#333333", ""},
        {"Trash", 0, "", "trash"},           {"Work", 0, "", "user"},
    };
    for (const Look &look : looks) {
        const SidebarItem *item = f().find(look.title);
        ASSERT_TRUE(item) << look.title;
        // The zero glyph needs its own branch: QString(QChar(0)) is a string of one null character
        // and would not equal the empty string.
        EXPECT_EQ(item->glyph, look.glyph ? QString(QChar(look.glyph)) : QString()) << look.title;
        // An empty colour cannot simply be compared, because QColor::name() gives "#000000" even
        // for an invalid colour.
        if (*look.colour)
            EXPECT_EQ(item->colour.name(), look.colour) << look.title;
        EXPECT_EQ(item->picture, look.picture) << look.title;
    }

    // The account and one of its folders share the title "Work". find() gives the account's row
    // here, as its INBOX child confirms, and the folder is reached as the account's third child.
    const SidebarItem *work = f().find("Work");
    ASSERT_TRUE(work);
    // INBOX, then "Private" (no folder of its own), then "Work" with its own folder.
    ASSERT_EQ(f().titles(work), (QStringList{"INBOX", "Private", "Work"}));
    // The child nodes belong to their parent, and these are plain pointers to them. Nothing is
    // waited for until their last use below, so a delayed rebuild does not get between.
    const SidebarItem *privateNode = work->children[1].get();
    EXPECT_EQ(privateNode->kind, SidebarItem::Kind::FolderNode);
    EXPECT_TRUE(privateNode->record.isNull());
    const SidebarItem *workNode = work->children[2].get();
    EXPECT_FALSE(workNode->record.isNull());
    EXPECT_EQ(workNode->path, "Work");
    ASSERT_EQ(f().titles(workNode), QStringList{"A"});
    EXPECT_EQ(f().titles(workNode->children[0].get()), QStringList{"x"});
    EXPECT_EQ(f().find("SetAside"), nullptr);
    EXPECT_EQ(f().find("TarnwickNotes"), nullptr);

    // A folder the server lists only as a node of its tree holds no mail: no folder behind it.
    Account *home = dynamic_cast<Account *>(context().existingObject(f().find("Home")->record));
    // The child gives "Bills" a reason to stay in the tree once it can no longer be selected as a
    // folder itself.
    addFolder(home, "Bills/2026");
    for (Folder *folder : home->folders()) {
        if (folder->path() == "Bills")
            folder->setNoSelect(true);
    }
    context().processPendingChanges();
    // The wait is long because folder changes reach the tree only after a delay of about a second.
    ASSERT_TRUE(waitUntil([&] { return f().find("2026"); }, 5s));
    // Reached through the new child, so this is the node of the rebuilt tree and not one from
    // before the change.
    const SidebarItem *bills = f().find("2026")->parent;
    EXPECT_EQ(bills->title, "Bills");
    EXPECT_TRUE(bills->record.isNull());
    // An index of -1 means a drop onto the row itself, so the refusal comes from the missing
    // folder and not from the position.
    EXPECT_FALSE(f().sidebar->validateDrop(model.indexOf(bills), -1));
}

TEST_F(SidebarTest, TodaysGlyphIsPaintedInItsColourAndTrashAsAPicture)
{
    f().launch();
    auto &outline = f().outline();
    const QImage image = outline.viewport()->grab().toImage();
    // Counts the pixels close to a colour in the first 26 columns of an item's row, which is where
    // its glyph or picture is drawn.
    const auto countNear = [&](const SidebarItem *item, const QColor &wanted) {
        const QRect row = outline.visualRect(f().model().indexOf(item));
        int count = 0;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x < row.left() + 26; ++x) {
                // The grabbed image can have more pixels than the viewport has units on a scaled
                // display, so coordinates are converted. With a viewport 200 wide and an image 400
                // wide, x = 10 reads image column 20.
                const QColor pixel =
                    image.pixelColor(x * image.width() / outline.viewport()->width(),
                                     y * image.height() / outline.viewport()->height());
                // The tolerance admits the blended edges of a glyph yet keeps the colours apart.
                // For #b03430 red may run from 153 to 199, while the Inbox's #333333 has a red of
                // 51 and cannot match.
                if (std::abs(pixel.red() - wanted.red()) < 24 &&
                    std::abs(pixel.green() - wanted.green()) < 24 &&
                    std::abs(pixel.blue() - wanted.blue()) < 24)
                    ++count;
            }
        }
        return count;
    };
    EXPECT_GT(countNear(f().find("Today"), QColor("#b03430")), 5);
    EXPECT_GT(countNear(f().find("Upcoming"), QColor("#1e801a")), 5);
    // The counter-check: if the Inbox row matched Today's red too, the counts above would prove
    // nothing about which row has which colour.
    EXPECT_EQ(countNear(f().find("Inbox"), QColor("#b03430")), 0);
    // The Trash picture is our own dark drawing where the others show glyphs.
    EXPECT_GT(countNear(f().find("Trash"), QColor("#333333")), 5);
}

TEST_F(SidebarTest, FolderChangesAreGatheredAndRebuildTheTreesOnceAfterASecond)
{
    f().launch();
    Account *account = addAccount("Work", "work@example.test", {"Old"});
    ASSERT_TRUE(waitUntil([&] { return f().find("Work") && f().find("Old"); }));
    auto &model = f().model();
    int rebuilds = 0;
    QElapsedTimer sinceLast;
    qint64 rebuiltAfter = -1;
    // Rows inserted below an account node are taken as a rebuild of its tree. Insertions
    // elsewhere, such as a new account below its group, are not counted.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                     [&](const QModelIndex &parent) {
                         const SidebarItem *item = model.itemAt(parent);
                         if (item && item->kind == SidebarItem::Kind::Account) {
                             ++rebuilds;
                             rebuiltAfter = sinceLast.elapsed();
                         }
                     });
    QElapsedTimer burst;
    burst.start();
    // Fifty changes with a wait of 8 ms each make a burst of at least 400 ms. A delay counted from
    // the first change would end about 600 ms after the last and fail the 900 ms check below, so
    // the test tells a restarted delay from a fixed one.
    for (int i = 0; i < 50; ++i) {
        addFolder(account, QStringLiteral("New%1").arg(i));
        context().processPendingChanges();
        // Restarted after each change, so the time noted at the rebuild is measured from the last
        // one.
        sinceLast.start();
        QTest::qWait(8);
    }
    // On a slow machine the gaps could grow until a rebuild falls inside the burst, so the test
    // stops here instead of blaming the sidebar.
    ASSERT_LT(burst.elapsed(), 900) << "the burst itself took too long to test the debounce";
    ASSERT_TRUE(waitUntil([&] { return rebuilds > 0; }, 5s));
    // The limit is a little under the second to allow for timer tolerance. The starting value of
    // -1 would fail it too.
    EXPECT_GE(rebuiltAfter, 900);
    // The last folder added is in the tree, so the single rebuild saw the whole burst.
    EXPECT_TRUE(f().find("New49"));
    EXPECT_FALSE(waitUntil([&] { return rebuilds > 1; }, 300ms));
}

TEST_F(SidebarTest, RenamingAnAccountRetitlesItsNodeWithoutRebuildingItsTree)
{
    f().launch();
    Account *account = addAccount("Work", "work@example.test", {"Projects"});
    ASSERT_TRUE(waitUntil([&] { return f().find("Projects"); }));
    // Fetched before the rebuild and read after it: the test relies on the account's own node
    // staying while the folders below it are replaced.
    const SidebarItem *node = f().find("Work");
    int removed = 0;
    QObject::connect(&f().model(), &QAbstractItemModel::rowsRemoved, &f().model(),
                     [&] { ++removed; });
    // The new account's folders bring one rebuild of their own first.
    ASSERT_TRUE(waitUntil([&] { return removed > 0; }, 5s));
    // From here on a removed row can only come from the renaming, since the rebuild for the new
    // folders is over.
    removed = 0;
    // Taken after that rebuild, so finding the same address later shows that the folder node was
    // kept and not made again under the same title.
    const SidebarItem *folder = f().find("Projects");
    account->setAccountName("Office");
    context().processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return node->title == "Office"; }));
    EXPECT_EQ(f().find("Projects"), folder);
    // The wait is longer than the one-second rebuild delay. A shorter one would miss a rebuild
    // that the renaming had merely scheduled.
    EXPECT_FALSE(waitUntil([&] { return removed > 0; }, 1500ms));
}

TEST_F(SidebarTest, ListsFollowTheStoreSortedByName)
{
    f().launch();
    // Inserted as beta, Alpha, gamma, so an outline in arrival order, as the accounts have it,
    // would fail.
    ReviewList *beta = addList("beta");
    addList("Alpha");
    ReviewList *gamma = addList("gamma");
    context().processPendingChanges();
    ASSERT_TRUE(waitUntil([&] {
        return f().groupTitles(SidebarOutlineModel::Lists) == QStringList{"Alpha", "beta", "gamma"};
    })) << f().groupTitles(SidebarOutlineModel::Lists).join(",").toStdString();

    // One gone and one come in the same change: the count stays, the rows do not.
    gamma->setDeletedString("YES123");
    // gamma's record is still in the store with its deleted string set. With delta arriving at the
    // same time there are three lists before and after, so an update that compared only the number
    // of rows would miss the change.
    addList("delta");
    context().processPendingChanges();
    ASSERT_TRUE(waitUntil([&] {
        return f().groupTitles(SidebarOutlineModel::Lists) == QStringList{"Alpha", "beta", "delta"};
    })) << f().groupTitles(SidebarOutlineModel::Lists).join(",").toStdString();

    for (const char *name : {"Alpha", "beta", "delta"}) {
        const SidebarItem *item = f().find(name);
        ASSERT_TRUE(item);
        // Here the records themselves are deleted, unlike gamma above, and the group has to end up
        // empty.
        context().deleteObject(context().existingObject(item->record));
    }
    context().processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return f().groupTitles(SidebarOutlineModel::Lists).isEmpty(); }))
        << f().groupTitles(SidebarOutlineModel::Lists).join(",").toStdString();
    Q_UNUSED(beta);
}

TEST_F(SidebarTest, SelectionsSetTheFilterAndTheRecordedSelection)
{
    f().launch();
    Account *work = addAccount("Work", "work@example.test", {"Work", "Work/A", "Private/B"});
    addAccount("Bare", "bare@example.test", {"Misc"}, /*withInbox=*/false);
    ReviewList *list = addList("Errands");
    context().processPendingChanges();
    ASSERT_TRUE(
        waitUntil([&] { return f().find("Errands") && f().find("Misc") && f().find("A"); }));
    // Rows inside closed nodes have no place on screen to click.
    f().outline().expandAll();
    Q_UNUSED(work);

    struct Case {
        const char *row;
        const char *filter; // the new last filter call; empty: no filter change
        int category;       // the recorded selection afterwards
        int segment;
    };
    // An account row filters on its inbox, so "Work" asks for INBOX at that account's address,
    // while "A" asks for its full path, Work/A. "Private" has no folder behind it and "Bare" has
    // no inbox folder, so both are recorded as selected but leave the filter alone. A list sends
    // its Incomplete path together with the Completed one. Segment -1 means that no segment is
    // selected.
    const Case cases[] = {
        {"Today", "category 6", 6, 1},
        {"Work", "filter 0 INBOX none work@example.test none", 10, -1},
        {"A", "filter 0 Work/A none work@example.test none", 10, -1},
        {"Private", "", 10, -1},
        {"Bare", "", 10, -1},
        {"Errands",
         "filter 0 Tarnwick/ReviewLists/Errands/Incomplete none none "
         "Tarnwick/ReviewLists/Errands/Completed",
         19, -1},
        {"Set Aside", "category 2", 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // The length is compared, not the last entry, so a new call is noticed even if it repeats
        // the text of the one before.
        const qsizetype before = filters().size();
        const SidebarItem *item = f().find(c.row);
        ASSERT_TRUE(item);
        f().click(item);
        ASSERT_EQ(f().selectedTitle(), c.row);
        if (*c.filter) {
            ASSERT_TRUE(waitUntil([&] { return filters().size() > before; }));
            EXPECT_EQ(filters().last(), c.filter);
        } else {
            // The rows with no filter still take the selection. Only the absence of a new call
            // within the wait is checked here.
            EXPECT_FALSE(waitUntil([&] { return filters().size() > before; }, 100ms));
        }
        EXPECT_EQ(f().sidebar->selectedCategory(), c.category);
        EXPECT_EQ(f().shell.window().segmentedControl()->selectedSegment(), c.segment);
    }
    // The list's record is kept with its selection, the folder's with a folder's.
    f().click(f().find("Errands"));
    EXPECT_EQ(f().sidebar->selectedList(), list->objectID());
    EXPECT_TRUE(f().sidebar->selectedFolder().isNull());
}

TEST_F(SidebarTest, NexilAndVantryPanesTakeThePlaceOfTheMessageViews)
{
    f().launch();
    // The launch sets a filter of its own. It has to arrive and be cleared first, or it would be
    // mixed up with those from the clicks.
    ASSERT_TRUE(waitUntil([&] { return !filters().isEmpty(); }));
    filters().clear();
    MainWindow &window = f().shell.window();
    QWidget *threadList = window.threadListPane();

    f().click(f().find("Nexil"));
    ASSERT_EQ(f().nexilMade, 1);
    // The Inbox filter is set as the pane opens, so the message views behind it are ready for the
    // way back.
    EXPECT_EQ(filters(), QStringList{"category 1"});
    EXPECT_TRUE(threadList->isHidden());
    EXPECT_TRUE(window.readerPane()->isHidden());
    QWidget *pane = f().sidebar->nexilViewController()->view();
    EXPECT_EQ(pane->parentWidget(), window.centralWidget());
    // The pane reaches 2 pixels under the source list and runs to the right edge: beside a list
    // 200 wide it starts at 198.
    EXPECT_EQ(pane->x(), window.compactSourceList()->width() - 2);
    EXPECT_EQ(pane->width(), window.centralWidget()->width() - pane->x());
    EXPECT_EQ(f().sidebar->selectedCategory(), 21);
    // A did-get refreshes the pane's statistics.
    f().sidebar->didGetNewMessages({1, {}, {}});
    EXPECT_EQ(f().nexilRefreshes, 1);

    f().click(f().find("Inbox"));
    // The pane is taken out of the window but not destroyed: its pointer is still read here.
    EXPECT_EQ(pane->parentWidget(), nullptr);
    EXPECT_FALSE(threadList->isHidden());
    EXPECT_TRUE(f().shell.log.contains("reader.openAfterNexil"));
    // The Inbox filter set behind the pane stays: no second change.
    EXPECT_FALSE(waitUntil([&] { return filters().size() > 1; }, 200ms));

    f().click(f().find("Vantry"));
    f().click(f().find("Inbox"));
    f().click(f().find("Vantry"));
    // Leaving for the Inbox ended the first visit, so the second one makes a new pane.
    EXPECT_EQ(f().vantryMade, 2);
    EXPECT_EQ(f().sidebar->selectedCategory(), 22);
    // Clicking the selected row again changes nothing.
    f().click(f().find("Vantry"));
    EXPECT_EQ(f().vantryMade, 2);
}

TEST_F(SidebarTest, OpenFolderPathExpandsOnlyThePathToTheFolder)
{
    f().launch();
    addAccount("Work", "work@example.test",
               {"Work", "Work/A", "Work/A/x", "Work/B", "Work/B/y", "Other/z"});
    ASSERT_TRUE(waitUntil([&] { return f().find("x"); }));
    // These two pointers are kept to the end, which holds because nothing below waits and lets a
    // rebuild run.
    const SidebarItem *account = f().find("Work");
    const SidebarItem *other = f().find("Other");

    f().sidebar->openFolderPath("Work/A/x", "Work");
    EXPECT_EQ(f().selectedTitle(), "x");
    EXPECT_TRUE(f().isExpanded(account));
    EXPECT_TRUE(f().isExpanded(f().find("A")));
    EXPECT_FALSE(f().isExpanded(f().find("B")));
    EXPECT_FALSE(f().isExpanded(other));

    // The path leads to no folder: the account on the way is opened and A, which is off the path,
    // closes again, but the selection stays on x even though its parent is now closed.
    f().sidebar->openFolderPath("Work/Missing", "Work");
    EXPECT_EQ(f().selectedTitle(), "x");
    EXPECT_TRUE(f().isExpanded(account));
    EXPECT_FALSE(f().isExpanded(f().find("A")));
    EXPECT_FALSE(f().isExpanded(other));
}

TEST_F(SidebarTest, ThreadsDropOnlyOntoPlacesListsAndFoldersThatTakeThem)
{
    f().launch();
    addAccount("Work", "work@example.test", {"Work", "Work/A", "Private/B"});
    ReviewList *list = addList("Errands");
    auto *first = insertRecord<Thread>(context());
    auto *second = insertRecord<Thread>(context());
    first->setThreadId("t1");
    second->setThreadId("t2");
    context().processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return f().find("Errands") && f().find("A"); }));
    f().outline().expandAll();
    // A row number well past the newest thread, to stand for a thread that is no longer in the
    // store.
    const qint64 gone = second->objectID().rowID() + 1000;

    // A child of the thread list pane, as the origin of a real drag would be. The pane deletes it.
    QWidget *source = new QWidget(f().shell.window().threadListPane());
    QMimeData data;
    // The missing thread sits between the two real ones. It has to be left out of what is sent
    // without stopping the drop or changing the order of the others.
    data.setData(
        ThreadDragData::mimeType(),
        ThreadDragData::encode({first->objectID().rowID(), gone, second->objectID().rowID()}));
    const QString ids =
        QStringLiteral("%1,%2").arg(first->objectID().rowID()).arg(second->objectID().rowID());
    const Folder *folderA = nullptr;
    for (Folder *folder :
         dynamic_cast<Account *>(context().existingObject(f().find("Work")->record))->folders()) {
        if (folder->path() == "Work/A")
            folderA = folder;
    }
    ASSERT_TRUE(folderA);

    struct Case {
        const char *row;
        int childIndex;
        QString sent; // empty: refused
    };
    // The refusals cover places that take no threads, an account row, a node without a folder and
    // a drop between rows (child index 0). In each accepted drop exactly one of list, folder and
    // category is other than 0, and that one names the target.
    const Case cases[] = {
        {"Sent", -1, {}},
        {"Upcoming", -1, {}},
        {"Drafts", -1, {}},
        {"Nexil", -1, {}},
        {"Work", -1, {}},
        {"Private", -1, {}},
        {"Inbox", 0, {}},
        {"Trash", -1, QStringLiteral("send %1 list 0 folder 0 category 5").arg(ids)},
        {"Today", -1, QStringLiteral("send %1 list 0 folder 0 category 6").arg(ids)},
        {"Errands", -1,
         QStringLiteral("send %1 list %2 folder 0 category 0")
             .arg(ids)
             .arg(list->objectID().rowID())},
        {"A", -1,
         QStringLiteral("send %1 list 0 folder %2 category 0")
             .arg(ids)
             .arg(folderA->objectID().rowID())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        filters().clear();
        const QModelIndex target = f().model().indexOf(f().find(c.row));
        // Validation and the drop itself have to agree for each target, or the view would offer a
        // drop that is then refused.
        EXPECT_EQ(f().sidebar->validateDrop(target, c.childIndex), !c.sent.isEmpty());
        EXPECT_EQ(f().sidebar->acceptDrop(&data, source, target, c.childIndex), !c.sent.isEmpty());
        EXPECT_EQ(filters(), c.sent.isEmpty() ? QStringList() : QStringList{c.sent});
    }

    // The same data from outside this process comes without a source widget.
    const QModelIndex trash = f().model().indexOf(f().find("Trash"));
    EXPECT_FALSE(f().sidebar->acceptDrop(&data, nullptr, trash, -1));
    // A drop between two rows, as the view reads the pointer.
    const QRect row = f().outline().visualRect(f().model().indexOf(f().find("Inbox")));
    // Starts at the value that means "onto the row", so the first check passes only if
    // dropTarget() writes something else.
    int childIndex = -1;
    f().outline().setFocus();
    static_cast<SourceListOutlineView &>(f().outline())
        .dropTarget(row.topLeft() + QPoint(20, 0), &childIndex);
    EXPECT_NE(childIndex, -1);
    // The centre of the row means the row itself, so the call has to put -1 back over the value
    // from before.
    static_cast<SourceListOutlineView &>(f().outline()).dropTarget(row.center(), &childIndex);
    EXPECT_EQ(childIndex, -1);
}

TEST_F(SidebarTest, DeleteOnAListAsksBesideItsRowAndElsewhereGoesToTheOutline)
{
    f().launch();
    addList("Errands");
    context().processPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return f().find("Errands"); }));
    ASSERT_TRUE(
        waitUntil([&] { return f().isExpanded(f().model().group(SidebarOutlineModel::Lists)); }));

    // On a place the key reaches the outline's own handling: no prompt.
    f().outline().setFocus();
    // The Inbox is still selected from the launch, so the key lands on a place and not on a list.
    QTest::keyClick(&f().outline(), Qt::Key_Delete);
    EXPECT_FALSE(f().sidebar->popoverViewController());

    f().click(f().find("Errands"));
    // Backspace has to ask just as Delete does.
    QTest::keyClick(&f().outline(), Qt::Key_Backspace);
    TWPopoverView *popover = f().sidebar->popoverViewController();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isShown());
    EXPECT_TRUE(PopoverView().isShown());
    EXPECT_EQ(popover->confirmButton()->text(), "Delete");
    EXPECT_EQ(popover->detailLabel()->text(), "All messages will be moved to completed archive");
    const QRect row = f().outline().visualRect(f().model().indexOf(f().find("Errands")));
    const QPoint rowRight = f().outline().viewport()->mapToGlobal(row.topRight());
    // Both sides are in screen coordinates, hence the mapping through the viewport. The 1 allows
    // for the row's right edge being its last pixel and not the one after it.
    EXPECT_GE(popover->geometry().left(), rowRight.x() - 1);

    // Cancelling deletes nothing.
    QTest::mouseClick(popover->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(PopoverView().isShown());
    EXPECT_TRUE(f().find("Errands"));
}

TEST_F(SidebarTest, RowsSpinForTheirOwnReportsOnly)
{
    f().launch();
    addAccount("Work", "work@example.test", {"Projects"});
    ASSERT_TRUE(waitUntil([&] { return f().find("Projects"); }));
    const SidebarItem *accountRow = f().find("Work");
    const SidebarItem *inboxFolderRow = accountRow->children[0].get();
    ASSERT_EQ(inboxFolderRow->title, "INBOX");
    const QString address = "work@example.test";

    // Which row spins: null for none. The account row and its Inbox folder's row share a
    // key; the account row holds it while the account is closed.
    struct Case {
        bool accountOpen;
        CategoryReport report;
        // A function, because the row has to be looked up when the case runs: the tree may have
        // been rebuilt since the table was made.
        std::function<const SidebarItem *()> spins;
    };
    // Category 1 belongs to the Inbox place whatever account it names, while category 0 is matched
    // by folder and address. The same INBOX report therefore spins the account row when closed and
    // the folder row when open, and a foreign address or an unknown folder spins nothing.
    const Case cases[] = {
        {false, {1, "INBOX", address}, [&] { return f().find("Inbox"); }},
        {false, {0, "INBOX", address}, [&] { return f().find("Work"); }},
        {false, {0, "INBOX", "other@example.test"}, [] { return nullptr; }},
        {true, {0, "INBOX", address}, [&] { return f().find("Work")->children[0].get(); }},
        {true, {0, "Projects", address}, [&] { return f().find("Projects"); }},
        {true, {0, "Unknown", address}, [] { return nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 open %4")
                         .arg(c.report.category)
                         .arg(c.report.folder, c.report.account)
                         .arg(c.accountOpen)
                         .toStdString());
        const QModelIndex account = f().model().indexOf(f().find("Work"));
        c.accountOpen ? f().outline().expand(account) : f().outline().collapse(account);
        // Built by the same helper for each report, so the test does not depend on how a key is
        // put together.
        const QString key =
            EmailUtilities::keyForCategory(c.report.category, c.report.folder, c.report.account);
        f().sidebar->willGetNewMessages(c.report);
        TWProgressIndicator *spinner = f().sidebar->spinnerForKey(key);
        const SidebarItem *row = c.spins();
        if (!row) {
            // Either no spinner or a hidden one will do. The report is left unfinished, which does
            // not disturb the later cases because their keys differ.
            EXPECT_TRUE(!spinner || !spinner->isVisible());
            continue;
        }
        ASSERT_TRUE(spinner);
        ASSERT_TRUE(waitUntil([&] { return spinner->isVisible(); }));
        EXPECT_TRUE(spinner->isAnimating());
        const QRect rect = f().outline().visualRect(f().model().indexOf(row));
        // QRect::right() is the last pixel inside, so a spinner flush with a viewport 200 wide
        // ends at 199.
        EXPECT_EQ(spinner->geometry().right(), f().outline().viewport()->width() - 1);
        EXPECT_NEAR(spinner->geometry().center().y(), rect.center().y(), 1);
        f().sidebar->didGetNewMessages(c.report);
        EXPECT_EQ(f().sidebar->spinnerForKey(key), nullptr);
    }

    // Two reports are left running so that the cancellation has more than one spinner to clear.
    // With no folder or account, category 1 goes by the key "INBOX".
    f().sidebar->willGetNewMessages({1, {}, {}});
    f().sidebar->willGetNewMessages({0, "Projects", address});
    // Without this check the null results after the cancellation could simply mean that nothing
    // had started.
    ASSERT_TRUE(f().sidebar->spinnerForKey("INBOX"));
    f().sidebar->didCancelOperations();
    EXPECT_EQ(f().sidebar->spinnerForKey("INBOX"), nullptr);
    EXPECT_EQ(f().sidebar->spinnerForKey(EmailUtilities::keyForCategory(0, "Projects", address)),
              nullptr);
}

} // namespace
} // namespace tarnwick
