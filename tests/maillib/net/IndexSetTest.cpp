/*
 * Checks IndexSet through its text form, its counts and its membership tests. Ranges added in any
 * order come out sorted and merged, and removals trim or split them.
 */
#include "maillib/net/IndexSet.h"

#include <gtest/gtest.h>

using tarnwick::maillib::IndexSet;

TEST(IndexSetTest, MergesOverlappingAndAdjacentRanges)
{
    // {5,5}, {1,3} and {4,4} only touch, yet become 1:5; a 0 at the start is dropped, and the
    // backwards 9 to 3 adds nothing.
    struct Case {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> add;
        const char *expected;
    } cases[] = {
        {{{5, 5}, {1, 3}, {4, 4}}, "1:5"},
        {{{10, 20}, {1, 2}, {15, 30}}, "1:2,10:30"},
        {{{7, 9}, {3, IndexSet::kEnd}}, "3:*"},
        {{{501, IndexSet::kEnd}, {1, 1}}, "1,501:*"},
        {{{0, 2}}, "1:2"},
        {{{9, 3}}, ""},
    };
    for (const Case &c : cases) {
        IndexSet set;
        for (auto [first, last] : c.add)
            set.addRange(first, last);
        EXPECT_EQ(set.toString().toStdString(), c.expected);
    }
}

TEST(IndexSetTest, RemoveSplitsRangesAndCountsTreatToEndAsOne)
{
    IndexSet set = IndexSet::fromRange(1, 10);
    set.remove(5);
    set.remove(1);
    set.remove(10);
    EXPECT_EQ(set.toString().toStdString(), "2:4,6:9");
    EXPECT_EQ(set.count(), 7u);
    EXPECT_TRUE(set.contains(6));
    EXPECT_FALSE(set.contains(5));
    EXPECT_EQ(set.toVector(), (std::vector<std::uint32_t>{2, 3, 4, 6, 7, 8, 9}));

    // 4294967295 is the largest 32-bit value, so this open range begins at the last possible
    // number.
    IndexSet open = IndexSet::fromRangeToEnd(4294967295u);
    EXPECT_TRUE(open.runsToEnd());
    EXPECT_TRUE(open.contains(4294967295u));
    EXPECT_EQ(open.count(), 1u);
}
