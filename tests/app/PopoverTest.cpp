// The organising popover on the virtual display over a real store: type-ahead and the names it
// may create, lists and folders made and handed over, reminder days, confirmations, tips and
// the more-actions panel.

#include "OrganizingStore.h"
#include "app/TWPopoverView.h"
#include "rules/TextUtilities.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDateEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace tarnwick::test {
namespace {

// Holds one popover at a time over a shown anchor window. Each call to open() replaces the popover
// of the call before, so a reference kept from an earlier open() in the same test must not be used
// afterwards.
class PopoverTest : public OrganizingStoreTest {
protected:
    void SetUp() override
    {
        OrganizingStoreTest::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function, so it has to be
        // looked for here before going on.
        if (HasFatalFailure())
            return;
        anchor = std::make_unique<QWidget>();
        anchor->resize(600, 400);
        anchor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(anchor.get()));
    }
    void TearDown() override
    {
        // The order matters: the popover was built on the anchor and holds the engine's pointer,
        // so it goes first, then the anchor, and the base class takes its store down last.
        popover.reset();
        anchor.reset();
        OrganizingStoreTest::TearDown();
    }

    // Builds, configures and shows a popover, and returns it once its window is exposed. The type
    // and the email service are set before configure runs, so configure can override or add to
    // them.
    TWPopoverView &open(int type, const std::function<void(TWPopoverView &)> &configure = {})
    {
        // The member is assigned before configure and before showing, so code called back in
        // either step can already compare against popover.get(), as the more-actions test does.
        popover = std::make_unique<TWPopoverView>(anchor.get());
        popover->setPopoverType(type);
        popover->setEmailService(engine.get());
        // Callbacks, prompts, tips and the starting date go in before the popover is shown; the
        // sizes the tests read right after open() depend on them.
        if (configure)
            configure(*popover);
        popover->showRelativeToRect(QRect(20, 20, 40, 20), anchor.get(), TWPopoverView::MinYEdge);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
        return *popover;
    }

    // Capturing picked by reference and moving it out is sound because open() runs configure once,
    // before it returns, while the parameter is still alive.
    TWPopoverView &openListPicker(std::function<void(ReviewList *)> picked = {})
    {
        return open(TWPopoverView::ListPicker,
                    [&](TWPopoverView &p) { p.setSelectedListCallback(std::move(picked)); });
    }
    TWPopoverView &openFolderPicker(std::function<void(Folder *)> picked = {})
    {
        // The folder picker also gets the account: its folders are the ones offered, and a new
        // folder is expected to belong to it.
        return open(TWPopoverView::FolderPicker, [&](TWPopoverView &p) {
            p.setAccount(account);
            p.setSelectedFolderCallback(std::move(picked));
        });
    }

    // Qt buttons treat a single & as a shortcut mark, so a literal one is stored doubled.
    // "Complete && Move" on the button is compared as "Complete & Move".
    QString buttonText() const { return popover->saveButton()->text().replace("&&", "&"); }

    // Declared before the popover so that, if TearDown() is not reached, member destruction in
    // reverse order still removes the popover first.
    std::unique_ptr<QWidget> anchor;
    std::unique_ptr<TWPopoverView> popover;
};

// Seeds the store with two lists and three folders. Later checks count against these: two lists
// when nothing was made, three after one new list. "Receipts" is made before "Reading" on purpose
// for the type-ahead test, which expects "Reading" first.
class ListsPopoverTest : public PopoverTest {
protected:
    void SetUp() override
    {
        PopoverTest::SetUp();
        if (HasFatalFailure())
            return;
        list("Receipts");
        list("Reading");
        folder("Projects");
        folder("Projects/Old");
        folder("Tarnwick/SetAside");
        saveMain();
    }
};

// "re" fits both lists and the proposal is "Reading", the first by name and not the first made.
// The untyped rest is selected, so the next key replaces it.
TEST_F(ListsPopoverTest, TypingProposesTheFirstNameAndADeletionProposesNothing)
{
    TWPopoverView &p = openListPicker();
    EXPECT_EQ(p.view()->size(), QSize(200, 82));
    EXPECT_EQ(buttonText(), "Select a List");
    // With no text there is nothing to move to, so the button starts disabled under a neutral
    // title.
    EXPECT_FALSE(p.saveButton()->isEnabled());

    QTest::keyClicks(p.textInputField(), "re");
    EXPECT_EQ(p.textInputField()->text(), "Reading");
    EXPECT_EQ(p.textInputField()->selectedText(), "ading");
    EXPECT_EQ(buttonText(), "Move to List");

    // Backspace removes the selected "ading" and leaves "Re", with the capital taken over from the
    // proposal. Proposing again here would make deleting impossible, so the text now stands for a
    // new list.
    QTest::keyClick(p.textInputField(), Qt::Key_Backspace);
    EXPECT_EQ(p.textInputField()->text(), "Re");
    EXPECT_EQ(buttonText(), "Create New List & Move");

    // Typing on after the deletion proposes again.
    QTest::keyClick(p.textInputField(), 'c');
    EXPECT_EQ(p.textInputField()->text(), "Receipts");
    EXPECT_EQ(p.textInputField()->selectedText(), "eipts");
}

// A list name becomes a single step in a path such as Tarnwick/ReviewLists/reading/Incomplete, so
// a separator inside it would add levels; each one turns into a dash as it is typed. In a folder
// path the separators are meant.
TEST_F(ListsPopoverTest, ListNamesLoseTheirSeparatorsFolderPathsKeepThem)
{
    const struct {
        int type;
        // The doubled backslash is C++ escaping: the keys typed are a/b.c\d, with one backslash.
        const char *typed;
        const char *shown;
    } cases[] = {
        {TWPopoverView::ListPicker, "a/b.c\\d", "a-b-c-d"},
        {TWPopoverView::FolderPicker, "a/b.c\\d", "a/b.c\\d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        TWPopoverView &p =
            c.type == TWPopoverView::ListPicker ? openListPicker() : openFolderPicker();
        QTest::keyClicks(p.textInputField(), c.typed);
        EXPECT_EQ(p.textInputField()->text(), c.shown);
    }
}

// Existing names are matched with their case: "reading" does not pick the seeded "Reading" but
// makes a third list. Pasting is used because typing the same letters would be completed to the
// existing name.
TEST_F(ListsPopoverTest, APastedNameInAnotherCaseMakesANewListHandedOverFromTheMainContext)
{
    ReviewList *picked = nullptr;
    int calls = 0;
    TWPopoverView &p = openListPicker([&](ReviewList *list) {
        picked = list;
        ++calls;
    });
    QApplication::clipboard()->setText("reading");
    QTest::keyClick(p.textInputField(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(p.textInputField()->text(), "reading");
    EXPECT_EQ(buttonText(), "Create New List & Move");

    // This Return starts the making of the list, which ends later; the wait below lets it finish.
    // Both Returns are sent before that wait, so the second meets a popover still busy with the
    // first.
    QTest::keyClick(p.textInputField(), Qt::Key_Return);
    // A second Return while the list is being made makes no second one.
    QTest::keyClick(p.textInputField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return picked != nullptr; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(p.isShown());
    EXPECT_EQ(picked->listPath(), "Tarnwick/ReviewLists/reading/Incomplete");
    // The same pointer comes back only if the record is registered in the main context; a record
    // of another context with the same ID would be a different object.
    EXPECT_EQ(main->existingObject(picked->objectID()), picked) << "a record of the main context";
    EXPECT_FALSE(main->insertedObjects().contains(picked)) << "saved before it was handed over";
    // Two seeded lists and the new one. A second list made by the repeated Return would show as
    // four.
    const auto lists = engine->dataStoreService()->allListsInMoc(nullptr);
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->size(), 3);
}

// A known name is handed over during the key press itself, so the picked pointers are asserted
// right after Return with no wait, unlike in the tests that make a record.
TEST_F(ListsPopoverTest, AKnownListOrFolderIsHandedOverWithoutMakingAnother)
{
    ReviewList *pickedList = nullptr;
    TWPopoverView &lists = openListPicker([&](ReviewList *list) { pickedList = list; });
    QTest::keyClicks(lists.textInputField(), "Rec");
    QTest::keyClick(lists.textInputField(), Qt::Key_Return);
    ASSERT_TRUE(pickedList);
    EXPECT_EQ(pickedList->name(), "Receipts");

    Folder *pickedFolder = nullptr;
    // This replaces the list popover, so lists must not be used from here on.
    TWPopoverView &folders = openFolderPicker([&](Folder *folder) { pickedFolder = folder; });
    // The application's own folders are not offered.
    QTest::keyClicks(folders.textInputField(), "Tarn");
    EXPECT_EQ(folders.textInputField()->text(), "Tarn");
    folders.textInputField()->clear();
    // Stands in for choosing a row: it fills in the path, after which Return takes it like a typed
    // name.
    folders.itemSelected("Projects/Old");
    EXPECT_EQ(buttonText(), "Move to Folder");
    QTest::keyClick(folders.textInputField(), Qt::Key_Return);
    ASSERT_TRUE(pickedFolder);
    EXPECT_EQ(pickedFolder->path(), "Projects/Old");
    // Still the two seeded lists: picking "Receipts" reused its record.
    const auto made = engine->dataStoreService()->allListsInMoc(nullptr);
    EXPECT_EQ(made->size(), 2);
}

// The folder is first made as a local record, marked as not confirmed by the server, and handed
// over in that state. Code that receives it must not assume the server already has it.
TEST_F(ListsPopoverTest, ANewFolderPathMakesARecordTheServerHasNotConfirmed)
{
    Folder *picked = nullptr;
    TWPopoverView &p = openFolderPicker([&](Folder *folder) { picked = folder; });
    QTest::keyClicks(p.textInputField(), "Projects/2024");
    EXPECT_EQ(buttonText(), "Create New Folder & Move");
    QTest::keyClick(p.textInputField(), Qt::Key_Return);
    // Making the record takes a trip away from the main thread's call, so the callback comes later
    // and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return picked != nullptr; }));
    EXPECT_EQ(picked->path(), "Projects/2024");
    EXPECT_EQ(picked->category(), 0);
    EXPECT_FALSE(picked->confirmedExistsOnServer());
    EXPECT_EQ(picked->account(), account);
    EXPECT_EQ(main->existingObject(picked->objectID()), picked);
}

// Each name is tried on the button and on Return, since the key is a second way in that a disabled
// button alone would not close. "tarnwick.X" shows that the application's own root is refused in
// another case and with a dot as separator too.
TEST_F(ListsPopoverTest, NamesThatCannotBeServerFoldersCreateNothing)
{
    const struct {
        int type;
        const char *typed;
    } cases[] = {
        {TWPopoverView::FolderPicker, "Tarnwick/X"}, {TWPopoverView::FolderPicker, "tarnwick.X"},
        {TWPopoverView::FolderPicker, "a*b"},        {TWPopoverView::FolderPicker, "a%"},
        {TWPopoverView::FolderPicker, "a//b"},       {TWPopoverView::FolderPicker, "/a"},
        {TWPopoverView::FolderPicker, "a/../b"},     {TWPopoverView::ListPicker, "a*b"},
        {TWPopoverView::ListPicker, "100%"},         {TWPopoverView::ListPicker, "   "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // Counted anew for each case, as each opens its own popover with its own callback.
        int calls = 0;
        TWPopoverView &p = c.type == TWPopoverView::ListPicker
                               ? openListPicker([&](ReviewList *) { ++calls; })
                               : openFolderPicker([&](Folder *) { ++calls; });
        QTest::keyClicks(p.textInputField(), c.typed);
        EXPECT_FALSE(p.saveButton()->isEnabled());
        QTest::keyClick(p.textInputField(), Qt::Key_Return);
        // Proving that nothing happens needs all pending work to run first. The wait lets timers
        // and events through, the empty block returns after work queued earlier on the store's
        // context, and processEvents() delivers what that work posted back.
        QTest::qWait(50);
        engine->dataStoreService()->queuedManagedObjectContext()->performAndWait([] {});
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 0);
        // A refused name leaves the popover open, so the user can correct it.
        EXPECT_TRUE(p.isShown());
    }
    EXPECT_EQ(engine->dataStoreService()->allListsInMoc(nullptr)->size(), 2);
    // One more than the three folders seeded in SetUp(), and unchanged after all the refused
    // names.
    EXPECT_EQ(account->folders().size(), 4);
    // Line breaks and NUL cannot be typed; they come in by pasting.
    for (const QString &name :
         {QStringLiteral("a\nb"), QStringLiteral("a\rb"), QString("a") + QChar(0)}) {
        // The check is asked directly here, for both types, since these names never go through the
        // field. The NUL is appended as a QChar because a plain C string would end at it.
        EXPECT_FALSE(TWPopoverView::isAcceptableNewName(name, TWPopoverView::ListPicker));
        EXPECT_FALSE(TWPopoverView::isAcceptableNewName(name, TWPopoverView::FolderPicker));
    }
}

// Whole weeks are named as weeks and other spans as days: 7 gives "in 1 week", 14 "in 2 weeks",
// but 10 stays "in 10 days". Today and tomorrow have names of their own.
TEST_F(PopoverTest, ReminderDaysNameTheirButtonAndNoEarlierDayCanBePicked)
{
    const struct {
        int days;
        const char *title;
    } cases[] = {
        {0, "Remind Today"},       {1, "Remind Tomorrow"},    {7, "Remind in 1 week"},
        {10, "Remind in 10 days"}, {14, "Remind in 2 weeks"}, {21, "Remind in 3 weeks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.days);
        QDateTime picked;
        TWPopoverView &p = open(TWPopoverView::DatePicker, [&](TWPopoverView &v) {
            // Widened to 64 bits before multiplying; 21 days make 1,814,400 seconds ahead of now.
            v.setDefaultDate(platform::Calendar::now().addSecs(qint64(c.days) * 86400));
            v.setSelectedDateCallback([&](const QDateTime &date) { picked = date; });
        });
        EXPECT_EQ(buttonText(), c.title);
        QTest::keyClick(p.datePicker(), Qt::Key_Return);
        EXPECT_FALSE(p.isShown());
        // Compared by day and not by time, because the time handed over need not equal the one
        // set.
        EXPECT_EQ(platform::Calendar::dayOf(picked), platform::Calendar::today().addDays(c.days));
    }

    TWPopoverView &p = open(TWPopoverView::DatePicker);
    const QDate today = platform::Calendar::today();
    EXPECT_EQ(p.datePicker()->minimumDate(), today);
    EXPECT_EQ(p.calendar()->minimumDate(), today);
    // Three days back is outside the range, so the field falls back to its minimum and the picked
    // date, the button and the field agree on today.
    p.datePicker()->setDate(today.addDays(-3));
    EXPECT_EQ(platform::Calendar::dayOf(p.pickedDate()), today);
    EXPECT_EQ(buttonText(), "Remind Today");
}

// The compact fields and the calendar are two views of one picked day. Toggling swaps which one is
// visible and changes the height from 82 to 210 at the same width.
TEST_F(PopoverTest, TheCalendarToggleGrowsThePopoverAndBackFocusesTheDay)
{
    TWPopoverView &p = open(TWPopoverView::DatePicker);
    EXPECT_EQ(p.view()->size(), QSize(200, 82));
    QTest::mouseClick(p.calendarToggle(), Qt::LeftButton);
    EXPECT_TRUE(p.showCalendar());
    EXPECT_EQ(p.view()->size(), QSize(200, 210));
    EXPECT_TRUE(p.calendar()->isVisible());
    EXPECT_FALSE(p.datePicker()->isVisible());
    EXPECT_FALSE(p.calendar()->geometry().intersects(p.calendarToggle()->geometry()))
        << "the toggle covers none of the calendar, its month arrows included";

    // A day picked in the calendar is the day the compact fields show.
    p.calendar()->setSelectedDate(platform::Calendar::today().addDays(7));
    EXPECT_EQ(buttonText(), "Remind in 1 week");
    QTest::mouseClick(p.calendarToggle(), Qt::LeftButton);
    EXPECT_EQ(p.view()->size(), QSize(200, 82));
    EXPECT_EQ(p.datePicker()->date(), platform::Calendar::today().addDays(7));
    // Focus on the day section lets the arrow keys step the day at once after returning from the
    // calendar.
    EXPECT_TRUE(p.datePicker()->hasFocus());
    EXPECT_EQ(p.datePicker()->currentSection(), QDateTimeEdit::DaySection);

    // Shown again with the calendar asked for, it starts large.
    TWPopoverView &again =
        open(TWPopoverView::DatePicker, [](TWPopoverView &v) { v.setShowCalendar(true); });
    EXPECT_EQ(again.view()->size(), QSize(200, 210));
}

TEST_F(PopoverTest, TheFullCalendarTakesDaysByClickAndArrowsButOpensNoTypedDateBoxOfItsOwn)
{
    // The compact field takes typed dates. The calendar's own box for them would outlive a
    // popover closed while it is open: the toolkit frees its date checker only when the box
    // closes by itself.
    TWPopoverView &p =
        open(TWPopoverView::DatePicker, [](TWPopoverView &v) { v.setShowCalendar(true); });
    // The grid of days is an item view inside the calendar widget and has no accessor, so it is
    // looked up by type; key presses go to it, as they would with the calendar focused.
    auto *days = p.calendar()->findChild<QAbstractItemView *>();
    ASSERT_TRUE(days);
    // Recognises the date box by its look, a visible frame of Box shape. The count is compared
    // with one taken before typing, so frames of that shape that belong to the calendar anyway do
    // no harm.
    const auto boxes = [&] {
        int shown = 0;
        for (QFrame *frame : p.calendar()->findChildren<QFrame *>()) {
            if (frame->isVisible() && frame->frameShape() == QFrame::Box)
                ++shown;
        }
        return shown;
    };
    const int before = boxes();
    const QDate first = p.calendar()->selectedDate();
    QTest::keyClick(days, Qt::Key_1);
    QTest::keyClick(days, Qt::Key_2);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes(), before) << "typing in the calendar opened a date box";
    EXPECT_EQ(p.calendar()->selectedDate(), first);
    // Arrow keys must still work, so whatever stops the digits may not swallow all keys. One step
    // right from today gives tomorrow, which the button names.
    QTest::keyClick(days, Qt::Key_Right);
    EXPECT_EQ(p.calendar()->selectedDate(), first.addDays(1));
    EXPECT_EQ(buttonText(), "Remind Tomorrow");
}

// The results agree with taking off two and a half minutes and rounding down to five: 10:07:40
// becomes 10:05:10 and then 10:05, while 10:02:29 falls to 9:59:59 and then 9:55. At 0:01 that
// would land on the day before, so it stops at midnight.
TEST(PopoverDates, TheSnapStaysOnThePickedDay)
{
    const QDate day(2026, 3, 10);
    const auto at = [&](int h, int m, int s) {
        return platform::Calendar::startOfDay(day).addSecs(h * 3600 + m * 60 + s);
    };
    const struct {
        QDateTime in;
        QDateTime out;
    } cases[] = {
        {at(10, 7, 40), at(10, 5, 0)}, {at(10, 2, 30), at(10, 0, 0)},
        {at(10, 2, 29), at(9, 55, 0)}, {at(0, 1, 0), at(0, 0, 0)},
        {at(0, 0, 0), at(0, 0, 0)},    {at(23, 59, 59), at(23, 55, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(TWPopoverView::snappedDate(c.in), c.out);
    }
}

TEST_F(PopoverTest, AConfirmationCallsBackOnceOnlyWhenConfirmed)
{
    // Every way of leaving the confirmation closes it, but just Return and a click on the button
    // confirm. Space is listed because a focused push button would normally take it as a press.
    enum class Way { Return, Click, Space, Cancel, Outside };
    const struct {
        Way way;
        int calls;
    } cases[] = {
        {Way::Return, 1}, {Way::Click, 1}, {Way::Space, 0}, {Way::Cancel, 0}, {Way::Outside, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.way));
        int calls = 0;
        TWPopoverView &p = open(TWPopoverView::Confirmation, [&](TWPopoverView &v) {
            v.setConfirmPrompt("Complete & Move");
            // A call with false adds 100, so it can neither pass for a confirmation nor go
            // unnoticed where 0 is expected; a doubled confirmation would give 2.
            v.setConfirmedCallback([&](bool confirmed) { calls += confirmed ? 1 : 100; });
        });
        EXPECT_EQ(p.view()->size(), QSize(250, 60));
        EXPECT_EQ(buttonText(), "Complete & Move");
        EXPECT_EQ(p.detailLabel()->text(), "Disable confirmation messages in Preferences");
        EXPECT_LE(p.detailLabel()->fontMetrics().horizontalAdvance(p.detailLabel()->text()),
                  p.detailLabel()->width())
            << "the whole line shows";
        switch (c.way) {
        case Way::Return:
            QTest::keyClick(p.confirmButton(), Qt::Key_Return);
            // The popover is already confirmed by the first Return, and this one must not call
            // back again.
            QTest::keyClick(p.confirmButton(), Qt::Key_Return);
            break;
        case Way::Click:
            QTest::mouseClick(p.confirmButton(), Qt::LeftButton);
            break;
        case Way::Space:
            QTest::keyClick(p.confirmButton(), Qt::Key_Space);
            break;
        case Way::Cancel:
            QTest::mouseClick(p.cancelButton(), Qt::LeftButton);
            break;
        case Way::Outside:
            // Through the window system, as a real click reaches the popup first.
            QTest::mouseClick(anchor->windowHandle(), Qt::LeftButton, {}, QPoint(500, 350));
            break;
        }
        // Waited for in every case, Space included, so the count below is read after the popover
        // has gone.
        ASSERT_TRUE(waitUntil([&] { return !p.isShown(); }));
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(TWPopoverView::isAnyShown());
    }
}

// Sizes follow the content for a short tip and a help tip, and the number of buttons for the
// panel; the expected values are worked out from the same fonts and fields.
TEST_F(PopoverTest, TipsAndTheMoreActionsPanelTakeTheirSizes)
{
    // Tips show their text as it stands: markup from a title is no markup.
    const QString title = QStringLiteral("<b>Set Aside</b>");
    TWPopoverView &shortTip =
        open(TWPopoverView::ShortTip, [&](TWPopoverView &v) { v.setTooltipTitle(title); });
    // The short tip is as wide as its title in the 14 point application font, rounded up to whole
    // pixels so that the last letter is not cut, and 20 more. Measuring the raw title, tags
    // included, also checks that they count as text.
    QFont font = QApplication::font();
    font.setPointSizeF(14);
    const int w = int(std::ceil(widthWithFont(title, font)));
    EXPECT_EQ(shortTip.view()->size(), QSize(w + 20, 42));
    EXPECT_EQ(shortTip.tooltipTitleField()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(shortTip.saveButton()->isVisible());

    TWPopoverView &help = open(TWPopoverView::HelpTip, [](TWPopoverView &v) {
        v.setTooltipTitle("Complete");
        v.setTooltipText("Moves the thread to the archive. Press C or drag it onto Complete.");
    });
    // The height of the wrapped text depends on the font, so it is read from the field and not
    // fixed; the popover adds 56 to it.
    const int h = help.tooltipTextField()->height();
    EXPECT_GT(h, 0);
    EXPECT_EQ(help.view()->size(), QSize(250, h + 56));
    EXPECT_LT(help.tooltipTitleField()->geometry().bottom(), help.tooltipTextField()->y())
        << "the title sits above the text";

    QStringList made;
    // A bare object is enough, since the popover just passes the action bar on to the maker.
    QObject bar;
    TWPopoverView &more = open(TWPopoverView::MoreActions, [&](TWPopoverView &v) {
        v.setHotKeyButtonIdentifiers({"completeButton", "remindButton", "deleteButton"});
        v.setActionBar(&bar);
        v.setHotKeyButtonMaker([&](const QString &identifier, QObject *actionBar,
                                   TWPopoverView *owner, QWidget *parent) -> QWidget * {
            EXPECT_EQ(actionBar, &bar);
            // Holds because open() stores the popover in the member before anything can call the
            // maker.
            EXPECT_EQ(owner, popover.get());
            made.append(identifier);
            return new QPushButton(identifier, parent);
        });
    });
    EXPECT_EQ(more.view()->size(), QSize(175, 118));
    EXPECT_EQ(made, QStringList({"completeButton", "remindButton", "deleteButton"}));
    const QList<QWidget *> buttons = more.hotKeyButtons();
    ASSERT_EQ(buttons.size(), 3);
    // Buttons stack upwards from the bottom edge: 118 less a margin of 10 and a height of 26 puts
    // the first at y 82, and 175 less 10 on both sides leaves a width of 155.
    EXPECT_EQ(buttons[0]->geometry(), QRect(10, 118 - 10 - 26, 155, 26)) << "the first is lowest";
    EXPECT_GT(buttons[0]->y(), buttons[1]->y());
    EXPECT_GT(buttons[1]->y(), buttons[2]->y());
}

} // namespace
} // namespace tarnwick::test
