/*
 * Drives message boxes through their real buttons and reads back what their callbacks recorded.
 * The sheet calls return while the box is still open, so a test finds a button by title, clicks
 * it, and compares the Record behind the callbacks. The modal call returns only after a button
 * press, so a timer started beforehand does the pressing from inside it. Windows are shown and
 * exposed before a sheet is put on them.
 */
#include "widgets/AlertBlocks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// What the actions of one alert did, in order: "dismiss N" or "cancel".
struct Record {
    QStringList calls;
    AlertBlocks::DismissAction dismiss()
    {
        // The lambda keeps a pointer to this Record, so the Record must not move and must outlive
        // any alert that can still call it.
        return [this](int index) { calls.append(QStringLiteral("dismiss %1").arg(index)); };
    }
    AlertBlocks::CancelAction cancel()
    {
        return [this] { calls.append(QStringLiteral("cancel")); };
    }
};

QAbstractButton *buttonTitled(QMessageBox *alert, const QString &title)
{
    // The whole title has to match. The first match wins, and a title that no button carries gives
    // null.
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// The titles as they stand on screen, left to right.
QStringList titlesOnScreen(QMessageBox *alert)
{
    QList<QAbstractButton *> buttons = alert->buttons();
    // The order of buttons() need not be the visual one, so global x decides. The positions mean
    // something only after the box has been laid out, so the caller waits for exposure first.
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    QStringList titles;
    for (QAbstractButton *button : buttons)
        titles.append(button->text());
    return titles;
}

TEST(AlertBlocksTest, ThePressedButtonReachesItsAction)
{
    struct Case {
        const char *name;
        QStringList others;
        QString cancel;
        QString pressed;
        QStringList expected;
    };
    // The index counts the other titles from zero: pressing "B" of {"A", "B"} records "dismiss 1".
    // The cancel button has an action of its own and no index.
    const Case cases[] = {
        {"first other", {"A", "B"}, "C", "A", {"dismiss 0"}},
        {"second other", {"A", "B"}, "C", "B", {"dismiss 1"}},
        {"the cancel button", {"A", "B"}, "C", "C", {"cancel"}},
        {"no cancel title", {"A", "B"}, "", "B", {"dismiss 1"}},
        {"a lone cancel title", {}, "C", "C", {"cancel"}},
    };
    QMainWindow window;
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const auto &c : cases) {
        Record record;
        // The QPointer turns null when the box is deleted, which the last check of the loop waits
        // for.
        QPointer<QMessageBox> alert = AlertBlocks::showSheetModalForWindow(
            &window, QStringLiteral("Message"), QStringLiteral("Details"),
            AlertBlocks::Style::Warning, c.cancel, c.others, record.dismiss(), record.cancel());
        ASSERT_TRUE(alert);
        // Others {"A", "B"} with cancel "C" make three buttons. With an empty cancel title they
        // make two, so no blank button may appear.
        EXPECT_EQ(alert->buttons().size(), c.others.size() + (c.cancel.isEmpty() ? 0 : 1))
            << c.name;
        QAbstractButton *button = buttonTitled(alert, c.pressed);
        ASSERT_NE(button, nullptr) << c.name;
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked with no wait after the click: the action has to have run by the time the click
        // returns. Only the deletion of the box may come later.
        EXPECT_EQ(record.calls, c.expected) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 5000)) << c.name;
    }
}

TEST(AlertBlocksTest, TheFirstOtherButtonIsTheDefaultAndCancelStandsLast)
{
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The titles are crossed on purpose: "Cancel" is an ordinary button and "Delete Permanently"
    // holds the cancel place. The checks below therefore prove that default and order follow the
    // argument, not the wording.
    QMessageBox *alert = AlertBlocks::showSheetModalForWindow(
        &window, QStringLiteral("Empty Deleted?"), QString(), AlertBlocks::Style::Critical,
        QStringLiteral("Delete Permanently"), {QStringLiteral("Cancel"), QStringLiteral("Keep")},
        {}, {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    ASSERT_NE(alert->defaultButton(), nullptr);
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(titlesOnScreen(alert), (QStringList{"Cancel", "Keep", "Delete Permanently"}));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->parentWidget(), &window);
    // Ends the sheet while its parent window is still alive.
    QTest::mouseClick(buttonTitled(alert, QStringLiteral("Keep")), Qt::LeftButton);
}

TEST(AlertBlocksTest, EmptyActionsRunNothingAndEscapeDoesNotPressTheLoneButton)
{
    QMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Record record;
    QPointer<QMessageBox> alert = AlertBlocks::showSheetModalForWindow(
        &window, QStringLiteral("Message"), QString(), AlertBlocks::Style::Warning,
        QStringLiteral("Delete"), {}, record.dismiss(), record.cancel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    // QMessageBox by itself treats a lone button as its escape button, so Escape or close() would
    // press it. Here both must leave the box open and record nothing.
    QTest::keyClick(alert, Qt::Key_Escape);
    alert->close();
    // Gives queued events a turn, so that a late callback would show up before the record is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(record.calls.isEmpty());
    ASSERT_FALSE(alert.isNull());
    EXPECT_TRUE(alert->isVisible());
    QTest::mouseClick(buttonTitled(alert, QStringLiteral("Delete")), Qt::LeftButton);
    EXPECT_EQ(record.calls, QStringList{"cancel"});

    // One press goes to an ordinary button and one to the cancel button. With both actions empty,
    // the box must still go away after either.
    for (const QString &pressed : {QStringLiteral("A"), QStringLiteral("C")}) {
        QPointer<QMessageBox> silent = AlertBlocks::showSheetModalForWindow(
            &window, QStringLiteral("Message"), QString(), AlertBlocks::Style::Informational,
            QStringLiteral("C"), {QStringLiteral("A")}, {}, {});
        QTest::mouseClick(buttonTitled(silent, pressed), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return silent.isNull(); }, 5000));
    }
}

TEST(AlertBlocksTest, SheetsOnTwoWindowsEachRunTheirOwnActions)
{
    QMainWindow first;
    QMainWindow second;
    for (QMainWindow *window : {&first, &second}) {
        window->resize(400, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    Record one;
    Record two;
    // Both sheets are open before either is pressed, so a callback or index shared between them
    // would end up in the wrong Record.
    QMessageBox *firstAlert = AlertBlocks::showSheetModalForWindow(
        &first, QStringLiteral("First"), QString(), AlertBlocks::Style::Warning,
        QStringLiteral("Cancel"), {QStringLiteral("Keep"), QStringLiteral("Delete")}, one.dismiss(),
        one.cancel());
    QMessageBox *secondAlert = AlertBlocks::showSheetModalForWindow(
        &second, QStringLiteral("Second"), QString(), AlertBlocks::Style::Warning, QString(),
        {QStringLiteral("OK"), QStringLiteral("Other")}, two.dismiss(), two.cancel());

    QTest::mouseClick(buttonTitled(firstAlert, QStringLiteral("Delete")), Qt::LeftButton);
    EXPECT_EQ(one.calls, QStringList{"dismiss 1"});
    EXPECT_TRUE(two.calls.isEmpty());
    QTest::mouseClick(buttonTitled(secondAlert, QStringLiteral("OK")), Qt::LeftButton);
    EXPECT_EQ(two.calls, QStringList{"dismiss 0"});
    // Checked again because the press on the second sheet must not add to the first window's
    // record.
    EXPECT_EQ(one.calls, QStringList{"dismiss 1"});
}

TEST(AlertBlocksTest, TheModalFormReturnsOnceAButtonIsPressed)
{
    Record record;
    QTimer presser;
    presser.setInterval(20);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        // There is no modal widget until the box is up, so early ticks return and the timer tries
        // again 20 ms later.
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!alert || !alert->isVisible())
            return;
        // Stopped before the click, so no further tick can press a box that is already closing.
        presser.stop();
        QTest::mouseClick(buttonTitled(alert, QStringLiteral("Other")), Qt::LeftButton);
    });
    // Has to run before the modal call, which blocks this function until the button is pressed.
    presser.start();
    const int pressed = AlertBlocks::showModalForMessage(
        QStringLiteral("Other providers not yet supported"), QString(),
        AlertBlocks::Style::Informational, QStringLiteral("Cancel"),
        {QStringLiteral("OK"), QStringLiteral("Other")}, record.dismiss(), record.cancel());
    // "Other" stands second among the other titles, so the return value and the recorded callback
    // must both say 1.
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(record.calls, QStringList{"dismiss 1"});
}

} // namespace
} // namespace tarnwick
