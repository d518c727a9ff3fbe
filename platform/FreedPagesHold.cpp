#include "platform/FreedPagesHold.h"

#include <atomic>
#include <mutex>

namespace tarnwick::platform {

namespace {

std::atomic<FreedPagesHold::Keeper> g_keeper{nullptr};
// The count changes under the mutex, so that the allocator is told in the order the count
// crosses zero.
std::mutex g_mutex;
int g_holds = 0;

} // namespace

FreedPagesHold::FreedPagesHold()
{
    std::lock_guard lock(g_mutex);
    if (g_holds++ == 0) {
        if (const Keeper keeper = g_keeper.load())
            keeper(true);
    }
}

FreedPagesHold::~FreedPagesHold()
{
    std::lock_guard lock(g_mutex);
    if (--g_holds == 0) {
        if (const Keeper keeper = g_keeper.load())
            keeper(false);
    }
}

void FreedPagesHold::setKeeper(Keeper keeper)
{
    g_keeper.store(keeper);
}

int FreedPagesHold::count()
{
    std::lock_guard lock(g_mutex);
    return g_holds;
}

} // namespace tarnwick::platform
