#include "platform/FreedPagesHold.h"

#include "platform/Allocator.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/types.h>
#include <vector>

#if defined(TARNWICK_JEMALLOC)
#include <jemalloc/jemalloc.h>
#endif

using namespace tarnwick::platform;

namespace {

#if defined(TARNWICK_JEMALLOC)
std::optional<ssize_t> arenaDecayMs()
{
    ssize_t value = 0;
    size_t size = sizeof value;
    if (mallctl("arena.0.dirty_decay_ms", &value, &size, nullptr, 0) != 0)
        return std::nullopt;
    return value;
}
#endif

} // namespace

// The allocator is told once when the first hold is taken and once when the last goes, also
// when holds end out of the order they were taken in.
TEST(FreedPagesHold, TellsTheAllocatorOnlyWhenTheCountCrossesZero)
{
    static std::vector<bool> told;
    told.clear();
    FreedPagesHold::setKeeper([](bool keep) { told.push_back(keep); });
    {
        auto first = std::make_unique<FreedPagesHold>();
        EXPECT_EQ(told, std::vector<bool>({true}));
        {
            FreedPagesHold second;
            first.reset();
            EXPECT_EQ(FreedPagesHold::count(), 1);
            EXPECT_EQ(told, std::vector<bool>({true}));
        }
        EXPECT_EQ(told, std::vector<bool>({true, false}));
        FreedPagesHold again;
        EXPECT_EQ(told, std::vector<bool>({true, false, true}));
    }
    EXPECT_EQ(told, std::vector<bool>({true, false, true, false}));
    EXPECT_EQ(FreedPagesHold::count(), 0);
    FreedPagesHold::setKeeper(nullptr);
}

// With the program's allocator, a hold keeps freed pages for seconds and its end puts the
// arena's own setting back.
TEST(FreedPagesHold, RaisesTheArenasDecayWhileHeld)
{
#if defined(TARNWICK_JEMALLOC)
    configureAllocator();
    const std::optional<ssize_t> before = arenaDecayMs();
    ASSERT_TRUE(before.has_value());
    {
        FreedPagesHold hold;
        EXPECT_EQ(arenaDecayMs(), std::optional<ssize_t>(10000));
    }
    EXPECT_EQ(arenaDecayMs(), before);
    FreedPagesHold::setKeeper(nullptr);
#else
    GTEST_SKIP() << "built without jemalloc";
#endif
}
