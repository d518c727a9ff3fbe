#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarnwick::platform {

// Busy time of the steps of a sync, summed over every thread that runs them, for the phase
// tables of the benchmarks in bench/. Off unless a benchmark turns it on; when off, a
// measured step costs one relaxed atomic load. Any thread.
class PhaseClock final {
public:
    enum class Phase {
        HeaderFetch, // IMAP header fetches
        BodyFetch,   // IMAP whole-message fetches
        Parse,       // MIME parsing of whole messages
        Save,        // header and body records made on a context
        FileWrite,   // writing the store file
        FileCopy,    // copying the store file's WAL into it, off the writer's path
    };
    static constexpr int kPhaseCount = 6;

    static void setEnabled(bool enabled);
    static std::chrono::nanoseconds total(Phase phase);
    // The longest single step of the phase.
    static std::chrono::nanoseconds longest(Phase phase);
    // Steps of the phase running now, on every thread.
    static int running(Phase phase);
    // Steps of every phase ended since the clock was first turned on: a count that stands
    // still says the sync made no step at all meanwhile, whatever it waited for.
    static std::uint64_t stepsEnded();

    // Adds the time from construction to destruction to its phase, when the clock is on.
    class Scope final {
    public:
        explicit Scope(Phase phase)
            : m_phase(phase)
            , m_on(s_enabled.load(std::memory_order_relaxed))
        {
            if (m_on) {
                begin(m_phase);
                m_start = std::chrono::steady_clock::now();
            }
        }
        ~Scope()
        {
            if (m_on)
                add(m_phase, std::chrono::steady_clock::now() - m_start);
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Phase m_phase;
        bool m_on;
        std::chrono::steady_clock::time_point m_start;
    };

    PhaseClock() = delete;

private:
    static void begin(Phase phase);
    // Ends a step that began.
    static void add(Phase phase, std::chrono::steady_clock::duration elapsed);
    static std::atomic<bool> s_enabled;
};

} // namespace tarnwick::platform
