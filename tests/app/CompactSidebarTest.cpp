// The compact sidebar beside the real full sidebar over records of the real store: its rows,
// clicks, the selected look that follows the full sidebar, the folder and list menus and the
// open/close buttons of both forms.
#include "SidebarSupport.h"
#include "app/CompactSourceList.h"
#include "app/CompactSourceListCellView.h"
#include "app/TWPopoverView.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "store/Account.h"
#include "store/Folder.h"
#include "store/ReviewList.h"
#include "store/StoreRecord.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Reads the opacity from the label's text colour, not from drawn pixels. The tests expect about
// 0.5 for a dimmed glyph and 1.0 for the selected one.
double glyphAlpha(const CompactSourceListCellView *cell)
{
    return cell->textField()->palette().color(QPalette::WindowText).alphaF();
}

// The brightest pixel of the glyph and whether a red glow surrounds it.
struct GlyphLook {
    int brightest = 0;
    bool reddish = false;
};

// Drawn as on screen, over the column's background.
GlyphLook lookOf(QWidget *column, CompactSourceListCellView *cell)
{
    // Grabs from the column, with the cell's rectangle mapped into its coordinates, because a grab
    // of the cell alone would lack the column's background. The loops use the image's own size,
    // which can exceed the cell's on a scaled display.
    const QImage image = column->grab(QRect(cell->mapTo(column, QPoint()), cell->size())).toImage();
    GlyphLook look;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            look.brightest = std::max(look.brightest, pixel.lightness());
            // The margin keeps grey pixels with slightly uneven channels from counting as red: red
            // 60 over green 45 does not count, red 61 does. One such pixel is enough.
            look.reddish = look.reddish || pixel.red() > pixel.green() + 15;
        }
    }
    return look;
}

// Watches for a pop-up menu while a click runs its own loop: records it, lets `act` choose
// in it, and closes it so that the click returns.
class MenuWatch {
public:
    // Starts polling every 20 ms at once, so the watch must exist before the click. The timer
    // keeps firing inside the menu's own event loop, while the click is still waiting to return.
    explicit MenuWatch(std::function<void(QMenu &)> act = {})
        : m_act(std::move(act))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // No menu is up yet, or it has closed again; the next tick looks once more. What was
            // recorded earlier stays readable.
            if (!menu)
                return;
            // Recorded before the action runs, so the test reads the menu as it popped up,
            // whatever the action does to it.
            seen = true;
            geometry = menu->geometry();
            // Cleared first, so a second tick on an open menu replaces the titles and does not add
            // them again.
            titles.clear();
            for (QAction *action : menu->actions())
                titles.append(action->text());
            if (m_act)
                m_act(*menu);
            menu->close();
        });
        m_timer.start();
    }

    bool seen = false;
    QRect geometry;
    QStringList titles;

private:
    std::function<void(QMenu &)> m_act;
    // The timer is a member, so polling ends with the watch. A later menu in the same test is not
    // closed by a watch that has gone out of scope.
    QTimer m_timer;
};

// Gives each test an engine and a launched shell of its own, plus helpers that insert records into
// the engine's store and read the compact rows back.
class CompactSidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = test::makeEngine();
        // The fixture gets a function that looks the engine up, so the engine has to exist before
        // the shell launches.
        fixture = std::make_unique<test::SidebarFixture>(
            [this]() -> TarnwickService & { return *engine; });
        f().launch();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the shell goes while the engine it refers to still exists,
        // and then the engine is retired.
        fixture.reset();
        test::retireEngine(engine);
    }

    platform::ManagedObjectContext &context() const { return *engine->managedObjectContext(); }
    test::SidebarFixture &f() { return *fixture; }
    CompactSourceList &compact() { return f().shell.delegate().compactSourceList(); }
    // Null for a separator row, so a caller that loops over all rows must test the result.
    CompactSourceListCellView *cell(int row) { return compact().cellAt(row); }

    // Inserts an account with its folders and returns the account. Tests then wait for a new row
    // to turn up in the full sidebar before they rely on it.
    Account *addAccount(const QString &name, const QString &address, const QStringList &paths)
    {
        auto *account = insertRecord<Account>(context());
        account->setAccountName(name);
        account->setAddress(address);
        account->setInboxFolderPath(QStringLiteral("INBOX"));
        account->setNamespaceDelimiter(QStringLiteral("/"));
        // The Inbox is put in front of the given paths: {"Bills"} makes the folders INBOX and
        // Bills. Callers must reckon with it when they compare menu titles.
        for (const QString &path : QStringList{"INBOX"} + paths) {
            auto *folder = insertRecord<Folder>(context());
            folder->setPath(path);
            folder->setAccount(account);
        }
        context().processPendingChanges();
        return account;
    }
    // Looks within one account, because two accounts may hold folders of the same path. Null when
    // the account has none of that path.
    Folder *folderOf(Account *account, const QString &path)
    {
        for (Folder *folder : account->folders()) {
            if (folder->path() == path)
                return folder;
        }
        return nullptr;
    }
    // The name becomes the third part of the path: "Books" is stored as
    // Tarnwick/ReviewLists/Books/Incomplete, and the sidebar shows the row as "Books".
    ReviewList *addList(const QString &name)
    {
        auto *list = insertRecord<ReviewList>(context());
        list->setListPath(QStringLiteral("Tarnwick/ReviewLists/%1/Incomplete").arg(name));
        context().processPendingChanges();
        return list;
    }
    // The rows whose glyph shows the selected look.
    QList<int> rowsLookingSelected()
    {
        QList<int> rows;
        for (int row = 0; row < CompactSourceList::kRowCount; ++row) {
            if (CompactSourceListCellView *glyph = cell(row)) {
                // Either sign is enough, an opacity above 0.9 or an effect on the label. A row
                // that was dimmed again but kept its glow is therefore still reported, and the
                // tests that expect one selected row fail.
                if (glyphAlpha(glyph) > 0.9 || glyph->textField()->graphicsEffect())
                    rows.append(row);
            }
        }
        return rows;
    }
    // Compares the raw action text, in which an ampersand is doubled: the folder R&D is found as
    // "R&&D". Null when no item matches.
    QAction *item(QMenu &menu, const QString &text)
    {
        for (QAction *action : menu.actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    std::unique_ptr<TarnwickService> engine;
    std::unique_ptr<test::SidebarFixture> fixture;
};

TEST_F(CompactSidebarTest, FourteenRowsOfGlyphsTipsAndSeparators)
{
    struct Row {
        char16_t glyph; // 0: a separator
        const char *tip;
    };
    // Indexed by row number. The other tests use the same positions: 1 is the Inbox, 9 Sent, 12
    // the lists, 13 the folders, and 7 and 11 are the separators.
    const Row rows[CompactSourceList::kRowCount] = {
        {0xF0E4, "Nexil"},     {0xF01C, "Inbox"},   {0xF0A2, "Today"},  {0xF090, "Set Aside"},
        {0xF073, "Reminders"}, {0xF040, "Drafts"},  {0xF1EA, "Vantry"}, {0, ""},
        {0xF00C, "Complete"},  {0xF1D8, "Sent"},    {0xF1F8, "Trash"},  {0, ""},
        {0xF0CA, "Lists"},     {0xF07B, "Folders"},
    };
    ASSERT_EQ(compact().tableView()->rowCount(), CompactSourceList::kRowCount);
    for (int row = 0; row < CompactSourceList::kRowCount; ++row) {
        SCOPED_TRACE(row);
        if (!rows[row].glyph) {
            // A separator has no glyph cell; its widget is reached through separatorAt instead.
            EXPECT_EQ(cell(row), nullptr);
            QWidget *separator = compact().separatorAt(row);
            ASSERT_NE(separator, nullptr);
            EXPECT_EQ(separator->objectName(), CompactSourceList::kSeparatorImage)
                << "our own picture, not the stand-in line";
            continue;
        }
        ASSERT_NE(cell(row), nullptr);
        EXPECT_EQ(cell(row)->textField()->text(), QString(QChar(rows[row].glyph)));
        EXPECT_EQ(cell(row)->textField()->font().family(), QStringLiteral("FontAwesome"));
        EXPECT_EQ(cell(row)->toolTipText(), QString::fromLatin1(rows[row].tip));
    }
    EXPECT_EQ(rowsLookingSelected(), QList<int>{1}) << "the Inbox is selected at launch";
    // A row that is not selected keeps its glyph at half opacity.
    EXPECT_NEAR(glyphAlpha(cell(2)), 0.5, 0.01);
}

TEST_F(CompactSidebarTest, ClickingSentSelectsItInTheFullSidebarAndLightsOnlyItsGlyph)
{
    // Taken before the click, as the measure for the brightness of the selected glyph below.
    const GlyphLook dimmed = lookOf(compact().view(), cell(9));
    EXPECT_GT(dimmed.brightest, 120) << "a dimmed glyph still stands out from the dark column";
    QTest::mouseClick(cell(9), Qt::LeftButton);
    // The two sidebars number their entries differently: Sent is category 4 in the full one and
    // row 9 in the compact one.
    ASSERT_TRUE(waitUntil([&] { return f().sidebar->selectedCategory() == 4; }));
    EXPECT_EQ(f().selectedTitle(), "Sent");
    EXPECT_EQ(compact().selectedRow(), 9);
    EXPECT_EQ(rowsLookingSelected(), QList<int>{9});
    EXPECT_NEAR(glyphAlpha(cell(9)), 1.0, 0.01);
    auto *glow = qobject_cast<QGraphicsDropShadowEffect *>(cell(9)->textField()->graphicsEffect());
    // Stops the test here when the label has no drop shadow, since the lines below read through
    // the pointer.
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->color(), QColor(0xa0, 0x21, 0x21));
    EXPECT_DOUBLE_EQ(glow->blurRadius(), 2.0);
    EXPECT_EQ(glow->offset(), QPointF(0, 0));

    const GlyphLook lit = lookOf(compact().view(), cell(9));
    EXPECT_GT(lit.brightest, dimmed.brightest) << "the selected glyph is drawn brighter";
    EXPECT_TRUE(lit.reddish) << "with its red glow";
    // The row below Sent must show no red, so neither the look nor its glow reaches the neighbour.
    EXPECT_FALSE(lookOf(compact().view(), cell(10)).reddish);
}

TEST_F(CompactSidebarTest, ASeparatorSelectsAndOpensNothing)
{
    // A copy of the filter calls made so far; any later call makes the lists differ.
    const QStringList before = f().filters.calls;
    // The two separators are clicked in different ways: row 7 on its own widget, row 11 through
    // the table's viewport at the centre of the row.
    QWidget *separator = compact().tableView()->cellWidget(7, 0);
    QTest::mouseClick(separator, Qt::LeftButton);
    QTest::mouseClick(
        compact().tableView()->viewport(), Qt::LeftButton, {},
        compact().tableView()->visualRect(compact().tableView()->model()->index(11, 0)).center());
    // Here running out of time is the expected result: for 200 ms events are handled and no filter
    // call may arrive.
    EXPECT_FALSE(waitUntil([&] { return f().filters.calls != before; }, 200ms));
    EXPECT_EQ(compact().selectedRow(), 1);
    EXPECT_EQ(f().sidebar->selectedCategory(), 1);
    EXPECT_EQ(rowsLookingSelected(), QList<int>{1});
}

TEST_F(CompactSidebarTest, TheSelectedLookFollowsTheFullSidebar)
{
    // Supplies the rows Bills, Home and Errands, which some of the cases below click.
    addAccount("Home", "home@example.test", {"Bills"});
    addList("Errands");
    ASSERT_TRUE(waitUntil([&] { return f().find("Bills") && f().find("Errands"); }));
    struct Case {
        const char *row; // in the full sidebar
        int compactRow;
    };
    // Several rows of the full sidebar can light one compact row: the folder Bills and the account
    // Home both give 13. Names may differ between the forms: Upcoming lights row 4, whose tip is
    // Reminders, and Archive lights row 8, Complete.
    const Case cases[] = {
        {"Today", 2},  {"Upcoming", 4}, {"Archive", 8},  {"Trash", 10},    {"Drafts", 5},
        {"Bills", 13}, {"Home", 13},    {"Errands", 12}, {"Set Aside", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // Repeated for every case, so that none depends on what the click before it left expanded.
        f().outline().expandAll();
        f().click(f().find(c.row));
        ASSERT_TRUE(waitUntil([&] { return compact().selectedRow() == c.compactRow; }));
        EXPECT_EQ(rowsLookingSelected(), QList<int>{c.compactRow});
    }
    // Searching all folders deselects everything.
    f().sidebar->deselect();
    // With nothing selected the row is -1 and no glyph may keep the selected look.
    EXPECT_EQ(compact().selectedRow(), -1);
    EXPECT_TRUE(rowsLookingSelected().isEmpty());
}

TEST_F(CompactSidebarTest, NexilAndVantryHideTheOpenCloseButtonAndAPlaceShowsItAgain)
{
    // Chosen while the full sidebar shows, a pane gives way to the compact form.
    f().shell.delegate().openSources(true);
    f().click(f().find("Nexil"));
    // False goes with the compact form and true with the full sidebar, whatever the key's name
    // suggests.
    EXPECT_FALSE(f().shell.defaults->boolValue(QStringLiteral("closeSources3")));
    EXPECT_TRUE(compact().view()->isVisible());

    QToolButton *button = compact().openCloseButton();
    // Leaves the pane for the Inbox first, so the loop below starts with a visible button.
    QTest::mouseClick(cell(1), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return compact().selectedRow() == 1; }));
    EXPECT_TRUE(button->isVisible());
    // Panes and places alternate, so every click has to change the button: hidden for 0, shown for
    // 1, hidden for 6, shown for 9.
    for (int row : {0, 1, 6, 9}) {
        QTest::mouseClick(cell(row), Qt::LeftButton);
        const bool pane = row == 0 || row == 6;
        ASSERT_TRUE(waitUntil([&] { return compact().selectedRow() == row; })) << row;
        EXPECT_EQ(button->isVisible(), !pane) << row;
    }
}

TEST_F(CompactSidebarTest, TheFoldersMenuListsUserFoldersInTextOrderAndOpensTheChosenOne)
{
    // Besides the plain folders there are three whose paths begin with "Tarnwick". None of them
    // may appear in the menu, not even TarnwickNotes, which is not below a Tarnwick folder.
    Account *home = addAccount("Home", "home@example.test",
                               {"Zeta", "alpha", "Beta", "R&D", "Tarnwick/SetAside",
                                "Tarnwick/ReviewOn/12152026", "TarnwickNotes"});
    ASSERT_TRUE(waitUntil([&] { return f().find("Beta"); }));
    std::unique_ptr<QMenu> menu = cell(13)->buildMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Contextual menu"));
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    // The order goes by character code, capitals before small letters, which puts "alpha" behind
    // "Zeta". With a single account the folders stand directly in the menu, without a submenu.
    EXPECT_EQ(titles, (QStringList{"Beta", "INBOX", "R&&D", "Zeta", "alpha"}));
    EXPECT_TRUE(QKeySequence::mnemonic(item(*menu, "R&&D")->text()).isEmpty())
        << "a folder's \"&\" is shown, not taken as a key";

    item(*menu, "R&&D")->trigger();
    // The doubled ampersand belongs to the menu text alone; the folder opened is the one whose
    // path is "R&D".
    EXPECT_EQ(f().sidebar->selectedFolder(), folderOf(home, "R&D")->objectID());
    EXPECT_EQ(compact().selectedRow(), 13);
}

TEST_F(CompactSidebarTest, TwoAccountsGiveOneSubmenuEachAndEachItemItsOwnAccountsFolder)
{
    // Both accounts get a folder of the same path, so an item that found its folder by path alone
    // could open the wrong account's.
    addAccount("Alpha", "alpha@example.test", {"INBOX.Projects"});
    Account *beta = addAccount("Beta", "beta@example.test", {"INBOX.Projects", "Misc"});
    ASSERT_TRUE(waitUntil([&] { return f().find("Misc"); }));
    std::unique_ptr<QMenu> menu = cell(13)->buildMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    QMenu *second = nullptr;
    // With two accounts each entry must carry a submenu; the loop also picks out Beta's by its
    // title.
    for (QAction *account : menu->actions()) {
        ASSERT_NE(account->menu(), nullptr) << account->text().toStdString();
        if (account->text() == QLatin1String("Beta"))
            second = account->menu();
    }
    ASSERT_NE(second, nullptr);
    QAction *projects = item(*second, "INBOX.Projects");
    ASSERT_NE(projects, nullptr);
    projects->trigger();
    EXPECT_EQ(f().sidebar->selectedFolder(), folderOf(beta, "INBOX.Projects")->objectID());
}

TEST_F(CompactSidebarTest, AClickOnTheFoldersRowPopsItsMenuUpAtThePointer)
{
    Account *home = addAccount("Home", "home@example.test", {"Bills", "Trips"});
    ASSERT_TRUE(waitUntil([&] { return f().find("Trips"); }));
    const QPoint at = cell(13)->rect().center();
    // The watch chooses Trips while the menu is open. Without it the click below would wait in the
    // menu's loop with nobody to close it.
    MenuWatch watch([&](QMenu &menu) { item(menu, "Trips")->trigger(); });
    QTest::mouseClick(cell(13), Qt::LeftButton, {}, at);
    EXPECT_TRUE(watch.seen);
    // The menu's top left corner must lie on the clicked point in screen coordinates, not on the
    // cell's corner.
    EXPECT_EQ(watch.geometry.topLeft(), cell(13)->mapToGlobal(at));
    EXPECT_EQ(watch.titles, (QStringList{"Bills", "INBOX", "Trips"}));
    EXPECT_EQ(f().sidebar->selectedFolder(), folderOf(home, "Trips")->objectID());
    EXPECT_EQ(rowsLookingSelected(), QList<int>{13});
}

TEST_F(CompactSidebarTest, TheListsRowOffersTheVisibleListsAndWithoutOneNothing)
{
    const QStringList filters = f().filters.calls;
    {
        // Lives in a block of its own, so its timer has stopped before the rest of the test.
        MenuWatch watch;
        QTest::mouseClick(cell(12), Qt::LeftButton);
        EXPECT_FALSE(watch.seen) << "no list: no menu";
    }
    // A click that offers no menu must not move the selection either: the Inbox stays selected in
    // both forms and no filter call follows.
    EXPECT_EQ(f().sidebar->selectedCategory(), 1);
    EXPECT_EQ(f().selectedTitle(), "Inbox");
    EXPECT_FALSE(waitUntil([&] { return f().filters.calls != filters; }, 200ms));
    EXPECT_EQ(rowsLookingSelected(), QList<int>{1});

    addList("errands");
    ReviewList *books = addList("Books");
    ReviewList *hidden = addList("Hidden");
    // This deleted mark takes the list out of the sidebar, and the menu must leave it out as well.
    hidden->setDeletedString(QStringLiteral("YES123"));
    context().processPendingChanges();
    // Waits for both effects together. Testing for Books alone could go on while Hidden is still
    // shown.
    ASSERT_TRUE(waitUntil([&] { return f().find("Books") && !f().find("Hidden"); }));
    std::unique_ptr<QMenu> menu = cell(12)->buildMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{"Books", "errands"}));
    item(*menu, "Books")->trigger();
    EXPECT_EQ(f().sidebar->selectedList(), books->objectID());
    EXPECT_EQ(f().selectedTitle(), "Books");
    EXPECT_EQ(compact().selectedRow(), 12);
}

TEST_F(CompactSidebarTest, TheTipShowsOnRestingAndGoesWhenThePointerLeavesOrClicks)
{
    CompactSourceListCellView *sent = cell(9);
    // A made-up pointer entry at (5, 5) in the cell. showPopover is then called directly, so the
    // test need not wait for the pointer to rest.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), sent->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(sent, &enter);
    sent->showPopover();
    TWPopoverView *tip = sent->popoverVC();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->popoverType(), TWPopoverView::ShortTip);
    EXPECT_EQ(tip->tooltipTitle(), QStringLiteral("Sent"));
    EXPECT_EQ(tip->anchorView(), sent);
    EXPECT_EQ(tip->preferredEdge(), TWPopoverView::LeftEdge);
    EXPECT_FALSE(TWPopoverView::isAnyShown()) << "a tip leaves the keys where they go";
    // A second call while the tip is up must keep the same object.
    sent->showPopover();
    EXPECT_EQ(sent->popoverVC(), tip) << "one tip at a time";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sent, &leave);
    EXPECT_EQ(sent->popoverVC(), nullptr);
    // After the leave event a late call to show the tip must do nothing.
    sent->showPopover();
    EXPECT_EQ(sent->popoverVC(), nullptr) << "not after the pointer left";

    // The pointer has to enter again first, because the leave event above keeps showPopover from
    // opening a tip.
    QApplication::sendEvent(sent, &enter);
    sent->showPopover();
    ASSERT_NE(sent->popoverVC(), nullptr);
    QTest::mouseClick(sent, Qt::LeftButton);
    EXPECT_EQ(sent->popoverVC(), nullptr) << "a click closes it";
}

TEST_F(CompactSidebarTest, TheOpenCloseButtonsOfBothFormsSwitchAndKeepTheForm)
{
    platform::UserDefaults &defaults = *f().shell.defaults;
    QTest::mouseClick(compact().openCloseButton(), Qt::LeftButton);
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("closeSources3")));
    // At x 0 the full sidebar is in view; a negative x, as awaited below, puts it beyond the left
    // edge. The setting is checked at once, the position is waited for.
    EXPECT_TRUE(waitUntil([&] { return f().shell.window().sourceListSplitView()->x() == 0; }));
    QTest::mouseClick(f().sidebar->openCloseButton(), Qt::LeftButton);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("closeSources3")));
    EXPECT_TRUE(waitUntil([&] { return f().shell.window().sourceListSplitView()->x() < 0; }));
}

} // namespace
} // namespace tarnwick
