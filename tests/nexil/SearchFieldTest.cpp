// The search field in the shell's main window on the virtual display: suggestions from the real
// store and coordinator, the queries that choosing sends, keys routed by the shell, and what
// emptying the field and clicking outside do.

#include "nexil/SearchMenuPopover.h"
#include "nexil/SearchTableView.h"
#include "nexil/TWSearchField.h"
#include "nexil/TWSearchFieldController.h"
#include "platform/AddressBook.h"
#include "rules/CategoryType.h"
#include "store/Account.h"
#include "store/Contact.h"
#include "store/Folder.h"
#include "store/Message.h"
#include "store/Thread.h"
#include "tests/app/EngineSupport.h"
#include "tests/app/ShellFixture.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"

#include <QMutex>
#include <QTest>

#include <chrono>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// A book that answers from a list the test changes, so that a cleared cache shows.
class ListedAddressBook final : public platform::AddressBook {
public:
    // The mutex is mutable so that this const read can take it. The caller gets its own copy of
    // the list, so a later addPerson() does not change what was handed out.
    QList<platform::AddressBookPerson> people() const override
    {
        QMutexLocker lock(&mutex);
        return listed;
    }
    QList<platform::AddressBookGroup> groups() const override { return {}; }
    QList<platform::AddressBookPerson> members(const platform::AddressBookGroup &) const override
    {
        return {};
    }
    QList<platform::AddressBookPerson> peopleWithEmail(const QString &) const override
    {
        return {};
    }
    Result<QString> addPerson(const platform::AddressBookPerson &person) override
    {
        QMutexLocker lock(&mutex);
        listed.append(person);
        return person.id;
    }
    mutable QMutex mutex;
    QList<platform::AddressBookPerson> listed;
};

// Each test gets a new shell, engine, book and search controller, with the same seeded mail. Tests
// type through the field or the window and then read two things: the rows in the popover, and the
// shell's log of calls, which stands for what the search did to the thread list and the sidebar.
class SearchFieldTest : public ::testing::Test {
protected:
    // The book, the search pane and the engine hook are set before make() and launch(), so the
    // shell starts up with them in place. The records are seeded and saved before the field takes
    // focus, so they are there before a test types its first letter.
    void SetUp() override
    {
        engine = makeEngine();
        book = std::make_shared<ListedAddressBook>();
        engine->setAddressBook(book);
        controller = std::make_shared<TWSearchFieldController>();
        shell.searchPane = controller;
        shell.setup.engine = [this]() -> TarnwickService & { return *engine; };
        shell.defaults->setValue("hasShownOnboarding7", true);
        shell.make();
        shell.launch();
        // A failed ASSERT inside make() or launch() returns from that function alone, so SetUp has
        // to look for it and stop by itself.
        if (HasFatalFailure())
            return;
        shell.window().show();
        // A widget has the keyboard focus only while its window is active, so the wait for
        // hasFocus() below depends on this.
        ASSERT_TRUE(tarnwick::test::activate(&shell.window()));
        main = shell.delegate().managedObjectContext();
        ASSERT_TRUE(main);
        seed();
        ASSERT_EQ(main->save(), std::nullopt);
        field().setFocus();
        ASSERT_TRUE(waitUntil([&] { return field().hasFocus(); }));
    }

    // The order matters: the shell's hook hands out a reference to the engine, so the shell goes
    // before the engine is retired. Left to the members' own destruction, the engine would go
    // first, since it is declared after the shell.
    void TearDown() override
    {
        controller.reset();
        shell.shell.reset();
        retireEngine(engine);
    }

    void seed()
    {
        account = insertRecord<Account>(*main);
        account->setAddress("me@example.test");
        account->setNamespaceDelimiter("/");
        inbox = insertRecord<Folder>(*main);
        inbox->setPath("INBOX");
        inbox->setCategory(CategoryInbox);
        inbox->setAccount(account);
        // Seven subjects with bob, the newest first in this list.
        for (int i = 0; i < 7; ++i)
            message(QStringLiteral("Bob's plan %1").arg(i), 10 + i);
        // One minute old, so newer than all the plans, but without bob in its subject: it would
        // show up in the rows if they were picked by date alone.
        message("Nothing here", 1);
        // Six contacts, one more than the list shows. Their counts fall from 10 to 5, so number 0
        // ranks first and number 5 is the one left out.
        for (int i = 0; i < 6; ++i) {
            Contact *c = insertRecord<Contact>(*main);
            c->setEmail(QStringLiteral("bob%1@example.test").arg(i));
            c->setName(QStringLiteral("Bob Number %1").arg(i));
            c->setCountOfMessagesFrom(10 - i);
        }
    }

    // Makes a thread with this one message in it, both numbered from the same serial. A test that
    // calls this after SetUp has to save the context itself.
    Message *message(const QString &subject, int minutesAgo)
    {
        Thread *t = insertRecord<Thread>(*main);
        t->setThreadId(QStringLiteral("t%1").arg(++serial));
        Message *m = insertRecord<Message>(*main);
        m->setMessageId(QStringLiteral("m%1@example.test").arg(serial));
        m->setSubject(subject);
        m->setFolder(inbox);
        m->setThread(t);
        // The date is kept as seconds since the reference date. With minutesAgo 10 it lies 600
        // seconds before now.
        m->setSenderDate(Message::referenceDate().secsTo(
            QDateTime::currentDateTime().addSecs(-60 * minutesAgo)));
        t->setPrimaryMessage(m);
        return m;
    }

    TWSearchField &field() const { return *controller->searchField(); }
    SearchMenuPopover &popover() const { return *controller->searchMenuPopover(); }

    // Gives one string for each row, in order, so an index here is also a row of the table.
    // Spacers carry their height in the text, so comparing the list checks the layout too.
    QStringList rowTexts() const
    {
        QStringList texts;
        for (const SearchRow &row : popover().rows()) {
            switch (row.kind) {
            case SearchRow::Kind::Spacer:
                texts.append(QStringLiteral("spacer %1").arg(row.height));
                break;
            case SearchRow::Kind::Separator:
                texts.append(QStringLiteral("separator"));
                break;
            default:
                texts.append(row.text);
                break;
            }
        }
        return texts;
    }

    // Types into the field and waits for both answers of the text.
    void type(const QString &text, int subjects, bool contacts)
    {
        // The keys add to what the field holds, so callers empty it first when they want this text
        // alone.
        QTest::keyClicks(&field(), text);
        // The count must match exactly, so a list that is half filled, or still shows an earlier
        // text, keeps the wait going. A timeout ends this helper but not the test that called it.
        ASSERT_TRUE(waitUntil([&] {
            int shown = 0;
            for (const SearchRow &row : popover().rows())
                shown += row.value.kind == SearchValue::Kind::Message;
            return popover().isShown() && shown == subjects &&
                   rowTexts().contains("Contacts") == contacts;
        })) << rowTexts().join(" | ").toStdString();
    }

    // Deletes with a real key through the window, so the field must have the focus when this is
    // called.
    void emptyField()
    {
        field().selectAll();
        press(Qt::Key_Backspace);
    }

    SearchTableView &table() const { return *popover().tableView(); }

    // Through the window, as typed keys come: the shell routes them on their way in.
    void press(Qt::Key key)
    {
        QTest::keyClick(shell.window().windowHandle(), key);
        QCoreApplication::processEvents();
    }

    // Gives -1 for a text that is not shown. Row 0 is the top spacer, so a result above 0 means a
    // real row.
    int rowOf(const QString &text) const { return int(rowTexts().indexOf(text)); }

    void clickRow(int row)
    {
        // visualRect() answers in the viewport's coordinates, which is why the click goes to the
        // viewport and not to the table.
        const QRect rect = table().visualRect(table().model()->index(row, 0));
        QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, rect.center());
    }

    ShellFixture shell;
    std::unique_ptr<TarnwickService> engine;
    std::shared_ptr<ListedAddressBook> book;
    std::shared_ptr<TWSearchFieldController> controller;
    std::shared_ptr<platform::ManagedObjectContext> main;
    Account *account = nullptr;
    Folder *inbox = nullptr;
    // Counts on through the whole test, so messages added after the eight seeded ones start at m9
    // and no id comes twice.
    int serial = 0;
};

TEST_F(SearchFieldTest, TypingShowsKindsSubjectsAndContactsInTheirOrderAndSize)
{
    ASSERT_EQ(&field(), shell.window().searchField()) << "the field sits in the main window";
    // Seven subjects contain bob, but five are shown.
    type("bob", 5, true);
    QStringList expected = {"spacer 5",
                            "Search headers for \"bob\"",
                            "Search all content for \"bob\"",
                            "spacer 3",
                            "separator",
                            "spacer 3",
                            "Subjects",
                            "Subject contains \"bob\""};
    for (int i = 0; i < 5; ++i)
        expected.append(QStringLiteral("Bob's plan %1").arg(i));
    expected << "spacer 3"
             << "separator"
             << "spacer 3"
             << "Contacts";
    for (int i = 0; i < 5; ++i)
        expected.append(QStringLiteral("Bob Number %1 (bob%1@example.test)").arg(i));
    expected << "spacer 5";
    EXPECT_EQ(rowTexts(), expected);
    // Row 0 is the spacer, so the first suggestion is selected without a key being pressed.
    EXPECT_EQ(table().selectedRow(), 1);
    // Every row but the last spacer counts its height, and each row two more.
    const int h = 5 + 17 * 2 + 7 + 17 * 2 + 17 * 5 + 7 + 17 + 17 * 5;
    // The separator is 1 high, so it makes 7 with the spacers around it. The sum h is 274; with 23
    // rows that gives 274 + 46 + 9 = 329.
    EXPECT_EQ(popover().view()->size(), QSize(320, h + 2 * int(expected.size()) + 9));
    // Maps the field into the window's coordinates, in which the y of the popover's view is
    // compared.
    const QRect fieldRect(field().mapTo(&shell.window(), QPoint(0, 0)), field().size());
    EXPECT_GT(popover().view()->y(), fieldRect.bottom()) << "under the field";

    // One kind row only, so one row shorter.
    const int twoKinds = popover().view()->height();
    emptyField();
    type("all: bob", 5, true);
    // The "all:" prefix is taken off the quoted text. The spacer straight after the row shows that
    // the headers suggestion is gone.
    EXPECT_EQ(rowTexts().mid(1, 2), QStringList({"Search all content for \"bob\"", "spacer 3"}));
    // The missing row takes its 17 and its spacing of 2 with it: 329 - 19 = 310.
    EXPECT_EQ(popover().view()->height(), twoKinds - 19);
}

TEST_F(SearchFieldTest, ChoosingARowSendsItsQueryAQuarterSecondLater)
{
    // The query is built from the typed text and not from the row's: "Bob's plan 0" sends
    // "Subject: Bob" and then selects that message by its id. Where selects is null, no selection
    // is checked.
    const struct {
        const char *typed;
        const char *row;
        bool byMouse;
        const char *query;
        const char *selects;
    } cases[] = {
        {"from: news", "Search for messages from \"news\"", false, "from: news", nullptr},
        {"from: news", "Search all content for \"from: news\"", true, "All: News", nullptr},
        {"bob", "Search headers for \"bob\"", false, "bob", nullptr},
        {"bob", "Subject contains \"bob\"", true, "Subject: Bob", nullptr},
        {"bob", "Bob Number 2 (bob2@example.test)", true, "With: bob2@example.test", nullptr},
        {"bob", "Bob's plan 0", true, "Subject: Bob", "m1@example.test"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // Two cases send "Subject: Bob", so without this the later one could pass on the call that
        // the earlier one logged.
        shell.log.calls.clear();
        controller->clearSearchField();
        field().setFocus();
        const bool bob = QString(c.typed) == "bob";
        type(c.typed, bob ? 5 : 0, bob);
        const int row = rowOf(c.row);
        ASSERT_GT(row, 0) << rowTexts().join(" | ").toStdString();
        if (c.byMouse) {
            clickRow(row);
        } else {
            // Return chooses the selected row, so the selection is walked to the wanted one first.
            // For "bob" the headers row is selected already and the loop does nothing.
            while (table().selectedRow() < row)
                table().selectNext();
            press(Qt::Key_Return);
        }
        const QString sent = QStringLiteral("threadList.search ") + c.query;
        // press() has already let pending events run, so this fails if the search is sent straight
        // from the key.
        EXPECT_FALSE(shell.log.contains(sent)) << "not at once";
        ASSERT_TRUE(waitUntil([&] { return shell.log.contains(sent); }))
            << shell.log.calls.join(" | ").toStdString();
        EXPECT_TRUE(shell.log.contains("sidebar.deselect"));
        EXPECT_EQ(field().text(), c.query);
        EXPECT_FALSE(popover().isShown());
        if (c.selects)
            EXPECT_TRUE(shell.log.contains(QStringLiteral("threadList.select ") + c.selects));
    }
}

TEST_F(SearchFieldTest, ArrowKeysMoveBetweenFieldAndListAndOtherKeysGoBackToTheField)
{
    type("bob", 5, true);
    ASSERT_EQ(table().selectedRow(), 1);

    // One press does both: it moves the focus into the list and the selection from row 1 to row 2.
    press(Qt::Key_Down);
    EXPECT_TRUE(table().hasFocus());
    EXPECT_EQ(table().selectedRow(), 2);
    press(Qt::Key_Down);
    // This is row 7: the spacers, the separator and the "Subjects" header in rows 3 to 6 cannot be
    // selected.
    EXPECT_EQ(table().selectedRow(), rowOf("Subject contains \"bob\""))
        << "headers and separators are passed over";
    press(Qt::Key_Up);
    EXPECT_EQ(table().selectedRow(), 2);
    press(Qt::Key_Up);
    EXPECT_EQ(table().selectedRow(), 1);

    // Up on the first suggestion: back in the field, the spacer above selected.
    press(Qt::Key_Up);
    EXPECT_TRUE(field().hasFocus());
    EXPECT_EQ(table().selectedRow(), 0);
    press(Qt::Key_Return);
    // Waits longer than the quarter second between choosing and sending, so a search that was on
    // its way would be in the log by now.
    QTest::qWait(400);
    EXPECT_EQ(shell.log.calls.filter("threadList.search").size(), 0) << "nothing to choose";

    press(Qt::Key_Down);
    EXPECT_EQ(table().selectedRow(), 1);
    // The letter goes on the end of the text and does not replace it, which leaves the cursor at
    // 4.
    press(Qt::Key_X);
    EXPECT_TRUE(field().hasFocus());
    EXPECT_EQ(field().text(), "bobx");
    EXPECT_EQ(field().cursorPosition(), 4);

    // Taken just before the key, so that focus calls made earlier do not count.
    const int focused = shell.threadList->focusTableCalls;
    press(Qt::Key_Escape);
    EXPECT_FALSE(popover().isShown());
    EXPECT_EQ(shell.threadList->focusTableCalls, focused + 1);
}

TEST_F(SearchFieldTest, EmptyingTheFieldEndsTheSearchWhereItBegan)
{
    // Begun by typing: back to the Inbox through the sidebar.
    type("bob", 5, true);
    emptyField();
    EXPECT_TRUE(shell.log.contains("openCategory 1"));
    // The two ways to end a search exclude each other: each half of this test expects one call and
    // rules out the other.
    EXPECT_FALSE(shell.log.contains("threadList.clearAllSearchQueries"));
    EXPECT_TRUE(controller->resetTitle().isEmpty());
    EXPECT_FALSE(popover().isShown());

    // A query written in from elsewhere took no title: emptying only resets the list.
    shell.log.calls.clear();
    controller->externallyTriggerSearchForQuery("with: ann@example.test");
    EXPECT_TRUE(shell.log.contains("threadList.search with: ann@example.test"));
    EXPECT_EQ(field().text(), "with: ann@example.test");
    emptyField();
    EXPECT_TRUE(shell.log.contains("threadList.clearAllSearchQueries"));
    EXPECT_FALSE(shell.log.contains("openCategory 1"));
}

TEST_F(SearchFieldTest, AClickOutsideClosesTheListAndForgetsTheAddressBook)
{
    book->addPerson({"1", "Ann", "Early", {"ann@example.test"}, {}});
    // This first read fills the engine's cache, so Ben, added next, stays unseen until the cache
    // is cleared.
    EXPECT_EQ(engine->addressesFromAddressBook().size(), 1);
    book->addPerson({"2", "Ben", "Late", {"ben@example.test"}, {}});
    EXPECT_EQ(engine->addressesFromAddressBook().size(), 1) << "kept until cleared";

    type("bob", 5, true);
    // The click is sent to the window, so a point in the reader pane is mapped to the window's
    // coordinates.
    const QPoint outside = shell.window().readerPane()->mapTo(&shell.window(), QPoint(50, 50));
    QTest::mouseClick(shell.window().windowHandle(), Qt::LeftButton, {}, outside);
    EXPECT_FALSE(popover().isShown());
    // The popover counts as closed at once, but its view goes later. The address book is looked at
    // after that.
    ASSERT_TRUE(waitUntil([&] { return popover().view() == nullptr; }));
    EXPECT_EQ(engine->addressesFromAddressBook().size(), 2);
}

TEST_F(SearchFieldTest, AnAnswerForAnOlderTextNeverReplacesTheCurrentRows)
{
    // "ab only" matches the older text alone, so it gives the old answer away if that is applied.
    // "abc thing" matches both texts.
    message("ab only", 2);
    message("abc thing", 3);
    ASSERT_EQ(main->save(), std::nullopt);
    std::function<void()> heldBack;
    // Holds back the first subjects answer for "ab" and lets the others through at once, including
    // those for "a", which is typed on the way.
    popover().setAnswerGate(
        [&](SearchMenuPopover::Answer answer, const QString &text, std::function<void()> apply) {
            if (answer == SearchMenuPopover::Answer::Subjects && text == "ab" && !heldBack)
                heldBack = std::move(apply);
            else
                apply();
        });
    QTest::keyClicks(&field(), "ab");
    ASSERT_TRUE(waitUntil([&] { return bool(heldBack); }));
    QTest::keyClicks(&field(), "c");
    ASSERT_TRUE(waitUntil([&] { return rowTexts().contains("abc thing"); }));
    // The old answer now arrives last, after the rows for "abc" are in place.
    heldBack();
    QCoreApplication::processEvents();
    QStringList subjects;
    for (const SearchRow &row : popover().rows())
        if (row.value.kind == SearchValue::Kind::Message)
            subjects.append(row.text);
    EXPECT_EQ(subjects, QStringList({"abc thing"}));
    EXPECT_EQ(popover().searchString(), "abc");
}

TEST_F(SearchFieldTest, AnUnchangedQueryGoesThroughTheListAsItStands)
{
    // The text stays exactly as given, unlike a chosen suggestion, which turns "news" into "All:
    // News".
    controller->searchUnchangedQuery("mid:m3@example.test");
    EXPECT_EQ(field().text(), "mid:m3@example.test");
    ASSERT_TRUE(
        waitUntil([&] { return shell.log.contains("threadList.search mid:m3@example.test"); }));
}

} // namespace
} // namespace tarnwick::test
