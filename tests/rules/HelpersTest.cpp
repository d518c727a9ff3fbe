/*
 * Exercises the small helpers of the rules layer one group at a time: ordered dictionary, state
 * chart, list difference, debug line, collections, text and dates. Inputs are mostly literals with
 * the expected result beside them. The state chart tests share a fixture whose actions write to a
 * log, so the order of actions can be compared, and one list difference test feeds seeded random
 * lists. The debug line test captures stdout and the midnight test sets the calendar's time zone;
 * both undo this before they end, so that other tests do not inherit it.
 */
#include "platform/Calendar.h"
#include "rules/CollectionUtilities.h"
#include "rules/DateUtilities.h"
#include "rules/DebugLine.h"
#include "rules/ListDifference.h"
#include "rules/StateChart.h"
#include "rules/TWOrderedDictionary.h"
#include "rules/TextUtilities.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <random>
#include <set>

namespace tarnwick {
namespace {

// A key whose equality ignores its tag, to tell a stored key object from an equal one.
struct TaggedKey {
    QString text;
    int tag = 0;
    // Equality is all this key offers, with neither a hash nor an ordering, so the dictionary has
    // to find keys by comparing them.
    bool operator==(const TaggedKey &other) const { return text == other.text; }
};

TEST(TWOrderedDictionaryTest, NewDictionaryIsEmpty)
{
    TWOrderedDictionary<QString, int> dictionary;
    EXPECT_EQ(dictionary.count(), 0);
    // A missing key or position gives an empty optional, while a missing index is reported as -1.
    EXPECT_FALSE(dictionary.objectForKey(QStringLiteral("A")).has_value());
    EXPECT_EQ(dictionary.indexOfKey(QStringLiteral("A")), -1);
    EXPECT_EQ(dictionary.indexOfObject(1), -1);
    EXPECT_FALSE(dictionary.objectAtIndex(0).has_value());
    EXPECT_TRUE(dictionary.allKeys().empty());
    EXPECT_TRUE(dictionary.allValues().empty());
    // Removing from an empty dictionary must do nothing, not even bring the count below 0.
    dictionary.removeObjectAtIndex(0);
    EXPECT_EQ(dictionary.count(), 0);
}

TEST(TWOrderedDictionaryTest, StoringAnExistingKeyReplacesInPlace)
{
    TWOrderedDictionary<TaggedKey, int> dictionary;
    // The object comes first and the key second.
    dictionary.setObject(1, {QStringLiteral("A"), 1});
    dictionary.setObject(2, {QStringLiteral("B"), 1});
    // This key equals the first one by text, so 3 takes the place of 1 at position 0 and the count
    // stays 2.
    dictionary.setObject(3, {QStringLiteral("A"), 2});
    ASSERT_EQ(dictionary.count(), 2);
    const auto keys = dictionary.allKeys();
    EXPECT_EQ(keys[0].text, QStringLiteral("A"));
    EXPECT_EQ(keys[0].tag, 1); // the stored key object stays
    EXPECT_EQ(keys[1].text, QStringLiteral("B"));
    EXPECT_EQ(dictionary.allValues(), (std::vector{3, 2}));
    // Tag 9 was not stored with any key; the text alone finds the entry.
    EXPECT_EQ(dictionary.objectForKey({QStringLiteral("A"), 9}), 3);
    EXPECT_EQ(dictionary.indexOfKey({QStringLiteral("B"), 0}), 1);
}

TEST(TWOrderedDictionaryTest, PositionsAndRemoval)
{
    // Keys and objects have the same type here, so swapped arguments would still compile. The
    // object X is stored under a and c, which gives three entries with a repeated object.
    TWOrderedDictionary<QString, QString> dictionary;
    dictionary.setObject(QStringLiteral("X"), QStringLiteral("a"));
    dictionary.setObject(QStringLiteral("Y"), QStringLiteral("b"));
    dictionary.setObject(QStringLiteral("X"), QStringLiteral("c"));
    // X stands at positions 0 and 2, and the lowest one is reported.
    EXPECT_EQ(dictionary.indexOfObject(QStringLiteral("X")), 0);
    EXPECT_EQ(dictionary.indexOfObject(QStringLiteral("Y")), 1);
    EXPECT_FALSE(dictionary.objectAtIndex(-1).has_value());
    EXPECT_FALSE(dictionary.objectAtIndex(dictionary.count()).has_value());

    const auto keysBefore = dictionary.allKeys();
    // With three entries the valid positions are 0 to 2, so -1 and 3 must both leave the
    // dictionary as it is.
    dictionary.removeObjectAtIndex(-1);
    dictionary.removeObjectAtIndex(3);
    EXPECT_EQ(dictionary.count(), 3);
    // The later entries move down by one: Y and its key b go from position 1 to 0. Key and object
    // have to go together, or lookups by key and by position would disagree.
    dictionary.removeObjectAtIndex(0);
    EXPECT_EQ(dictionary.count(), 2);
    EXPECT_EQ(dictionary.objectAtIndex(0), QStringLiteral("Y"));
    EXPECT_EQ(dictionary.indexOfKey(QStringLiteral("b")), 0);
    EXPECT_FALSE(dictionary.objectForKey(QStringLiteral("a")).has_value());
    // Copies handed out earlier keep their content.
    EXPECT_EQ(keysBefore, (std::vector<QString>{"a", "b", "c"}));
}

TEST(TWOrderedDictionaryTest, SharedReferencesCompareByIdentityAndAreReleased)
{
    // Without an equality operator, sessions can be told apart only by the pointers that hold
    // them.
    struct Session {};
    auto first = std::make_shared<Session>();
    auto second = std::make_shared<Session>();
    std::weak_ptr<Session> watch = first;
    {
        TWOrderedDictionary<QString, std::shared_ptr<Session>> sessions;
        sessions.setObject(first, QStringLiteral("INBOX"));
        sessions.setObject(second, QStringLiteral("Sent"));
        EXPECT_EQ(sessions.indexOfObject(second), 1);
        EXPECT_EQ(sessions.indexOfObject(std::make_shared<Session>()), -1);
        // The dictionary's copy is now the only strong reference, so the session lives exactly as
        // long as the dictionary does.
        first.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

class StateChartTest : public ::testing::Test {
protected:
    // Registers both actions for a state, so that a visit to A logs "enter A" and later "exit A".
    // The actions capture the fixture and write to its log.
    void track(const QString &state)
    {
        chart.setEnterState(state, [this, state] { log << QStringLiteral("enter ") + state; });
        chart.setExitState(state, [this, state] { log << QStringLiteral("exit ") + state; });
    }

    StateChart chart;
    QStringList log;
};

TEST_F(StateChartTest, TransitionsRunExitThenEnter)
{
    track(QStringLiteral("A"));
    track(QStringLiteral("B"));
    // Before the first transition there is no state at all, which differs from the empty state
    // that exitAllStates() leaves behind.
    EXPECT_FALSE(chart.currentStateIdentifier().has_value());
    chart.transitionToState(QStringLiteral("A"));
    // A transition to the current state runs no action, so the log holds "enter A" once and no
    // "exit A" at this point.
    chart.transitionToState(QStringLiteral("A"));
    chart.transitionToState(QStringLiteral("B"));
    EXPECT_EQ(log, (QStringList{"enter A", "exit A", "enter B"}));
    EXPECT_EQ(chart.currentStateIdentifier(), QStringLiteral("B"));
}

TEST_F(StateChartTest, ExitAllStatesRunsEveryExitAction)
{
    track(QStringLiteral("A"));
    track(QStringLiteral("B"));
    chart.transitionToState(QStringLiteral("A"));
    log.clear();
    // The exit action of B runs too, although B was not entered.
    chart.exitAllStates();
    // Sorting keeps the test independent of the order in which the exit actions run.
    log.sort();
    EXPECT_EQ(log, (QStringList{"exit A", "exit B"}));
    EXPECT_EQ(chart.currentStateIdentifier(), QString());
    log.clear();
    chart.transitionToState(QString()); // already there
    // Leaving the empty state runs no exit action, so "enter A" is the only entry.
    chart.transitionToState(QStringLiteral("A"));
    EXPECT_EQ(log, (QStringList{"enter A"}));
}

TEST_F(StateChartTest, StatesWithoutActionsAndTheEmptyState)
{
    track(QStringLiteral("A"));
    // A state needs no registration: the chart moves there and simply has nothing to run.
    chart.transitionToState(QStringLiteral("silent"));
    chart.transitionToState(QStringLiteral("A"));
    chart.transitionToState(QString());
    EXPECT_EQ(log, (QStringList{"enter A", "exit A"}));
    EXPECT_EQ(chart.currentStateIdentifier(), QString());
}

TEST_F(StateChartTest, ActionsMayReplaceThemselvesWhileRunning)
{
    int runs = 0;
    // The action replaces itself while it is still running, so the chart has to keep the running
    // callable alive until it returns.
    chart.setEnterState(QStringLiteral("A"), [this, &runs] {
        ++runs;
        chart.setEnterState(QStringLiteral("A"), [&runs] { runs += 10; });
    });
    chart.setExitState(QStringLiteral("A"),
                       [this] { chart.setExitState(QStringLiteral("A"), {}); });
    chart.transitionToState(QStringLiteral("A"));
    // Here the exit action of A clears itself while the chart is working through the exit actions,
    // which must survive that change. The chart then rests in the empty state, so the next
    // transition enters A anew.
    chart.exitAllStates();
    chart.transitionToState(QStringLiteral("A"));
    // The first entry adds 1 and the replacement adds 10 on the second.
    EXPECT_EQ(runs, 11);
}

TEST(ListDifferenceTest, GreedyPassOverTwoLists)
{
    struct Case {
        QStringList oldList;
        QStringList newList;
        // Positions to insert, counted in the new list; the deleted ones below are counted in the
        // old list.
        std::set<std::size_t> added;
        std::set<std::size_t> deleted;
    };
    // A moved row counts as one deletion and one insertion: from A,B,C to C,A,B, row C is deleted
    // at old position 2 and added at new position 0. Of two equal rows the first is kept, so A,A
    // to A deletes position 1.
    const Case cases[] = {
        {{"A", "B", "C"}, {"C", "A", "B"}, {0}, {2}},
        {{"A", "B"}, {"B", "A"}, {0}, {1}},
        {{"A", "B", "C"}, {"A", "X", "C"}, {1}, {1}},
        {{"A", "B", "C"}, {"A", "C"}, {}, {1}},
        {{"A", "B", "C"}, {"A", "B", "C", "D"}, {3}, {}},
        {{"A", "A"}, {"A"}, {}, {1}},
        {{}, {"A", "B"}, {0, 1}, {}},
        {{"A", "B"}, {}, {}, {0, 1}},
        {{}, {}, {}, {}},
        {{"A", "B", "C"}, {"X", "Y", "A", "B", "C"}, {0, 1}, {}},
        {{"X", "Y", "A", "B"}, {"A", "B"}, {}, {0, 1}},
    };
    for (const auto &c : cases) {
        const ListDifference difference = computeDifferenceTo(c.oldList, c.newList);
        EXPECT_EQ(difference.added, c.added)
            << c.oldList.join(',').toStdString() << " -> " << c.newList.join(',').toStdString();
        EXPECT_EQ(difference.deleted, c.deleted)
            << c.oldList.join(',').toStdString() << " -> " << c.newList.join(',').toStdString();
    }
}

// Deleting the rows and then inserting the new ones must give the new list.
TEST(ListDifferenceTest, ApplyingTheDifferenceGivesTheNewList)
{
    // The fixed seed repeats the same lists on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    // Length 0 covers empty lists, and only ten values for up to twelve rows make repeated values
    // common.
    std::uniform_int_distribution<int> lengthDist(0, 12);
    std::uniform_int_distribution<int> valueDist(0, 9);
    for (int n = 0; n < 2000; ++n) {
        std::vector<int> oldList(lengthDist(rng));
        std::vector<int> newList(lengthDist(rng));
        for (int &v : oldList)
            v = valueDist(rng);
        for (int &v : newList)
            v = valueDist(rng);
        const ListDifference difference = computeDifferenceTo(oldList, newList);
        std::vector<int> kept;
        for (std::size_t j = 0; j < oldList.size(); ++j) {
            if (!difference.deleted.count(j))
                kept.push_back(oldList[j]);
        }
        std::vector<int> rebuilt;
        auto next = kept.begin();
        // Positions marked as added take the new value, the others take the next kept row. From
        // A,B,C to C,A,B the kept rows are A,B; position 0 takes C, then A and B follow.
        for (std::size_t i = 0; i < newList.size(); ++i) {
            if (difference.added.count(i))
                rebuilt.push_back(newList[i]);
            else if (next != kept.end())
                rebuilt.push_back(*next++);
        }
        // A kept row left over would mean that a deletion is missing.
        EXPECT_EQ(next, kept.end());
        ASSERT_EQ(rebuilt, newList);
    }
}

TEST(ListDifferenceTest, RecordsCompareByIdentity)
{
    // Equal text in two separate objects: the pointers differ, so the record counts as replaced.
    const auto a = std::make_shared<QString>("same");
    const auto b = std::make_shared<QString>("same");
    const std::vector oldList{a};
    const std::vector newList{b};
    const ListDifference difference = computeDifferenceTo(oldList, newList);
    EXPECT_EQ(difference.added, (std::set<std::size_t>{0}));
    EXPECT_EQ(difference.deleted, (std::set<std::size_t>{0}));
}

TEST(DebugLineTest, NamesTheSourcePosition)
{
    // The directory, the file extension and the parentheses of the function are dropped. Names
    // without them, as in the next case, pass unchanged.
    EXPECT_EQ(
        debugLineText(QStringLiteral("Problem"), "/src/vantry/ViewController.cpp", "load()", 49),
        QStringLiteral("ViewController.load()[49]: Problem"));
    EXPECT_EQ(debugLineText(QStringLiteral("x"), "Plain", "f", 0), QStringLiteral("Plain.f[0]: x"));

    // The expected text computes the line of the macro call as __LINE__ - 3, so the number of
    // lines between the two must not change. TestBody is the method in which gtest places the body
    // of a test.
    testing::internal::CaptureStdout();
    TW_LOG_DEBUG_LINE(QStringLiteral("Problem"));
    const std::string written = testing::internal::GetCapturedStdout();
    const std::string expected =
        "HelpersTest.TestBody[" + std::to_string(__LINE__ - 3) + "]: Problem\n";
    EXPECT_EQ(written, expected);
}

TEST(CollectionUtilitiesTest, ElementAtIndexOrNil)
{
    const QStringList list{"a", "b"};
    EXPECT_EQ(elementAtIndexOrNil(list, 1), QStringLiteral("b"));
    // Index 2 equals the size, the first position past the end.
    EXPECT_FALSE(elementAtIndexOrNil(list, 2).has_value());
    EXPECT_FALSE(elementAtIndexOrNil(std::vector<int>{}, 0).has_value());
}

TEST(CollectionUtilitiesTest, RemoveFirstEqual)
{
    std::vector<QString> list{"a", "b", "a"};
    // Only the first match goes and is returned; the second "a" stays in the list.
    EXPECT_EQ(removeFirstEqual(list, QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(list, (std::vector<QString>{"b", "a"}));
    EXPECT_FALSE(removeFirstEqual(list, QStringLiteral("z")).has_value());
    EXPECT_EQ(list, (std::vector<QString>{"b", "a"}));
    QStringList qlist{"x"};
    EXPECT_EQ(removeFirstEqual(qlist, QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_TRUE(qlist.isEmpty());
}

TEST(CollectionUtilitiesTest, SetsInTheirOwnOrder)
{
    // A std::set iterates in sorted order, so 3, 1, 2 comes out as 1, 2, 3 and the first element
    // is 1.
    const std::set<int> ordered{3, 1, 2};
    EXPECT_EQ(arrayFromSet(ordered), (std::vector{1, 2, 3}));
    EXPECT_EQ(firstElementOfSet(ordered), 1);
    EXPECT_FALSE(firstElementOfSet(std::set<int>{}).has_value());

    // The order of a QSet is unspecified, so the result is compared with the set's own iteration
    // instead of a literal list.
    const QSet<QString> hashed{"a", "b", "c"};
    const auto array = arrayFromSet(hashed);
    EXPECT_EQ(array, std::vector<QString>(hashed.cbegin(), hashed.cend()));
    EXPECT_EQ(firstElementOfSet(hashed), array.front());
}

TEST(TextUtilitiesTest, CharacterCountCountsPerceivedCharacters)
{
    struct Case {
        const char *text;
        // Counts what a reader sees as one character, not QChars or code points: a flag takes two
        // code points and four QChars, yet counts as 1.
        qsizetype count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xcc\x81", 1},                        // e + combining acute
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 1}, // flag: two regional indicators
        {"\xf0\x9f\x98\x80!", 2},                // astral + ASCII
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
         1}, // ZWJ family
        {"\r\n", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(characterCount(QString::fromUtf8(c.text)), c.count) << c.text;
}

TEST(DateUtilitiesTest, MidnightIsTheStartOfTheDay)
{
    const QTimeZone berlin("Europe/Berlin");
    // The calendar gets the zone of the test dates, so the result does not depend on the zone of
    // the machine.
    platform::Calendar::setTimeZone(berlin);
    EXPECT_EQ(midnight(QDateTime(QDate(2015, 12, 25), QTime(18, 30), berlin)),
              QDateTime(QDate(2015, 12, 25), QTime(0, 0), berlin));
    EXPECT_FALSE(midnight(QDateTime()).isValid());
    // Takes the zone back, so that later tests do not run with Berlin time.
    platform::Calendar::setTimeZone(std::nullopt);
}

} // namespace
} // namespace tarnwick
