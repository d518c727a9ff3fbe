/*
 * Keeps process-wide counters for each phase: begin() counts a step as running, and add() books
 * its time and ends it. Relaxed atomics keep each counter exact, but several read together are no
 * consistent snapshot.
 */
#include "PhaseClock.h"

namespace tarnwick::platform {

namespace {

// Indexed by int(Phase), so kPhaseCount must grow with the enum.
std::atomic<std::int64_t> g_totals[PhaseClock::kPhaseCount] = {};
std::atomic<std::int64_t> g_longest[PhaseClock::kPhaseCount] = {};
std::atomic<int> g_running[PhaseClock::kPhaseCount] = {};
std::atomic<std::uint64_t> g_ended{0};

} // namespace

std::atomic<bool> PhaseClock::s_enabled{false};

// A Scope reads the flag only when constructed, so switching off midway still lets begun steps end
// and g_running return to zero.
void PhaseClock::setEnabled(bool enabled)
{
    s_enabled.store(enabled, std::memory_order_relaxed);
}

std::chrono::nanoseconds PhaseClock::total(Phase phase)
{
    return std::chrono::nanoseconds(g_totals[int(phase)].load(std::memory_order_relaxed));
}

std::chrono::nanoseconds PhaseClock::longest(Phase phase)
{
    return std::chrono::nanoseconds(g_longest[int(phase)].load(std::memory_order_relaxed));
}

int PhaseClock::running(Phase phase)
{
    return g_running[int(phase)].load(std::memory_order_relaxed);
}

std::uint64_t PhaseClock::stepsEnded()
{
    return g_ended.load(std::memory_order_relaxed);
}

void PhaseClock::begin(Phase phase)
{
    g_running[int(phase)].fetch_add(1, std::memory_order_relaxed);
}

void PhaseClock::add(Phase phase, std::chrono::steady_clock::duration elapsed)
{
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    g_totals[int(phase)].fetch_add(ns, std::memory_order_relaxed);
    std::int64_t longest = g_longest[int(phase)].load(std::memory_order_relaxed);
    // A failed exchange reloads longest. If 5 is stored, ns is 8 and another thread stores 9
    // first, the loop stops and 9 stays.
    while (ns > longest &&
           !g_longest[int(phase)].compare_exchange_weak(longest, ns, std::memory_order_relaxed)) {
    }
    g_running[int(phase)].fetch_sub(1, std::memory_order_relaxed);
    g_ended.fetch_add(1, std::memory_order_relaxed);
}

} // namespace tarnwick::platform
