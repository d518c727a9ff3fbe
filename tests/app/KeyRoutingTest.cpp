/*
 * Checks who receives a key press: the shell, the reader, the search field, a compose window or
 * the focused pane. The fixture puts a key-recording pane into the thread list of a real shell
 * window, while the shell's other parts write what they are asked into a shared call log. Tests
 * arrange a situation, clear the log, send keys to the window itself and compare the log with what
 * routing should have caused. Focus and activation are real, so the target window must be active
 * before each key.
 */
#include "ShellFixture.h"
#include "app/ComposeWindow.h"
#include "app/SegmentedControl.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"

#include <QAction>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include <functional>

namespace tarnwick {
namespace {

using test::ShellFixture;

// A focusable pane that records the keys it receives.
class KeySink final : public QWidget {
public:
    explicit KeySink(QWidget *parent)
        : QWidget(parent)
    {
        // Lets the pane take keyboard focus by click as well as by Tab.
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(20, 20);
    }
    QList<int> keys;

protected:
    // The base class is not called, so the event stays accepted and does not travel on to the
    // parent. Key releases are not recorded.
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

// A compose window that claims each key it is offered and logs it, so a test can tell that it was
// asked. The log is held by reference and must outlive this object.
class RecordingCompose final : public ComposeWindow {
public:
    explicit RecordingCompose(test::CallLog &log)
        : m_log(log)
    {
        m_window.setWindowTitle(QStringLiteral("New Message"));
        m_window.resize(300, 200);
    }
    // The widget is a member, so callers may show or activate it but must not delete it. The cast
    // is needed because this accessor is const.
    QWidget *window() const override { return const_cast<QWidget *>(&m_window); }
    bool capturesEvent(QKeyEvent *event) override
    {
        m_log.add(
            QStringLiteral("compose %1").arg(QKeySequence(event->keyCombination()).toString()));
        return true;
    }

private:
    test::CallLog &m_log;
    QWidget m_window;
};

class KeyRoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell.make();
        // The pane becomes the parent and owns the sink, so the fixture keeps a plain pointer and
        // never deletes it.
        sink = new KeySink(shell.window().threadListPane());
        shell.window().threadListPane()->layout()->addWidget(sink);
        shell.window().show();
        // Activation comes before setFocus(), since a widget has the keyboard focus only while its
        // window is active.
        ASSERT_TRUE(tarnwick::test::activate(&shell.window()));
        sink->setFocus();
        ASSERT_TRUE(test::waitUntil([&] { return sink->hasFocus(); }));
        // Calls made while the shell was built and shown must not count in the tests.
        shell.log.calls.clear();
    }

    // Sends a key-down and a key-up to the window, not to a widget, so that the application's own
    // routing and shortcuts take part. Without a window given, the shell's main window gets the
    // key.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QWidget *window = nullptr)
    {
        QWidget *target = window ? window : &shell.window();
        // Other test programs share the virtual display and may take the focus meanwhile;
        // the shell rightly routes nothing to an inactive window.
        if (QApplication::activeWindow() != target)
            activate(target);
        QTest::keyClick(target->windowHandle(), key, modifiers);
    }
    QWidget *activate(QWidget *window)
    {
        window->show();
        // The namespace must be spelled out, because this method hides the function of the same
        // name.
        EXPECT_TRUE(tarnwick::test::activate(window));
        return window;
    }

    ShellFixture shell;
    KeySink *sink = nullptr;
};

// Calls the key-to-segment mapping directly, without a shell or a window.
TEST(SegmentKeyTest, MainRowKeysByScanCodeElseByKeyWithoutKeypad)
{
    struct Row {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        std::optional<int> segment;
    };
    // Scan codes 10 to 13 give segments 0 to 3, whatever symbol the layout puts there: code 11
    // gives 1 even for é. With code 0 the key itself decides, so Key_3 gives 2. Keypad keys and
    // presses without Ctrl give none.
    const Row rows[] = {
        {"physical 1", Qt::Key_1, Qt::ControlModifier, 10, 0},
        {"physical 4", Qt::Key_4, Qt::ControlModifier, 13, 3},
        {"layout symbol on physical 2", Qt::Key_Eacute, Qt::ControlModifier, 11, 1},
        {"physical 5", Qt::Key_5, Qt::ControlModifier, 14, std::nullopt},
        {"keypad 1 by scan code", Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, 87,
         std::nullopt},
        {"no scan code", Qt::Key_3, Qt::ControlModifier, 0, 2},
        {"no scan code, keypad", Qt::Key_3, Qt::ControlModifier | Qt::KeypadModifier, 0,
         std::nullopt},
        {"without Ctrl", Qt::Key_1, Qt::NoModifier, 10, std::nullopt},
        {"with Shift too", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, 10, 0},
    };
    for (const Row &row : rows) {
        QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, row.scanCode, 0, 0);
        EXPECT_EQ(KeyRouter::segmentForKey(event), row.segment) << row.name;
        // The same key as a release must give no segment in any row.
        QKeyEvent release(QEvent::KeyRelease, row.key, row.modifiers, row.scanCode, 0, 0);
        EXPECT_EQ(KeyRouter::segmentForKey(release), std::nullopt) << row.name << " (key-up)";
    }
}

TEST_F(KeyRoutingTest, CtrlOneToFourSelectSegmentsFromAnywhere)
{
    RecordingCompose compose(shell.log);
    struct Situation {
        const char *name;
        std::function<QWidget *()> arrange; // answers the window that receives the key
    };
    // A null answer means the main window. The situations add up, as nothing is undone: the
    // popover is still marked as shown when the compose window comes to the front.
    const Situation situations[] = {
        {"pane focused", [&] { return nullptr; }},
        {"typing in the search field",
         [&] {
             shell.window().searchField()->setFocus();
             return nullptr;
         }},
        {"popover open",
         [&] {
             shell.popover->shown = true;
             return nullptr;
         }},
        {"compose in front",
         [&] {
             shell.delegate().addComposeWindow(&compose);
             return activate(compose.window());
         }},
    };
    // Indexed by segment: Ctrl+3 selects segment 2 and must open category 2, while Ctrl+4 selects
    // segment 3 and opens category 17.
    const int categories[] = {1, 6, 2, 17};
    for (const Situation &situation : situations) {
        QWidget *target = situation.arrange();
        // Every press picks a segment that is not yet selected, across situations too: one ends on
        // 0 and the next starts on 3.
        for (int segment = 3; segment >= 0; --segment) {
            shell.log.calls.clear();
            press(Qt::Key(Qt::Key_1 + segment), Qt::ControlModifier, target);
            EXPECT_EQ(shell.window().segmentedControl()->selectedSegment(), segment)
                << situation.name;
            const QString opened = QStringLiteral("openCategory %1").arg(categories[segment]);
            // The first check matches the whole entry, the second any entry containing
            // "openCategory". Together they demand one opening, of the right category.
            EXPECT_EQ(shell.log.calls.count(opened), 1) << situation.name;
            EXPECT_EQ(shell.log.calls.filter("openCategory").size(), 1) << situation.name;
        }
    }
    EXPECT_TRUE(shell.window().searchField()->text().isEmpty()) << "no digit was typed";
}

TEST_F(KeyRoutingTest, ShellShortcutsAndWhatGoesOnToTheReader)
{
    // `calls` is the complete log expected for one key-down and key-up, in order, so an extra call
    // fails the row as well.
    struct Row {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList calls;
    };
    // Key-ups go on to the reader too: only key-downs fire the shell's shortcuts. Ctrl+0
    // comes last, as it leaves Nexil selected, where the shell routes nothing.
    const Row rows[] = {
        {"Ctrl+S opens the sources",
         Qt::Key_S,
         Qt::ControlModifier,
         {"openSources sender", "reader up Ctrl+S"}},
        {"Ctrl+5 opens Complete",
         Qt::Key_5,
         Qt::ControlModifier,
         {"openCategory 3", "reader up Ctrl+5"}},
        {"Ctrl+Shift+F is the reader's",
         Qt::Key_F,
         Qt::ControlModifier | Qt::ShiftModifier,
         {"reader down Ctrl+Shift+F", "reader up Ctrl+Shift+F"}},
        {"Ctrl+Shift+S is the reader's",
         Qt::Key_S,
         Qt::ControlModifier | Qt::ShiftModifier,
         {"reader down Ctrl+Shift+S", "reader up Ctrl+Shift+S"}},
        {"a plain key is the reader's",
         Qt::Key_J,
         Qt::NoModifier,
         {"reader down J", "reader up J"}},
        {"Ctrl+0 opens Nexil", Qt::Key_0, Qt::ControlModifier, {"openCategory 21"}},
    };
    for (const Row &row : rows) {
        shell.log.calls.clear();
        press(row.key, row.modifiers);
        EXPECT_EQ(shell.log.calls, row.calls) << row.name;
    }
    // Ctrl+0 selected Nexil above: back to a plain category for the search key.
    shell.sidebar->select(1);
    // The field must gain the focus without the F being typed into it.
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(shell.window().searchField()->hasFocus());
    EXPECT_TRUE(shell.window().searchField()->text().isEmpty());
}

// Sends releases with no press before them. Both must go to the reader, and the segment stays at
// -1, meaning none is selected.
TEST_F(KeyRoutingTest, AKeyUpNeverFiresAShortcut)
{
    activate(&shell.window());
    QTest::keyRelease(shell.window().windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyRelease(shell.window().windowHandle(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(shell.log.calls, (QStringList{"reader up Ctrl+S", "reader up Ctrl+1"}));
    EXPECT_EQ(shell.window().segmentedControl()->selectedSegment(), -1);
}

TEST_F(KeyRoutingTest, WhileTheShellStandsAsideAPlainKeyReachesTheFocusedPane)
{
    // The reader would take J if it were offered, so a J that arrives in the sink proves that the
    // shell did not pass it on.
    shell.reader->capturedKeys = {Qt::Key_J};
    // `set` enters the state with true and leaves it with false. Each row must leave its state
    // again, or it would hide what the next row shows.
    struct Row {
        const char *name;
        std::function<void(bool)> set;
    };
    const Row rows[] = {
        {"error sheet", [&](bool on) { shell.delegate().setErrorAlertIsShown(on); }},
        {"saving an attachment", [&](bool on) { shell.delegate().setIsSaving(on); }},
        {"Nexil selected", [&](bool on) { shell.sidebar->select(on ? 21 : 1); }},
        {"Vantry selected", [&](bool on) { shell.sidebar->select(on ? 22 : 1); }},
        {"popover open", [&](bool on) { shell.popover->shown = on; }},
    };
    for (const Row &row : rows) {
        row.set(true);
        // Cleared after entering the state, because the change itself may log calls.
        shell.log.calls.clear();
        sink->keys.clear();
        press(Qt::Key_J);
        // The pane gets J exactly once, and the empty log shows that the reader was offered
        // neither the press nor the release.
        EXPECT_EQ(sink->keys, QList<int>{Qt::Key_J}) << row.name;
        EXPECT_TRUE(shell.log.calls.isEmpty())
            << row.name << ": " << shell.log.calls.join(", ").toStdString();
        press(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(shell.log.contains("openSources sender")) << row.name;
        row.set(false);
    }
    // And with none of them the reader takes it.
    sink->keys.clear();
    press(Qt::Key_J);
    EXPECT_TRUE(sink->keys.isEmpty());
    EXPECT_TRUE(shell.log.contains("reader down J"));
}

// With the focus in the search field, keys are offered to the search side first, even Ctrl+5,
// which otherwise opens a category.
TEST_F(KeyRoutingTest, TheSearchFieldAndItsSuggestionsAnswerForThemselves)
{
    QLineEdit table; // stands for the suggestions list
    shell.search->table = &table;
    shell.window().searchField()->setFocus();
    press(Qt::Key_Down);
    press(Qt::Key_5, Qt::ControlModifier);
    // Each key appears twice, once for its press and once for its release.
    EXPECT_EQ(shell.log.calls, (QStringList{"search field Down", "search field Down",
                                            "search field Ctrl+5", "search field Ctrl+5"}));
    EXPECT_FALSE(shell.log.contains("openCategory 3"));
}

TEST_F(KeyRoutingTest, ACompositionWindowInFrontDecidesItself)
{
    RecordingCompose compose(shell.log);
    shell.delegate().addComposeWindow(&compose);
    QWidget *window = activate(compose.window());
    // The window is passed explicitly, as press() would otherwise bring the shell's window back to
    // the front.
    press(Qt::Key_5, Qt::ControlModifier, window);
    EXPECT_TRUE(shell.log.contains("compose Ctrl+5"));
    EXPECT_FALSE(shell.log.contains("openCategory 3"));

    // Another window in front that is not a compose window: no key is the shell's.
    shell.delegate().composeControllerClosed(&compose);
    // The window is still open and active, but the shell no longer counts it as a compose window.
    // The log must stay empty, which also shows that `compose` is not asked any more.
    shell.log.calls.clear();
    press(Qt::Key_5, Qt::ControlModifier, window);
    EXPECT_TRUE(shell.log.calls.isEmpty()) << shell.log.calls.join(", ").toStdString();
}

// Gives the window two menu actions: Ctrl+S, which the shell routes itself, and Ctrl+K, which it
// does not.
TEST_F(KeyRoutingTest, AMenuShortcutCannotTakeARoutedKeyButKeepsTheOthers)
{
    int sourcesAction = 0;
    int otherAction = 0;
    auto *taken = new QAction(&shell.window());
    taken->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QObject::connect(taken, &QAction::triggered, [&] { ++sourcesAction; });
    auto *free = new QAction(&shell.window());
    free->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    QObject::connect(free, &QAction::triggered, [&] { ++otherAction; });
    // Having the window as parent does not activate a shortcut; the action must also be added to a
    // widget.
    shell.window().addAction(taken);
    shell.window().addAction(free);

    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(sourcesAction, 0);
    // Counting exactly one call rules out that the key was handled both by the routing and by a
    // second path.
    EXPECT_EQ(shell.log.calls.count("openSources sender"), 1) << "acted once";

    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(otherAction, 1);
}

} // namespace
} // namespace tarnwick
