// A seeded random walk of keys and clicks over the whole application's visible widgets. The
// seed is printed first, so a walk that crashes can be repeated: TW_JOURNEY_SEED=<seed>.
// TW_JOURNEY_STEPS changes the walk's length.

#include "compose/ComposeWindowController.h"
#include "tests/journey/JourneyFixture.h"
#include "tests/support/Activation.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <iostream>
#include <random>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Sends keys and mouse clicks drawn from one seeded generator to the main window, compose windows
// and popups, and checks that the application stays up. Each choice of key, widget, point, button
// and pause comes from that same generator, so adding a draw or a key table entry changes what a
// known seed replays. A step first trims surplus windows, then sends one key or one click and lets
// the event loop turn. Meanwhile a timer dismisses dialogs and lingering popups, because an input
// that runs its own event loop would otherwise not return. At the end the walk closes its windows
// and checks the application once more.
struct Input {
    int key;
    Qt::KeyboardModifiers modifiers;
};

// Keys a person uses in the list, the reader, the popovers and compose. Left out: those that
// leave the application or close its main window (Ctrl+Q, Ctrl+W) and the preferences, whose
// account pane could remove the account the walk runs on.
const Input kKeys[] = {
    {Qt::Key_Down, {}},
    {Qt::Key_Down, {}},
    {Qt::Key_Up, {}},
    {Qt::Key_PageDown, {}},
    {Qt::Key_PageUp, {}},
    {Qt::Key_Home, {}},
    {Qt::Key_End, {}},
    {Qt::Key_Return, {}},
    {Qt::Key_Escape, {}},
    {Qt::Key_Space, {}},
    {Qt::Key_Tab, {}},
    {Qt::Key_Backspace, {}},
    {Qt::Key_S, {}},
    {Qt::Key_D, {}},
    {Qt::Key_L, {}},
    {Qt::Key_F, {}},
    {Qt::Key_R, {}},
    {Qt::Key_1, {}},
    {Qt::Key_3, {}},
    {Qt::Key_A, {}},
    {Qt::Key_E, {}},
    {Qt::Key_1, Qt::ControlModifier},
    {Qt::Key_2, Qt::ControlModifier},
    {Qt::Key_3, Qt::ControlModifier},
    {Qt::Key_4, Qt::ControlModifier},
    {Qt::Key_5, Qt::ControlModifier},
    {Qt::Key_0, Qt::ControlModifier},
    {Qt::Key_Z, Qt::ControlModifier},
    {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
    {Qt::Key_R, Qt::ControlModifier},
    {Qt::Key_E, Qt::ControlModifier},
    {Qt::Key_F, Qt::ControlModifier},
    {Qt::Key_N, Qt::ControlModifier},
    {Qt::Key_S, Qt::ControlModifier},
    {Qt::Key_Slash, Qt::ControlModifier},
    {Qt::Key_Equal, Qt::ControlModifier},
    {Qt::Key_Minus, Qt::ControlModifier},
    {Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier},
    {Qt::Key_Return, Qt::ControlModifier},
    {Qt::Key_O, Qt::ControlModifier},
};

quint32 walkSeed()
{
    // An unset variable, text that is not a decimal number or a value beyond 32 bits leaves ok
    // false, and the system generator supplies the seed. Zero is accepted as a seed.
    bool ok = false;
    const quint32 given = qEnvironmentVariable("TW_JOURNEY_SEED").toUInt(&ok);
    return ok ? given : QRandomGenerator::system()->generate();
}

int walkSteps()
{
    // Unset, unreadable, zero and negative lengths all fall back to 2000; "500" gives 500.
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("TW_JOURNEY_STEPS", &ok);
    return ok && given > 0 ? given : 2000;
}

bool leavesTheApplication(const QAction *action)
{
    // The ampersand marks a mnemonic and may stand inside a word, so it goes before the
    // comparison: "&Close Window" is matched as "close window". text() returns a copy, so the menu
    // keeps its label.
    const QString text = action->text().remove(u'&').toLower();
    return text.contains(QLatin1String("quit")) || text.contains(QLatin1String("preferences")) ||
           text.contains(QLatin1String("settings")) || text.contains(QLatin1String("close window"));
}

// Widgets a click may land on: shown, of a usable size, in the main window, a compose window
// or a popup, never the menu bar (its menus hold Quit).
QList<QWidget *> clickable(QWidget *main, const QList<QWidget *> &composeWindows)
{
    QList<QWidget *> roots{main};
    roots += composeWindows;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // Popups and tool windows are top-level widgets of their own, so they are gathered here
        // from the application's list.
        if (top->isVisible() && (qobject_cast<QMenu *>(top) || top->windowType() == Qt::Popup ||
                                 top->windowType() == Qt::Tool))
            roots.append(top);
    }
    QList<QWidget *> out;
    for (QWidget *root : std::as_const(roots)) {
        if (!root->isVisible())
            continue;
        // The root is a target itself: a menu draws its actions without a child widget for each,
        // so it has to be in the list to be clicked.
        out.append(root);
        for (QWidget *child : root->findChildren<QWidget *>()) {
            if (child->isVisible() && child->width() > 2 && child->height() > 2 &&
                !qobject_cast<QMenuBar *>(child) && !qobject_cast<QMenuBar *>(child->parentWidget()))
                out.append(child);
        }
    }
    return out;
}

TEST_F(JourneyTest, ASeededRandomWalkOfKeysAndClicksKeepsTheApplicationUp)
{
    const quint32 seed = walkSeed();
    const int steps = walkSteps();
    std::cerr << "journey: random walk seed " << seed << " (TW_JOURNEY_SEED=" << seed
              << " repeats it), " << steps << " inputs\n";
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("random walk seed " + std::to_string(seed));
    // The C++ standard fixes the numbers mt19937 yields for a seed. The plain remainder below
    // keeps to that, whereas the standard distributions may differ between libraries.
    std::mt19937 random(seed);
    // Gives 0 to n - 1. n must be at least 1, since a remainder by 0 is undefined.
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };

    // Dialogs and menus that wait for an answer inside an input (file choosers, questions,
    // context menus run to their end) are answered no, as a person who changed their mind
    // would, so that every input returns.
    QElapsedTimer inputTime;
    bool inInput = false;
    // Declared after the clock and the flag its handler reads, so it is destroyed before them when
    // an assertion leaves the test early.
    QTimer answerer;
    answerer.setInterval(100);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
        // A modal dialog is rejected at the next tick, but a popup only when an input has been
        // running for over 500 ms. A popup that merely stays open after its input returned is left
        // for later steps to click in.
        if (inInput && inputTime.elapsed() > 500) {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        }
    });
    answerer.start();

    place(1);
    clickRow(threadRows().value(0));
    waitForReader();
    QElapsedTimer walkTime;
    walkTime.start();
    std::string last = "none";
    // A fatal assertion inside a helper returns from that helper only, so the loop has to ask for
    // it here.
    for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
        // Set before this step's input is chosen, so `last` names the input sent before it. If the
        // process ends during step 7, the message shows what came before, and replaying the seed
        // reaches the input itself.
        setPhase("random walk seed " + std::to_string(seed) + ", step " + std::to_string(step) +
                 " after " + last);
        ASSERT_TRUE(window().isVisible())
            << "the main window went at step " << step << " after " << last;
        // Keep the number of open windows a person would have.
        QList<ComposeWindowController *> composes = composeWindows();
        // Closes one window per step, the first in the list, once three or more are open.
        if (composes.size() > 2)
            composes.first()->window()->close();
        for (QWidget *other : otherWindows()) {
            if (other->objectName() == QLatin1String("OriginalTextWindow") ||
                other->objectName() == QLatin1String("FilePreviewWindow") ||
                other->objectName() == QLatin1String("PreferencesWindow"))
                other->close();
        }
        // Closing a window can leave none active, and shortcuts do not fire without an active
        // window.
        if (!QApplication::activeWindow())
            activate(&window(), 2000);

        // 0 to 54 sends a key, 55 to 99 a click. Keys are drawn evenly from the table's 40
        // entries, so Down, listed twice, comes up 2 times in 40.
        if (pick(100) < 55) {
            const Input &input = kKeys[pick(int(std::size(kKeys)))];
            last = "key " + QKeySequence(input.key | int(input.modifiers)).toString().toStdString();
            inInput = true;
            inputTime.start();
            press(input.key, input.modifiers);
            inInput = false;
        } else {
            // Asked again, as the closing above may have changed the list.
            QList<QWidget *> composeTops;
            for (ComposeWindowController *compose : composeWindows())
                composeTops.append(compose->window());
            const QList<QWidget *> widgets = clickable(&window(), composeTops);
            QWidget *target = widgets.value(pick(int(widgets.size())));
            if (!target)
                continue;
            // The lower bound of 1 keeps the remainder defined for an empty widget; a width of 200
            // gives 0 to 199, inside the widget.
            QPoint at(pick(std::max(1, target->width())), pick(std::max(1, target->height())));
            if (auto *menu = qobject_cast<QMenu *>(target)) {
                const QList<QAction *> actions = menu->actions();
                QAction *action = actions.value(pick(std::max<int>(1, int(actions.size()))));
                // An empty menu gives a null action. Skipping ends the step early: it uses up its
                // number, sends nothing, and passes over the pause and the periodic check.
                if (!action || leavesTheApplication(action))
                    continue;
                at = menu->actionGeometry(action).center();
            }
            if (auto *button = qobject_cast<QAbstractButton *>(target)) {
                const QString text = button->text().remove(u'&').toLower();
                if (text.contains(QLatin1String("quit")) || text.contains(QLatin1String("remove")))
                    continue;
            }
            const Qt::MouseButton button = pick(10) == 0 ? Qt::RightButton : Qt::LeftButton;
            last = std::string(button == Qt::RightButton ? "right " : "") + "click on " +
                   target->metaObject()->className() + " \"" +
                   target->objectName().toStdString() + "\"";
            inInput = true;
            inputTime.start();
            // The press can end the widget (a menu or dialog it runs may close its window):
            // the release then goes nowhere.
            const QPointer<QWidget> pressed(target);
            QTest::mousePress(target, button, Qt::NoModifier, at);
            if (pressed)
                QTest::mouseRelease(target, button, Qt::NoModifier, at);
            // Cleared before the wait below, or the timer would count that time as part of the
            // input.
            inInput = false;
        }
        // One step in eight waits 100 ms and the others 10, about 21 ms on average, or some 43 s
        // of pauses in 2000 steps.
        QTest::qWait(pick(8) == 0 ? 100 : 10);
        noteThreadChange();
        // Steps 99, 199 and so on, which makes at most 20 checks in 2000 steps.
        if (step % 100 == 99) {
            QList<QWidget *> expected;
            for (ComposeWindowController *compose : composeWindows())
                expected.append(compose->window());
            // The input just sent may have opened such a window, which is closed only at the start
            // of the next step.
            for (QWidget *other : otherWindows())
                if (other->objectName() == QLatin1String("OriginalTextWindow"))
                    expected.append(other);
            expectStillUp(("random walk, step " + std::to_string(step)).c_str(), expected);
            ASSERT_FALSE(HasFailure()) << "the walk stops at its first failure, step " << step
                                       << " after " << last;
        }
    }
    answerer.stop();
    setPhase("random walk: closing its windows");
    for (ComposeWindowController *compose : composeWindows())
        compose->window()->close();
    waitUntil([&] { return composeWindows().isEmpty(); }, 30s);
    for (QWidget *other : otherWindows()) {
        if (other->objectName() == QLatin1String("OriginalTextWindow") ||
            other->objectName() == QLatin1String("FilePreviewWindow"))
            other->close();
    }
    QTest::qWait(500);
    expectStillUp("the random walk");
    std::cerr << "journey: random walk seed " << seed << " saw " << threadChanges()
              << " thread changes in " << walkTime.elapsed() / 1000 << " s\n";
}

} // namespace
} // namespace tarnwick::test
