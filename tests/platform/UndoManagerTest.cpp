// The undo stack: how registrations form steps (by event-loop turn and by explicit grouping),
// the titles, and the order in which undo takes steps and closures back.
#include "platform/UndoManager.h"

#include "platform/Dispatch.h"
#include "tests/support/Wait.h"

#include <QStringList>

#include <gtest/gtest.h>

using tarnwick::platform::DispatchQueue;
using tarnwick::platform::UndoManager;
using tarnwick::test::waitUntil;

namespace {

// Lets the main queue run what is already posted (the end of the current turn).
void finishTurn()
{
    // The closure is queued behind whatever the main queue already holds, so once it has run, the
    // earlier work has run as well. A failed ASSERT here leaves this helper but not the test that
    // called it.
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    ASSERT_TRUE(waitUntil([&] { return ran; }));
}

TEST(UndoManagerTest, StartsEmptyWithPlainTitle)
{
    UndoManager undo;
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
    EXPECT_TRUE(undo.undoActionName().isEmpty());
    undo.undo(); // nothing to undo: no effect
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, RegistrationsOfOneTurnFormOneStepUndoneNewestFirst)
{
    UndoManager undo;
    QStringList ran;
    undo.registerUndo([&] { ran << QStringLiteral("a"); });
    undo.registerUndo([&] { ran << QStringLiteral("b"); });
    undo.setActionName(QStringLiteral("Move to SetAside"));
    EXPECT_TRUE(undo.canUndo()) << "an open step with closures can be undone";
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Move to SetAside"));
    finishTurn();
    // The turn has ended, so this registration opens a second step instead of joining a and b.
    undo.registerUndo([&] { ran << QStringLiteral("c"); });
    undo.setActionName(QStringLiteral("Move to Completed"));
    finishTurn();

    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Move to Completed"));
    undo.undo();
    EXPECT_EQ(ran, QStringList{QStringLiteral("c")});
    // With the newest step gone, the title falls back to the name of the step below it.
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Move to SetAside"));
    undo.undo();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
}

TEST(UndoManagerTest, ExplicitGroupSpansTurnsAndNestedGroupsJoinIt)
{
    UndoManager undo;
    // Each closure adds its own power of ten, so the sum tells which ones have run: 1000 is the
    // later step alone, and 1111 adds 1 + 10 + 100 from the group.
    int ran = 0;
    undo.beginUndoGrouping();
    undo.registerUndo([&] { ran += 1; });
    finishTurn();
    undo.beginUndoGrouping();
    undo.registerUndo([&] { ran += 10; });
    // Ends the inner group only. The outer one stays open, so the 100 registered in a later turn
    // still belongs to the same step.
    undo.endUndoGrouping();
    finishTurn();
    undo.registerUndo([&] { ran += 100; });
    undo.setActionName(QStringLiteral("Group"));
    undo.endUndoGrouping();
    // Made in the same turn as the 100 but after the outer group ended, so it starts a step of its
    // own.
    undo.registerUndo([&] { ran += 1000; });
    undo.setActionName(QStringLiteral("Later"));
    finishTurn();

    undo.undo();
    EXPECT_EQ(ran, 1000);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Group"));
    undo.undo();
    EXPECT_EQ(ran, 1111) << "the three registrations of the group are one step";
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManagerTest, UndoClosesTheOpenStepAndDropsRegistrationsMadeWhileUndoing)
{
    UndoManager undo;
    int ran = 0;
    undo.registerUndo([&] {
        ++ran;
        EXPECT_TRUE(undo.isUndoing());
        // If this were kept, canUndo would be true after the undo, and the name set below would
        // give the menu a title for it.
        undo.registerUndo([&] { ran += 100; });
        undo.setActionName(QStringLiteral("Sneaky"));
    });
    undo.setActionName(QStringLiteral("First"));
    undo.undo(); // same turn: the open step is closed and undone
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_FALSE(undo.canUndo());
    finishTurn();
    EXPECT_FALSE(undo.canUndo()) << "a registration made while undoing is not kept";
}

TEST(UndoManagerTest, EmptyGroupsLeaveNoStepAndNameGoesToNewestStep)
{
    UndoManager undo;
    undo.registerUndo([] {});
    undo.setActionName(QStringLiteral("Kept"));
    finishTurn();
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    // The empty group neither adds a step nor hides the earlier name. No step is open now, so the
    // next setActionName renames the closed one.
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Kept"));
    undo.setActionName(QStringLiteral("Renamed"));
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Renamed"));
}

TEST(UndoManagerTest, LevelsDropOldestStepsAndRemoveAllClearsEverything)
{
    UndoManager undo;
    QStringList ran;
    for (const char *name : {"one", "two", "three"}) {
        // name is captured by value because the loop variable is gone by the time the closure
        // runs.
        undo.registerUndo([&ran, name] { ran << QString::fromLatin1(name); });
        undo.setActionName(QString::fromLatin1(name));
        finishTurn();
    }
    // The limit also trims steps that already exist: of three, "one" is dropped, and two undos
    // empty the stack.
    undo.setLevelsOfUndo(2);
    undo.undo();
    undo.undo();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("three"), QStringLiteral("two")}));
    EXPECT_FALSE(undo.canUndo());

    undo.registerUndo([&] { ran << QStringLiteral("open"); });
    // The step is still open here. Ending the turn afterwards must not bring it back, so ran stays
    // at the two entries from before.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    finishTurn();
    undo.undo();
    EXPECT_EQ(ran.size(), 2);
}

TEST(UndoManagerTest, ManagerDestroyedBeforeTheTurnEndsIsSafe)
{
    auto undo = std::make_unique<UndoManager>();
    undo->registerUndo([] {});
    // The manager goes while its step is still open, and the turn ends only afterwards.
    // End-of-turn work that still reached for the manager would touch freed memory in finishTurn.
    undo.reset();
    finishTurn();
    SUCCEED();
}

} // namespace
