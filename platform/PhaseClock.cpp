#include "PhaseClock.h"

namespace tarnwick::platform {

namespace {

std::atomic<std::int64_t> g_totals[PhaseClock::kPhaseCount] = {};

} // namespace

std::atomic<bool> PhaseClock::s_enabled{false};

void PhaseClock::setEnabled(bool enabled)
{
    s_enabled.store(enabled, std::memory_order_relaxed);
}

std::chrono::nanoseconds PhaseClock::total(Phase phase)
{
    return std::chrono::nanoseconds(g_totals[int(phase)].load(std::memory_order_relaxed));
}

void PhaseClock::add(Phase phase, std::chrono::steady_clock::duration elapsed)
{
    g_totals[int(phase)].fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
        std::memory_order_relaxed);
}

} // namespace tarnwick::platform
